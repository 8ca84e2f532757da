/*
 * Carries the serial link to the controller on a thread of its own. run() feeds received bytes to
 * the framer and hands whole messages to receive(), whose decode methods write into the shared
 * core objects; the same loop then sends what was put in txQueue and cfgQueue under txLock.
 * process_fast() queues the panel's state, and process_slow() counts silence, asks for a reopen
 * and runs the configuration push. A byte in wakePipe cuts the loop's wait short. The closing
 * command goes out after the loop has been stopped, straight from the stopping thread.
 */
#include "ProcBusThread.h"
#include "ThreadEnd.h"
#include "ConfigPush.h"

#include "SysRoot.h"
#include "Tenths.h"
#include "logger.h"
#include "tvCore.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace {
// buildPanelInfo() splits this at the dots and sends the last part first: 10, 10, 3. It must keep
// three numeric parts, or the version bytes are not filled in.
const char PANEL_VERSION[] = "3.10.10";
// 80-byte frame buffer less the frame overhead and the fixed identity part.
const size_t TRUCK_ID_MAX = ProcBusFramer::MAX_TX_LENGTH - 14;

// Float to integer by truncation, held inside the target's range so that no
// reading, however wild, makes the conversion undefined.
int32_t toI32(double v)
{
    // NaN compares false with both limits and would reach the cast, so it is sorted out first.
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

uint32_t toU32(double v)
{
    if (std::isnan(v) || v <= 0)
        return 0;
    v = std::trunc(v);
    if (v >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(v);
}

// A calibration as the screen shows it, in tenths.
uint32_t tenths(double v)
{
    return toU32(double(Tenths::of(v)));
}

void put16(uint8_t *d, uint32_t v)
{
    d[0] = uint8_t(v & 0xFF);
    d[1] = uint8_t((v >> 8) & 0xFF);
}

void put24(uint8_t *d, uint32_t v)
{
    put16(d, v);
    d[2] = uint8_t((v >> 16) & 0xFF);
}

// A calibration pair: X low, X mid, Y low, Y mid, then X bits 16-19 | Y bits 16-19 << 4.
// Two values of 20 bits; a larger one is sent as the most the field holds.
void putPair(uint8_t *d, uint32_t x, uint32_t y)
{
    // Limited before packing, because cutting off the upper bits would turn 1048576 into 0. As an
    // example, x = 0x12345 and y = 0x6789A give the bytes 45 23 9A 78 61.
    x = std::min(x, 0xFFFFFu);
    y = std::min(y, 0xFFFFFu);
    put16(d, x);
    put16(d + 2, y);
    d[4] = uint8_t(((x >> 16) & 0x0F) | (((y >> 16) & 0x0F) << 4));
}

// The first flag becomes bit 0, so {true, false, true} gives 5. A byte holds eight flags; the
// order in the caller's list is the wire format.
uint8_t bitsOf(std::initializer_list<bool> flags)
{
    uint8_t v = 0;
    int i = 0;
    for (bool f : flags)
        v |= uint8_t(f ? 1 << i : 0), ++i;
    return v;
}

bool bit(uint8_t v, int n) { return (v >> n) & 1; }
uint8_t lowNib(uint8_t v) { return v & 0x0F; }
uint8_t highNib(uint8_t v) { return uint8_t(v >> 4); }

// Base-16 value of a two-character piece, up to its first non-digit ("0G" -> 0).
uint8_t hexPair(const std::string &s)
{
    // "ff" gives 15 x 16 + 15 = 255, the most that two digits can reach, so the cast at the end
    // loses nothing for a pair.
    unsigned v = 0;
    for (char ch : s) {
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            break;
        v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(ch))
                                  ? ch - '0'
                                  : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10);
    }
    return uint8_t(v);
}

// Up to `n` characters of s into d, zero past its end.
void putText(uint8_t *d, const std::string &s, size_t n)
{
    // A text of n or more characters fills the field without a closing zero.
    for (size_t i = 0; i < n; ++i)
        d[i] = i < s.size() ? uint8_t(s[i]) : 0;
}
}

// Opens the port on the constructing thread, before the loop runs. A failure leaves canRun false
// but the object usable: the loop can still run, and a later reopen can bring the link up.
ProcBusThread::ProcBusThread(tvCore *core) : QThread(nullptr), sys(core)
{
    UARTRXBUF = new uint8_t[RX_BUFFER_SIZE]();
    UARTTXBUF = new uint8_t[ProcBusFramer::TX_BUFFER_SIZE]();
    // Without a pipe both ends are -1: wake() then does nothing, and the loop notices requests
    // when its 100 ms wait runs out.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    txQueue.reserve(TX_QUEUE_MAX);
    canRun = openPort();
    if (canRun)
        sys->logNotice("RevadOzu Processor Running on " + sys->data_bus.mbusPort + " at Baud " +
                       std::to_string(sys->data_bus.mbusBaud));
}

// Opens and sets up the port; logs why when it can't.
bool ProcBusThread::openPort()
{
    if (!sPort.uart_open(sys->data_bus.mbusPort.c_str())) {
        sys->logError("Could not Start RevadOzu: Could not open UART");
        return false;
    }
    if (!sPort.uart_set_options(sys->data_bus.mbusBaud, 0, 1, false)) {
        sys->logError("Could not Start RevadOzu: Could not init UART");
        // The port did open, so it is closed again; readPort() would otherwise go on reading a
        // line with the wrong settings.
        sPort.uart_close();
        return false;
    }
    return true;
}

ProcBusThread::~ProcBusThread()
{
    // The order matters. The loop uses the buffers, the port and the pipe, so it is stopped first,
    // by force after a second. The closing command still needs UARTTXBUF and the port, so these
    // are released after it.
    sendStop();
    if (isRunning() && !wait(1000)) {
        terminate();
        wait(100);
    }
    ThreadEnd::joined(this);
    sendClosingCommand();
    delete[] UARTRXBUF;
    delete[] UARTTXBUF;
    sPort.uart_close();
    for (int fd : wakePipe)
        if (fd >= 0)
            close(fd);
}

void ProcBusThread::wake()
{
    // The pipe doesn't block. If it is full the write fails, but the bytes already in it wake the
    // loop just as well.
    if (wakePipe[1] >= 0) {
        const char c = 0;
        ssize_t w = write(wakePipe[1], &c, 1);
        (void)w;
    }
}

// Waits up to 0.1 s for the port's bytes, or less when woken for a stop or a
// reopen; returns what one read gives (-1 without a port).
int ProcBusThread::readPort()
{
    pollfd p[2] = {{sPort.descriptor(), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const bool hasPort = sPort.isOpen();
    // Without a port the array is entered at its second element, so the pipe alone is watched.
    // poll() skips an entry whose descriptor is negative, which covers a missing pipe.
    const int r = poll(hasPort ? p : p + 1, hasPort ? 2 : 1, 100);
    if (r > 0 && wakePipe[0] >= 0 && (p[1].revents & POLLIN)) {
        char buf[16];
        // Emptied completely, so several wakes count as one; a byte left behind would end the next
        // wait at once.
        while (read(wakePipe[0], buf, sizeof buf) > 0) {
        }
    }
    if (!hasPort)
        return -1;
    // Checked before the hang-up flags, so bytes that arrive together with a hang-up are still
    // read.
    if (p[0].revents & POLLIN)
        return sPort.uart_read(UARTRXBUF, RX_BUFFER_SIZE);
    // A line that hung up reports it at once: treat it as a failed read.
    return p[0].revents & (POLLHUP | POLLERR | POLLNVAL) ? -1 : 0;
}

void ProcBusThread::sendStop()
{
    // closing makes reload_uart() refuse further reopens. haltThread is set before the wake; the
    // other way round, the loop could wake, see no stop and go back to waiting.
    closing = true;
    haltThread = true;
    wake();
}

void ProcBusThread::checkStop()
{
    // Call sendStop() first: without it the loop has no reason to end within 100 ms and is
    // terminated.
    if (!wait(100)) {
        terminate();
        wait(10);
    }
    ThreadEnd::joined(this);
    // Now, not at deletion: the core may have to leave its objects alive
    // when another thread can't be stopped.
    sendClosingCommand();
}

void ProcBusThread::writeRepeatCounts()
{
    // receive() changes shortFrames on the link thread without a lock, so the loop must have ended
    // before this runs.
    const auto warn = [this](const std::string &line) { sys->logWarning(line); };
    for (auto &s : shortFrames)
        s.second.writeCount(warn);
    listsBusy.writeCount(warn);
}

void ProcBusThread::sendClosingCommand()
{
    // checkStop() and the destructor both come here, and the exchange lets the first one through.
    // It is reached only when an update is due, so an earlier call without one doesn't use up the
    // single chance.
    if (!sys->runtime.swupdate || closingCommandSent.exchange(true))
        return;
    PROCBUS_MSG m;
    m.id = MSG_SYSTEM_COMMAND;
    m.length = 2;
    m.data[0] = MODULE_CONTROLLER;
    m.data[1] = SYS_CMD_UPDATE_MODE;
    // Written directly, since no loop is left to empty a queue.
    send(m);
}

void ProcBusThread::run()
{
    ThreadEnd end(this);
    while (!haltThread) {
        const int n = readPort();
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                // The framer keeps its state between reads, so a frame cut in two by a read is
                // finished in a later pass.
                switch (rx.push(UARTRXBUF[i])) {
                case ProcBusFramer::RX_GOOD:
                    receive(rx.rxMsg);
                    break;
                case ProcBusFramer::RX_BAD_CRC:
                    dumpBadFrame(n);
                    break;
                default:
                    break;
                }
            }
        }

        // The request is cleared before the reopen, so one that comes in meanwhile is served in
        // the next pass.
        if (reopenRequest.exchange(false))
            reopenPort();

        // Frames are sent outside the lock, so queuing never waits on the line.
        // A pass takes at most one queue's worth of configuration frames, so
        // a long push never holds up the periodic messages.
        std::vector<PROCBUS_MSG> outgoing;
        int cfgTaken = 0;
        if (txLock.tryLock(200)) {
            // The swap takes all waiting messages in one step and leaves txQueue without its
            // reserved space, which is why it is reserved again. Configuration frames go behind
            // them in outgoing.
            outgoing.swap(txQueue);
            txQueue.reserve(TX_QUEUE_MAX);
            for (; cfgTaken < TX_QUEUE_MAX && !cfgQueue.empty(); ++cfgTaken) {
                outgoing.push_back(cfgQueue.front());
                cfgQueue.pop_front();
            }
            txLock.unlock();
        }
        int cfgDropped = 0;
        // With the port closed send() drops every frame; the configuration frames among them are
        // counted here so that one log line can report them all.
        for (const PROCBUS_MSG &m : outgoing) {
            if (!canRun && m.id >= ConfigPush::CFG_MAIN && m.id <= ConfigPush::CFG_IOMAP)
                ++cfgDropped;
            send(m);
            msleep(1);
        }
        // The controller's CRC reports show what these frames changed only after them.
        if (cfgTaken > 0)
            sys->data_bus.settle.lastFrameMs = ConfigPush::clockMs();
        if (cfgDropped > 0)
            sys->logWarning(std::to_string(cfgDropped) + " configuration frames dropped: controller port closed");
        // cfgPending counts a frame until it has been sent or dropped, not just until it leaves
        // cfgQueue. receive() ignores hash reports for as long as it isn't 0.
        if (cfgTaken > 0 && (cfgPending -= cfgTaken) > 0)
            wake(); // more to send: don't wait for the port
        // A port without descriptor fails at once: wait as a read would.
        if (n < 0 && !haltThread) {
            pollfd p = {wakePipe[0], POLLIN, 0};
            // A wake byte is left in the pipe here; readPort() empties it in the next pass.
            // Without a pipe this is a plain 100 ms sleep.
            poll(&p, wakePipe[0] >= 0 ? 1 : 0, 100);
        }
    }
}

// Prints the rejected message and then the whole of the latest read. A frame that began in an
// earlier read shows up only in part in that second dump.
void ProcBusThread::dumpBadFrame(int readLen)
{
    const PROCBUS_MSG &m = rx.rxMsg;
    std::printf("MSG: %d %d - ", m.id, m.length);
    for (int i = 0; i < m.length; ++i)
        std::printf("%d ", m.data[i]);
    std::printf("BUFF*****\n");
    for (int i = 0; i < readLen; ++i)
        std::printf("%d ", UARTRXBUF[i]);
    std::printf("\n*****\n");
    std::fflush(stdout);
}

// Uses the one UARTTXBUF without a lock, so two threads must not be in here together: it is called
// by the loop, and by the stopping thread once the loop has ended.
void ProcBusThread::send(PROCBUS_MSG msg)
{
    if (!canRun)
        return;
    // The 80-byte buffer holds 70 data bytes and 10 of overhead; a message of 71 bytes gives 0 and
    // is logged instead of sent.
    const int len = ProcBusFramer::encode(msg, UARTTXBUF, ProcBusFramer::TX_BUFFER_SIZE);
    if (len == 0) {
        sys->logWarning("RevadOzu: message " + std::to_string(msg.id) + " of " +
                        std::to_string(msg.length) + " bytes is too long to send");
        return;
    }
    sPort.uart_write(UARTTXBUF, len);
}

// False means the message is not in the queue, because the lock was not free within 200 ms or the
// queue was full. queue_tx() then has to restore the one-shot flags the message carried.
bool ProcBusThread::toTxBuffer(const PROCBUS_MSG &msg)
{
    if (!txLock.tryLock(200))
        return false;
    const bool queued = txQueue.size() < size_t(TX_QUEUE_MAX);
    if (queued)
        txQueue.push_back(msg);
    // Released before the wake, so the loop doesn't wake up only to wait for this lock.
    txLock.unlock();
    // The link thread may be waiting on the line: send without delay.
    if (queued)
        wake();
    return queued;
}

bool ProcBusThread::queueConfig(const PROCBUS_MSG &msg)
{
    bool queued = false;
    if (txLock.tryLock(200)) {
        queued = cfgQueue.size() < size_t(CFG_QUEUE_MAX);
        if (queued) {
            cfgQueue.push_back(msg);
            // Counted while the lock is held: the loop can't take the frame and subtract it before
            // it has been added.
            ++cfgPending;
        }
        txLock.unlock();
    }
    if (!queued) {
        // The controller's next CRC report shows the block as different and it is pushed again.
        char text[80];
        std::snprintf(text, sizeof text, "Configuration frame 0x%02X not queued: link busy", msg.id);
        sys->logWarning(text);
        return false;
    }
    wake();
    return true;
}

// Counts txQueue without the configuration frames. -1 means the lock was not had in time, not that
// the queue is empty.
int ProcBusThread::queuedCount()
{
    if (!txLock.tryLock(200))
        return -1;
    int n = int(txQueue.size());
    txLock.unlock();
    return n;
}

// One record per thread, because receive() on the link thread and process_fast() on its caller's
// thread can build messages at the same time. Each then gives back just the flags it took itself.
thread_local ProcBusThread::Taken ProcBusThread::taken;

void ProcBusThread::queue_tx(uint8_t id)
{
    PROCBUS_MSG m;
    // Forgets what the previous message took, so a failure now can't give back flags that were
    // already sent.
    taken = Taken();
    if (buildMessage(id, m)) {
        if (!toTxBuffer(m))
            giveBackTaken();
        return;
    }
    // Ids that are neither built here nor in the configuration range are ignored.
    if (id >= ConfigPush::CFG_MAIN && id <= ConfigPush::CFG_IOMAP)
        ConfigPush(sys, this).queue_tx(id);
}

bool ProcBusThread::buildMessage(uint8_t id, PROCBUS_MSG &m)
{
    // Starts from a fresh message, which the builders rely on for bytes they skip, such as the
    // rates while the spreader is paused.
    m = PROCBUS_MSG();
    m.id = id;
    switch (id) {
    case MSG_PANEL_INFO:
        buildPanelInfo(m);
        return true;
    case MSG_RUN_STATE:
        buildRunState(m);
        return true;
    case MSG_TEST_RUN:
        buildTestRun(m);
        return true;
    case MSG_DATALOG:
        buildDatalog(m);
        return true;
    default:
        return false;
    }
}

// Scales, truncates and stores the low two or three bytes, lowest first: 1.5 with precision 10000
// becomes 15000 = 0x3A98 and goes out as 98 3A. Higher bits are dropped, so in two bytes the value
// wraps at 65536: 7.0 gives 70000 and is sent as 4464.
void ProcBusThread::packDouble(double value, uint8_t *cont, uint8_t start, bool threeChars, long precision)
{
    const uint32_t v = uint32_t(toI32(value * double(precision)));
    cont[start] = uint8_t(v & 0xFF);
    cont[uint8_t(start + 1)] = uint8_t((v >> 8) & 0xFF);
    if (threeChars)
        cont[uint8_t(start + 2)] = uint8_t((v >> 16) & 0xFF);
}

void ProcBusThread::buildPanelInfo(PROCBUS_MSG &m)
{
    uint8_t *d = m.data;
    const std::string serial = tvCore::textCopy(sys->runtime.serial);
    // A serial of 12 characters becomes six bytes, two characters each; with another length all
    // six are 0xFF.
    for (size_t i = 0; i < 6; ++i)
        d[i] = serial.size() == 12 ? hexPair(serial.substr(2 * i, 2)) : 0xFF;

    const std::vector<std::string> v = sys->o.fnts.split(PANEL_VERSION, '.');
    if (v.size() == 3) {
        d[6] = uint8_t(std::atoi(v[2].c_str()));
        d[7] = uint8_t(std::atoi(v[1].c_str()));
        d[8] = uint8_t(std::atoi(v[0].c_str()));
    }
    const int mtime = sys->o.fnts.fileMTime(SysRoot::path("/trelvan/config/lastcal"));
    // Whole days in 16 bits: a time of 172900 seconds gives 2. A time of zero or below is sent as
    // 0.
    put16(d + 9, std::min<uint32_t>(mtime > 0 ? uint32_t(mtime / 86400) : 0, 0xFFFF));
    // Seconds to whole hours, held to what three bytes can carry.
    put24(d + 11, std::min<uint32_t>(sys->dataLog.hourmeter.lifetime / 3600, 0xFFFFFF));

    // Cut to what the frame holds, whatever the identifier's source.
    const std::string id = tvCore::textCopy(sys->stdConfig.truckId).substr(0, TRUCK_ID_MAX);
    std::memcpy(d + 14, id.data(), id.size());
    m.length = uint8_t(14 + id.size());
}

void ProcBusThread::buildRunState(PROCBUS_MSG &m)
{
    auto &sp = sys->spreader;
    uint8_t *d = m.data;
    m.length = 21;
    d[0] = uint8_t(sp.gen.mode);
    d[1] = uint8_t(sp.gen.prewetMode);

    const uint8_t p = sp.gen.prod.index;
    // An index of 1 to 5 selects altRatios[index - 1]; others use the plain calibration. A ratio
    // of 80 with a calibration of 12.5 gives 10.0, sent as 100.
    auto scaled = [&](double cal) {
        // Alternate products: (ratio x calibration) / 100, then x 10.
        if (p >= 1 && p <= 5)
            return tenths(double(sp.gen.prod.altRatios[p - 1]) * cal / 100.0);
        return tenths(cal);
    };
    putPair(d + 2, scaled(sp.auger.calOL), scaled(sp.auger.calCL));
    putPair(d + 7, scaled(sp.auger2.calOL), scaled(sp.auger2.calCL));
    // Body types above 99 put the anti-ice calibrations in the bytes the others use for prewet, so
    // the receiver needs d[0] to tell them apart. decodeMainStatus() splits the liquid feedback at
    // the same limit.
    if (int(sp.gen.mode) > 99)
        putPair(d + 12, tenths(sp.antiIce.cal[0]), tenths(sp.antiIce.cal[1]));
    else
        putPair(d + 12, tenths(sp.preWet.calOL), tenths(sp.preWet.calCL));

    d[17] = sys->runtime.back_btn;
    d[18] = ConfigPush::cap(uint32_t(sys->sensors.simSpeed), 8);
    // Bit 0 is set in every message, so the auger override alone gives 3.
    d[19] = bitsOf({true, sp.auger.clOverride, sp.auger2.clOverride, sp.spinner.clOverride,
                    sp.preWet.clOverride, sp.antiIce.clOverride});
    // Taken and cleared in one step: a body change in between is not lost.
    const bool bodyChanged = sp.gen.bodyHasChanged.exchange(false);
    // Remembered so that giveBackTaken() can raise the flag again if the message isn't queued.
    taken.bodyChange = bodyChanged;
    auto &hb = sys->hotButtons;
    // Each take() uses up a button press; it is handed back if queuing fails.
    d[20] = bitsOf({true, take(hb.triggered1), take(hb.triggered2), take(hb.triggered3), sp.gen.autoMode,
                    bool(sys->wifi_ctrl.dataLogTransfer), bodyChanged});
}

void ProcBusThread::buildTestRun(PROCBUS_MSG &m)
{
    auto &sp = sys->spreader;
    uint8_t *d = m.data;
    m.length = 12;
    d[0] = uint8_t(sp.gen.mode);
    d[1] = uint8_t(sp.gen.prewetMode);
    // While loading, the run levels are neither carried over nor sent. A remote level of 0 changes
    // nothing below, so the local level then keeps its last value.
    if (!sys->runtime.loading) {
        // A level set remotely carries over into the local one.
        if (sp.auger.runWifi) sp.auger.run = sp.auger.runWifi;
        if (sp.auger2.runWifi) sp.auger2.run = sp.auger2.runWifi;
        if (sp.spinner.runWifi) sp.spinner.run = sp.spinner.runWifi;
        if (sp.preWet.runWifi) sp.preWet.run = sp.preWet.runWifi;
        if (sp.antiIce.runWifi) sp.antiIce.run = sp.antiIce.runWifi;
        if (sp.mixer.runWifi) sp.mixer.run = sp.mixer.runWifi;
        d[2] = sp.auger.run;
        d[3] = sp.auger2.run;
        d[4] = sp.spinner.run;
        d[5] = sp.preWet.run;
        d[6] = 0;
        d[7] = sp.antiIce.run;
        d[8] = sp.mixer.run;
    }
    const auto &cal = sys->calibrate;
    uint32_t maxCurrent = 0;
    // Other run types leave the limit at 0 and so send a current of 0.
    switch (cal.runType) {
    case tvCore::CT_AUGER: maxCurrent = sp.auger.maxCurrent; break;
    case tvCore::CT_AUGER2: maxCurrent = sp.auger2.maxCurrent; break;
    case tvCore::CT_PREWET: maxCurrent = sp.preWet.maxCurrent; break;
    case tvCore::CT_AICE: maxCurrent = sp.antiIce.maxCurrent; break;
    default: break;
    }
    // The current is a percentage of the channel's limit: 40 of 1500 gives 600. The product is
    // formed in 64 bits, so a large limit can't overflow before it is cut to 16 bits.
    put16(d + 9, uint32_t(std::min<uint64_t>(uint64_t(maxCurrent) * cal.runtime.current / 100, 0xFFFF)));
    auto &hb = sys->hotButtons;
    // The run type fills the low four bits. The buttons sit at bits 4, 6 and 7 with the transfer
    // flag between them at bit 5, unlike in the run state message, where they are bits 1 to 3.
    d[11] = uint8_t((uint8_t(cal.runType) & 0x0F) | (take(hb.triggered1) << 4) |
                    (bool(sys->wifi_ctrl.dataLogTransfer) << 5) | (take(hb.triggered2) << 6) |
                    (take(hb.triggered3) << 7));
}

// Reads and clears a flag and notes it for giveBackTaken(). The three slots match the three
// buttons a message carries; a fourth flag would be taken without a way to restore it.
bool ProcBusThread::take(MomentaryFlag &flag)
{
    const bool on = flag.take();
    if (taken.count < 3)
        taken.flags[taken.count++] = &flag;
    return on;
}

// Undoes the takes of the last build on this thread. The record is emptied at the end, so a second
// call restores nothing.
void ProcBusThread::giveBackTaken()
{
    for (int i = 0; i < taken.count; ++i)
        taken.flags[i]->giveBack();
    if (taken.bodyChange)
        sys->spreader.gen.bodyHasChanged = true;
    taken = Taken();
}

void ProcBusThread::buildDatalog(PROCBUS_MSG &m)
{
    auto &sp = sys->spreader;
    auto &dl = sys->dataLog;
    auto &co = sys->coreoper;
    uint8_t *d = m.data;
    // p indexes both the totals and the product names, so an index past 5 falls back to 0.
    const uint8_t p = sp.gen.prod.index < 6 ? uint8_t(sp.gen.prod.index) : uint8_t(0);
    const int mode = int(sp.gen.mode);

    d[0] = ConfigPush::cap(uint32_t(sys->sensors.groundSpeed), 8);
    d[1] = sys->sp.sysVoltage;
    d[2] = sys->sensors.rawWXSNData[0];
    d[3] = sys->sensors.rawWXSNData[1];
    d[4] = sys->sensors.rawWXSNData[2];
    d[5] = ConfigPush::cap(sys->sensors.pumpPres[0] / 25, 8);
    // One byte in steps of 25: 1200 goes out as 48. decodeMainStatus() multiplies by the same 25.
    d[6] = ConfigPush::cap(sys->sensors.loadPres[0] / 25, 8);
    d[7] = bitsOf({sp.gen.autoMode, sp.gen.cLoop, sp.preWet.cLoop, sp.gen.paused, sp.gen.blasting,
                   sp.spinner.directional.laneMode});
    d[8] = uint8_t(mode);
    if (!sp.gen.paused) {
        d[9] = ConfigPush::cap(int32_t(sp.auger.rate), 8);
        d[10] = ConfigPush::cap(int32_t(sp.auger2.rate), 8);
        // For these two body types the byte holds two 4-bit positions instead of a rate: left 5
        // and right 9 give 0x95.
        if (mode == Body::B_XZALT || mode == Body::B_FRS)
            d[11] = uint8_t((sp.spinner.directional.rawLeft & 0x0F) |
                            ((sp.spinner.directional.rawRight & 0x0F) << 4));
        else
            d[11] = ConfigPush::cap(int32_t(sp.spinner.rate), 8);
        d[12] = ConfigPush::cap(int32_t(sp.preWet.rate), 8);
        d[13] = ConfigPush::cap(int32_t(sp.antiIce.rate), 8);
    }
    // Sent in steps of 50 with the rest cut off, so an average of 425 goes out as 8.
    d[14] = ConfigPush::cap(toU32(dl.avg.product / 50.0), 8);
    d[15] = ConfigPush::cap(toU32(dl.avg.prewet), 8);
    d[16] = ConfigPush::cap(toU32(dl.avg.antiIce), 8);
    packDouble(dl.miles, d, 17, false, 10000);
    packDouble(dl.milesB, d, 19, false, 10000);
    packDouble(dl.prod, d, 21, true, 10000);
    packDouble(dl.prodB, d, 24, true, 10000);
    packDouble(dl.preWet, d, 27, true, 100000);
    d[30] = uint8_t(sp.gen.prewetMode);
    d[31] = co.sysSense.oilLevel[0];
    packDouble(dl.antiIce, d, 32, true, 10000);
    packDouble(dl.totals.gran[p], d, 35, true, 1);
    // Tenths of a degree with 60 degrees added, which keeps the usual negative readings above
    // zero: -60 is sent as 0 and 25.5 as 855.
    put16(d + 38, toU32(co.sysSense.oilTemp[0] * 10.0 + 600.0));
    // Route and driver each take four bytes; an index outside its list sends four zeros.
    putText(d + 40, dl.curRoute < 5 ? tvCore::textCopy(dl.routes[dl.curRoute]) : std::string(), 4);
    putText(d + 44, dl.curDriver < 10 ? tvCore::textCopy(dl.drivers[dl.curDriver]) : std::string(), 4);
    d[48] = co.liqTank.fullPercent;
    packDouble(mode == 100 || mode == 101 ? dl.totals.antiIce : dl.totals.prewet, d, 49, true, 1);
    d[52] = sp.gen.bodyIndex;
    const auto &ms = sys->master.digital, &mo = sys->motor.digital;
    d[53] = bitsOf({ms[0], ms[1], ms[2], ms[3], mo[0], mo[1], mo[2], mo[3]});
    const auto &f1 = sys->mf1.digital, &f2 = sys->mf2.digital, &f3 = sys->mf3.digital;
    d[54] = bitsOf({f1[0], f1[1], f1[2], f1[3], f2[0], f2[1], f2[2], f2[3]});
    d[55] = bitsOf({f3[0], f3[1], f3[2], f3[3]});
    d[56] = bitsOf({co.sysSense.lowTempTriggered, co.sysSense.highTempTriggered,
                    co.sysSense.lowOilTriggered, co.liqTank.lowLevel});
    // The name comes last because its length varies. At five characters the message has 62 bytes,
    // within the 70 that encode() accepts.
    const std::string name = tvCore::textCopy(sp.gen.prod.pList[p]).substr(0, 5);
    std::memcpy(d + 57, name.data(), name.size());
    m.length = uint8_t(57 + name.size());
}

void ProcBusThread::process_fast()
{
    queue_tx(sys->runtime.cfgMode ? MSG_TEST_RUN : MSG_RUN_STATE);
}

void ProcBusThread::process_slow()
{
    auto &bus = sys->data_bus;
    // receive() sets this count back to 0 with each intact frame. In silence it rises by one per
    // call and the port is reopened at 3 and at 5. The call that finds 8 logs the loss once, and
    // from then on every call reopens the port until a frame arrives.
    if (bus.mBusTimeOut > 7) {
        reload_uart();
        if (!bus.lostComm) {
            sys->logError("Processor Bus communications Lost");
            bus.lostComm = true;
        }
    } else {
        ++bus.mBusTimeOut;
        if (bus.lostComm) {
            sys->logNotice("Processor Bus communications restored.");
            bus.lostComm = false;
        }
        if (bus.mBusTimeOut == 3 || bus.mBusTimeOut == 5)
            reload_uart();
    }
    // Stops at 10. receive() uses it to answer an information request without a serial number once
    // it has passed 3.
    if (bus.serialTimeOut <= 9)
        ++bus.serialTimeOut;

    ConfigPush(sys, this).process();
}

// The running link thread reopens the port itself, between a read and its
// transmit pass: it then holds neither the queue lock nor a read on the port,
// and the core thread that asked never waits for it.
void ProcBusThread::reload_uart()
{
    if (closing)
        return;
    // With a running loop the port belongs to the link thread and is only asked for; without one
    // the caller may handle it directly.
    if (isRunning()) {
        reopenRequest = true;
        wake();
    } else
        reopenPort();
}

void ProcBusThread::reopenPort()
{
    sPort.uart_close();
    // A port that failed at start may work now; sending follows each reopen.
    bool ok = sPort.uart_open(sys->data_bus.mbusPort.c_str()) &&
              sPort.uart_set_options(sys->data_bus.mbusBaud, 256, 1, false);
    if (!ok)
        sPort.uart_close();
    // send() looks at this, so after a failed reopen frames are dropped until a later one works.
    canRun = ok;
}

// Reads one 4-bit status: 15 is a lost module, 1 an absent one, and in others the bits above the
// lowest are the mode, so 6 means mode 3. A lost module keeps its available flag and is still
// listed, with its communication shown as down.
void ProcBusThread::moduleStatusEval(uint8_t data, MOD_CORE *c)
{
    if (data == 15) {
        c->lostCom = true;
    } else if (data == 1) {
        c->available = false;
    } else {
        c->mode = uint8_t(data >> 1);
        c->available = true;
        c->lostCom = false;
    }
}

// Gives one more than the highest data index the decoder of that id reads without a check of its
// own: the panel inputs read up to d[4] and need 5. Raise it when a decoder reads further. -1
// marks an id that receive() ignores.
int ProcBusThread::minLength(uint8_t id, const uint8_t *data, uint8_t length)
{
    switch (id) {
    case MSG_INFO_REQUEST: return 0;
    case MSG_MODULE_STATUS: return 9;
    // The length test keeps data[0] from being read out of an empty message, which then needs 11
    // bytes and is turned away.
    case MSG_MODULE_INFO: return length >= 1 && data[0] == MODULE_CONTROLLER ? 5 : 11;
    case MSG_MAIN_STATUS: return 27;
    case MSG_ALARMS: return 17;
    case 0x30: return 22;
    case 0x31: case 0x32: case 0x33: case 0x34: return 33;
    case 0x35: return 28;
    case 0x50: return 14;
    case 0x51: return 15;
    case 0x52: case 0x53: case 0x54: return 11;
    case MSG_PANEL_INPUTS: return 5;
    case MSG_JOYSTICK: return 12;
    case MSG_GPS: return 12;
    case MSG_CFG_HASHES: return 32;
    default: return -1;
    }
}

void ProcBusThread::receive(PROCBUS_MSG msg)
{
    // Done before any other check: even an unknown or short message shows that the line is alive.
    sys->data_bus.mBusTimeOut = 0;

    const int need = minLength(msg.id, msg.data, msg.length);
    if (need < 0)
        return;
    const auto warn = [this](const std::string &line) { sys->logWarning(line); };
    if (msg.length < need) {
        // Bytes past the length would be left from earlier frames. A
        // controller that always sends it short says so once, not at its
        // frame rate, and how often once a whole frame of that id comes.
        shortFrames[msg.id].seen("short",
                                 "RevadOzu: message " + std::to_string(msg.id) + " with " +
                                     std::to_string(msg.length) + " data bytes ignored, needs " + std::to_string(need),
                                 "RevadOzu: short message " + std::to_string(msg.id), warn);
        return;
    }
    // Looked up with find(), since operator[] would create an entry for every id that arrives in
    // full length.
    const auto shortOne = shortFrames.find(msg.id);
    if (shortOne != shortFrames.end())
        shortOne->second.ended(warn);
    const uint8_t *d = msg.data;
    switch (msg.id) {
    case MSG_INFO_REQUEST:
        // Holds the answer back until the serial number is known, but not for longer than a few
        // slow passes.
        if (sys->data_bus.hasSerial || sys->data_bus.serialTimeOut > 3)
            queue_tx(MSG_PANEL_INFO);
        break;
    case MSG_MODULE_STATUS: {
        // The order of this table is the order of the 4-bit states in the frame: entry 5, the
        // motor module, is the high half of d[2].
        MOD_CORE *mods[13] = {&sys->cy1.c, &sys->cy2.c, &sys->cy3.c, &sys->cy4.c, &sys->master.c,
                              &sys->motor.c, &sys->s1.c, &sys->s2.c, &sys->s3.c, &sys->s4.c,
                              &sys->mf1.c, &sys->mf2.c, &sys->mf3.c};
        for (int i = 0; i < 13; ++i)
            moduleStatusEval(i % 2 ? highNib(d[i / 2]) : lowNib(d[i / 2]), mods[i]);
        // Bit i stands for joystick i, so 0x0005 marks the first and third as present. Entries
        // past the sixteenth have no bit and become unavailable.
        const unsigned mask = unsigned(d[7]) | unsigned(d[8]) << 8;
        // The module states above are already stored; a busy list costs this frame just its
        // joystick part.
        if (!lockLists())
            break;
        for (size_t i = 0; i < sys->joysticks.size(); ++i)
            sys->joysticks[i].available = i < 16 && ((mask >> i) & 1);
        sys->listLock.unlock();
        break;
    }
    case MSG_MODULE_INFO:
        decodeModuleInfo(msg);
        break;
    case MSG_MAIN_STATUS:
        decodeMainStatus(msg);
        break;
    case MSG_ALARMS:
        decodeAlarms(msg);
        break;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35:
        decodeOutStatus(msg);
        break;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54:
        decodeInStatus(msg);
        break;
    case MSG_PANEL_INPUTS: {
        CYPANEL *cy[4] = {&sys->cy1, &sys->cy2, &sys->cy3, &sys->cy4};
        // One byte per panel, with bit i as input i. The fifth byte holds three more inputs and
        // the heater state.
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 8; ++i)
                cy[p]->inputs[i] = bit(d[p], i);
        for (int i = 0; i < 3; ++i)
            sys->sp.inputs[i] = bit(d[4], i);
        sys->sp.heaterRunning = bit(d[4], 3);
        break;
    }
    case MSG_JOYSTICK:
        if (!lockLists())
            break;
        // The index comes from the frame and a load may have changed the list, so it is compared
        // with the size while the lock is held.
        if (d[0] < sys->joysticks.size()) {
            JOYSTICK &j = sys->joysticks[d[0]];
            // The axes are signed bytes: 0xFF is -1.
            for (int i = 0; i < 10; ++i)
                j.axis[i] = int8_t(d[1 + i]);
            for (int i = 0; i < 6; ++i)
                j.buttons[i] = bit(d[11], i);
        }
        sys->listLock.unlock();
        break;
    case MSG_GPS:
        decodeGps(msg);
        break;
    case MSG_CFG_HASHES: {
        uint16_t hashes[16];
        for (int i = 0; i < 16; ++i)
            hashes[i] = uint16_t(d[2 * i] | d[2 * i + 1] << 8);
        // A report taken while the push is still on its way describes a half
        // table; comparing it would start the push again from the beginning.
        if (cfgPending == 0)
            ConfigPush(sys, this).compareHashes(hashes);
        break;
    }
    default:
        break;
    }
}

// A configuration load swaps the joystick list under this lock: writing into
// it unlocked could land in the list being freed.
bool ProcBusThread::lockLists()
{
    // After true the caller holds listLock and has to unlock it; after false it must leave the
    // joysticks alone.
    const auto warn = [this](const std::string &line) { sys->logWarning(line); };
    // Not waited for long: the controller's next frame brings the state again.
    if (sys->listLock.tryLock(tvCore::CLOCK_LIST_WAIT_MS)) {
        listsBusy.ended(warn);
        return true;
    }
    // A long load would otherwise log it at the frame rate.
    listsBusy.seen("busy", "RevadOzu: joystick state not taken, configuration lists busy",
                   "RevadOzu: joystick state not taken", warn);
    return false;
}

void ProcBusThread::decodeModuleInfo(const PROCBUS_MSG &msg)
{
    const uint8_t *d = msg.data;
    // The controller's own report is shorter: version and error follow the module number directly,
    // with no serial between them.
    if (d[0] == MODULE_CONTROLLER) {
        for (int i = 0; i < 3; ++i)
            sys->sp.c.swVersion[i] = d[1 + i];
        sys->sp.c.error = d[4];
        return;
    }
    MOD_CORE *c = nullptr;
    switch (d[0]) {
    case 3: c = &sys->cy1.c; break;
    case 4: c = &sys->cy2.c; break;
    case 5: c = &sys->cy3.c; break;
    case 6: c = &sys->cy4.c; break;
    case 7: c = &sys->master.c; break;
    case 8: c = &sys->motor.c; break;
    case 9: c = &sys->s1.c; break;
    case 10: c = &sys->s2.c; break;
    case 11: c = &sys->s3.c; break;
    case 12: c = &sys->s4.c; break;
    case 13: c = &sys->mf1.c; break;
    case 14: c = &sys->mf2.c; break;
    case 15: c = &sys->mf3.c; break;
    case 50: c = &sys->wxsn; break;
    default: return;
    }
    // Six bytes as twelve hex digits and the closing zero.
    char hex[13];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", d[1], d[2], d[3], d[4], d[5], d[6]);
    tvCore::setText(c->serial, hex);
    for (int i = 0; i < 3; ++i)
        c->swVersion[i] = d[7 + i];
    c->error = d[10];
    c->available = true;
    // The hardware revision is an optional twelfth byte that minLength() doesn't demand, so its
    // presence is checked here.
    if (d[0] == 3 && msg.length >= 12)
        c->hwRev = d[11];
}

void ProcBusThread::decodeMainStatus(const PROCBUS_MSG &msg)
{
    const uint8_t *d = msg.data;
    auto &sp = sys->spreader;
    auto &dir = sp.spinner.directional;
    sp.auger.rate = d[0];
    // Rates have 12 bits, and two of them share a byte for their upper four. With d[1] = 44 and a
    // low half of 1 in d[4], the auger's rate is 300.
    sp.auger.actualRate = d[1] + 256 * lowNib(d[4]);
    sp.auger2.rate = d[2];
    sp.auger2.actualRate = d[3] + 256 * highNib(d[4]);
    sp.spinner.rate = d[5];
    sp.spinner.actualRate = d[6] + 256 * lowNib(d[9]);
    sp.preWet.rate = d[7];
    sp.preWet.actualRate = d[8] + 256 * highNib(d[9]);
    sp.antiIce.rate = d[10];
    sp.antiIce.actualRate = d[11];
    sp.mixer.rate = d[12];
    dir.rawLeft = lowNib(d[13]);
    dir.rawRight = highNib(d[13]);

    // Lane values; a zero lane width or distance calibration keeps the raw value.
    dir.left = uint8_t(dir.rawLeft * 2 + 3);
    dir.right = uint8_t(dir.rawRight * 2 + 3);
    // A raw value of 4 gives 4 x 2 + 3 = 11; with a lane width of 4 this becomes (11 + 1) / 4 = 3.
    // The width is tested to avoid a division by zero.
    if (dir.laneMode && dir.laneWidth != 0) {
        dir.left = uint8_t((dir.left + 1) / dir.laneWidth);
        dir.right = uint8_t((dir.right + 1) / dir.laneWidth);
    }
    // Replaces the rate stored above by a rounded-up quotient: 25 with a calibration of 10 becomes
    // 3. It has to follow the assignment from d[5], and the data log then sends the converted
    // value.
    if (sp.gen.mode == Body::B_DIST_SPIN && sp.spinner.distanceCal != 0)
        sp.spinner.rate = int32_t(std::ceil(double(sp.spinner.rate) / sp.spinner.distanceCal));

    sys->sensors.pumpPres[0] = uint32_t(d[14]) * 25;
    sys->sensors.loadPres[0] = uint32_t(d[15]) * 25;
    sys->sensors.groundSpeed = d[16];
    sp.auger.feedback = d[17] + 256u * lowNib(d[19]);
    sp.auger2.feedback = d[18] + 256u * highNib(d[19]);
    sp.spinner.feedback = d[20] + 256u * lowNib(d[22]);
    // One field serves both liquids; the current body type decides which of them receives it.
    const uint32_t liquidFb = d[21] + 256u * highNib(d[22]);
    if (int(sp.gen.mode) > 99)
        sp.antiIce.feedback = liquidFb;
    else
        sp.preWet.feedback = liquidFb;
    sp.auger.isRunning = bit(d[23], 0);
    sp.auger2.isRunning = bit(d[23], 1);
    sp.spinner.isRunning = bit(d[23], 2);
    sp.preWet.isRunning = bit(d[23], 3);
    sp.antiIce.isRunning = bit(d[23], 4);
    sp.mixer.isRunning = bit(d[23], 5);
    sp.gen.dualControlEn = bit(d[23], 6);
    sp.gen.dualControlAlt = bit(d[23], 7);

    keyCode(d[24]);

    sp.gen.mainOn = bit(d[25], 1);
    sp.gen.secOn = bit(d[25], 2);
    sp.gen.paused = bit(d[25], 3);
    sp.gen.blasting = bit(d[25], 4);
    // Raised here but not cleared, so a later frame without the bit doesn't cancel a beep that is
    // still waiting.
    if (bit(d[25], 5))
        sys->runtime.beep = true;
    sys->coreoper.avlIsInit = bit(d[25], 6);
    sys->hotButtons.led1 = bit(d[26], 0);
    sys->hotButtons.led2 = bit(d[26], 1);
    sys->hotButtons.led3 = bit(d[26], 2);

    if (!sys->data_bus.gotInitial) {
        sys->logNotice("Bus Initialization Done");
        sys->data_bus.gotInitial = true;
    }
}

// Quitting with 0x1F and rebooting with 0x20 each take the code twice. The first sets its request
// flag and the second acts on it. A code that reaches the default branch in between clears both
// flags, while the paging codes leave them set.
void ProcBusThread::keyCode(uint8_t code)
{
    switch (code) {
    case 0x0B:
        emit prevPage();
        break;
    case 0x0C:
        emit nextPage();
        break;
    case 0x1F:
        if (shutdownRequest)
            emit quitApp();
        shutdownRequest = true;
        break;
    case 0x20:
        if (resetRequest) {
            // Set before quitApp(), so that whoever handles the exit already finds it.
            sys->runtime.reboot = true;
            emit quitApp();
        }
        resetRequest = true;
        break;
    case 0x3D:
        sys->runtime.cal = true;
        emit quitApp();
        break;
    case 0x4E:
        sys->spreader.gen.autoMode = !sys->spreader.gen.autoMode;
        break;
    default:
        shutdownRequest = false;
        resetRequest = false;
        break;
    }
}

void ProcBusThread::decodeAlarms(const PROCBUS_MSG &msg)
{
    const uint8_t *d = msg.data;
    auto &s = sys->sensors;
    auto &co = sys->coreoper;
    auto &sp = sys->spreader;
    const int air = d[0] + 256 * lowNib(d[2]);
    const int road = d[1] + 256 * highNib(d[2]);
    // Tenths of a degree with 60 added: 850 is 25.0. The all-ones value is not converted but kept
    // as 4095, so it stands apart from real temperatures.
    s.airTemp[0] = air == 0xFFF ? 4095.0 : air / 10.0 - 60.0;
    // The road sensor alone gets the offset, divided by 1.8: an offset of 9 adds 5 degrees.
    s.roadTemp[0] = road == 0xFFF ? 4095.0 : road / 10.0 - 60.0 + s.tempOffset / 1.8;
    s.humidity[0] = (d[3] + 256 * lowNib(d[5])) / 10.0;
    s.pressure[0] = d[4] + 256 * highNib(d[5]);
    // Kept undecoded because buildDatalog() passes these three bytes on as they came.
    for (int i = 0; i < 3; ++i)
        s.rawWXSNData[i] = d[i];
    co.sysSense.oilLevel[0] = d[6];
    const int oil = d[7] + 256 * d[8];
    // Hundredths here, with 40 added: 6500 is 25.0, and 65535 is passed through unchanged.
    co.sysSense.oilTemp[0] = oil == 65535 ? 65535.0 : oil / 100.0 - 40.0;
    co.liqTank.senFullPercent = d[9];
    sys->joyActive.number[0] = lowNib(d[10]);
    sys->joyActive.mode[0] = highNib(d[10]);
    co.eretract.eng = bit(d[11], 0);
    co.isPowerFloating = bit(d[11], 1);
    co.lockout.engaged = bit(d[11], 2);
    co.lockout.bypass = bit(d[11], 3);
    co.sysSense.lowTempTriggered = bit(d[11], 4);
    co.sysSense.highTempTriggered = bit(d[11], 5);
    co.sysSense.lowOilTriggered = bit(d[11], 6);
    sp.auger.errCode = lowNib(d[12]);
    sp.auger2.errCode = highNib(d[12]);
    sp.spinner.errCode = lowNib(d[13]);
    sp.preWet.errCode = highNib(d[13]);
    sp.antiIce.errCode = lowNib(d[14]);
    sp.mixer.errCode = highNib(d[14]);
    co.liqTank.lowLevel = bit(d[15], 0);
    sp.auger.clError = bit(d[15], 1);
    sp.auger2.clError = bit(d[15], 2);
    sp.spinner.clError = bit(d[15], 3);
    sp.preWet.clError = bit(d[15], 4);
    sp.antiIce.clError = bit(d[15], 5);
    co.estop.eng = bit(d[15], 6);
    s.requestSimSpeedOff = bit(d[15], 7);
    sys->runtime.errorNum = d[16];
}

void ProcBusThread::decodeOutStatus(const PROCBUS_MSG &msg)
{
    const uint8_t *d = msg.data;
    // Each output mode takes two bits, the first in the lowest: 0xE4 gives 0, 1, 2, 3. A byte
    // holds four, so n must not be larger.
    auto modes = [](IO_MODULE *m, int first, uint8_t v, int n) {
        for (int i = 0; i < n; ++i)
            m->outModes[first + i] = uint8_t((v >> (2 * i)) & 3);
    };
    if (msg.id == 0x30) {
        IO_MODULE *m = &sys->master;
        // Data positions of the requests; the bytes between them are not read.
        const int req[6] = {0, 2, 4, 6, 8, 9};
        for (int i = 0; i < 6; ++i) {
            m->request[i] = d[req[i]];
            m->current[i] = d[11 + i];
        }
        modes(m, 0, d[17], 4);
        // This frame sets modes 0 to 3 and 5; outModes[4] keeps its value.
        m->outModes[5] = d[18] & 3;
        // Two faults to a byte, the even output in the low half: output 3 is the high half of
        // d[20].
        for (int i = 0; i < 6; ++i)
            m->fault[i] = i % 2 ? highNib(d[19 + i / 2]) : lowNib(d[19 + i / 2]);
    } else if (msg.id == 0x35) {
        IO_MODULE *m = &sys->motor;
        const int req[7] = {0, 2, 4, 6, 8, 10, 11};
        const int cur[7] = {12, 14, 15, 16, 17, 18, 20};
        for (int i = 0; i < 7; ++i) {
            m->request[i] = d[req[i]];
            m->current[i] = d[cur[i]];
            m->fault[i] = i % 2 ? highNib(d[24 + i / 2]) : lowNib(d[24 + i / 2]);
        }
        modes(m, 0, d[22], 4);
        modes(m, 4, d[23], 3);
    } else {
        IO_MODULE *secs[4] = {&sys->s1, &sys->s2, &sys->s3, &sys->s4};
        // receive() lets just 0x31 to 0x34 reach this branch, which keeps the index within 0 to 3.
        IO_MODULE *m = secs[msg.id - 0x31];
        for (int i = 0; i < 12; ++i) {
            m->request[i] = d[i];
            m->current[i] = d[12 + i];
            m->fault[i] = i % 2 ? highNib(d[27 + i / 2]) : lowNib(d[27 + i / 2]);
        }
        for (int i = 0; i < 3; ++i)
            modes(m, 4 * i, d[24 + i], 4);
    }
}

void ProcBusThread::decodeInStatus(const PROCBUS_MSG &msg)
{
    const uint8_t *d = msg.data;
    if (msg.id == 0x50) {
        IO_MODULE &m = sys->master;
        for (int i = 0; i < 4; ++i)
            m.analog[i] = d[i];
        // The first two frequencies have 12 bits and share d[6] for their upper parts, while the
        // third has two bytes of its own.
        m.pwm[0].freq = d[4] + 256u * lowNib(d[6]);
        m.pwm[1].freq = d[5] + 256u * highNib(d[6]);
        m.pwm[2].freq = d[7] + 256u * d[8];
        m.pwm[0].dc = d[9];
        m.pwm[1].dc = d[10];
        m.pwm[1].dc2 = d[11];
        m.pwm[2].dc = d[12];
        for (int i = 0; i < 4; ++i)
            m.digital[i] = bit(d[13], i);
    } else if (msg.id == 0x51) {
        IO_MODULE &m = sys->motor;
        m.analog[0] = d[0];
        m.analog[1] = d[1];
        m.pwm[0].freq = d[2] + 256u * lowNib(d[4]);
        m.pwm[1].freq = d[3] + 256u * highNib(d[4]);
        m.pwm[2].freq = d[5] + 256u * lowNib(d[7]);
        m.pwm[3].freq = d[6] + 256u * highNib(d[7]);
        m.pwm[0].dc = d[8];
        m.pwm[1].dc = d[9];
        m.pwm[1].dc2 = d[10];
        m.pwm[2].dc = d[11];
        m.pwm[3].dc = d[12];
        m.pwm[3].dc2 = d[13];
        for (int i = 0; i < 4; ++i)
            m.digital[i] = bit(d[14], i);
    } else {
        I_MODULE *mfs[3] = {&sys->mf1, &sys->mf2, &sys->mf3};
        // The ids left for this branch are 0x52 to 0x54, giving 0 to 2.
        I_MODULE &m = *mfs[msg.id - 0x52];
        for (int i = 0; i < 10; ++i)
            m.analog[i] = d[i];
        for (int i = 0; i < 4; ++i)
            m.digital[i] = bit(d[10], i);
    }
}

void ProcBusThread::decodeGps(const PROCBUS_MSG &msg)
{
    const uint8_t *d = msg.data;
    auto &g = sys->gps;
    g.connected = bit(d[9], 1);
    g.valid = bit(d[9], 2);
    // Without both flags the position and speed are set to zero, so an old position doesn't
    // linger.
    if (g.connected && g.valid) {
        // Degrees, minutes and hundredths of a minute: 45, 30 and 60 give 45 + 30.6 / 60 = 45.51.
        const double lat = d[0] + (d[1] + d[2] / 100.0) / 60.0;
        const double lng = d[4] + (d[5] + d[6] / 100.0) / 60.0;
        // The two sign bits work in opposite ways: a set bit 3 keeps the latitude positive, a set
        // bit 4 makes the longitude negative.
        g.lat = bit(d[9], 3) ? lat : -lat;
        g.lng = bit(d[9], 4) ? -lng : lng;
        g.speedMPH = d[8];
    } else {
        g.lat = 0;
        g.lng = 0;
        g.speedMPH = 0;
    }
    // Voltage and display temperature travel in the same frame and are taken whether or not there
    // is a position. The temperature has 50 added on the wire, so 75 means 25.
    sys->sp.sysVoltage = d[10];
    sys->sp.lcdTemp = int8_t(d[11] - 50);
}
