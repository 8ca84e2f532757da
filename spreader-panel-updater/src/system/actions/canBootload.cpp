#include "canBootload.h"

#include "SysRoot.h"
#include "hexpage.h"
#include "logger.h"

#include <QThread>

#include <QMutexLocker>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int PAGE_TRIES = 5;
bool passedOver(uint8_t status) { return status == action::IGNOREPG; }
bool erased(uint8_t status) { return status == action::OK || status == action::IGNOREPG; }
bool written(uint8_t status) { return status == action::OK; }
// The short page-start and erase commands of a PIC24 carry 16 address bits.
constexpr uint32_t PIC24_TOP = 0xFFFF;
} // namespace

canBootload::canBootload(updateCore *core) : action(core) {}

void canBootload::logLine(const std::string &text, int level)
{
    if (csys->log)
        csys->log->log_item(text, level);
}

void canBootload::sendReqStat()
{
    csys->blRequestStatus(base->id);
}

bool canBootload::sendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout)
{
    return csys->blSendWithResponse(msg, timeout, base->id);
}

bool canBootload::sendSystemCommand(uint8_t module, uint8_t command)
{
    csys->comBus->setBuffSize(15);
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_SYSTEM_COMMAND;
    msg.data[0] = module;
    msg.data[1] = command;
    msg.length = 2;
    for (int i = 0; i < 4; ++i)
        if (csys->blSendWithResponse(msg, 20, base->id))
            return true;
    return false;
}

bool canBootload::unfinished() const
{
    return csys->flashMarks().isSet(base->id);
}

void canBootload::resetModule()
{
    inBootloader = false;
    if (unfinished()) {
        // its firmware is part of an image: it waits in its bootloader for the next flash
        logLine("CAN: Module " + std::to_string(base->id) + " holds an unfinished flash: not reset",
                logger::LOG_WARNING);
        return;
    }
    logLine("CAN: Resetting Module", logger::LOG_NOTICE);
    if (oldLengths) {
        // its replies cannot be read: the reset goes out once, unanswered
        PROCBUS_MSG msg;
        msg.id = ProcBusThread::MSG_SYSTEM_COMMAND;
        msg.data[0] = base->id;
        msg.data[1] = updateCore::SYS_CMD_RESET;
        msg.length = 2;
        csys->comBus->send(msg);
        QThread::msleep(20);
        return;
    }
    sendSystemCommand(base->id, updateCore::SYS_CMD_RESET);
}

void canBootload::leaveBootloader()
{
    if (inBootloader && base && base->update.resetAfterUpdate)
        resetModule();
    inBootloader = false;
}

action::BLSTATUS canBootload::addressedCommand(uint8_t cmd, uint32_t a, uint8_t b4, uint8_t b5, uint32_t timeout,
                                               BLSTATUS failure, bool (*mustBeOwn)(uint8_t))
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    uint8_t *d = msg.data;
    d[0] = base->id;
    d[1] = cmd;
    d[2] = static_cast<uint8_t>(a >> 8);
    d[3] = static_cast<uint8_t>(a);
    d[4] = b4;
    d[5] = b5;
    msg.length = 6;
    // PIC24 bootloaders take only the short form (run refuses images above it).
    if (procType != updateCore::PIC24) {
        d[6] = static_cast<uint8_t>(a >> 16);
        d[7] = static_cast<uint8_t>(a >> 24);
        msg.length = 8;
    }
    return pageCommand(msg, timeout, failure, mustBeOwn);
}

action::BLSTATUS canBootload::pageCommand(const PROCBUS_MSG &msg, uint32_t timeout, BLSTATUS failure,
                                          bool (*mustBeOwn)(uint8_t))
{
    uint8_t status = failure;
    if (!csys->blPageCommand(msg, 3 * int64_t(timeout) * 10000, 4, mustBeOwn, "CAN: ", status))
        return failure;
    QThread::msleep(10);
    return static_cast<BLSTATUS>(status);
}

action::BLSTATUS canBootload::send_SOH(const MEMORY_PAGE &page)
{
    // a page passed over is never written: only its own answer says so
    return addressedCommand(ProcBusThread::BL_CMD_SOH, page.startAddress, static_cast<uint8_t>(page.checksum >> 8),
                            static_cast<uint8_t>(page.checksum), 5, BADCHECKSUM, passedOver);
}

action::BLSTATUS canBootload::eraseBlock(uint32_t address, uint8_t count)
{
    return addressedCommand(ProcBusThread::BL_CMD_ERASE, address, count, 0, 5, ERASEERR, erased);
}

action::BLSTATUS canBootload::eraseAll()
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    msg.data[0] = base->id;
    msg.data[1] = ProcBusThread::BL_CMD_ERASE_ALL;
    msg.length = 8;
    return pageCommand(msg, 50, ERASEERR, erased);
}

bool canBootload::sendPageWrite()
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    msg.data[0] = base->id;
    msg.data[1] = ProcBusThread::BL_CMD_PAGE_WRITE;
    msg.length = 2;
    // Sent once: its answer is waited for as long as an answer may be late,
    // for a write sent again after a late answer would find no page. Anything
    // but its own OK sends the page again whole.
    uint8_t status = BADCHECKSUM;
    return csys->blPageCommand(msg, BootloaderReplies::lateBoundUs(), 1, written, "CAN: ", status) && status == OK;
}

uint32_t canBootload::rowOffset(uint32_t row)
{
    return row <= 250 ? row * 7 : 251 * 7 + (row - 251) * 6;
}

uint32_t canBootload::rowAt(uint32_t offset)
{
    return offset <= 251 * 7 ? (offset + 6) / 7 : 251 + (offset - 251 * 7 + 5) / 6;
}

int32_t canBootload::sendDataRow(uint32_t row, const MEMORY_PAGE &page)
{
    PROCBUS_MSG msg;
    size_t header, room;
    if (row <= 250) {
        msg.id = ProcBusThread::MSG_BL_DATA;
        msg.data[0] = static_cast<uint8_t>(row);
        header = 1;
        room = 7;
    } else {
        msg.id = ProcBusThread::MSG_BL_DATA_LONG;
        msg.data[0] = static_cast<uint8_t>(row);
        msg.data[1] = static_cast<uint8_t>(row >> 8);
        header = 2;
        room = 6;
    }
    // the row's own bytes, wherever the page's position stands
    size_t n = 0;
    for (size_t p = rowOffset(row); n < room && p < page.data.size(); ++p, ++n)
        msg.data[header + n] = page.data[p];
    msg.length = static_cast<uint8_t>(header + n);

    // A reply naming another row than this one or the next may be the copy of
    // an earlier answer: followed, copies would send rows again for ever. The
    // row goes once more, and the other row is followed when the answer to it
    // names that row again; meanwhile replies naming yet other rows are passed over.
    uint32_t doubted = BootloaderReplies::NO_ROW;
    auto counts = [row, &doubted](const updateCore::BL_REPLY &r) {
        return doubted == BootloaderReplies::NO_ROW || r.page == row || r.page == row + 1 || r.page == doubted ||
               r.page == BootloaderReplies::NO_ROW;
    };
    int polls = 0, tries = 4;
    for (int attempt = 0; attempt < tries; ++attempt) {
        updateCore::BL_REPLY r;
        // 100 ms a pass: the answer ends the wait when it comes, and a slow
        // board's late answer is not taken for a missing one.
        if (!csys->blSendWithResponse(msg, 10, base->id, &r, counts, false))
            continue;
        while (true) {
            if (r.page == row)
                return static_cast<int32_t>(row);
            if (r.page != BootloaderReplies::NO_ROW) {
                if (polls >= 15) {
                    printf("No response\n");
                    break;
                }
                if (r.page == row + 1 || r.page == doubted) {
                    printf("expecting row %d, got row%d\n", static_cast<int>(r.page), static_cast<int>(row));
                    return static_cast<int32_t>(r.page);
                }
                doubted = r.page;
                ++tries; // the row going once more is no failed try
                break;
            }
            if (polls >= 15) {
                printf("No response\n");
                break;
            }
            // a reply naming no row (a start-up report): ask for the status
            const uint32_t seq = csys->replies.seq();
            sendReqStat();
            ++polls;
            QThread::msleep(1);
            if (!csys->replies.first(seq, counts, 0, r))
                r = updateCore::BL_REPLY();
        }
    }
    return -1;
}

action::STATUS canBootload::needsUpdate(bool force)
{
    updateCore::BOOTLOADER &bl = csys->bootloader;
    // Every copy of an earlier answer (a start-up report of the module before
    // among them) comes in before the fields are cleared: what answers the
    // bootloader command then is this module's own.
    csys->replies.drain(BootloaderReplies::copyBoundUs() + BootloaderReplies::lateBoundUs(),
                        BootloaderReplies::copyBoundUs());
    {
        QMutexLocker records(&csys->recordLock);
        bl.hwRev = 0;
        bl.blInitData = false;
        bl.serialBootload = false;
        bl.swVersion.clear();
    }
    // decided for this module alone
    bl.oldProtocol = false;
    pic24NewBL = false;
    inBootloader = false;
    oldLengths = false;
    csys->comBus->setBuffSize(15);

    logLine("CAN: Requested module bootloader", logger::LOG_NOTICE);
    if (!sendSystemCommand(base->id, updateCore::SYS_CMD_BOOTLOADER)) {
        if (bl.oldProtocol) {
            // it did go into its bootloader, only its replies are of the older lengths
            logLine("CAN: Module answers with the older message lengths", logger::LOG_WARNING);
            oldLengths = true;
            inBootloader = true;
        }
        logLine("CAN: Could not switch to bootload mode", logger::LOG_WARNING);
        return NOMODULE;
    }
    inBootloader = true;
    procType = updateCore::PIC24;
    // The version a half-flashed module reports may be read from the part
    // already written: it is flashed again whatever it says.
    const bool again = unfinished();
    if (again)
        logLine("CAN: Flash of module " + std::to_string(base->id) + " did not finish: flashing it again",
                logger::LOG_WARNING);

    QMutexLocker records(&csys->recordLock);
    if (bl.blInitData) {
        printf("%d %d\n", bl.moduleReported, base->id);
        if (bl.serialBootload || bl.moduleReported != static_cast<int8_t>(base->id)) {
            printf("No module\n");
            return NOMODULE;
        }
        if (needsUpdateBase(bl.swVersion, bl.hwRev, force || again)) {
            pic24NewBL = true;
            base->swVersion = bl.swVersion;
            base->hwRev = bl.hwRev;
            procType = bl.reportedType;
            csys->comBus->setBuffSize(14);
            return GOUPDATE;
        }
    } else {
        // an old PIC24 bootloader answers with a status message only
        if (!base->isAccurate) {
            base->hwRev = 0;
        takeRevision(0);
            csys->comBus->setBuffSize(12);
            return GOUPDATE;
        }
        if (needsUpdateBase(base->swVersion, base->hwRev, force || again)) {
            csys->comBus->setBuffSize(12);
            return GOUPDATE;
        }
    }
    records.unlock();
    leaveBootloader();
    return NOUPDATE;
}

canBootload::PageResult canBootload::sendPage(MEMORY_PAGE &page)
{
    BLSTATUS st = send_SOH(page);
    if (st == IGNOREPG) {
        logLine("CAN: Page ignored", logger::LOG_NOTICE);
        return PAGE_DONE;
    }
    if (st != OK) {
        logLine("CAN: Could not send SOH.  Retrying.", logger::LOG_WARNING);
        return PAGE_RETRY;
    }
    // Position and row number are one: a row's bytes always come from its
    // own offset. A page tried again goes on from the first row not yet
    // taken; the bootloader names another row when it wants one.
    const uint32_t size = static_cast<uint32_t>(page.data.size());
    uint32_t rows = 0;
    while (rowOffset(rows) < size)
        ++rows;
    uint32_t row = rowAt(page.ptr), jumps = 0;
    while (rowOffset(row) < size) {
        page.ptr = rowOffset(row);
        int32_t r = sendDataRow(row, page);
        if (r < 0) {
            logLine("CAN: No response from data send...retrying page", logger::LOG_WARNING);
            logLine("CAN: Data TX error...retrying...", logger::LOG_WARNING);
            return PAGE_RETRY;
        }
        if (static_cast<uint32_t>(r) == row) {
            ++row;
            page.ptr = std::min(rowOffset(row), size);
            continue;
        }
        // The bootloader names the row it expects: that row and its own bytes
        // go next. A row past the page's end says it holds every row, but only
        // as the answer to the last row: else it may be a stale one, and the
        // last row goes to ask again. One that keeps naming rows must not
        // hold the flash for ever.
        if (++jumps > rows + 8 || jumpsLeft == 0) {
            logLine("CAN: Bootloader keeps naming other rows...retrying page", logger::LOG_WARNING);
            return PAGE_RETRY;
        }
        --jumpsLeft;
        const bool pastEnd = rowOffset(static_cast<uint32_t>(r)) >= size;
        row = pastEnd && row + 1 != rows ? rows - 1 : static_cast<uint32_t>(r);
    }
    if (sendPageWrite()) {
        logLine("CAN: Page written successfully", logger::LOG_NOTICE);
        return PAGE_DONE;
    }
    logLine("CAN: Could not write page to internal flash...retrying...", logger::LOG_WARNING);
    // a refused page may have been dropped: it goes again whole
    page.ptr = 0;
    return PAGE_RETRY;
}

bool canBootload::run()
{
    logLine("CAN: Starting bootload", logger::LOG_NOTICE);
    std::string item, version;
    {
        QMutexLocker records(&csys->recordLock);
        if (revision() < base->update.items.size()) {
            item = base->update.items[revision()].item;
            version = base->update.items[revision()].version;
        }
    }
    if (item.empty()) {
        logLine("CAN: No package entry for this module", logger::LOG_ERROR);
        return false;
    }
    const std::string file = SysRoot::path("/trelvan/tmp/trelvan_update/") + item;

    hexpage hex;
    bool reverse = false;
    bool skipEmpty = false;
    switch (procType) {
    case updateCore::PIC24:
        hex.setPIC24();
        // Program addresses from 0x800000 up to the 24-bit top are the
        // configuration space (configuration registers, device id), which the
        // images carry and no page bootloader writes: dropped, not refused.
        hex.allowOutside(0x7FFFFE, 0x1000000);
        if (pic24NewBL) {
            logLine("CAN: PIC New " + file, logger::LOG_NOTICE);
            hex.addRegion(0, 0x7FFFFE, 1536);
        } else {
            logLine("CAN: PIC Old " + file, logger::LOG_NOTICE);
            hex.addRegion(0, 0x400, 1536);
            hex.addRegion(0x1000, 0x7FFFFE, 1536);
            // the old bootloader's own area: an image for the new bootloader
            // has code there, which the old one keeps for itself
            hex.allowOutside(0x400, 0x1000);
            reverse = true;
            skipEmpty = true;
        }
        break;
    case updateCore::STM32F3:
    case updateCore::STM32F0:
    case updateCore::STM32F4:
        logLine("CAN: STM32 Update " + file, logger::LOG_NOTICE);
        hex.addRegion(0x08000000, 0x0803E000, 2048);
        // System memory, OTP and option bytes: settings an image may carry but
        // that are never program code the bootloader writes. Flash above the
        // region is refused: an image that needs it cannot run without it.
        hex.allowOutside(0x1FFF0000, 0x20000000);
        skipEmpty = procType == updateCore::STM32F4;
        break;
    default:
        logLine("CAN: Unsupported processor", logger::LOG_WARNING);
        leaveBootloader(); // nothing was touched: the module goes back to its firmware
        return false;
    }

    // The whole image is checked before anything is erased.
    if (!hex.parse(file, reverse)) {
        logLine("CAN: Bad HEX file: " + file, logger::LOG_ERROR);
        leaveBootloader();
        return false;
    }
    if (!hex.isValid()) {
        logLine("CAN: Bad HEX file: " + file + " (" + hex.problem() + ")", logger::LOG_ERROR);
        leaveBootloader();
        return false;
    }
    if (procType == updateCore::PIC24) {
        hex.resetIterator();
        while (MEMORY_PAGE *p = hex.getNextPage()) {
            if (p->startAddress > PIC24_TOP) {
                char at[16];
                snprintf(at, sizeof at, "0x%x", p->startAddress);
                logLine("CAN: Bad HEX file: " + file + " (page at " + std::string(at) +
                            " beyond what the bootloader addresses)",
                        logger::LOG_ERROR);
                leaveBootloader();
                return false;
            }
        }
    }
    std::string why;
    if (!csys->flashMarks().set(base->id, version, why)) {
        // without it a cut flash could later pass for a finished one
        logLine("CAN: Could not mark the flash as begun: " + why, logger::LOG_ERROR);
        leaveBootloader();
        return false;
    }
    if (procType == updateCore::STM32F4 && eraseAll() != OK) {
        logLine("CAN: Could not erase range (all)", logger::LOG_ERROR);
        return false;
    }

    const uint32_t total = hex.getTotalPages();
    uint32_t rowsInImage = 0, pagesWithData = 0;
    hex.resetIterator();
    while (MEMORY_PAGE *p = hex.getNextPage()) {
        if (!p->data.empty())
            ++pagesWithData;
        for (uint32_t r = 0; rowOffset(r) < p->data.size(); ++r)
            ++rowsInImage;
    }
    jumpsLeft = 2 * rowsInImage + 32;
    // Only against a loop without end: never less than every page's own tries.
    uint32_t imageRetriesLeft = (PAGE_TRIES - 1) * pagesWithData + 8;

    uint32_t counter = 1;
    int retries = 0;
    char line[160];
    hex.resetIterator();
    MEMORY_PAGE *page = hex.getNextPage();
    while (page) {
        if (csys->cancel) {
            logLine("CAN: Canceled", logger::LOG_WARNING);
            return false;
        }
        if (page->data.empty()) {
            if (skipEmpty) {
                ++counter;
                page = hex.getNextPage();
                continue;
            }
            const uint32_t start = page->startAddress;
            const uint32_t span = page->endAddress - page->startAddress + 1;
            uint32_t n = 0;
            while (page && page->data.empty()) {
                ++n;
                page = hex.getNextPage();
            }
            snprintf(line, sizeof line, "CAN: Erasing blocks at 0x%x (%d)", start, static_cast<int>(n));
            logLine(line, logger::LOG_NOTICE);
            // the count travels in one byte: a longer run goes in several erases
            for (uint32_t done = 0; done < n;) {
                uint32_t chunk = n - done > 255 ? 255 : n - done;
                BLSTATUS st = eraseBlock(start + done * span, static_cast<uint8_t>(chunk));
                if (st != OK && st != IGNOREPG) {
                    logLine("CAN: Could not erase range", logger::LOG_ERROR);
                    return false;
                }
                done += chunk;
            }
            counter += n;
            logLine("CAN: Blocks Erased", logger::LOG_NOTICE);
            continue;
        }

        snprintf(line, sizeof line, "CAN: Working on Address# 0x%x (%d/%d) LEN: %lu", page->startAddress,
                 static_cast<int>(counter), static_cast<int>(total), static_cast<unsigned long>(page->data.size()));
        logLine(line, logger::LOG_NOTICE);
        if (sendPage(*page) == PAGE_DONE) {
            page = hex.getNextPage();
            QThread::msleep(10);
            ++counter;
            retries = 0;
            continue;
        }
        QThread::msleep(10);
        if (++retries >= PAGE_TRIES || imageRetriesLeft-- == 0) {
            logLine("CAN: Page retry count exceeded.  Exiting.", logger::LOG_ERROR);
            return false;
        }
    }

    if (!csys->flashMarks().clear(base->id, why))
        logLine("CAN: Could not clear the mark of the finished flash: " + why, logger::LOG_ERROR);
    if (base->update.resetAfterUpdate)
        resetModule();
    inBootloader = false;
    logLine("CAN: Bootload Finished", logger::LOG_NOTICE);
    QMutexLocker records(&csys->recordLock);
    base->swVersion = version;
    return true;
}
