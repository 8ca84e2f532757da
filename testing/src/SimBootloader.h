#ifndef SIMBOOTLOADER_H
#define SIMBOOTLOADER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

class PtyPair;

// The controller and the modules behind it as the updater meets them on the
// controller link: system commands, the page bootloader (modules over CAN and
// the controller's page mode) and the controller's record bootloader. Every
// request it takes is answered by one status or start-up report, and it keeps
// what its flash holds so a test can compare it with the HEX image.
//
// It takes only the message forms the bootloaders know: PIC24 modules take
// page starts and erases in the 6-byte form only, the others in the 8-byte
// form; pages must start on a page of the module's own flash, and an old PIC24
// bootloader keeps its own program addresses 0x400-0x1000. What it does not
// take is answered with a failure and listed in refusals().
//
// The page bootloader puts each row taken at that row's own place in the page
// under way: it takes the row it expects next and names that row to any
// other; naming a row back drops what it held from that row on. A page start
// of the page under way (same address and CRC) keeps the rows already taken,
// so a page tried again goes on where it stopped; any other page start, and
// each entry into the bootloader, begins afresh. Erases wipe the pages they
// cover; a failed one leaves bytes in the first of them that are neither the
// old nor erased: a module left half-flashed shows it, and so does an erase
// taken for done that failed.
//
// The record bootloader answers either every message of a record (header,
// data and write) or only the write. While it erases, it takes no record:
// one that comes then is refused.
//
// A status request is answered by a status message at any time; which row
// that message names is not given, so it serves each reading (StatusRow).
class SimBootloader
{
public:
    enum Proc : uint8_t { PIC24 = 1, PIC32_REC = 2, STM32F3 = 3, STM32F0 = 4, PIC32_MEM = 5, STM32F4 = 6 };
    enum Status : uint8_t {
        OK = 0,
        BADCHECKSUM = 1,
        MISSEDPACKET = 2,
        WRONGMODULE = 3,
        WRITEERR = 4,
        ERASEERR = 5,
        IGNOREPG = 6
    };
    static constexpr int NO_ANSWER = -1;
    // The row a status request's answer names.
    enum StatusRow : uint8_t {
        ROW_OF_LAST_ANSWER, // the row of the last status it sent
        ROW_ZERO,           // always row 0
        LAST_ROW_RECEIVED,  // the last data row it took, of whatever page
    };

    // The bootloader follows from the processor: PIC32_REC is the controller's
    // record bootloader, PIC32_MEM its page bootloader (rows from 1 of up to
    // 118 bytes), the others modules over CAN; a PIC24 without start-up report
    // is the old bootloader, whose page CRCs run from the last byte to the first.
    struct Module {
        uint8_t id = 0;
        uint8_t reportedId = 0;      // module number in its start-up report; 0: id
        int statusId = -1;           // module number in its status replies; -1: its own, and 0
                                     // for the record bootloader, whose messages carry none
        bool sendsInit = true;       // false: answers the bootloader command with a status
        bool serialBootloader = false;
        uint8_t procType = STM32F0;
        uint8_t hwRev = 0;
        uint8_t version[3] = {1, 0, 0}; // shown as "v0.v1.v2"
        bool oldLengths = false;     // 6-byte statuses and 11-byte start-up reports; as the
                                     // controller it takes system commands under the older id only
        uint32_t versionAt = 0;      // not 0: the start-up report shows the three bytes its
                                     // flash holds at that address, once a page holding them is written
        bool recordAnswersEach = true; // record bootloader: header and data answered too, not only the write
        StatusRow statusRow = ROW_OF_LAST_ANSWER;
    };

    struct Record { // one record the record bootloader wrote
        uint8_t size = 0, addrHi = 0, addrLo = 0, type = 0, checksum = 0;
        std::vector<uint8_t> data;
    };
    struct Frame {
        uint8_t id = 0;
        std::vector<uint8_t> data;
    };

    explicit SimBootloader(const PtyPair &pty);
    ~SimBootloader();
    SimBootloader(const SimBootloader &) = delete;
    SimBootloader &operator=(const SimBootloader &) = delete;

    // Adds the module, or puts a new one in its place: out of its bootloader, flash empty.
    void addModule(const Module &m);

    // Behaviour for the error paths; each count is used up by the requests it fails.
    void setSilent(bool silent);                 // answer nothing at all
    void setReplyDelay(int ms);                  // each reply goes out this much later, in order
    // Each reply also waits a random 0 to jitterMs more (in order); every
    // duplicateEvery-th reply goes out twice; every lateEvery-th goes out
    // lateMs after it was due, after replies that came later. 0: never.
    void setReplyFaults(int jitterMs, int duplicateEvery, int lateEvery, int lateMs, unsigned seed = 1);
    void ignorePage(uint32_t address);           // page start of that page answered IGNOREPG
    void clearIgnoredPages();
    // After `after` page starts taken, the next count answered with `answer`: a status, or NO_ANSWER.
    void failPageStarts(int count, int answer = BADCHECKSUM, int after = 0);
    // Page writes answered with `status`: BADCHECKSUM leaves the flash page as
    // it was, WRITEERR leaves it erased; the page received is kept for another write.
    void refusePageWrites(int count, uint8_t status = BADCHECKSUM);
    void refuseEachPageWrites(int count);        // the first count writes of every page refused so
    void failErases(int count);                  // erases of either bootloader fail, after wiping
    void failRecordWrites(int count, int after = 0); // after `after` writes, count answered 0, not written
    void answerRowOnce(uint16_t row, uint16_t named); // that row answered once by naming another, not taken
    void nameRowsForever(bool on);               // every row answered by naming the other of the first two
    // A stale reply (a late one of an earlier request) goes out at once, ahead
    // of the real answer and its delay: "OK" naming `named` when that row
    // arrives, once.
    void staleBeforeRow(uint16_t row, uint16_t named);
    // The answers to the next count page starts are held back and go out at
    // once when the next page write arrives, ahead of its own answer.
    void holdPageStartAnswers(int count);
    // Writing takes time: the answer to a page write, an erase or a record
    // write goes out this much later, and the answers after it wait behind it.
    void setWriteTime(int ms);
    // The answer to the nth write from now (page or record write, counted from
    // 0) goes out ms after it was due; the answers after it do not wait for it.
    void lateWriteAnswer(int nth, int ms);
    // The record bootloader's erase is answered ms after it came: as a busy
    // bootloader, the answers after it waiting behind it, or alone (late);
    // for the next `count` erases (-1: all).
    void setEraseTime(int ms, bool othersWait = true, int count = -1);
    // Every page start's answer goes out a second time, lagMs after the first
    // (0: never); the answers after it do not wait for the copy.
    void echoPageStartAnswers(int lagMs);
    // Every answer goes out a second time, minMs to maxMs (at random) after
    // it went out; the answers after it do not wait for the copy. 0: never.
    void answerTwice(int minMs, int maxMs, unsigned seed = 1);
    // Every module's status answers name their row so, whatever its own setting.
    void statusAnswersName(StatusRow row);

    // What crossed the wire and what the flash holds.
    std::vector<Frame> frames() const;
    std::map<uint32_t, std::vector<uint8_t>> flashed(uint8_t module) const; // page address -> bytes
    std::vector<std::pair<uint32_t, uint8_t>> erases(uint8_t module) const;  // (address, pages)
    int eraseAllCount(uint8_t module) const;
    std::vector<Record> records() const;              // records written, in order
    std::map<uint32_t, uint8_t> recordMemory() const; // what the record bootloader holds, by address
    int recordErases() const;
    int recordWrites() const;                         // write commands taken, written or not
    // System commands taken by the controller, in order (module, command).
    std::vector<std::pair<uint8_t, uint8_t>> systemCommands() const;
    int recordResets() const;
    int pageWrites() const;
    int pageStarts() const;
    int dataRows() const;
    bool inBootloader(uint8_t module) const;
    std::set<uint8_t> modulesInBootloader() const;
    // Requests in a form the bootloader does not take, one line each.
    std::vector<std::string> refusals() const;

    // Sends one frame to the updater, e.g. a module identity message.
    void sendFrame(uint8_t id, const std::vector<uint8_t> &data);

    static uint16_t crc(const uint8_t *data, size_t len, bool reverse = false);

private:
    struct Region {
        uint32_t start, end; // program addresses, end excluded
    };
    struct State {
        Module cfg;
        bool inBootloader = false;
        uint8_t lastStatus = 0;
        uint16_t lastRow = 0;
        uint16_t lastRowReceived = 0;
        // page being received
        bool havePage = false;
        uint32_t pageAddress = 0;
        uint16_t pageCrc = 0;
        std::vector<uint8_t> pageBytes;
        bool pageClosed = false; // a short row came: nothing more follows
        uint16_t nextRow = 0;
        std::map<uint32_t, std::vector<uint8_t>> flashed;
        std::vector<std::pair<uint32_t, uint8_t>> erases;
        int eraseAll = 0;
    };

    void loop();
    void sendLoop();
    struct Out {
        Frame frame;
        int busyMs = 0; // held back, and the answers after it too
        int lateMs = 0; // held back alone
        int echoMs = 0; // a copy this much later; 0: none
    };
    void queueReplies(std::vector<Out> &out);
    void busy();       // the answer just put in the outbox waits for the flash
    void writeTaken(); // the answer just put in the outbox is a write's
    static uint32_t rowOffset(const State &st, uint16_t row);
    void reportVersion(const State &st, uint8_t version[3]) const;
    void handle(const Frame &f);
    void handleSystemCommand(uint8_t module, uint8_t command);
    void handleRecord(State &st, const Frame &f);
    void handleCommand(State &st, const std::vector<uint8_t> &d);
    void pageStart(State &st, uint32_t address, uint16_t pageCrc);
    void pageWrite(State &st);
    void erase(State &st, uint32_t address, uint8_t count);
    void handleRow(State &st, bool longForm, uint16_t row, const uint8_t *bytes, size_t n);
    void status(State &st, uint8_t code, uint16_t row);
    void reply(uint8_t id, const std::vector<uint8_t> &data);
    void refuse(const State &st, const std::string &why);
    static bool isRecord(const State &st) { return st.cfg.procType == PIC32_REC; }
    static uint16_t firstRow(const State &st) { return st.cfg.procType == PIC32_MEM ? 1 : 0; }
    static size_t rowSize(const State &st, uint16_t row);
    static size_t blockSize(const State &st);  // bytes a page of its flash holds
    static uint32_t pageSpan(const State &st); // program addresses a page covers
    static std::vector<Region> memory(const State &st);
    bool onPage(const State &st, uint32_t address) const;
    State *find(uint8_t id);
    bool oldController() const;

    const PtyPair &pty_;
    std::mutex writeLock_; // one frame at a time on the line
    struct Due {
        std::chrono::steady_clock::time_point at;
        Frame frame;
        int copyLagMs = 0; // a copy goes out this much after the frame went; 0: none
    };
    std::mutex outLock_;
    std::condition_variable outCv_;
    std::deque<Due> outQueue_; // by due time
    std::chrono::steady_clock::time_point lastDue_;
    std::thread sender_;
    int jitterMs_ = 0, duplicateEvery_ = 0, lateEvery_ = 0, lateMs_ = 0;
    int twiceMinMs_ = 0, twiceMaxMs_ = 0;
    int statusRowAll_ = -1; // -1: each module's own
    unsigned replyCount_ = 0;
    std::mt19937 random_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::map<uint8_t, State> modules_;
    int active_ = -1;
    bool silent_ = false;
    int replyDelayMs_ = 0;
    bool pingPong_ = false;
    std::set<uint32_t> ignored_;
    int failStarts_ = 0, failStartAnswer_ = BADCHECKSUM, startsBeforeFail_ = 0;
    int refuseWrites_ = 0, refuseEach_ = 0;
    std::map<uint32_t, int> refusedAt_; // page address -> writes refused by refuseEach_
    uint8_t refuseWriteStatus_ = BADCHECKSUM;
    int failErases_ = 0, failRecWrites_ = 0, recWritesBeforeFail_ = 0;
    std::map<uint16_t, uint16_t> rowOverride_;
    std::map<uint16_t, uint16_t> staleRows_;
    int holdStarts_ = 0;
    std::vector<Frame> held_;
    void stale(const State &st, uint16_t row); // a status that leaves the bootloader's state alone
    std::vector<Frame> frames_;
    std::vector<Record> records_;
    std::map<uint32_t, uint8_t> recordMemory_;
    uint32_t recordExtLin_ = 0;
    Record pending_;
    bool pendingHeader_ = false, pendingData_ = false;
    int recordErases_ = 0, recordWrites_ = 0, recordResets_ = 0, pageWrites_ = 0, pageStarts_ = 0, dataRows_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> sysCmds_;
    std::vector<std::string> refusals_;
    std::vector<Out> outbox_; // replies of the frame being handled; sent after the lock is dropped
    int eraseTimeMs_ = 0;
    std::chrono::steady_clock::time_point erasingUntil_; // the record bootloader erases until then
    bool eraseBusy_ = true;
    int eraseTimeCount_ = 0;
    int writeTimeMs_ = 0, lateWrite_ = -1, lateWriteMs_ = 0, echoStartMs_ = 0;
};

#endif
