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
class SimBootloader
{
public:
    enum Proc : uint8_t { PIC24 = 1, PIC32_REC = 2, STM32F3 = 3, STM32F0 = 4, PIC32_MEM = 5, STM32F4 = 6 };

    struct Module {
        uint8_t id = 0;
        uint8_t reportedId = 0;      // module number in its reports; 0: same as id
        bool sendsInit = true;       // false: an old PIC24 bootloader that answers with a status
        bool serialBootloader = false;
        uint8_t procType = STM32F0;
        uint8_t hwRev = 0;
        uint8_t version[3] = {1, 0, 0}; // shown as "v0.v1.v2"
        bool reverseCrc = false;     // page CRC taken from the last byte to the first
        bool recordMode = false;     // the controller's record bootloader
        uint16_t firstRow = 0;       // 1 for the controller's page mode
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
    void ignorePage(uint32_t address);           // SOH of that page answered IGNOREPG
    void refusePageWrites(int count);            // the next count page writes fail with BADCHECKSUM
    void failRecordErases(int count);            // the next count record erases answer 2
    void failRecordWrites(int count);            // the next count record writes answer 0
    void answerRowOnce(uint16_t row, uint16_t named); // answer that row once by naming another

    // What crossed the wire and what was flashed.
    std::vector<Frame> frames() const;
    std::map<uint32_t, std::vector<uint8_t>> flashed(uint8_t module) const; // page address -> bytes
    std::vector<std::pair<uint32_t, uint8_t>> erases(uint8_t module) const;  // (address, pages)
    int eraseAllCount(uint8_t module) const;
    std::vector<Record> records() const;
    int recordErases() const;
    std::vector<std::pair<uint8_t, uint8_t>> systemCommands() const; // (module, command)
    int recordResets() const;
    int pageWrites() const;

    // Sends one frame to the updater, e.g. a module identity message.
    void sendFrame(uint8_t id, const std::vector<uint8_t> &data);

    static uint16_t crc(const uint8_t *data, size_t len, bool reverse = false);

private:
    struct State {
        Module cfg;
        // page being received
        bool havePage = false;
        uint32_t pageAddress = 0;
        uint16_t pageCrc = 0;
        std::map<uint16_t, std::vector<uint8_t>> rows;
        uint16_t nextRow = 0;
        std::map<uint32_t, std::vector<uint8_t>> flashed;
        std::vector<std::pair<uint32_t, uint8_t>> erases;
        int eraseAll = 0;
    };

    void loop();
    void handle(const Frame &f);
    void handleCommand(State &st, const std::vector<uint8_t> &d);
    void handleRow(State &st, uint16_t row, const uint8_t *bytes, size_t n);
    void status(uint8_t code, uint16_t row, uint8_t module);
    State *find(uint8_t id);

    const PtyPair &pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::map<uint8_t, State> modules_;
    int active_ = -1;
    bool silent_ = false;
    std::set<uint32_t> ignored_;
    int refuseWrites_ = 0, failErases_ = 0, failRecWrites_ = 0;
    std::map<uint16_t, uint16_t> rowOverride_;
    uint8_t lastStatus_ = 0;
    uint16_t lastRow_ = 0;
    std::vector<Frame> frames_;
    std::vector<Record> records_;
    Record pending_;
    int recordErases_ = 0, recordResets_ = 0, pageWrites_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> sysCmds_;
};

#endif
