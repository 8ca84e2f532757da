#include "SimBootloader.h"

#include "PtyPair.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {
constexpr uint8_t ID_BL_COMMAND = 0x01, ID_BL_DATA = 0x02, ID_BL_STATUS = 0x03, ID_BL_DATA_LONG = 0x04,
                  ID_BL_INIT = 0x06, ID_SYSTEM_COMMAND = 0x10;
constexpr uint8_t SYS_RESET = 33, SYS_BOOTLOADER = 44;
constexpr uint8_t ST_OK = 0, ST_BADCHECKSUM = 1, ST_MISSEDPACKET = 2, ST_IGNOREPG = 6;
constexpr uint8_t REC_ERASE_FAILED = 2, REC_WRITTEN = 4, REC_REFUSED = 1;
constexpr uint8_t CONTROLLER = 2;
constexpr size_t CAN_SHORT_ROW = 7, CAN_LONG_ROW = 6, CTRL_ROW = 118;
constexpr uint16_t CAN_LAST_SHORT_ROW = 250;
} // namespace

uint16_t SimBootloader::crc(const uint8_t *data, size_t len, bool reverse)
{
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        c ^= static_cast<uint16_t>(data[reverse ? len - 1 - i : i]) << 8;
        for (int b = 0; b < 8; ++b)
            c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    }
    return c;
}

SimBootloader::SimBootloader(const PtyPair &pty) : pty_(pty)
{
    thread_ = std::thread([this] { loop(); });
}

SimBootloader::~SimBootloader()
{
    stop_ = true;
    thread_.join();
}

void SimBootloader::addModule(const Module &m)
{
    std::lock_guard<std::mutex> g(lock_);
    State st;
    st.cfg = m;
    if (st.cfg.reportedId == 0)
        st.cfg.reportedId = m.id;
    if (st.cfg.statusId == 0)
        st.cfg.statusId = st.cfg.reportedId;
    modules_[m.id] = st;
}

void SimBootloader::setSilent(bool silent)
{
    std::lock_guard<std::mutex> g(lock_);
    silent_ = silent;
}
void SimBootloader::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> g(lock_);
    replyDelayMs_ = ms;
}
void SimBootloader::ignorePage(uint32_t address)
{
    std::lock_guard<std::mutex> g(lock_);
    ignored_.insert(address);
}
void SimBootloader::refusePageWrites(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    refuseWrites_ = count;
}
void SimBootloader::refuseEachPageWrites(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    refuseEach_ = count;
    refusedAt_.clear();
}
void SimBootloader::failRecordErases(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    failErases_ = count;
}
void SimBootloader::failRecordWrites(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    failRecWrites_ = count;
}
void SimBootloader::answerRowOnce(uint16_t row, uint16_t named)
{
    std::lock_guard<std::mutex> g(lock_);
    rowOverride_[row] = named;
}
void SimBootloader::nameRowsForever(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    pingPong_ = on;
}

std::vector<SimBootloader::Frame> SimBootloader::frames() const
{
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}
std::map<uint32_t, std::vector<uint8_t>> SimBootloader::flashed(uint8_t module) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(module);
    return it == modules_.end() ? std::map<uint32_t, std::vector<uint8_t>>() : it->second.flashed;
}
std::vector<std::pair<uint32_t, uint8_t>> SimBootloader::erases(uint8_t module) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(module);
    return it == modules_.end() ? std::vector<std::pair<uint32_t, uint8_t>>() : it->second.erases;
}
int SimBootloader::eraseAllCount(uint8_t module) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(module);
    return it == modules_.end() ? 0 : it->second.eraseAll;
}
std::vector<SimBootloader::Record> SimBootloader::records() const
{
    std::lock_guard<std::mutex> g(lock_);
    return records_;
}
std::map<uint32_t, uint8_t> SimBootloader::recordMemory() const
{
    std::lock_guard<std::mutex> g(lock_);
    return recordMemory_;
}
int SimBootloader::recordErases() const
{
    std::lock_guard<std::mutex> g(lock_);
    return recordErases_;
}
std::vector<std::pair<uint8_t, uint8_t>> SimBootloader::systemCommands() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sysCmds_;
}
int SimBootloader::recordResets() const
{
    std::lock_guard<std::mutex> g(lock_);
    return recordResets_;
}
int SimBootloader::pageWrites() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pageWrites_;
}
int SimBootloader::pageStarts() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pageStarts_;
}
int SimBootloader::dataRows() const
{
    std::lock_guard<std::mutex> g(lock_);
    return dataRows_;
}
bool SimBootloader::inBootloader(uint8_t module) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(module);
    return it != modules_.end() && it->second.inBootloader;
}
std::set<uint8_t> SimBootloader::modulesInBootloader() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::set<uint8_t> in;
    for (const auto &m : modules_)
        if (m.second.inBootloader)
            in.insert(m.first);
    return in;
}

void SimBootloader::sendFrame(uint8_t id, const std::vector<uint8_t> &data)
{
    std::string f = "TvMB";
    f += static_cast<char>(id);
    f += static_cast<char>(data.size());
    f.append(data.begin(), data.end());
    uint16_t c = crc(data.data(), data.size());
    f += static_cast<char>(c & 0xFF);
    f += static_cast<char>(c >> 8);
    f += "\r\n";
    pty_.write(f);
}

void SimBootloader::loop()
{
    std::vector<uint8_t> buf;
    uint8_t chunk[512];
    while (!stop_) {
        struct pollfd pfd = {pty_.master(), POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
            continue;
        ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
        if (n <= 0)
            continue;
        buf.insert(buf.end(), chunk, chunk + n);
        size_t pos = 0;
        while (true) {
            size_t m = pos;
            while (m + 4 <= buf.size() && memcmp(&buf[m], "TvMB", 4) != 0)
                ++m;
            if (m + 6 > buf.size()) {
                pos = m;
                break;
            }
            size_t len = buf[m + 5];
            if (m + 10 + len > buf.size()) {
                pos = m;
                break;
            }
            const uint8_t *d = &buf[m + 6];
            uint16_t got = static_cast<uint16_t>(d[len] | (d[len + 1] << 8));
            if (got != crc(d, len) || d[len + 2] != '\r' || d[len + 3] != '\n') {
                pos = m + 1; // not a frame: hunt on
                continue;
            }
            Frame f;
            f.id = buf[m + 4];
            f.data.assign(d, d + len);
            pos = m + 10 + len;

            std::vector<Frame> out;
            int delay = 0;
            {
                std::lock_guard<std::mutex> g(lock_);
                handle(f);
                out.swap(outbox_);
                delay = replyDelayMs_;
            }
            for (const Frame &r : out) {
                if (delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                sendFrame(r.id, r.data);
            }
        }
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(std::min(pos, buf.size())));
    }
}

SimBootloader::State *SimBootloader::find(uint8_t id)
{
    auto it = modules_.find(id);
    return it == modules_.end() ? nullptr : &it->second;
}

bool SimBootloader::oldController() const
{
    auto it = modules_.find(CONTROLLER);
    return it != modules_.end() && it->second.cfg.oldLengths;
}

void SimBootloader::reply(uint8_t id, const std::vector<uint8_t> &data)
{
    outbox_.push_back(Frame{id, data});
}

void SimBootloader::status(State &st, uint8_t code, uint16_t row)
{
    st.lastStatus = code;
    st.lastRow = row;
    std::vector<uint8_t> d = {code, static_cast<uint8_t>(row & 0xFF), static_cast<uint8_t>(row >> 8),
                              st.cfg.statusId};
    if (st.cfg.oldLengths)
        d.resize(6, 0);
    reply(ID_BL_STATUS, d);
}

size_t SimBootloader::rowOffset(const State &st, uint16_t row) const
{
    if (st.cfg.longRows)
        return size_t(row - 1) * CTRL_ROW;
    if (row <= CAN_LAST_SHORT_ROW)
        return size_t(row) * CAN_SHORT_ROW;
    return size_t(CAN_LAST_SHORT_ROW + 1) * CAN_SHORT_ROW + size_t(row - CAN_LAST_SHORT_ROW - 1) * CAN_LONG_ROW;
}

size_t SimBootloader::rowSize(const State &st, uint16_t row) const
{
    if (st.cfg.longRows)
        return CTRL_ROW;
    return row <= CAN_LAST_SHORT_ROW ? CAN_SHORT_ROW : CAN_LONG_ROW;
}

size_t SimBootloader::blockSize(const State &st) const
{
    switch (st.cfg.procType) {
    case PIC24:
        return 1536;
    case PIC32_MEM:
    case PIC32_REC:
        return 4096;
    default:
        return 2048;
    }
}

void SimBootloader::handle(const Frame &f)
{
    frames_.push_back(f);
    if (silent_)
        return;
    const std::vector<uint8_t> &d = f.data;

    // A controller with the older message lengths takes its system commands
    // under the older id only; a current one only under the system command id.
    const uint8_t sysId = oldController() ? ID_BL_DATA_LONG : ID_SYSTEM_COMMAND;
    if (f.id == sysId && d.size() == 2) {
        handleSystemCommand(d[0], d[1]);
        return;
    }

    State *act = active_ >= 0 ? find(static_cast<uint8_t>(active_)) : nullptr;
    if (act && !act->inBootloader)
        act = nullptr;

    if (act && act->cfg.recordMode &&
        (f.id == ID_BL_DATA || (f.id == ID_BL_COMMAND && (d.size() == 1 || (d.size() == 6 && d[0] == 0))))) {
        handleRecord(*act, f);
        return;
    }

    if (f.id == ID_BL_COMMAND && d.size() >= 2) {
        // the controller's status request carries 0 in place of its number
        State *st = d[0] == 0 ? find(CONTROLLER) : find(d[0]);
        if (!st)
            return;
        if (d[1] == 3) { // status: answered at any time
            status(*st, st->lastStatus, st->lastRow);
            return;
        }
        if (st->inBootloader && !st->cfg.recordMode)
            handleCommand(*st, d);
    } else if (act && !act->cfg.recordMode) {
        if (f.id == ID_BL_DATA && !d.empty())
            handleRow(*act, false, d[0], d.data() + 1, d.size() - 1);
        else if (f.id == ID_BL_DATA_LONG && d.size() >= 2)
            handleRow(*act, true, static_cast<uint16_t>(d[0] | (d[1] << 8)), d.data() + 2, d.size() - 2);
    }
}

void SimBootloader::handleSystemCommand(uint8_t module, uint8_t command)
{
    sysCmds_.emplace_back(module, command);
    State *st = find(module);
    if (!st)
        return; // no such module: nobody answers
    if (command == SYS_BOOTLOADER) {
        st->inBootloader = true;
        active_ = module;
        st->havePage = false;
        if (st->cfg.sendsInit) {
            const Module &c = st->cfg;
            std::vector<uint8_t> init = {c.hwRev, c.version[2], c.version[1], c.version[0],
                                         static_cast<uint8_t>((c.serialBootloader ? 0x80 : 0) | (c.procType & 0x7F)),
                                         c.reportedId};
            if (c.oldLengths)
                init.resize(11, 0);
            reply(ID_BL_INIT, init);
            return;
        }
    } else if (command == SYS_RESET) {
        st->inBootloader = false;
        st->havePage = false;
        if (active_ == module)
            active_ = -1;
    }
    status(*st, ST_OK, 0);
}

void SimBootloader::handleRecord(State &st, const Frame &f)
{
    const std::vector<uint8_t> &d = f.data;
    if (f.id == ID_BL_DATA) {
        pending_.data = d;
        return; // the data message is not answered; the write command is
    }
    if (d.size() == 6) {
        pending_ = Record();
        pending_.size = d[1];
        pending_.addrHi = d[2];
        pending_.addrLo = d[3];
        pending_.type = d[4];
        pending_.checksum = d[5];
        pendingHeader_ = true;
        return;
    }
    switch (d[0]) {
    case 5:
        ++recordErases_;
        if (failErases_ > 0) {
            --failErases_;
            status(st, REC_ERASE_FAILED, 0);
        } else {
            recordMemory_.clear();
            recordExtLin_ = 0;
            status(st, ST_OK, 0);
        }
        return;
    case 4: {
        if (failRecWrites_ > 0) {
            --failRecWrites_;
            pendingHeader_ = false;
            status(st, ST_OK, 0);
            return;
        }
        const Record &r = pending_;
        unsigned sum = r.size + r.addrHi + r.addrLo + r.type + r.checksum;
        for (uint8_t b : r.data)
            sum += b;
        const bool good = pendingHeader_ && r.data.size() == r.size && (sum & 0xFF) == 0;
        pendingHeader_ = false;
        if (!good) {
            status(st, REC_REFUSED, 0);
            return;
        }
        records_.push_back(r);
        const uint32_t addr = static_cast<uint32_t>(r.addrHi) << 8 | r.addrLo;
        if (r.type == 0) {
            for (size_t i = 0; i < r.data.size(); ++i)
                recordMemory_[recordExtLin_ + addr + uint32_t(i)] = r.data[i];
        } else if (r.type == 4 && r.size == 2) {
            recordExtLin_ = (static_cast<uint32_t>(r.data[0]) << 8 | r.data[1]) << 16;
        } else if (r.type == 2 && r.size == 2) {
            recordExtLin_ = (static_cast<uint32_t>(r.data[0]) << 8 | r.data[1]) << 4;
        }
        status(st, REC_WRITTEN, 0);
        return;
    }
    case 2:
        ++recordResets_;
        st.inBootloader = false;
        active_ = -1;
        status(st, ST_OK, 0);
        return;
    default:
        status(st, ST_OK, 0);
        return;
    }
}

void SimBootloader::handleCommand(State &st, const std::vector<uint8_t> &d)
{
    // 16-bit address in the short form; the long form adds bits 23-16 and
    // 31-24 (a PIC24's program addresses reach above 0xFFFF).
    auto address = [&]() {
        uint32_t a = static_cast<uint32_t>(d[2]) << 8 | d[3];
        if (d.size() >= 8)
            a |= static_cast<uint32_t>(d[6]) << 16 | static_cast<uint32_t>(d[7]) << 24;
        return a;
    };
    switch (d[1]) {
    case 1: { // page start: always begins the page again
        if (d.size() < 6)
            return;
        ++pageStarts_;
        const uint32_t a = address();
        if (ignored_.count(a)) {
            st.havePage = false;
            status(st, ST_IGNOREPG, 0);
            return;
        }
        st.havePage = true;
        st.pageAddress = a;
        st.pageCrc = static_cast<uint16_t>(d[4] << 8 | d[5]);
        st.pageBytes.clear();
        st.filled.clear();
        st.nextRow = firstRow(st);
        status(st, ST_OK, 0);
        return;
    }
    case 4: { // write the page received
        ++pageWrites_;
        bool good = st.havePage;
        for (bool b : st.filled)
            good = good && b;
        good = good && st.pageBytes.size() <= blockSize(st) &&
               crc(st.pageBytes.data(), st.pageBytes.size(), st.cfg.reverseCrc) == st.pageCrc;
        if (refuseWrites_ > 0) {
            --refuseWrites_;
            good = false;
        }
        if (refusedAt_[st.pageAddress] < refuseEach_) {
            ++refusedAt_[st.pageAddress];
            good = false;
        }
        if (good)
            st.flashed[st.pageAddress] = st.pageBytes;
        st.havePage = false;
        st.pageBytes.clear();
        st.filled.clear();
        st.nextRow = firstRow(st);
        status(st, good ? ST_OK : ST_BADCHECKSUM, 0);
        return;
    }
    case 5:
        if (d.size() < 6)
            return;
        st.erases.emplace_back(address(), d[4]);
        status(st, ST_OK, 0);
        return;
    case 6:
        ++st.eraseAll;
        status(st, ST_OK, 0);
        return;
    default:
        status(st, ST_OK, 0);
        return;
    }
}

void SimBootloader::handleRow(State &st, bool longForm, uint16_t row, const uint8_t *bytes, size_t n)
{
    ++dataRows_;
    const uint16_t first = firstRow(st);
    if (pingPong_) {
        st.nextRow = row == first ? uint16_t(first + 1) : first;
        status(st, ST_MISSEDPACKET, st.nextRow);
        return;
    }
    if (!st.havePage || row != st.nextRow) {
        status(st, ST_MISSEDPACKET, st.nextRow);
        return;
    }
    auto o = rowOverride_.find(row);
    if (o != rowOverride_.end()) {
        st.nextRow = o->second; // that row's data is expected next
        rowOverride_.erase(o);
        status(st, ST_MISSEDPACKET, st.nextRow);
        return;
    }
    const bool wantLong = st.cfg.longRows || row > CAN_LAST_SHORT_ROW;
    if (longForm != wantLong || n == 0 || n > rowSize(st, row)) {
        status(st, ST_MISSEDPACKET, st.nextRow);
        return;
    }
    const size_t off = rowOffset(st, row);
    if (st.pageBytes.size() < off + n) {
        st.pageBytes.resize(off + n, 0xFF);
        st.filled.resize(off + n, false);
    }
    for (size_t i = 0; i < n; ++i) {
        st.pageBytes[off + i] = bytes[i];
        st.filled[off + i] = true;
    }
    st.nextRow = uint16_t(row + 1);
    status(st, ST_OK, row);
}
