/*
 * Plays the controller on a pseudo-terminal: a reader thread collects and decodes what the panel
 * writes, while the send methods lay out plain values as message bytes, frame them and write them
 * back. Received bytes go from readLoop() into pending_, decode() moves whole frames to frames_,
 * and then waiters are notified and the callback runs. mutex_ guards everything shared with the
 * reader thread; writeMutex_ covers only writing. The static ...Data() functions touch no object
 * state, so a layout can be built without sending it.
 */
#include "SimController.h"

#include "PtyPair.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// The array also holds a terminating zero, so its users pass the length 4 explicitly.
const char MARKER[] = "TvMB";

uint8_t lo(int v) { return uint8_t(v & 0xFF); }
uint8_t nib(int v) { return uint8_t(v & 0x0F); }
// Low 8 bits in one byte, bits 8-11 in a shared nibble byte.
uint8_t hi4(int v) { return uint8_t((v >> 8) & 0x0F); }

// The first flag goes to bit 0: {false, true, true} gives 6.
uint8_t bits(std::initializer_list<bool> b)
{
    uint8_t v = 0;
    int i = 0;
    for (bool x : b)
        v |= uint8_t(x ? 1 << i : 0), ++i;
    return v;
}
}

SimController::SimController() : pty_(new PtyPair)
{
    // Without the pipe the reader still stops, only later: it polls the terminal alone and sees
    // stop_ after a timeout of at most 100 ms.
    if (pipe(wakeFd_) != 0)
        wakeFd_[0] = wakeFd_[1] = -1;
    // Started last, since the thread uses the terminal and the pipe at once.
    reader_ = std::thread([this] { readLoop(); });
}

SimController::~SimController()
{
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Set before the wake-up byte is written, so that the woken reader finds it at the top of
        // its loop.
        stop_ = true;
    }
    if (wakeFd_[1] >= 0) {
        char c = 0;
        (void)!::write(wakeFd_[1], &c, 1);
    }
    // The descriptors may be closed only after the join, as the reader polls them until then. A
    // running callback is waited for, so the object must not be destroyed from inside one.
    reader_.join();
    for (int fd : wakeFd_)
        if (fd >= 0)
            close(fd);
}

const std::string &SimController::slaveName() const { return pty_->slaveName(); }
bool SimController::linkAs(const std::string &path) const { return pty_->linkAs(path); }

uint16_t SimController::crc(const uint8_t *data, size_t len)
{
    // CRC-16/CCITT-FALSE, bit by bit: poly 0x1021, init 0xFFFF, no reflection, no final XOR.
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        r ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x1021) : uint16_t(r << 1);
    }
    return r;
}

std::string SimController::encode(uint8_t id, const std::vector<uint8_t> &data)
{
    std::string f(MARKER, 4);
    f += char(id);
    // The length field is one byte, so `data` may hold at most 255 bytes. A frame takes 10 bytes
    // more than its data; an empty one ends in FF FF CR LF, the CRC of nothing being 0xFFFF.
    f += char(uint8_t(data.size()));
    f.append(reinterpret_cast<const char *>(data.data()), data.size());
    uint16_t c = crc(data.data(), data.size());
    f += char(c & 0xFF);
    f += char(c >> 8);
    f += "\r\n";
    return f;
}

void SimController::readLoop()
{
    for (;;) {
        bool paused;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (stop_)
                return;
            // A snapshot for this round: if pausing starts during the poll below, one more chunk
            // can still be read.
            paused = paused_;
        }
        if (paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The second entry is there only to cut the wait short on destruction; its byte is never
        // read, as the loop then ends.
        pollfd p[2] = {{pty_->master(), POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        int r = poll(p, wakeFd_[0] >= 0 ? 2 : 1, 100);
        if (r <= 0)
            continue;
        // Tested before the hang-up, so bytes still in the line are read before the reader starts
        // to idle.
        if (p[0].revents & POLLIN) {
            char buf[4096];
            ssize_t n = ::read(pty_->master(), buf, sizeof buf);
            if (n > 0) {
                std::vector<Frame> got;
                std::function<void(const Frame &)> cb;
                {
                    std::lock_guard<std::mutex> l(mutex_);
                    raw_.append(buf, size_t(n));
                    pending_.append(buf, size_t(n));
                    // decode() only appends, so everything from this index on is new. The lock is
                    // held throughout, which keeps clear() from shifting the index.
                    size_t before = frames_.size();
                    decode();
                    got.assign(frames_.begin() + long(before), frames_.end());
                    cb = onFrame_;
                }
                cv_.notify_all();
                // Runs without the lock and on copies, so the callback may call frames(), send()
                // or even onFrame(). A callback replaced meanwhile still gets the rest of this
                // batch.
                if (cb)
                    for (const Frame &f : got)
                        cb(f);
            }
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            // No panel has the line open: don't spin on the hang-up.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Takes every whole frame off the front of pending_; keeps a partial tail.
void SimController::decode()
{
    for (;;) {
        size_t m = pending_.find(MARKER, 0, 4);
        if (m == std::string::npos) {
            // The last three bytes may be the start of a marker split between two reads: of
            // "xxTvM" the part "TvM" stays.
            if (pending_.size() > 3)
                pending_.erase(0, pending_.size() - 3);
            return;
        }
        pending_.erase(0, m);
        // Id and length must be there before the length can be read.
        if (pending_.size() < 6)
            return;
        size_t n = uint8_t(pending_[5]);
        // Marker, id, length, CRC and CR LF make 10 bytes around the data. A damaged length can
        // hold decoding back until that many bytes have come, 265 at worst.
        if (pending_.size() < 10 + n)
            return;
        // Points into pending_, so it is valid only until the erase below.
        const uint8_t *d = reinterpret_cast<const uint8_t *>(pending_.data()) + 6;
        uint16_t c = uint16_t(d[n] | (d[n + 1] << 8));
        if (c == crc(d, n) && d[n + 2] == '\r' && d[n + 3] == '\n') {
            Frame f;
            f.id = uint8_t(pending_[4]);
            f.data.assign(d, d + n);
            frames_.push_back(std::move(f));
            pending_.erase(0, 10 + n);
        } else {
            ++bad_;
            // Drops just the first marker byte, not the supposed frame: its length can't be relied
            // on, and a good frame may begin inside it. The search then goes on from there.
            pending_.erase(0, 1);
        }
    }
}

std::vector<SimController::Frame> SimController::frames() const
{
    // Returns a copy, since the reader may grow the vector as soon as the lock is released.
    std::lock_guard<std::mutex> l(mutex_);
    return frames_;
}

std::vector<SimController::Frame> SimController::framesWithId(uint8_t id) const
{
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<Frame> out;
    for (const Frame &f : frames_)
        if (f.id == id)
            out.push_back(f);
    return out;
}

size_t SimController::count(uint8_t id) const
{
    std::lock_guard<std::mutex> l(mutex_);
    size_t n = 0;
    for (const Frame &f : frames_)
        n += f.id == id;
    return n;
}

size_t SimController::badFrames() const
{
    std::lock_guard<std::mutex> l(mutex_);
    return bad_;
}

std::string SimController::rawReceived() const
{
    std::lock_guard<std::mutex> l(mutex_);
    return raw_;
}

void SimController::clear()
{
    std::lock_guard<std::mutex> l(mutex_);
    // pending_ is left alone, so a frame that has arrived in part is still completed and counted
    // afterwards.
    frames_.clear();
    raw_.clear();
    bad_ = 0;
}

bool SimController::waitFrames(uint8_t id, size_t n, int timeoutMs, Frame *last) const
{
    std::unique_lock<std::mutex> l(mutex_);
    // Counts all frames since the last clear(), including those that came before the call, so the
    // wait can end at once. `last` gets the newest match and stays untouched on a timeout.
    auto have = [&] {
        size_t k = 0;
        const Frame *lf = nullptr;
        for (const Frame &f : frames_)
            if (f.id == id)
                ++k, lf = &f;
        if (k >= n && last && lf)
            *last = *lf;
        return k >= n;
    };
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), have);
}

void SimController::pauseReading(bool paused)
{
    std::lock_guard<std::mutex> l(mutex_);
    paused_ = paused;
}

void SimController::onFrame(std::function<void(const Frame &)> cb)
{
    std::lock_guard<std::mutex> l(mutex_);
    onFrame_ = std::move(cb);
}

bool SimController::sendRaw(const std::string &bytes)
{
    // A mutex of its own keeps frames from different threads from mixing, while the reader can go
    // on decoding during a write.
    std::lock_guard<std::mutex> l(writeMutex_);
    return pty_->write(bytes);
}

bool SimController::send(uint8_t id, const std::vector<uint8_t> &data)
{
    return sendRaw(encode(id, data));
}

std::vector<uint8_t> SimController::mainStatusData(const MainStatus &m)
{
    std::vector<uint8_t> d(27, 0);
    d[0] = lo(m.augerRate);
    d[1] = lo(m.augerActual);
    d[2] = lo(m.auger2Rate);
    d[3] = lo(m.auger2Actual);
    d[4] = uint8_t(hi4(m.augerActual) | hi4(m.auger2Actual) << 4);
    // Two 12-bit values share this byte for their top bits: 0x123 and 0x456 send 0x23 and 0x56
    // above and 0x41 here.
    d[5] = lo(m.spinnerRate);
    d[6] = lo(m.spinnerActual);
    d[7] = lo(m.preWetRate);
    d[8] = lo(m.preWetActual);
    d[9] = uint8_t(hi4(m.spinnerActual) | hi4(m.preWetActual) << 4);
    d[10] = lo(m.antiIceRate);
    d[11] = lo(m.antiIceActual);
    d[12] = lo(m.mixerRate);
    d[13] = uint8_t(nib(m.rawLeft) | nib(m.rawRight) << 4);
    // Whole division drops the rest: 1510 PSI is sent as 60, which reads back as 1500.
    d[14] = lo(m.pumpPres / 25);
    d[15] = lo(m.loadPres / 25);
    d[16] = lo(m.groundSpeed);
    d[17] = lo(m.augerFb);
    d[18] = lo(m.auger2Fb);
    d[19] = uint8_t(hi4(m.augerFb) | hi4(m.auger2Fb) << 4);
    d[20] = lo(m.spinnerFb);
    d[21] = lo(m.liquidFb);
    d[22] = uint8_t(hi4(m.spinnerFb) | hi4(m.liquidFb) << 4);
    d[23] = bits({m.running[0], m.running[1], m.running[2], m.running[3], m.running[4],
                  m.running[5], m.dualControlEn, m.dualControlAlt});
    d[24] = lo(m.keyCode);
    // Bit 0 is left at 0, so mainOn is bit 1.
    d[25] = bits({false, m.mainOn, m.secOn, m.paused, m.blasting, m.beep, m.avlIsInit});
    d[26] = bits({m.leds[0], m.leds[1], m.leds[2]});
    return d;
}

std::vector<uint8_t> SimController::moduleStatusData(const ModuleStatus &m)
{
    std::vector<uint8_t> d(9, 0);
    // Even entries take the low half of a byte, odd ones the high half: entry 5 is the high half
    // of d2. The 13th fills only the low half of d6.
    for (int i = 0; i < 13; ++i)
        d[size_t(i / 2)] |= uint8_t(nib(m.state[size_t(i)]) << (i % 2 ? 4 : 0));
    d[7] = uint8_t(m.joysticks & 0xFF);
    d[8] = uint8_t(m.joysticks >> 8);
    return d;
}

std::vector<uint8_t> SimController::moduleInfoData(const ModuleInfo &m)
{
    // Twelve bytes: module, six of serial, three of version, error and hardware revision.
    std::vector<uint8_t> d{lo(m.module)};
    d.insert(d.end(), m.serial.begin(), m.serial.end());
    d.insert(d.end(), m.version.begin(), m.version.end());
    d.push_back(lo(m.error));
    d.push_back(lo(m.hwRev));
    return d;
}

std::vector<uint8_t> SimController::alarmsData(const Alarms &a)
{
    std::vector<uint8_t> d(17, 0);
    d[0] = lo(a.airRaw);
    d[1] = lo(a.roadRaw);
    d[2] = uint8_t(hi4(a.airRaw) | hi4(a.roadRaw) << 4);
    d[3] = lo(a.humidityRaw);
    d[4] = lo(a.pressure);
    d[5] = uint8_t(hi4(a.humidityRaw) | hi4(a.pressure) << 4);
    d[6] = lo(a.oilLevel);
    // This one has 16 bits: 25.00 degrees is 6500, or 0x1964, sent as 0x64 and then 0x19.
    d[7] = lo(a.oilTempRaw);
    d[8] = lo(a.oilTempRaw >> 8);
    d[9] = lo(a.tankPercent);
    d[10] = uint8_t(nib(a.joyNumber) | nib(a.joyMode) << 4);
    d[11] = a.flags;
    // Two codes per byte, the even entry low: codes 2 and 3 share d13.
    for (int i = 0; i < 3; ++i)
        d[size_t(12 + i)] = uint8_t(nib(a.errCodes[size_t(2 * i)]) | nib(a.errCodes[size_t(2 * i + 1)]) << 4);
    d[15] = a.levels;
    d[16] = lo(a.errorNum);
    return d;
}

std::vector<uint8_t> SimController::outStatusData(uint8_t id, const OutStatus &o)
{
    // Packs up to four modes of two bits, the first lowest: modes 1, 2, 0, 3 give 0xC9. With n
    // below 4 the upper bits stay 0.
    auto modes = [&](int first, int n) {
        uint8_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint8_t((o.modes[size_t(first + i)] & 3) << (2 * i));
        return v;
    };
    // Two 4-bit codes per byte; with n = 1 the high half stays 0.
    auto faults = [&](int first, int n) {
        uint8_t v = nib(o.fault[size_t(first)]);
        if (n > 1)
            v |= uint8_t(nib(o.fault[size_t(first + 1)]) << 4);
        return v;
    };
    std::vector<uint8_t> d;
    if (id == ID_OUT_MASTER) {
        d.assign(22, 0);
        // Requests are not packed tightly: the positions skipped here, 1, 3, 5, 7 and also 10,
        // stay 0. Currents follow without gaps from d11.
        const int req[6] = {0, 2, 4, 6, 8, 9};
        for (int i = 0; i < 6; ++i) {
            d[size_t(req[i])] = o.request[size_t(i)];
            d[size_t(11 + i)] = o.current[size_t(i)];
        }
        d[17] = modes(0, 4);
        // modes[4] is not sent; the byte carries only modes[5], in its low bits.
        d[18] = uint8_t(o.modes[5] & 3);
        for (int i = 0; i < 3; ++i)
            d[size_t(19 + i)] = faults(2 * i, 2);
    } else if (id == ID_OUT_MOTOR) {
        d.assign(28, 0);
        // Both tables leave gaps that stay 0, such as d1 and d13, so a request and its current
        // have no fixed distance.
        const int req[7] = {0, 2, 4, 6, 8, 10, 11};
        const int cur[7] = {12, 14, 15, 16, 17, 18, 20};
        for (int i = 0; i < 7; ++i) {
            d[size_t(req[i])] = o.request[size_t(i)];
            d[size_t(cur[i])] = o.current[size_t(i)];
        }
        d[22] = modes(0, 4);
        d[23] = modes(4, 3);
        for (int i = 0; i < 3; ++i)
            d[size_t(24 + i)] = faults(2 * i, 2);
        d[27] = faults(6, 1);
    } else {
        // Every other id gets this layout: 12 requests, 12 currents, 3 bytes of modes and 6 of
        // faults, 33 in all.
        d.assign(33, 0);
        for (int i = 0; i < 12; ++i) {
            d[size_t(i)] = o.request[size_t(i)];
            d[size_t(12 + i)] = o.current[size_t(i)];
        }
        for (int i = 0; i < 3; ++i)
            d[size_t(24 + i)] = modes(4 * i, 4);
        for (int i = 0; i < 6; ++i)
            d[size_t(27 + i)] = faults(2 * i, 2);
    }
    return d;
}

std::vector<uint8_t> SimController::inStatusData(uint8_t id, const InStatus &in)
{
    uint8_t dig = bits({in.digital[0], in.digital[1], in.digital[2], in.digital[3]});
    std::vector<uint8_t> d;
    if (id == ID_IN_MASTER) {
        d.assign(14, 0);
        for (int i = 0; i < 4; ++i)
            d[size_t(i)] = in.analog[size_t(i)];
        d[4] = lo(in.freq[0]);
        d[5] = lo(in.freq[1]);
        d[6] = uint8_t(hi4(in.freq[0]) | hi4(in.freq[1]) << 4);
        // freq[2] is sent with 16 bits here, but with 12 in the motor layout below.
        d[7] = lo(in.freq[2]);
        d[8] = lo(in.freq[2] >> 8);
        d[9] = in.dc[0];
        d[10] = in.dc[1];
        d[11] = in.dc2[1];
        d[12] = in.dc[2];
        d[13] = dig;
    } else if (id == ID_IN_MOTOR) {
        d.assign(15, 0);
        d[0] = in.analog[0];
        d[1] = in.analog[1];
        d[2] = lo(in.freq[0]);
        d[3] = lo(in.freq[1]);
        d[4] = uint8_t(hi4(in.freq[0]) | hi4(in.freq[1]) << 4);
        d[5] = lo(in.freq[2]);
        d[6] = lo(in.freq[3]);
        d[7] = uint8_t(hi4(in.freq[2]) | hi4(in.freq[3]) << 4);
        d[8] = in.dc[0];
        d[9] = in.dc[1];
        d[10] = in.dc2[1];
        d[11] = in.dc[2];
        d[12] = in.dc[3];
        d[13] = in.dc2[3];
        d[14] = dig;
    } else {
        // Ten analog bytes and the digital bits; freq, dc and dc2 are not sent for these ids.
        d.assign(in.analog.begin(), in.analog.end());
        d.push_back(dig);
    }
    return d;
}

std::vector<uint8_t> SimController::gpsData(const Gps &g)
{
    std::vector<uint8_t> d(12, 0);
    d[0] = lo(g.latDeg);
    d[1] = lo(g.latMin);
    d[2] = lo(g.latHundredths);
    d[4] = lo(g.lngDeg);
    d[5] = lo(g.lngMin);
    d[6] = lo(g.lngHundredths);
    d[8] = lo(g.speedMPH);
    d[9] = bits({false, g.connected, g.valid, g.north, g.west});
    d[10] = lo(g.voltage);
    // The offset keeps temperatures below zero in an unsigned byte: -20 is sent as 30.
    d[11] = lo(g.lcdTemp + 50);
    return d;
}

bool SimController::sendMainStatus(const MainStatus &m) { return send(ID_MAIN_STATUS, mainStatusData(m)); }

// All other fields take their defaults, so this also reports every function as stopped and off.
// Pass a MainStatus to keep the rest of the state.
bool SimController::sendKeyCode(int code) { return sendKeyCode(code, MainStatus()); }

bool SimController::sendKeyCode(int code, MainStatus m)
{
    m.keyCode = code;
    return sendMainStatus(m);
}

bool SimController::sendModuleStatus(const ModuleStatus &m) { return send(ID_MODULE_STATUS, moduleStatusData(m)); }
bool SimController::sendModuleInfo(const ModuleInfo &m) { return send(ID_MODULE_INFO, moduleInfoData(m)); }

bool SimController::sendControllerInfo(std::array<uint8_t, 3> version, int error)
{
    // Uses the id of the module info but only five bytes, with 2 in the module's place and no
    // serial or hardware revision.
    return send(ID_MODULE_INFO, {2, version[0], version[1], version[2], lo(error)});
}

bool SimController::sendAlarms(const Alarms &a) { return send(ID_ALARMS, alarmsData(a)); }
bool SimController::sendOutStatus(uint8_t id, const OutStatus &o) { return send(id, outStatusData(id, o)); }
bool SimController::sendInStatus(uint8_t id, const InStatus &in) { return send(id, inStatusData(id, in)); }

bool SimController::sendPanelInputs(const std::array<uint8_t, 4> &cy, uint8_t sp)
{
    return send(ID_PANEL_INPUTS, {cy[0], cy[1], cy[2], cy[3], sp});
}

bool SimController::sendJoystick(int index, const std::array<int8_t, 10> &axis, uint8_t buttons)
{
    // Twelve bytes; negative axis values go out in two's complement, so -1 is 0xFF.
    std::vector<uint8_t> d{lo(index)};
    for (int8_t a : axis)
        d.push_back(uint8_t(a));
    d.push_back(buttons);
    return send(ID_JOYSTICK, d);
}

bool SimController::sendGps(const Gps &g) { return send(ID_GPS, gpsData(g)); }

bool SimController::sendCfgHashes(const std::array<uint16_t, 16> &hashes)
{
    std::vector<uint8_t> d;
    // Same byte order as SimConfigCrc::report(), whose bytes can therefore be sent as they are
    // with this id.
    for (uint16_t h : hashes) {
        d.push_back(uint8_t(h & 0xFF));
        d.push_back(uint8_t(h >> 8));
    }
    return send(ID_CFG_HASHES, d);
}

// The request carries no data.
bool SimController::sendInfoRequest() { return send(ID_INFO_REQUEST, {}); }
