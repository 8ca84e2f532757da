#ifndef SIMBOOTLOADER_H
#define SIMBOOTLOADER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class PtyPair;

// The controller and the modules behind it as the updater meets them on the
// controller link: system commands, the page bootloader (modules over CAN and
// the controller's page mode) and the controller's record bootloader. It
// answers every request with one status or start-up report and keeps what
// was flashed so a test can compare it with the HEX image.
//
// The page bootloader places each row's bytes at that row's place in the page
// and expects rows in order: a row out of order is answered by naming the row
// it expects, and only that row's data is taken next. A page start, even of
// the same page, begins the page again from its first row. A page of more
// bytes than its flash page holds is refused at its write.
class SimBootloader
{
public:
    enum Proc : uint8_t { PIC24 = 1, PIC32_REC = 2, STM32F3 = 3, STM32F0 = 4, PIC32_MEM = 5, STM32F4 = 6 };

    struct Module {
        uint8_t id = 0;
        uint8_t reportedId = 0;      // module number in its start-up report; 0: same as id
        uint8_t statusId = 0;        // module number in its status replies; 0: as reportedId
        bool sendsInit = true;       // false: an old PIC24 bootloader that answers with a status
        bool serialBootloader = false;
        uint8_t procType = STM32F0;
        uint8_t hwRev = 0;
        uint8_t version[3] = {1, 0, 0}; // shown as "v0.v1.v2"
        bool reverseCrc = false;     // page CRC taken from the last byte to the first
        bool recordMode = false;     // the controller's record bootloader
        bool longRows = false;       // the controller's page mode: rows from 1 of 118 bytes
        bool oldLengths = false;     // 6-byte statuses and 11-byte start-up reports; as the
                                     // controller it takes system commands under the older id only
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

    void addModule(const Module &m);

    // Behaviour for the error paths.
    void setSilent(bool silent);                 // answer nothing at all
    void setReplyDelay(int ms);                  // each reply goes out this much later
    void ignorePage(uint32_t address);           // SOH of that page answered IGNOREPG
    void refusePageWrites(int count);            // the next count page writes fail with BADCHECKSUM
    void refuseEachPageWrites(int count);        // the first count writes of every page fail with BADCHECKSUM
    void failRecordErases(int count);            // the next count record erases answer 2
    void failRecordWrites(int count);            // the next count record writes answer 0
    void answerRowOnce(uint16_t row, uint16_t named); // answer that row once by naming another
    void nameRowsForever(bool on);               // every row answered by naming the other of the first two

    // What crossed the wire and what was flashed.
    std::vector<Frame> frames() const;
    std::map<uint32_t, std::vector<uint8_t>> flashed(uint8_t module) const; // page address -> bytes
    std::vector<std::pair<uint32_t, uint8_t>> erases(uint8_t module) const;  // (address, pages)
    int eraseAllCount(uint8_t module) const;
    std::vector<Record> records() const;
    std::map<uint32_t, uint8_t> recordMemory() const; // what the record bootloader placed, by address
    int recordErases() const;
    // System commands taken by the controller, in order (module, command).
    std::vector<std::pair<uint8_t, uint8_t>> systemCommands() const;
    int recordResets() const;
    int pageWrites() const;
    int pageStarts() const;
    int dataRows() const;
    bool inBootloader(uint8_t module) const;
    std::set<uint8_t> modulesInBootloader() const;

    // Sends one frame to the updater, e.g. a module identity message.
    void sendFrame(uint8_t id, const std::vector<uint8_t> &data);

    static uint16_t crc(const uint8_t *data, size_t len, bool reverse = false);

private:
    struct State {
        Module cfg;
        bool inBootloader = false;
        uint8_t lastStatus = 0;
        uint16_t lastRow = 0;
        // page being received
        bool havePage = false;
        uint32_t pageAddress = 0;
        uint16_t pageCrc = 0;
        std::vector<uint8_t> pageBytes;
        std::vector<bool> filled; // which of pageBytes a row has set
        uint16_t nextRow = 0;
        std::map<uint32_t, std::vector<uint8_t>> flashed;
        std::vector<std::pair<uint32_t, uint8_t>> erases;
        int eraseAll = 0;
    };

    void loop();
    void handle(const Frame &f);
    void handleSystemCommand(uint8_t module, uint8_t command);
    void handleRecord(State &st, const Frame &f);
    void handleCommand(State &st, const std::vector<uint8_t> &d);
    void handleRow(State &st, bool longForm, uint16_t row, const uint8_t *bytes, size_t n);
    void status(State &st, uint8_t code, uint16_t row);
    void reply(uint8_t id, const std::vector<uint8_t> &data);
    uint16_t firstRow(const State &st) const { return st.cfg.longRows ? 1 : 0; }
    size_t rowOffset(const State &st, uint16_t row) const;
    size_t rowSize(const State &st, uint16_t row) const;
    size_t blockSize(const State &st) const; // bytes a page of its flash holds
    State *find(uint8_t id);
    bool oldController() const;

    const PtyPair &pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::map<uint8_t, State> modules_;
    int active_ = -1;
    bool silent_ = false;
    int replyDelayMs_ = 0;
    bool pingPong_ = false;
    std::set<uint32_t> ignored_;
    int refuseWrites_ = 0, failErases_ = 0, failRecWrites_ = 0;
    std::map<uint16_t, uint16_t> rowOverride_;
    int refuseEach_ = 0;
    std::map<uint32_t, int> refusedAt_;
    std::vector<Frame> frames_;
    std::vector<Record> records_;
    std::map<uint32_t, uint8_t> recordMemory_;
    uint32_t recordExtLin_ = 0;
    Record pending_;
    bool pendingHeader_ = false;
    int recordErases_ = 0, recordResets_ = 0, pageWrites_ = 0, pageStarts_ = 0, dataRows_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> sysCmds_;
    std::vector<Frame> outbox_; // replies of the frame being handled; sent after the lock is dropped
};

#endif
