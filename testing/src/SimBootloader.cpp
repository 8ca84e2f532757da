#include "SimBootloader.h"

#include "PtyPair.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace {
constexpr uint8_t ID_BL_COMMAND = 0x01, ID_BL_DATA = 0x02, ID_BL_STATUS = 0x03, ID_BL_DATA_LONG = 0x04,
                  ID_BL_INIT = 0x06, ID_SYSTEM_COMMAND = 0x10;
constexpr uint8_t SYS_BOOTLOADER = 44;
constexpr uint8_t ST_OK = 0, ST_BADCHECKSUM = 1, ST_MISSEDPACKET = 2, ST_IGNOREPG = 6;
constexpr uint8_t REC_ERASE_FAILED = 2, REC_WRITTEN = 4;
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
    modules_[m.id] = st;
}

void SimBootloader::setSilent(bool silent)
{
    std::lock_guard<std::mutex> g(lock_);
    silent_ = silent;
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
            handle(f);
        }
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(std::min(pos, buf.size())));
    }
}

SimBootloader::State *SimBootloader::find(uint8_t id)
{
    auto it = modules_.find(id);
    return it == modules_.end() ? nullptr : &it->second;
}

void SimBootloader::status(uint8_t code, uint16_t row, uint8_t module)
{
    lastStatus_ = code;
    lastRow_ = row;
    sendFrame(ID_BL_STATUS, {code, static_cast<uint8_t>(row & 0xFF), static_cast<uint8_t>(row >> 8), module});
}

void SimBootloader::handle(const Frame &f)
{
    std::lock_guard<std::mutex> g(lock_);
    frames_.push_back(f);
    if (silent_)
        return;
    const std::vector<uint8_t> &d = f.data;
    State *act = active_ >= 0 ? find(static_cast<uint8_t>(active_)) : nullptr;

    // A controller with the older message lengths takes its system commands
    // under the long-row id; outside a bootload no row is two bytes long.
    const bool oldSysCmd = f.id == ID_BL_DATA_LONG && d.size() == 2 && !act;
    if ((f.id == ID_SYSTEM_COMMAND || oldSysCmd) && d.size() == 2) {
        sysCmds_.emplace_back(d[0], d[1]);
        State *st = find(d[0]);
        if (!st)
            return; // no such module: nobody answers
        if (d[1] == SYS_BOOTLOADER) {
            active_ = d[0];
            st->havePage = false;
            st->rows.clear();
            if (st->cfg.sendsInit) {
                const Module &c = st->cfg;
                sendFrame(ID_BL_INIT, {c.hwRev, c.version[2], c.version[1], c.version[0],
                                       static_cast<uint8_t>((c.serialBootloader ? 0x80 : 0) | (c.procType & 0x7F)),
                                       c.reportedId});
                return;
            }
        }
        status(ST_OK, 0, st->cfg.reportedId);
        return;
    }
    if (!act)
        return;

    if (act->cfg.recordMode && (f.id == ID_BL_DATA || (f.id == ID_BL_COMMAND && (d.size() == 1 ||
                                                                                 (d.size() == 6 && d[0] == 0))))) {
        if (f.id == ID_BL_DATA) {
            pending_.data = d;
        } else if (d.size() == 6) {
            pending_ = Record();
            pending_.size = d[1];
            pending_.addrHi = d[2];
            pending_.addrLo = d[3];
            pending_.type = d[4];
            pending_.checksum = d[5];
        } else if (d[0] == 5) {
            ++recordErases_;
            if (failErases_ > 0) {
                --failErases_;
                status(REC_ERASE_FAILED, 0, act->cfg.id);
            } else {
                status(ST_OK, 0, act->cfg.id);
            }
        } else if (d[0] == 4) {
            if (failRecWrites_ > 0) {
                --failRecWrites_;
                status(ST_OK, 0, act->cfg.id);
            } else {
                records_.push_back(pending_);
                status(REC_WRITTEN, 0, act->cfg.id);
            }
            pending_ = Record();
        } else if (d[0] == 2) {
            ++recordResets_;
            status(ST_OK, 0, act->cfg.id);
        }
        return;
    }

    if (f.id == ID_BL_COMMAND && d.size() >= 2) {
        // the controller's status request carries 0 in place of its number
        State *st = d[0] == 0 ? act : find(d[0]);
        if (st)
            handleCommand(*st, d);
    } else if (f.id == ID_BL_DATA && !d.empty()) {
        handleRow(*act, d[0], d.data() + 1, d.size() - 1);
    } else if (f.id == ID_BL_DATA_LONG && d.size() >= 2) {
        handleRow(*act, static_cast<uint16_t>(d[0] | (d[1] << 8)), d.data() + 2, d.size() - 2);
    }
}

void SimBootloader::handleCommand(State &st, const std::vector<uint8_t> &d)
{
    const bool wide = st.cfg.procType != PIC24 && d.size() >= 8;
    auto address = [&]() {
        uint32_t a = static_cast<uint32_t>(d[2]) << 8 | d[3];
        if (wide)
            a |= static_cast<uint32_t>(d[6]) << 16 | static_cast<uint32_t>(d[7]) << 24;
        return a;
    };
    const uint8_t me = st.cfg.reportedId;
    switch (d[1]) {
    case 1: { // page start
        if (d.size() < 6)
            return;
        uint32_t a = address();
        uint16_t c = static_cast<uint16_t>(d[4] << 8 | d[5]);
        if (ignored_.count(a)) {
            status(ST_IGNOREPG, 0, me);
            return;
        }
        if (!(st.havePage && st.pageAddress == a && st.pageCrc == c)) {
            st.rows.clear();
            st.nextRow = st.cfg.firstRow;
        }
        st.havePage = true;
        st.pageAddress = a;
        st.pageCrc = c;
        status(ST_OK, 0, me);
        return;
    }
    case 3:
        status(lastStatus_, lastRow_, me);
        return;
    case 4: { // write the page received
        ++pageWrites_;
        std::vector<uint8_t> bytes;
        for (auto &r : st.rows)
            bytes.insert(bytes.end(), r.second.begin(), r.second.end());
        bool good = st.havePage && crc(bytes.data(), bytes.size(), st.cfg.reverseCrc) == st.pageCrc;
        if (refuseWrites_ > 0) {
            --refuseWrites_;
            good = false;
        }
        if (good)
            st.flashed[st.pageAddress] = bytes;
        st.rows.clear();
        st.nextRow = st.cfg.firstRow;
        st.havePage = false;
        status(good ? ST_OK : ST_BADCHECKSUM, 0, me);
        return;
    }
    case 5:
        if (d.size() < 6)
            return;
        st.erases.emplace_back(address(), d[4]);
        status(ST_OK, 0, me);
        return;
    case 6:
        ++st.eraseAll;
        status(ST_OK, 0, me);
        return;
    default:
        status(ST_OK, 0, me);
        return;
    }
}

void SimBootloader::handleRow(State &st, uint16_t row, const uint8_t *bytes, size_t n)
{
    auto o = rowOverride_.find(row);
    if (o != rowOverride_.end()) {
        uint16_t named = o->second;
        rowOverride_.erase(o);
        status(ST_MISSEDPACKET, named, st.cfg.reportedId);
        return;
    }
    if (!st.havePage || row != st.nextRow) {
        status(ST_MISSEDPACKET, st.nextRow, st.cfg.reportedId);
        return;
    }
    st.rows[row].assign(bytes, bytes + n);
    ++st.nextRow;
    status(ST_OK, row, st.cfg.reportedId);
}
