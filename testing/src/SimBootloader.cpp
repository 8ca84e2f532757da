/*
 * Simulates the device end of a serial line: modules whose bootloaders accept pages or records and
 * answer them. One thread cuts the incoming bytes into frames and passes them to the handlers,
 * which run under lock_, change the module state and put answers into outbox_. queueReplies then
 * gives those answers their due times under outLock_, and a second thread sends them when due.
 * Setters arrange delays and faults, and getters return copies of what was received, so a test can
 * use both while the threads run.
 */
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
constexpr uint8_t CMD_SOH = 1, CMD_STATUS = 3, CMD_PAGE_WRITE = 4, CMD_ERASE = 5, CMD_ERASE_ALL = 6;
// the record bootloader's own commands and answers
constexpr uint8_t REC_RESET = 2, REC_WRITE = 4, REC_ERASE = 5;
constexpr uint8_t REC_TAKEN = 0, REC_REFUSED = 1, REC_ERASE_FAILED = 2, REC_WRITTEN = 4;
constexpr uint8_t CONTROLLER = 2;
// Seven bytes behind a one-byte row number and six behind a two-byte one both make eight data
// bytes, the limit of a classic CAN frame.
constexpr size_t CAN_SHORT_ROW = 7, CAN_LONG_ROW = 6, CTRL_ROW = 118;
constexpr uint16_t CAN_LAST_SHORT_ROW = 250;

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}
} // namespace

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final inversion:
// "123456789" gives 0x29B1 and empty data gives 0xFFFF. With reverse set, the bytes are fed from
// last to first, which pageWrite() needs for some modules.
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
    sender_ = std::thread([this] { sendLoop(); });
    thread_ = std::thread([this] { loop(); });
}

SimBootloader::~SimBootloader()
{
    // The reader is joined first because it feeds the sender's queue. Answers still waiting in the
    // queue are dropped.
    stop_ = true;
    thread_.join();
    outCv_.notify_all();
    sender_.join();
}

// These values are read by queueReplies() under outLock_, hence that lock and not lock_. Zero
// turns a fault off, and the seed makes the sequence of random numbers repeatable.
void SimBootloader::setReplyFaults(int jitterMs, int duplicateEvery, int lateEvery, int lateMs, unsigned seed)
{
    std::lock_guard<std::mutex> g(outLock_);
    jitterMs_ = jitterMs;
    duplicateEvery_ = duplicateEvery;
    lateEvery_ = lateEvery;
    lateMs_ = lateMs;
    random_.seed(seed);
}

void SimBootloader::setWriteTime(int ms)
{
    std::lock_guard<std::mutex> g(lock_);
    writeTimeMs_ = ms;
}
// Affects the record bootloader's erase. othersWait decides whether the time also holds back later
// answers or just the erase's own; a negative count applies it without end, and 0 turns it off.
void SimBootloader::setEraseTime(int ms, bool othersWait, int count)
{
    std::lock_guard<std::mutex> g(lock_);
    eraseTimeMs_ = ms;
    eraseBusy_ = othersWait;
    eraseTimeCount_ = count;
}
// nth counts from 0, so 0 delays the answer to the next write. A negative value turns it off.
void SimBootloader::lateWriteAnswer(int nth, int ms)
{
    std::lock_guard<std::mutex> g(lock_);
    lateWrite_ = nth;
    lateWriteMs_ = ms;
}
void SimBootloader::echoPageStartAnswers(int lagMs)
{
    std::lock_guard<std::mutex> g(lock_);
    echoStartMs_ = lagMs;
}
void SimBootloader::statusAnswersName(StatusRow row)
{
    std::lock_guard<std::mutex> g(lock_);
    statusRowAll_ = row;
}
void SimBootloader::answerTwice(int minMs, int maxMs, unsigned seed)
{
    std::lock_guard<std::mutex> g(outLock_);
    twiceMinMs_ = minMs;
    // Keeps the maximum at or above the minimum, so the range used as a divisor in queueReplies()
    // is at least 1.
    twiceMaxMs_ = std::max(minMs, maxMs);
    random_.seed(seed);
}
// Adds the write time to the newest queued answer, so it must be called after the handler has
// replied and with lock_ held.
void SimBootloader::busy()
{
    if (!outbox_.empty())
        outbox_.back().busyMs += writeTimeMs_;
}
void SimBootloader::writeTaken()
{
    if (outbox_.empty())
        return;
    busy();
    // With lateWrite_ at 2, two answered writes count it down to 0, the third is delayed and
    // leaves it at -1, which ends the effect.
    if (lateWrite_ == 0)
        outbox_.back().lateMs += lateWriteMs_;
    if (lateWrite_ >= 0)
        --lateWrite_;
}

void SimBootloader::queueReplies(std::vector<Out> &out)
{
    int delay;
    {
        // lock_ is released again before outLock_ is taken, so the two are not held together here.
        std::lock_guard<std::mutex> g(lock_);
        delay = replyDelayMs_;
    }
    std::lock_guard<std::mutex> g(outLock_);
    const auto now = std::chrono::steady_clock::now();
    for (Out &o : out) {
        const Frame &f = o.frame;
        ++replyCount_;
        int ms = delay + o.busyMs;
        if (jitterMs_ > 0)
            ms += static_cast<int>(random_() % static_cast<unsigned>(jitterMs_ + 1));
        // An answer is not planned before the one ahead of it, which keeps them in order. If one
        // is due in 60 ms, a following one with a delay of just 10 ms is moved back to that same
        // time.
        auto at = std::max(now + std::chrono::milliseconds(ms), lastDue_);
        // Stored before the extra lateness is added, so a late answer does not push back the ones
        // behind it.
        lastDue_ = at;
        const int copies = duplicateEvery_ > 0 && replyCount_ % unsigned(duplicateEvery_) == 0 ? 2 : 1;
        if (lateEvery_ > 0 && replyCount_ % unsigned(lateEvery_) == 0)
            at += std::chrono::milliseconds(lateMs_); // later replies overtake it
        at += std::chrono::milliseconds(o.lateMs);
        int copyLag = 0;
        if (twiceMaxMs_ > 0)
            copyLag = twiceMinMs_ + static_cast<int>(random_() % unsigned(twiceMaxMs_ - twiceMinMs_ + 1));
        // Inserts by due time, searching from the back. Entries with equal times stay in the order
        // they were queued, which sendLoop() relies on when it looks at the front alone.
        auto queue = [&](std::chrono::steady_clock::time_point when, int lag = 0) {
            auto pos = outQueue_.end();
            while (pos != outQueue_.begin() && std::prev(pos)->at > when)
                --pos;
            outQueue_.insert(pos, Due{when, f, lag});
        };
        for (int c = 0; c < copies; ++c)
            queue(at, copyLag);
        if (o.echoMs > 0)
            queue(at + std::chrono::milliseconds(o.echoMs));
    }
    out.clear();
    // The sender may be sleeping until a later time than that of the answer just inserted.
    outCv_.notify_all();
}

void SimBootloader::sendLoop()
{
    std::unique_lock<std::mutex> g(outLock_);
    while (!stop_) {
        if (outQueue_.empty()) {
            // The wait is short so that stop_ is noticed even when no answer arrives.
            outCv_.wait_for(g, std::chrono::milliseconds(20));
            continue;
        }
        if (outQueue_.front().at > std::chrono::steady_clock::now()) {
            // A wake-up may mean that an earlier answer was inserted, so the loop looks at the
            // front again instead of sending straight away.
            outCv_.wait_until(g, outQueue_.front().at);
            continue;
        }
        // The entry is copied and removed before unlocking, because the queue can change while the
        // frame is being written.
        Frame f = outQueue_.front().frame;
        const int copyLag = outQueue_.front().copyLagMs;
        outQueue_.pop_front();
        g.unlock();
        sendFrame(f.id, f.data);
        g.lock();
        if (copyLag > 0) {
            // the copy follows the answer as it really went out
            const auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(copyLag);
            auto pos = outQueue_.end();
            while (pos != outQueue_.begin() && std::prev(pos)->at > when)
                --pos;
            // A lag of 0 keeps the copy from producing another copy.
            outQueue_.insert(pos, Due{when, f, 0});
        }
    }
}

// Adding a number again replaces that module with a fresh one, including its flash and counters.
// An unset reported number falls back to the module's own; an unset status number becomes 0 for a
// record bootloader and the module's own otherwise.
void SimBootloader::addModule(const Module &m)
{
    std::lock_guard<std::mutex> g(lock_);
    State st;
    st.cfg = m;
    if (st.cfg.reportedId == 0)
        st.cfg.reportedId = m.id;
    if (st.cfg.statusId < 0)
        st.cfg.statusId = isRecord(st) ? 0 : m.id;
    modules_[m.id] = st;
    if (active_ == m.id)
        active_ = -1;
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
void SimBootloader::clearIgnoredPages()
{
    std::lock_guard<std::mutex> g(lock_);
    ignored_.clear();
}
// The first `after` valid starts pass and the next `count` fail: with count 2 and after 3, the
// fourth and fifth fail. A start at an address that is no page does not count.
void SimBootloader::failPageStarts(int count, int answer, int after)
{
    std::lock_guard<std::mutex> g(lock_);
    failStarts_ = count;
    failStartAnswer_ = answer;
    startsBeforeFail_ = after;
}
// Applies to writes whose page arrived intact. The status WRITEERR also removes what that page
// held before.
void SimBootloader::refusePageWrites(int count, uint8_t status)
{
    std::lock_guard<std::mutex> g(lock_);
    refuseWrites_ = count;
    refuseWriteStatus_ = status;
}
// Counts separately for each page address; clearing the tallies makes pages refused earlier start
// again.
void SimBootloader::refuseEachPageWrites(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    refuseEach_ = count;
    refusedAt_.clear();
}
void SimBootloader::failErases(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    failErases_ = count;
}
void SimBootloader::failRecordWrites(int count, int after)
{
    std::lock_guard<std::mutex> g(lock_);
    failRecWrites_ = count;
    recWritesBeforeFail_ = after;
}
void SimBootloader::staleBeforeRow(uint16_t row, uint16_t named)
{
    std::lock_guard<std::mutex> g(lock_);
    staleRows_[row] = named;
}
// The answers are kept in held_ and go out at the next page write, just ahead of its own answer.
void SimBootloader::holdPageStartAnswers(int count)
{
    std::lock_guard<std::mutex> g(lock_);
    holdStarts_ = count;
}
// Builds the message itself instead of calling status(), so the status and row remembered for
// later status requests stay as they were.
void SimBootloader::stale(const State &st, uint16_t row)
{
    std::vector<uint8_t> d = {OK, static_cast<uint8_t>(row & 0xFF), static_cast<uint8_t>(row >> 8),
                              static_cast<uint8_t>(st.cfg.statusId)};
    if (st.cfg.oldLengths)
        d.resize(6, 0);
    // it comes now, ahead of the real answer, which keeps its delay
    sendFrame(ID_BL_STATUS, d);
}
// The row is turned away once with an answer naming `named`. The value 0xFFFF names no row and
// leaves the expected one unchanged.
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
    // An unknown module gives an empty map, just like a module with nothing flashed.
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
int SimBootloader::recordWrites() const
{
    std::lock_guard<std::mutex> g(lock_);
    return recordWrites_;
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
std::vector<std::string> SimBootloader::refusals() const
{
    std::lock_guard<std::mutex> g(lock_);
    return refusals_;
}

// A frame is "TvMB", id, length, data, CRC with its low byte first, and CR LF: ten bytes more than
// the data. The CRC covers the data alone, and the length has a single byte, so data must not
// exceed 255 bytes.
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
    // Both threads send, as stale and held answers go out straight from the reading thread; the
    // lock keeps frames from mixing.
    std::lock_guard<std::mutex> g(writeLock_);
    pty_.write(f);
}

void SimBootloader::loop()
{
    std::vector<uint8_t> buf;
    uint8_t chunk[512];
    while (!stop_) {
        struct pollfd pfd = {pty_.master(), POLLIN, 0};
        // The 20 ms limit lets the loop notice stop_ on a quiet line.
        if (poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
            continue;
        ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
        if (n <= 0)
            continue;
        buf.insert(buf.end(), chunk, chunk + n);
        size_t pos = 0;
        while (true) {
            // If no marker is found, the search ends three bytes before the end of the buffer,
            // because those bytes may be the beginning of one. They are kept for the next read.
            size_t m = pos;
            while (m + 4 <= buf.size() && memcmp(&buf[m], "TvMB", 4) != 0)
                ++m;
            if (m + 6 > buf.size()) {
                pos = m;
                break;
            }
            size_t len = buf[m + 5];
            // The frame is not complete yet, so it stays in the buffer. A message with two data
            // bytes needs twelve in all.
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

            std::vector<Out> out;
            {
                std::lock_guard<std::mutex> g(lock_);
                handle(f);
                // The answers are taken out under the lock and queued after it is released,
                // because queueReplies() locks lock_ itself and would otherwise block for good.
                out.swap(outbox_);
            }
            queueReplies(out);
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

// Nothing is sent yet. Until loop() collects outbox_, the handlers can still delay the newest
// answer or take it back.
void SimBootloader::reply(uint8_t id, const std::vector<uint8_t> &data)
{
    outbox_.push_back(Out{Frame{id, data}});
}

// Notes the reason for the test to read. It sends nothing, so a caller that wants an answer must
// add one.
void SimBootloader::refuse(const State &st, const std::string &why)
{
    refusals_.push_back("module " + std::to_string(st.cfg.id) + ": " + why);
}

void SimBootloader::status(State &st, uint8_t code, uint16_t row)
{
    // Remembered so that a later status request can repeat the answer. The row goes out low byte
    // first: 300 becomes 0x2C, 0x01.
    st.lastStatus = code;
    st.lastRow = row;
    std::vector<uint8_t> d = {code, static_cast<uint8_t>(row & 0xFF), static_cast<uint8_t>(row >> 8),
                              static_cast<uint8_t>(st.cfg.statusId)};
    if (st.cfg.oldLengths)
        d.resize(6, 0);
    reply(ID_BL_STATUS, d);
}

// Controller rows count from 1, so row 3 starts at byte 236, and row 0 is mapped to 0 to avoid
// wrapping below zero. Other modules count from 0: row 250 starts at 1750, row 251 at 1757 and,
// now in steps of six, row 252 at 1763.
uint32_t SimBootloader::rowOffset(const State &st, uint16_t row)
{
    if (st.cfg.procType == PIC32_MEM)
        return row == 0 ? 0 : uint32_t(row - 1) * CTRL_ROW;
    return row <= CAN_LAST_SHORT_ROW ? row * uint32_t(CAN_SHORT_ROW)
                                     : (CAN_LAST_SHORT_ROW + 1) * uint32_t(CAN_SHORT_ROW) +
                                           uint32_t(row - CAN_LAST_SHORT_ROW - 1) * CAN_LONG_ROW;
}

// This is the size of a full row; the last one may be shorter. A page of 2048 bytes ends with row
// 299, which holds three bytes.
size_t SimBootloader::rowSize(const State &st, uint16_t row)
{
    if (st.cfg.procType == PIC32_MEM)
        return CTRL_ROW;
    return row <= CAN_LAST_SHORT_ROW ? CAN_SHORT_ROW : CAN_LONG_ROW;
}

size_t SimBootloader::blockSize(const State &st)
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

uint32_t SimBootloader::pageSpan(const State &st)
{
    // a PIC24 stores three bytes per two program addresses
    return st.cfg.procType == PIC24 ? 1024 : static_cast<uint32_t>(blockSize(st));
}

// The end of each region is exclusive.
std::vector<SimBootloader::Region> SimBootloader::memory(const State &st)
{
    switch (st.cfg.procType) {
    case PIC24:
        if (st.cfg.sendsInit)
            return {{0, 0x800000}};
        return {{0, 0x400}, {0x1000, 0x800000}}; // the old bootloader lives between
    case PIC32_MEM:
        return {{0x1D000000, 0x1D100000}, {0x1FC00000, 0x1FC02000}};
    default:
        return {{0x08000000, 0x0803E000}};
    }
}

// Pages are counted from the start of their region. With pages of 2048 bytes in the region at
// 0x08000000, 0x08000800 is a page and 0x08000400 is not.
bool SimBootloader::onPage(const State &st, uint32_t address) const
{
    for (const Region &r : memory(st))
        if (address >= r.start && address < r.end)
            return (address - r.start) % pageSpan(st) == 0;
    return false;
}

void SimBootloader::handle(const Frame &f)
{
    // Recorded before the silence check, so a test still sees what was sent to a silent device.
    frames_.push_back(f);
    if (silent_)
        return;
    const std::vector<uint8_t> &d = f.data;

    // A controller with the older message lengths takes its system commands
    // under the older id only; a current one only under the system command id.
    const uint8_t sysId = oldController() ? ID_BL_DATA_LONG : ID_SYSTEM_COMMAND;
    // Tested first because an older controller's system commands share their id with long data
    // rows; a two-byte message under that id is taken as a system command.
    if (f.id == sysId && d.size() == 2) {
        handleSystemCommand(d[0], d[1]);
        return;
    }

    // Data messages carry no module number. They belong to the module that last entered the
    // bootloader or was sent a page command, provided it is still in its bootloader.
    State *act = active_ >= 0 ? find(static_cast<uint8_t>(active_)) : nullptr;
    if (act && !act->inBootloader)
        act = nullptr;

    if (f.id == ID_BL_COMMAND) {
        if (d.size() == 2 && d[1] == CMD_STATUS) {
            // answered at any time; the controller is asked with 0 in place of its number
            State *st = d[0] == 0 ? find(CONTROLLER) : d[0] == CONTROLLER ? nullptr : find(d[0]);
            if (st) {
                // A setting of 0 or more made for all modules overrides the module's own choice of
                // which row to name.
                const int kind = statusRowAll_ >= 0 ? statusRowAll_ : st->cfg.statusRow;
                const uint16_t row = kind == ROW_ZERO            ? 0
                                     : kind == LAST_ROW_RECEIVED ? st->lastRowReceived
                                                                 : st->lastRow;
                status(*st, st->lastStatus, row);
            }
            else if (d[0] == CONTROLLER)
                refusals_.push_back("status request with the controller's number in place of 0");
            return;
        }
        State *ctrl = find(CONTROLLER);
        // Record commands carry no module number, so they must be recognised before the first byte
        // is read as one. Length decides: one byte is a command, and six bytes starting with 0 are
        // a record header.
        if (ctrl && ctrl->inBootloader && isRecord(*ctrl) && (d.size() == 1 || (d.size() == 6 && d[0] == 0))) {
            handleRecord(*ctrl, f);
            if (d.size() == 1 && d[0] == REC_WRITE)
                writeTaken();
            else if (d.size() == 1 && d[0] == REC_ERASE)
                busy();
            return;
        }
        if (d.size() < 2)
            return;
        State *st = find(d[0]);
        if (!st || !st->inBootloader)
            return; // nobody, or firmware that does not speak the bootloader's commands
        if (isRecord(*st)) {
            refuse(*st, "page command to the record bootloader");
            status(*st, REC_REFUSED, 0);
            return;
        }
        active_ = st->cfg.id;
        handleCommand(*st, d);
        return;
    }
    // With no module to receive it, data is dropped without an answer.
    if (!act)
        return;
    if (isRecord(*act)) {
        if (f.id == ID_BL_DATA)
            handleRecord(*act, f);
        return;
    }
    // The short form has a one-byte row number, the long form two bytes with the low one first.
    if (f.id == ID_BL_DATA && !d.empty())
        handleRow(*act, false, d[0], d.data() + 1, d.size() - 1);
    else if (f.id == ID_BL_DATA_LONG && d.size() >= 2)
        handleRow(*act, true, static_cast<uint16_t>(d[0] | (d[1] << 8)), d.data() + 2, d.size() - 2);
}

void SimBootloader::handleSystemCommand(uint8_t module, uint8_t command)
{
    // Noted even when no such module exists, so a test can check commands sent to absent ones.
    sysCmds_.emplace_back(module, command);
    State *st = find(module);
    if (!st)
        return; // no such module: nobody answers
    if (command == SYS_BOOTLOADER) {
        // entering the bootloader begins afresh, whatever was under way
        st->inBootloader = true;
        active_ = module;
        // Just the unfinished page or record is dropped; what is already flashed remains.
        st->havePage = false;
        st->pageBytes.clear();
        pendingHeader_ = pendingData_ = false;
        if (st->cfg.sendsInit) {
            const Module &c = st->cfg;
            uint8_t v[3] = {c.version[0], c.version[1], c.version[2]};
            reportVersion(*st, v);
            // The version goes out in reverse order, and the top bit of the fifth byte marks a
            // serial bootloader: type 3 with that bit becomes 0x83. This message takes the place
            // of the usual status answer.
            std::vector<uint8_t> init = {c.hwRev, v[2], v[1], v[0],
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
        // Another module's page transfer must go on, so the active module is cleared just when it
        // is the one being reset.
        if (active_ == module)
            active_ = -1;
    }
    status(*st, OK, 0);
}

// Replaces the configured version with the three bytes flashed at versionAt, if one flashed page
// holds them all. For versionAt 0x08000810 and a page at 0x08000800 they are read from offset
// 0x10. Otherwise the caller's version stays.
void SimBootloader::reportVersion(const State &st, uint8_t version[3]) const
{
    if (st.cfg.versionAt == 0)
        return;
    for (const auto &p : st.flashed) {
        const uint32_t at = st.cfg.versionAt - p.first;
        // The first test is needed because the subtraction above wraps around for a page that
        // starts beyond versionAt.
        if (st.cfg.versionAt >= p.first && at + 3 <= p.second.size()) {
            for (int i = 0; i < 3; ++i)
                version[i] = p.second[at + i];
            return;
        }
    }
}

// A record takes three messages: a header, its data, and a write command that checks and stores
// the pair. The two pending flags track how far this has got.
void SimBootloader::handleRecord(State &st, const Frame &f)
{
    const std::vector<uint8_t> &d = f.data;
    // An erase is accepted even while an earlier one is still running; other messages are not.
    const bool erase = f.id == ID_BL_COMMAND && d.size() == 1 && d[0] == REC_ERASE;
    if (!erase && std::chrono::steady_clock::now() < erasingUntil_) {
        // busy erasing: it takes nothing, and answers nothing
        refuse(st, "record message while the memory is being erased");
        return;
    }
    if (f.id == ID_BL_DATA) {
        if (!pendingHeader_) {
            refuse(st, "record data without a record header");
            status(st, REC_REFUSED, 0);
            return;
        }
        pending_.data = d;
        pendingData_ = true;
        if (st.cfg.recordAnswersEach)
            status(st, REC_TAKEN, 0);
        return;
    }
    if (d.size() == 6) {
        pending_ = Record();
        pending_.size = d[1];
        pending_.addrHi = d[2];
        pending_.addrLo = d[3];
        pending_.type = d[4];
        pending_.checksum = d[5];
        pendingHeader_ = true;
        // A new header makes data from an earlier record invalid, so the two cannot be combined.
        pendingData_ = false;
        if (st.cfg.recordAnswersEach)
            status(st, REC_TAKEN, 0);
        return;
    }
    switch (d[0]) {
    case REC_ERASE:
        // the whole program memory goes, whether the erase then reports a failure or not
        ++recordErases_;
        recordMemory_.clear();
        recordExtLin_ = 0;
        pendingHeader_ = pendingData_ = false;
        if (failErases_ > 0) {
            --failErases_;
            // Leaves one byte behind, so the memory does not look empty after a failed erase.
            recordMemory_[0x1D0FFFF0] = 0x5A; // not erased
            status(st, REC_ERASE_FAILED, 0);
        } else {
            status(st, REC_TAKEN, 0);
        }
        if (!outbox_.empty() && eraseTimeCount_ != 0) {
            (eraseBusy_ ? outbox_.back().busyMs : outbox_.back().lateMs) += eraseTimeMs_;
            // A second erase can extend the busy time but not shorten it.
            erasingUntil_ = std::max(erasingUntil_,
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(eraseTimeMs_));
            if (eraseTimeCount_ > 0)
                --eraseTimeCount_;
        }
        return;
    case REC_WRITE: {
        ++recordWrites_;
        const Record r = pending_;
        const bool complete = pendingHeader_ && pendingData_;
        // The write uses up the record whatever the outcome, so repeating the command needs a new
        // header and new data.
        pendingHeader_ = pendingData_ = false;
        if (failRecWrites_ > 0 && recWritesBeforeFail_ > 0) {
            --recWritesBeforeFail_;
        } else if (failRecWrites_ > 0) {
            --failRecWrites_;
            // The simulated failure answers "taken" instead of "written" and stores nothing.
            status(st, REC_TAKEN, 0);
            return;
        }
        // As in Intel HEX, all bytes including the checksum must add up to 0 modulo 256. Size 2,
        // address 0, type 4 and data 1D 00 sum to 0x23, so the checksum must be 0xDD.
        unsigned sum = r.size + r.addrHi + r.addrLo + r.type + r.checksum;
        for (uint8_t b : r.data)
            sum += b;
        if (!complete || r.data.size() != r.size || (sum & 0xFF) != 0) {
            refuse(st, complete ? "record whose data does not match its header" : "record write without header and data");
            status(st, REC_REFUSED, 0);
            return;
        }
        records_.push_back(r);
        // Data goes to the base set by an earlier address record plus this 16-bit address. Type 4
        // sets the upper half, so 0x1D00 gives 0x1D000000; type 2 shifts by four, so 0x1000 gives
        // 0x10000. Other types are listed but change no memory.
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
    case REC_RESET:
        ++recordResets_;
        st.inBootloader = false;
        // With no active module, data that follows is ignored.
        active_ = -1;
        status(st, REC_TAKEN, 0);
        return;
    default:
        refuse(st, "record bootloader command " + std::to_string(d[0]));
        status(st, REC_REFUSED, 0);
        return;
    }
}

void SimBootloader::handleCommand(State &st, const std::vector<uint8_t> &d)
{
    const bool pic24 = st.cfg.procType == PIC24;
    const size_t addressedLength = pic24 ? 6 : 8; // a PIC24 takes 16-bit addresses only
    // The low 16 bits come first, high byte leading, but the upper two bytes follow in the
    // opposite order: 0x08001000 arrives as 10 00 in bytes 2 and 3, then 00 08 in bytes 6 and 7.
    // Call it after the length check, since it reads those bytes unchecked.
    auto address = [&]() {
        uint32_t a = static_cast<uint32_t>(d[2]) << 8 | d[3];
        if (!pic24)
            a |= static_cast<uint32_t>(d[6]) << 16 | static_cast<uint32_t>(d[7]) << 24;
        return a;
    };
    switch (d[1]) {
    case CMD_SOH:
        if (d.size() != addressedLength) {
            refuse(st, "page start of " + std::to_string(d.size()) + " bytes");
            status(st, BADCHECKSUM, 0);
            return;
        }
        pageStart(st, address(), static_cast<uint16_t>(d[4] << 8 | d[5]));
        if (!outbox_.empty())
            outbox_.back().echoMs = echoStartMs_;
        // A start that was left unanswered puts nothing in outbox_ and does not use up a hold.
        if (holdStarts_ > 0 && !outbox_.empty()) {
            --holdStarts_;
            held_.push_back(outbox_.back().frame);
            outbox_.pop_back();
        }
        return;
    case CMD_PAGE_WRITE:
        if (d.size() != 2) {
            refuse(st, "page write of " + std::to_string(d.size()) + " bytes");
            status(st, BADCHECKSUM, 0);
            return;
        }
        pageWrite(st);
        // Runs for refused writes too, so their answers are delayed and counted in the same way.
        writeTaken();
        return;
    case CMD_ERASE:
        // Byte 4 is the number of pages and byte 5 must be 0.
        if (d.size() != addressedLength || d[5] != 0) {
            refuse(st, "erase of " + std::to_string(d.size()) + " bytes");
            status(st, ERASEERR, 0);
            return;
        }
        erase(st, address(), d[4]);
        busy();
        return;
    case CMD_ERASE_ALL:
        if (d.size() != 8 || d[2] || d[3] || d[4] || d[5] || d[6] || d[7]) {
            refuse(st, "erase-all not of 8 bytes with six zeros");
            status(st, ERASEERR, 0);
            return;
        }
        ++st.eraseAll;
        st.flashed.clear();
        st.havePage = false;
        // The status is chosen before the counter goes down, so both checks see the same value.
        status(st, failErases_ > 0 ? ERASEERR : OK, 0);
        if (failErases_ > 0) {
            --failErases_;
            st.flashed[memory(st).front().start] = std::vector<uint8_t>(16, 0x5A); // not erased
        }
        busy();
        return;
    default:
        refuse(st, "command " + std::to_string(d[1]));
        status(st, BADCHECKSUM, 0);
        return;
    }
}

void SimBootloader::pageStart(State &st, uint32_t address, uint16_t pageCrc)
{
    ++pageStarts_;
    if (!onPage(st, address)) {
        refuse(st, "page start at " + hex(address) + ", not a page of its flash");
        status(st, BADCHECKSUM, 0);
        return;
    }
    if (failStarts_ > 0 && startsBeforeFail_ > 0) {
        --startsBeforeFail_;
    } else if (failStarts_ > 0) {
        --failStarts_;
        if (failStartAnswer_ != NO_ANSWER)
            status(st, static_cast<uint8_t>(failStartAnswer_), 0);
        return;
    }
    // Dropping the current page means that rows sent for an ignored page are answered as having no
    // page.
    if (ignored_.count(address)) {
        st.havePage = false;
        status(st, IGNOREPG, 0);
        return;
    }
    // Repeating a start with the same address and CRC keeps the rows already received, so a lost
    // answer does not cost the whole page. A different start, or one after a finished page, begins
    // empty.
    if (!(st.havePage && st.pageAddress == address && st.pageCrc == pageCrc)) {
        st.havePage = true;
        st.pageAddress = address;
        st.pageCrc = pageCrc;
        st.pageBytes.clear();
        st.pageClosed = false;
        st.nextRow = firstRow(st);
    }
    status(st, OK, 0);
}

void SimBootloader::pageWrite(State &st)
{
    ++pageWrites_;
    for (const Frame &f : held_)
        sendFrame(f.id, f.data); // late: ahead of this write's own answer
    held_.clear();
    if (!st.havePage) {
        refuse(st, "page write without a page");
        status(st, BADCHECKSUM, 0);
        return;
    }
    // a PIC24 writes whole pages; the others as many bytes as came
    const size_t block = blockSize(st);
    const bool fits = st.cfg.procType == PIC24 ? st.pageBytes.size() == block : st.pageBytes.size() <= block;
    // PIC24 modules that send no init message have their page CRC taken from the last byte to the
    // first.
    const bool reverse = st.cfg.procType == PIC24 && !st.cfg.sendsInit;
    if (!fits || crc(st.pageBytes.data(), st.pageBytes.size(), reverse) != st.pageCrc) {
        st.havePage = false; // what came is not the page announced
        status(st, BADCHECKSUM, 0);
        return;
    }
    // The page stays under way here and in the next case, so the write can be repeated without
    // sending the rows again. With refuseEach_ at 2, the third attempt gets past this check.
    if (refusedAt_[st.pageAddress] < refuseEach_) {
        ++refusedAt_[st.pageAddress];
        status(st, BADCHECKSUM, 0);
        return;
    }
    if (refuseWrites_ > 0) {
        --refuseWrites_;
        if (refuseWriteStatus_ == WRITEERR)
            st.flashed.erase(st.pageAddress);
        status(st, refuseWriteStatus_, 0);
        return;
    }
    st.flashed[st.pageAddress] = st.pageBytes;
    // A second write needs a new page start first.
    st.havePage = false;
    status(st, OK, 0);
}

void SimBootloader::erase(State &st, uint32_t address, uint8_t count)
{
    // Computed in 64 bits so that a range near the top of the address space does not wrap round to
    // a small end.
    const uint64_t end = uint64_t(address) + uint64_t(count) * pageSpan(st);
    bool inside = count > 0 && onPage(st, address);
    // Checks each page, as a range may start well and run into a gap. On a PIC24 without init, two
    // pages from address 0 are refused because the second, 0x400, lies outside.
    for (uint64_t a = address; inside && a < end; a += pageSpan(st))
        inside = onPage(st, static_cast<uint32_t>(a));
    if (!inside) {
        refuse(st, "erase of " + std::to_string(count) + " pages at " + hex(address) + " outside its flash pages");
        status(st, ERASEERR, 0);
        return;
    }
    st.erases.emplace_back(address, count);
    for (auto it = st.flashed.begin(); it != st.flashed.end();)
        it = it->first >= address && it->first < end ? st.flashed.erase(it) : std::next(it);
    // A page being received in the erased range must be started again.
    if (st.havePage && st.pageAddress >= address && st.pageAddress < end)
        st.havePage = false;
    if (failErases_ > 0) {
        --failErases_;
        // what a failed erase leaves is neither the old bytes nor erased flash
        st.flashed[address] = std::vector<uint8_t>(16, 0x5A);
        status(st, ERASEERR, 0);
        return;
    }
    status(st, OK, 0);
}

void SimBootloader::handleRow(State &st, bool longForm, uint16_t row, const uint8_t *bytes, size_t n)
{
    ++dataRows_;
    auto late = staleRows_.find(row);
    if (late != staleRows_.end()) {
        stale(st, late->second);
        staleRows_.erase(late);
    }
    const uint16_t first = firstRow(st);
    if (!st.havePage) {
        // no page under way (its start was lost): no row to name
        status(st, MISSEDPACKET, 0xFFFF);
        return;
    }
    // naming a row back: what it held from that row on is dropped
    auto expect = [&](uint16_t next) {
        // Going back cuts the stored bytes at that row and reopens the page if a short row had
        // closed it; going forward stores nothing.
        st.nextRow = next;
        if (st.pageBytes.size() > rowOffset(st, next)) {
            st.pageBytes.resize(rowOffset(st, next));
            st.pageClosed = false;
        }
    };
    if (pingPong_) {
        // The first row is answered with a request for the second, and other rows with a request
        // for the first, so no row is stored and the transfer cannot advance.
        expect(row == first ? uint16_t(first + 1) : first);
        status(st, MISSEDPACKET, st.nextRow);
        return;
    }
    // Repeated and skipped rows are treated alike: after rows 0 and 1, a second row 1 is answered
    // by naming row 2.
    if (row != st.nextRow) {
        status(st, MISSEDPACKET, st.nextRow);
        return;
    }
    const bool wantLong = st.cfg.procType == PIC32_MEM || row > CAN_LAST_SHORT_ROW;
    // Just the last row may be shorter than full, so anything after a short row is refused, as are
    // the wrong form, an empty row and bytes beyond the page.
    if (longForm != wantLong || n == 0 || n > rowSize(st, row) || st.pageClosed ||
        st.pageBytes.size() + n > blockSize(st)) {
        refuse(st, "row " + std::to_string(row) + " of " + std::to_string(n) + (longForm ? " bytes, long form" : " bytes") +
                       (st.pageClosed ? " after a short row" : ""));
        status(st, MISSEDPACKET, st.nextRow);
        return;
    }
    auto o = rowOverride_.find(row);
    if (o != rowOverride_.end()) {
        // not taken; the named row is expected next unless no row was named
        if (o->second != 0xFFFF)
            expect(o->second);
        status(st, MISSEDPACKET, o->second);
        rowOverride_.erase(o);
        return;
    }
    // the row lands at its own place: the bytes before it are those of the rows before it
    st.pageBytes.resize(rowOffset(st, row));
    st.pageBytes.insert(st.pageBytes.end(), bytes, bytes + n);
    // A short row ends the page; a full one leaves it open.
    st.pageClosed = n < rowSize(st, row);
    st.nextRow = uint16_t(row + 1);
    st.lastRowReceived = row;
    status(st, OK, row);
}
