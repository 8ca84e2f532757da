/*
 * Runs the serial link: send() frames outgoing messages on the caller's thread, while run()
 * collects incoming bytes on its own. scanFrames() finds frames in the collected bytes and
 * receive() turns each one with a good CRC into updates of the core's records, under recordLock.
 * Bootloader answers also go into the core's reply log, and after each pass the loop notes whether
 * the input was empty, which the waits in that log rely on. The reader must have stopped before
 * the port is closed or the buffers are freed.
 */
#include "ProcBusThread.h"

#include "ThreadEnd.h"
#include "logger.h"
#include "updateCore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t RXBUF_SIZE = 300;
constexpr uint32_t READ_SIZE = 100;
constexpr uint32_t TXBUF_SIZE = 150;
constexpr uint8_t MAX_RX_LENGTH = 60;
// How soon the loop sees a stop request, and how often it notes an idle input
// as empty: a reply read after that is known to have come since.
constexpr int READ_POLL_MS = 5;
} // namespace

ProcBusThread::ProcBusThread(updateCore *core)
    : UARTREAD(new uint8_t[READ_SIZE]), UARTRXBUF(new uint8_t[RXBUF_SIZE]),
      UARTTXBUF(new uint8_t[TXBUF_SIZE]), sys(core)
{
    // Non-blocking, so neither wake() nor the reader can get stuck on it.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!sPort.uart_open(sys->uartPort.c_str())) {
        logLine("Could not Start RevadOzu: Could not open UART", logger::LOG_ERROR);
        return;
    }
    if (!sPort.uart_set_options(static_cast<int>(sys->uartBaud), 100, 1, false)) {
        logLine("Could not Start RevadOzu: Could not init UART", logger::LOG_ERROR);
        return;
    }
    canRun = true;
    char line[300];
    snprintf(line, sizeof line, "RevadOzu Processor Running on %s at Baud %d", sys->uartPort.c_str(),
             static_cast<int>(sys->uartBaud));
    logLine(line, logger::LOG_NOTICE);
}

ProcBusThread::~ProcBusThread()
{
    // Set before the wait, because the loop ends only when it sees a flag.
    haltThread = true;
    stopReader();
    sPort.uart_close();
    if (wakeFd >= 0)
        ::close(wakeFd);
    delete[] UARTREAD;
    delete[] UARTRXBUF;
    delete[] UARTTXBUF;
}

void ProcBusThread::logLine(const std::string &text, int level)
{
    if (sys->log)
        sys->log->log_item(text, level);
}

void ProcBusThread::send(PROCBUS_MSG msg)
{
    if (!canRun)
        return;
    // Longer messages are cut to what the data array holds. The CRC covers these data bytes only,
    // not the id or the length.
    uint8_t len = msg.length > sizeof msg.data ? sizeof msg.data : msg.length;
    unsigned crc = checker.crc16_calculate(msg.data, len);
    // Guards the shared transmit buffer as well as the port, and keeps reload_uart() from closing
    // the port during a write.
    QMutexLocker lock(&portLock);
    memcpy(UARTTXBUF, "TvMB", 4);
    UARTTXBUF[4] = msg.id;
    UARTTXBUF[5] = len;
    memcpy(UARTTXBUF + 6, msg.data, len);
    // Low byte first, as scanFrames() expects it. With two data bytes the whole frame is 12 bytes
    // long.
    UARTTXBUF[6 + len] = static_cast<uint8_t>(crc & 0xFF);
    UARTTXBUF[7 + len] = static_cast<uint8_t>((crc >> 8) & 0xFF);
    UARTTXBUF[8 + len] = '\r';
    UARTTXBUF[9 + len] = '\n';
    sPort.uart_write(UARTTXBUF, 10 + len);
}

// Blocks until the reader has ended. The halt flag stays set, so a later reload_uart() opens the
// port again but starts no reader.
void ProcBusThread::checkStop()
{
    haltThread = true;
    stopReader();
}

// The loop polls the port and sees a stop request within one poll. It is
// waited out, never killed: a reader killed mid-read would keep the record
// lock and leave the port and the buffer half used.
void ProcBusThread::stopReader()
{
    wait();
    ThreadEnd::joined(this);
}

void ProcBusThread::reload_uart()
{
    // The reader goes before the port goes away under it.
    pauseRead = true;
    stopReader();
    // Cleared before start(), or the new loop would end at once.
    pauseRead = false;
    {
        QMutexLocker lock(&portLock);
        sPort.uart_close();
        if (sPort.uart_open(sys->uartPort.c_str()))
            sPort.uart_set_options(static_cast<int>(sys->uartBaud), 100, 1, false);
    }
    if (!haltThread)
        start();
}

bool ProcBusThread::wake()
{
    if (!canRun || !isRunning() || haltThread || pauseRead || wakeFd < 0)
        return false;
    // An eventfd takes an 8-byte count and adds it up, so several wakes before the next poll are
    // cleared by one read.
    const uint64_t one = 1;
    return ::write(wakeFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

// Everything that arrived before `t` has been read and decoded when the input
// is found empty at t or after: the clients judge what is still to come on that.
void ProcBusThread::noteEmptyInput(int fd)
{
    // The clock is read before the input is queried. The other way round, a byte arriving between
    // the two would be older than the reported time and yet unread.
    const int64_t t = BootloaderReplies::now();
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) == 0 && pending == 0)
        sys->replies.inputEmpty(t);
}

void ProcBusThread::run()
{
    ThreadEnd end(this);
    while (!haltThread && !pauseRead) {
        // Fetched again on each pass, since a reload may have changed it.
        const int fd = sPort.descriptor();
        if (fd < 0) {
            msleep(10); // no port: don't spin
            continue;
        }
        struct pollfd pfd[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = poll(pfd, wakeFd >= 0 ? 2 : 1, READ_POLL_MS);
        // Reading resets the count; left unread, it would make each later poll return at once.
        if (wakeFd >= 0 && (pfd[1].revents & POLLIN)) {
            uint64_t asked;
            if (::read(wakeFd, &asked, sizeof asked) < 0)
                asked = 0;
        }
        if (ready > 0 && (pfd[0].revents & (POLLERR | POLLNVAL))) {
            msleep(10);
            continue;
        }
        if (ready > 0 && (pfd[0].revents & (POLLIN | POLLHUP))) {
            // only what is there: a read waiting for more would keep the
            // loop from seeing its input empty
            int pending = 0;
            if (ioctl(fd, FIONREAD, &pending) != 0)
                pending = 3;
            // At most three bytes a pass: with 40 waiting the loop comes round again for the rest.
            // After a hangup with nothing pending it still tries one byte, so that the read shows
            // the state of the port.
            const int n = sPort.uart_read(UARTREAD, std::min(std::max(pending, 1), 3));
            if (n <= 0) {
                if (pfd[0].revents & POLLHUP)
                    msleep(10); // peer gone: wait for it instead of spinning
            } else {
                // A full buffer is dropped whole, along with any partial frame in it, and the new
                // bytes start at the front.
                if (rxPtr + static_cast<uint32_t>(n) > RXBUF_SIZE)
                    rxPtr = 0;
                memcpy(UARTRXBUF + rxPtr, UARTREAD, static_cast<size_t>(n));
                rxPtr += static_cast<uint32_t>(n);
                if (rxPtr >= 11)
                    scanFrames();
            }
        }
        // Comes after the scan, so replies in the bytes just read are in the log before the input
        // is reported empty.
        noteEmptyInput(fd);
    }
}

// The state is local, so each call scans from the front of the buffer. A frame that is still
// incomplete stays there and is gone through again once more bytes have come.
void ProcBusThread::scanFrames()
{
    enum { HUNT, LENGTH, DATA, CRC_LO, CRC_HI } state = HUNT;
    PROCBUS_MSG msg;
    uint32_t got = 0;
    unsigned rxCrc = 0;
    uint32_t lastDone = 0;
    bool done = false;

    for (uint32_t i = 0; i < rxPtr; ++i) {
        uint8_t b = UARTRXBUF[i];
        // Tested before the state, so a marker starts a new frame even in the middle of another; a
        // frame cut short thus does not swallow the next. The byte at i is the one after the
        // marker, the id.
        if (i >= 4 && memcmp(UARTRXBUF + i - 4, "TvMB", 4) == 0) {
            msg = PROCBUS_MSG();
            msg.id = b;
            got = 0;
            state = LENGTH;
            continue;
        }
        switch (state) {
        case HUNT:
            break;
        case LENGTH:
            // A length out of range means this is no usable frame, so the search goes on for the
            // next marker.
            if (b > MAX_RX_LENGTH) {
                state = HUNT;
                break;
            }
            msg.length = b;
            // Without data the CRC follows directly; the DATA state would take one byte too many.
            state = b == 0 ? CRC_LO : DATA;
            break;
        case DATA:
            msg.data[got++] = b;
            if (got >= msg.length)
                state = CRC_LO;
            break;
        case CRC_LO:
            rxCrc = b;
            state = CRC_HI;
            break;
        case CRC_HI: {
            rxCrc |= static_cast<unsigned>(b) << 8;
            state = HUNT;
            // Set for a frame with a bad CRC too, so that it is discarded and not reported again
            // on each scan.
            lastDone = i;
            done = true;
            if (checker.crc16_check(msg.data, msg.length, rxCrc)) {
                receive(msg);
            } else {
                printf("CRC ERR: %d %d (%x vs %x) %d %d %d - ", msg.id, msg.length, rxCrc,
                       checker.crc16_calculate(msg.data, msg.length), i > 0 ? UARTRXBUF[i - 1] : 0, b,
                       static_cast<int>(i));
                for (uint32_t k = 0; k < msg.length; ++k)
                    printf("%d ", msg.data[k]);
                printf("\n");
            }
            break;
        }
        }
    }
    if (done) {
        // Keeps what follows the last finished frame, together with that frame's final CRC byte.
        // With the frame ending at index 11 and 14 bytes held, three remain, and the next scan
        // passes over the first while hunting.
        memmove(UARTRXBUF, UARTRXBUF + lastDone, rxPtr - lastDone);
        rxPtr -= lastDone;
    }
}

void ProcBusThread::logReply(bool init, uint8_t status, uint32_t page, int module)
{
    BootloaderReplies::Reply r;
    r.init = init;
    r.status = status;
    r.page = page;
    r.module = module;
    sys->replies.add(r);
}

void ProcBusThread::receive(const PROCBUS_MSG &msg)
{
    // Handed over to the engine's and the window's threads under the lock.
    QMutexLocker records(&sys->recordLock);
    // Any frame with a good CRC counts as a sign of life, even one whose id is not handled below.
    sys->ctrl.available = true;
    sys->ctrl.lostCom = false;
    const uint8_t *d = msg.data;
    updateCore::BOOTLOADER &bl = sys->bootloader;
    char text[64];

    switch (msg.id) {
    case MSG_BL_STATUS:
    case MSG_BL_STATUS2:
        // Six bytes mark the old protocol: only the flag is set, and no reply is logged.
        if (msg.length == 6) {
            bl.oldProtocol = true;
            return;
        }
        if (msg.length != 2 && msg.length < 4) {
            logLine("Bootloader status of length " + std::to_string(msg.length) + " ignored", logger::LOG_WARNING);
            return;
        }
        bl.status = d[0];
        if (msg.length == 2) {
            // The short form has a single page byte, and 254 and 255 are taken as page 0.
            bl.page = d[1] > 253 ? 0 : d[1];
            bl.moduleReported = -1;
        } else {
            // Low byte first: 0x10 and 0x01 give page 272.
            bl.page = d[1] + 256u * d[2];
            // Signed, so 0xFF becomes -1, the value the short form uses for no module.
            bl.moduleReported = static_cast<int8_t>(d[3]);
        }
        logReply(false, bl.status, bl.page, bl.moduleReported);
        // Set last and with release order, so a thread that sees it through an acquire load also
        // finds the status, the page and the logged reply.
        bl.hasResponse.store(true, std::memory_order_release);
        break;
    case MSG_BL_INIT:
        if (msg.length < 6) {
            logLine("Bootloader report of length " + std::to_string(msg.length) + " ignored", logger::LOG_WARNING);
            return;
        }
        printf("INIT BL: %x HW: %d SW: %d.%d.%d\n", d[4], d[0], d[3], d[2], d[1]);
        if (msg.length == 11) {
            bl.oldProtocol = true;
            return;
        }
        bl.hwRev = d[0] > 250 ? 0 : d[0];
        // The version comes lowest part first: bytes 3, 2, 1 read as "1.2.3".
        snprintf(text, sizeof text, "%d.%d.%d", d[3], d[2], d[1]);
        bl.swVersion = text;
        bl.moduleReported = static_cast<int8_t>(d[5]);
        // The top bit is a flag and the other seven are the type: 0x85 means serial bootloading
        // and type 5.
        bl.serialBootload = (d[4] & 0x80) != 0;
        bl.reportedType = static_cast<updateCore::PROC_TYPE>(d[4] & 0x7F);
        bl.blInitData = true;
        logReply(true, 0, BootloaderReplies::NO_ROW, bl.moduleReported);
        bl.hasResponse.store(true, std::memory_order_release);
        break;
    case MSG_MODULE_STATUS: {
        if (msg.length < 5) {
            logLine("Module status of length " + std::to_string(msg.length) + " ignored", logger::LOG_WARNING);
            return;
        }
        updateCore::MODULE *mods[6] = {&sys->master, &sys->motor, &sys->s1, &sys->s2, &sys->s3, &sys->s4};
        for (int k = 0; k < 6; ++k) {
            // Two modules share a byte, the even one in the low half: master is the low half of
            // d[2], s4 the high half of d[4].
            uint8_t byte = d[2 + k / 2];
            uint8_t n = (k % 2) ? byte >> 4 : byte & 0x0F;
            // Must come before the odd test, since 15 is odd too. Other odd values mean not
            // available, and even ones carry the mode doubled: 6 is mode 3.
            if (n == 0x0F) {
                mods[k]->lostCom = true;
            } else if (n & 1) {
                mods[k]->available = false;
            } else {
                mods[k]->available = true;
                mods[k]->lostCom = false;
                mods[k]->mode = n / 2;
            }
        }
        break;
    }
    case MSG_MODULE_INFO: {
        uint8_t id = d[0];
        if (id == updateCore::CTRL_MODULE_ID) {
            if (msg.length < 4) {
                logLine("Controller identity of length " + std::to_string(msg.length) + " ignored",
                        logger::LOG_WARNING);
                return;
            }
            sys->ctrl.available = true;
            snprintf(text, sizeof text, "%d.%d.%d", d[3], d[2], d[1]);
            sys->ctrl.base.swVersion = text;
            sys->ctrl.base.isAccurate = true;
            return;
        }
        updateCore::MODULE *m = nullptr;
        bool markAvailable = false;
        // Ordered by id, starting at 3: id 7 is master and id 15 is mf3. A new entry in the middle
        // would shift all those after it.
        updateCore::MODULE *byId[] = {&sys->cy1, &sys->cy2, &sys->cy3, &sys->cy4, &sys->master, &sys->motor,
                                      &sys->s1,  &sys->s2,  &sys->s3,  &sys->s4,  &sys->mf1,    &sys->mf2,
                                      &sys->mf3};
        if (id >= 3 && id <= 15) {
            m = byId[id - 3];
            // Ids 7 to 12 have their availability set by the module status message, so an identity
            // alone does not change it.
            markAvailable = id >= 13;
        } else if (id == 50) {
            m = &sys->wxsn;
            markAvailable = true;
        }
        if (!m)
            return;
        if (msg.length < 10) {
            logLine("Module identity of length " + std::to_string(msg.length) + " ignored", logger::LOG_WARNING);
            return;
        }
        snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", d[1], d[2], d[3], d[4], d[5], d[6]);
        m->serial = text;
        snprintf(text, sizeof text, "%d.%d.%d", d[9], d[8], d[7]);
        m->base.swVersion = text;
        // The hardware revision is the twelfth byte; shorter messages leave it at 0.
        m->base.hwRev = msg.length > 11 ? d[11] : 0;
        m->base.isAccurate = true;
        if (markAvailable)
            m->available = true;
        break;
    }
    default:
        break;
    }
}
