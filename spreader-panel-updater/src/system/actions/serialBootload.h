#ifndef SERIALBOOTLOAD_H
#define SERIALBOOTLOAD_H

#include "ProcBusThread.h"
#include "action.h"

#include <cstdint>
#include <string>
#include <vector>

struct MEMORY_PAGE;
struct HEX_RECORD;

// Flashes the controller over the serial link, through its record bootloader
// or its page bootloader; also sends the engine's system commands to it.
class serialBootload : public action
{
public:
    bool unfinished() const override;
    explicit serialBootload(updateCore *core);

    STATUS needsUpdate(bool force) override;
    bool run() override;

    bool sendSystemCommand(uint8_t module, uint8_t command);
    bool sendResetG1();
    bool run_v1(const std::string &file);
    bool run_v2(const std::string &file);
    bool sendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout);
    void sendReqStat();
    BLSTATUS mem_sendSOH(const MEMORY_PAGE &page);
    BLSTATUS mem_eraseBlock(uint32_t address, uint8_t count, uint32_t module);
    int32_t mem_sendData(uint32_t row, const MEMORY_PAGE &page);
    bool mem_sendPageWrite();

    updateCore::PROC_TYPE getProcType() const { return procType; }

    // Where a page-mode row's bytes start in its page (rows count from 1).
    static uint32_t rowOffset(uint32_t row);

    // Record bootloader status codes.
    static constexpr uint8_t REC_ERASE_FAILED = 2;
    static constexpr uint8_t REC_WRITTEN = 4;

    // How long one record-mode erase is waited for (three passes of 15 s).
    void setEraseWaitMs(uint32_t ms) { eraseWaitMs = ms; }

private:
    bool exchange(const PROCBUS_MSG &msg, uint32_t timeout);
    enum PageResult { PAGE_DONE, PAGE_RETRY };
    enum RecordResult { REC_OK, REC_REFUSED, REC_UNANSWERED };
    void sendRecord(const HEX_RECORD &rec);
    bool writeRecords(const std::vector<const HEX_RECORD *> &records);
    RecordResult sendErase(uint32_t &owedAnswers);
    PageResult sendPage(MEMORY_PAGE &page, uint32_t &jumpsLeft);
    void logLine(const std::string &text, int level);
    bool markBegun(); // the durable mark of a flash begun, before anything is erased
    uint8_t moduleId() const;
    // A page start or erase, answered by a row-less status of its own; up to
    // four tries of three waits of 50 ms. `mustBeOwn`: the answers that let
    // work be skipped or counted done.
    BLSTATUS addressedCommand(uint8_t module, uint8_t cmd, uint32_t address, uint8_t b4, uint8_t b5,
                              BLSTATUS failure, bool (*mustBeOwn)(uint8_t));

    updateCore::PROC_TYPE procType = updateCore::PIC32_REC;
    uint32_t eraseWaitMs = 45000;
};

#endif
