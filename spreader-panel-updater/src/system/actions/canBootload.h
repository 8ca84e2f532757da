#ifndef CANBOOTLOAD_H
#define CANBOOTLOAD_H

#include "ProcBusThread.h"
#include "action.h"

#include <cstdint>
#include <string>

struct MEMORY_PAGE;

// Flashes a module that the controller relays over CAN, page by page.
class canBootload : public action
{
public:
    bool unfinished() const override;
    explicit canBootload(updateCore *core);

    STATUS needsUpdate(bool force) override;
    bool run() override;
    void leaveBootloader() override;

    bool sendSystemCommand(uint8_t module, uint8_t command);
    BLSTATUS send_SOH(const MEMORY_PAGE &page);
    BLSTATUS eraseBlock(uint32_t address, uint8_t count);
    BLSTATUS eraseAll();
    bool sendPageWrite();
    int32_t sendDataRow(uint32_t row, const MEMORY_PAGE &page);
    void sendReqStat();
    bool sendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout);

    updateCore::PROC_TYPE getProcType() const { return procType; }
    bool isPic24NewBL() const { return pic24NewBL; }

    // Where a row's bytes start in its page: 7 bytes a row up to row 250, 6 after.
    static uint32_t rowOffset(uint32_t row);
    // The first row whose bytes start at or after offset.
    static uint32_t rowAt(uint32_t offset);

private:
    enum PageResult { PAGE_DONE, PAGE_RETRY, PAGE_CANCELED };
    PageResult sendPage(MEMORY_PAGE &page);
    void logLine(const std::string &text, int level);
    void resetModule();
    // A page start or erase, answered by a row-less status of its own; up to
    // four tries of three waits of `timeout` x 10 ms. `mustBeOwn`: the answers
    // that let work be skipped or counted done.
    BLSTATUS pageCommand(const PROCBUS_MSG &msg, uint32_t timeout, BLSTATUS failure, bool (*mustBeOwn)(uint8_t));
    BLSTATUS addressedCommand(uint8_t cmd, uint32_t address, uint8_t b4, uint8_t b5, uint32_t timeout,
                              BLSTATUS failure, bool (*mustBeOwn)(uint8_t));

    updateCore::PROC_TYPE procType = updateCore::PIC24;
    bool pic24NewBL = false;
    bool inBootloader = false;   // this client put the module into its bootloader
    bool oldLengths = false;     // the module answered with the older lengths
    uint32_t jumpsLeft = 0;      // row jumps the rest of the image may take
};

#endif
