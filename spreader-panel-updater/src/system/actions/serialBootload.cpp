#include "serialBootload.h"

#include "RecordAnswers.h"
#include "SysRoot.h"
#include "hexpage.h"
#include "hexrecords.h"
#include "logger.h"

#include <QElapsedTimer>
#include <QThread>

#include <QMutexLocker>

#include <algorithm>
#include <cstdio>

namespace {
constexpr uint32_t ROW_BYTES = 118;
bool passedOver(uint8_t status) { return status == action::IGNOREPG; }
bool erased(uint8_t status) { return status == action::OK || status == action::IGNOREPG; }
bool written(uint8_t status) { return status == action::OK; }
constexpr int PAGE_TRIES = 5; // as the modules' pages
// The controller's program flash and its 12 KB of boot flash, configuration
// words at its top included: the record bootloader places records itself.
const std::vector<std::pair<uint32_t, uint32_t>> PIC32_MEMORY = {{0x1D000000, 0x1D100000},
                                                                  {0x1FC00000, 0x1FC03000}};
} // namespace

serialBootload::serialBootload(updateCore *core) : action(core) {}

void serialBootload::logLine(const std::string &text, int level)
{
    if (csys->log)
        csys->log->log_item(text, level);
}

uint8_t serialBootload::moduleId() const
{
    // the engine's halt and load paths use this client without an item
    return base ? base->id : updateCore::CTRL_MODULE_ID;
}

void serialBootload::sendReqStat()
{
    csys->blRequestStatus(0);
}

// What the controller shows of its message lengths is kept apart from what
// the modules showed: only its own replies decide its system command id.
bool serialBootload::exchange(const PROCBUS_MSG &msg, uint32_t timeout)
{
    csys->bootloader.oldProtocol = false;
    const bool ok = csys->blSendWithResponse(msg, timeout, 0);
    if (csys->bootloader.oldProtocol)
        csys->ctrlOldProtocol = true;
    else if (ok)
        csys->ctrlOldProtocol = false;
    return ok;
}

bool serialBootload::sendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout)
{
    return exchange(msg, timeout);
}

bool serialBootload::sendSystemCommand(uint8_t module, uint8_t command)
{
    csys->comBus->setBuffSize(15);
    PROCBUS_MSG msg;
    msg.data[0] = module;
    msg.data[1] = command;
    msg.length = 2;
    for (int i = 0; i < 4; ++i) {
        const bool older = csys->ctrlOldProtocol;
        msg.id = older ? ProcBusThread::MSG_BL_DATA_LONG : ProcBusThread::MSG_SYSTEM_COMMAND;
        if (exchange(msg, 20))
            return true;
        // A controller of the older lengths took it, but its answer cannot be
        // read: sending it again would only repeat it (a reset would reset twice).
        if (older && csys->ctrlOldProtocol)
            break;
    }
    return false;
}

bool serialBootload::sendResetG1()
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    msg.data[0] = ProcBusThread::BL_CMD_RESET;
    msg.length = 1;
    for (int i = 0; i < 4; ++i)
        if (sendWithResponse(msg, 5))
            return true;
    return false;
}

action::BLSTATUS serialBootload::addressedCommand(uint8_t module, uint8_t cmd, uint32_t a, uint8_t b4, uint8_t b5,
                                                  BLSTATUS failure, bool (*mustBeOwn)(uint8_t))
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    uint8_t *d = msg.data;
    d[0] = module;
    d[1] = cmd;
    d[2] = static_cast<uint8_t>(a >> 8);
    d[3] = static_cast<uint8_t>(a);
    d[4] = b4;
    d[5] = b5;
    d[6] = static_cast<uint8_t>(a >> 16);
    d[7] = static_cast<uint8_t>(a >> 24);
    msg.length = 8;
    uint8_t status = failure;
    if (!csys->blPageCommand(msg, 3 * 5 * 10000, 4, mustBeOwn, "SerialV2: ", status))
        return failure;
    QThread::msleep(10);
    return static_cast<BLSTATUS>(status);
}

action::BLSTATUS serialBootload::mem_sendSOH(const MEMORY_PAGE &page)
{
    // a page passed over is never written: only its own answer says so
    return addressedCommand(moduleId(), ProcBusThread::BL_CMD_SOH, page.startAddress,
                            static_cast<uint8_t>(page.checksum >> 8), static_cast<uint8_t>(page.checksum),
                            BADCHECKSUM, passedOver);
}

action::BLSTATUS serialBootload::mem_eraseBlock(uint32_t address, uint8_t count, uint32_t module)
{
    return addressedCommand(static_cast<uint8_t>(module), ProcBusThread::BL_CMD_ERASE, address, count, 0, ERASEERR,
                            erased);
}

bool serialBootload::mem_sendPageWrite()
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    msg.data[0] = moduleId();
    msg.data[1] = ProcBusThread::BL_CMD_PAGE_WRITE;
    msg.length = 2;
    // Sent once: its answer is waited for as long as an answer may be late,
    // for a write sent again after a late answer would find no page. Anything
    // but its own OK sends the page again whole.
    uint8_t status = BADCHECKSUM;
    if (!csys->blPageCommand(msg, BootloaderReplies::lateBoundUs(), 1, written, "SerialV2: ", status))
        return false;
    if (status == OK)
        return true;
    printf("Page Write Error: %d (rec: %x)\n", status, 0);
    return false;
}

int32_t serialBootload::mem_sendData(uint32_t row, const MEMORY_PAGE &page)
{
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_DATA_LONG;
    msg.data[0] = static_cast<uint8_t>(row);
    msg.data[1] = static_cast<uint8_t>(row >> 8);
    // the row's own bytes (rows count from 1), wherever the page's position stands
    size_t n = 0;
    for (size_t p = rowOffset(row); n < ROW_BYTES && p < page.data.size(); ++p, ++n)
        msg.data[2 + n] = page.data[p];
    msg.length = static_cast<uint8_t>(2 + n);

    // Rows count from 1: a reply naming row 0 answers no row (a page start's
    // or erase's answer come again, or a status answer that names row 0).
    // A reply naming another row than this one or the next may be the copy of
    // an earlier answer: followed, copies would send rows again for ever. The
    // row goes once more, and the other row is followed when the answer to it
    // names that row again; meanwhile replies naming yet other rows are passed over.
    uint32_t doubted = BootloaderReplies::NO_ROW;
    auto counts = [row, &doubted](const updateCore::BL_REPLY &r) {
        return r.page != 0 && (doubted == BootloaderReplies::NO_ROW || r.page == row || r.page == row + 1 ||
                               r.page == doubted || r.page == BootloaderReplies::NO_ROW);
    };
    int polls = 0, tries = 4;
    for (int attempt = 0; attempt < tries; ++attempt) {
        updateCore::BL_REPLY reply;
        if (!csys->blSendWithResponse(msg, 5, 0, &reply, counts, false))
            continue;
        bool got = true;
        while (true) {
            const uint32_t named = reply.page;
            if (got && named == row)
                return static_cast<int32_t>(row);
            if (got && named != BootloaderReplies::NO_ROW && polls < 15 && named != row + 1 && named != doubted) {
                doubted = named;
                ++tries; // the row going once more is no failed try
                break;
            }
            if (got && (named != BootloaderReplies::NO_ROW || polls >= 15)) {
                printf("expecting row %d, got row%d\n", static_cast<int>(named), static_cast<int>(row));
                return static_cast<int32_t>(named);
            }
            if (polls >= 15) {
                printf("No response\n");
                break;
            }
            const uint32_t seq = csys->replies.seq();
            sendReqStat();
            ++polls;
            QThread::msleep(1);
            got = csys->replies.first(seq, counts, 0, reply);
        }
    }
    return -1;
}

uint32_t serialBootload::rowOffset(uint32_t row)
{
    return row == 0 ? 0 : (row - 1) * ROW_BYTES;
}

bool serialBootload::markBegun()
{
    std::string version, why;
    {
        QMutexLocker records(&csys->recordLock);
        if (base && revision() < base->update.items.size())
            version = base->update.items[revision()].version;
    }
    if (csys->flashMarks().set(moduleId(), version, why))
        return true;
    // without it a cut flash could later pass for a finished one
    logLine("Serial: Could not mark the flash as begun: " + why, logger::LOG_ERROR);
    return false;
}

bool serialBootload::unfinished() const
{
    return csys->flashMarks().isSet(moduleId());
}

action::STATUS serialBootload::needsUpdate(bool force)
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

    logLine("Serial: Requested module bootloader", logger::LOG_NOTICE);
    if (!sendSystemCommand(base->id, updateCore::SYS_CMD_BOOTLOADER)) {
        logLine("Serial: Could not switch to bootload mode", logger::LOG_ERROR);
        return NOMODULE;
    }
    procType = updateCore::PIC32_REC;
    // The version a half-flashed controller reports may be read from the
    // part already written: it is flashed again whatever it says.
    const bool again = unfinished();
    if (again)
        logLine("Serial: Controller flash did not finish: flashing it again", logger::LOG_WARNING);
    force = force || again;

    QMutexLocker records(&csys->recordLock);
    if (bl.blInitData) {
        if (!bl.serialBootload || bl.moduleReported != static_cast<int8_t>(base->id)) {
            printf("BL responding is not SERIAL\n");
            return NOMODULE;
        }
        if (!needsUpdateBase(bl.swVersion, bl.hwRev, force))
            return NOUPDATE;
        base->swVersion = bl.swVersion;
        base->hwRev = bl.hwRev;
        procType = bl.reportedType;
        csys->comBus->setBuffSize(5);
        return GOUPDATE;
    }
    if (!base->isAccurate) {
        csys->comBus->setBuffSize(5);
        base->hwRev = 0;
        takeRevision(0);
        return GOUPDATE;
    }
    if (needsUpdateBase(base->swVersion, base->hwRev, force)) {
        csys->comBus->setBuffSize(5);
        return GOUPDATE;
    }
    return NOUPDATE;
}

bool serialBootload::run()
{
    logLine("Serial: Starting bootload", logger::LOG_NOTICE);
    updateCore::UPDATE_ITEM entry;
    {
        QMutexLocker records(&csys->recordLock);
        if (revision() < base->update.items.size())
            entry = base->update.items[revision()];
    }
    if (entry.item.empty()) {
        logLine("Serial: No package entry for the controller", logger::LOG_ERROR);
        return false;
    }
    const std::string file = SysRoot::path("/trelvan/tmp/trelvan_update/") + entry.item;
    bool ok = procType == updateCore::PIC32_REC ? run_v1(file) : run_v2(file);
    if (!ok)
        return false;
    std::string why;
    if (!csys->flashMarks().clear(moduleId(), why))
        logLine("Serial: Could not clear the mark of the finished flash: " + why, logger::LOG_ERROR);
    logLine("Serial: Bootload Finished", logger::LOG_NOTICE);
    QMutexLocker records(&csys->recordLock);
    base->swVersion = entry.version;
    return true;
}

bool serialBootload::run_v1(const std::string &file)
{
    hexrecords hex(file);
    csys->resetG1 = true;
    if (!hex.getFileOK()) {
        logLine("Serial: Bad HEX file", logger::LOG_ERROR);
        return false;
    }
    // The whole image is checked before the memory is erased.
    const std::string problem = hex.check(PIC32_MEMORY);
    if (!problem.empty()) {
        logLine("Serial: Bad HEX file (" + problem + ")", logger::LOG_ERROR);
        return false;
    }
    // Check before erasing: a record that cannot be sent must not leave the
    // controller with empty memory.
    hex.resetIterator();
    while (HEX_RECORD *rec = hex.getNextRecord()) {
        if (rec->data.size() > sizeof(PROCBUS_MSG::data)) {
            logLine("Serial: Bad HEX file: record of " + std::to_string(rec->data.size()) + " bytes",
                    logger::LOG_ERROR);
            return false;
        }
    }

    if (!markBegun())
        return false;
    logLine("Serial: Erasing Memory", logger::LOG_NOTICE);
    // Erases given up on still owe their answers. (The start-up report asked
    // for before is not one: a record bootloader never sends it.)
    uint32_t owed = 0;
    bool erased = false;
    for (int i = 0; i < 4 && !erased; ++i) {
        const RecordResult res = sendErase(owed);
        if (csys->cancel) {
            logLine("Serial: Canceled", logger::LOG_WARNING);
            return false;
        }
        if (res == REC_UNANSWERED)
            logLine("Serial: Flash Mem Erase Fail: No response", logger::LOG_ERROR);
        else if (res == REC_REFUSED)
            logLine("Serial: Flash Mem Erase Fail: Internal Error", logger::LOG_ERROR);
        else
            erased = true;
    }
    if (!erased) {
        logLine("Serial: Mem Erase Tries Exceeded....Exiting...", logger::LOG_ERROR);
        return false;
    }

    logLine("Serial: Programming Memory", logger::LOG_NOTICE);
    printf("Records: %d\n", static_cast<int>(hex.getTotal()));
    std::vector<const HEX_RECORD *> records;
    hex.resetIterator();
    while (const HEX_RECORD *rec = hex.getNextRecord())
        records.push_back(rec);
    return writeRecords(records);
}

// Header, data and write go out without waiting, at the pace of the line.
void serialBootload::sendRecord(const HEX_RECORD &rec)
{
    PROCBUS_MSG header;
    header.id = ProcBusThread::MSG_BL_COMMAND;
    header.data[0] = 0;
    header.data[1] = rec.size;
    header.data[2] = static_cast<uint8_t>(rec.address >> 8);
    header.data[3] = static_cast<uint8_t>(rec.address);
    header.data[4] = rec.type;
    header.data[5] = rec.checksum;
    header.length = 6;
    csys->comBus->send(header);
    QThread::usleep(500);

    PROCBUS_MSG data;
    data.id = ProcBusThread::MSG_BL_DATA;
    for (size_t k = 0; k < rec.data.size(); ++k)
        data.data[k] = static_cast<uint8_t>(rec.data[k]);
    data.length = static_cast<uint8_t>(rec.data.size());
    csys->comBus->send(data);
    QThread::usleep(500);

    PROCBUS_MSG write;
    write.id = ProcBusThread::MSG_BL_COMMAND;
    write.data[0] = ProcBusThread::BL_CMD_PAGE_WRITE;
    write.length = 1;
    csys->comBus->send(write);
}

// Records go in runs. A run begins once every answer owed and every copy of
// an answer is in, so each answer read in it is a record's of the run or a
// copy of one; it is judged only after its own answers and their copies are
// all in, by their places (RecordAnswers). A record counts as written only
// where every reading of the answers says so; from the first one that does
// not, the records go again, after the address record that places them when
// a later one went. Some record bootloaders answer each message of a record,
// others only the write: how many answers came tells which. A record refused
// or unanswered five times fails the flash; answers that leave it open halve
// the run until they do not, and runs written whole grow back. A run is never
// longer than the reply log and the reading of its answers can take with
// every answer come twice.
bool serialBootload::writeRecords(const std::vector<const HEX_RECORD *> &records)
{
    constexpr int MOST_DOUBTS = 20;
    BootloaderReplies &replies = csys->replies;
    auto placing = [&](size_t i) { return records[i]->type == 2 || records[i]->type == 4; };
    size_t perRecord = 0; // 0: not known yet
    auto longest = [](size_t per) {
        return std::min(RecordAnswers::longestRun(per), size_t(BootloaderReplies::LOG_SIZE) / (2 * per));
    };
    // while the answers per record are not known, a run either count can read
    auto longestRun = [&] { return perRecord ? longest(perRecord) : std::min(longest(1), longest(3)); };
    size_t done = 0, run = longestRun();
    size_t failedAt = records.size();
    bool placeAgain = false;
    int failures = 0, doubts = 0;
    while (done < records.size()) {
        if (csys->cancel) {
            logLine("Serial: Canceled", logger::LOG_WARNING);
            return false;
        }
        std::vector<size_t> order;
        for (size_t a = done; placeAgain && a-- > 0;) {
            if (placing(a)) {
                order.push_back(a);
                break;
            }
        }
        const size_t again = order.size();
        for (size_t i = done; i < records.size() && order.size() < run + again; ++i)
            order.push_back(i);

        size_t sent = 0;
        std::vector<uint8_t> statuses;
        bool read = false;
        if (replies.settle(BootloaderReplies::copyBoundUs())) {
            const uint32_t from = replies.seq();
            uint32_t seq = from;
            size_t count = 0, fours = 0;
            int64_t lastSent = 0;
            // Paced by the answers: the next record goes once as many came as
            // the ones sent owe and as many "written".
            auto owing = [&] { return (perRecord && count < perRecord * sent) || fours < sent; };
            // A write surely refused ends the run at once: more answers other
            // than "written" than the other messages' answers and a copy of
            // each, or every answer come and copied without a "written" each.
            auto refused = [&] {
                const size_t per = perRecord ? perRecord : 3;
                return fours < sent && (count - fours > 2 * (per - 1) * sent || count >= 2 * per * sent);
            };
            for (size_t idx : order) {
                lastSent = BootloaderReplies::now();
                sendRecord(*records[idx]);
                ++sent;
                while (owing() && !refused()) {
                    const int64_t left = lastSent + BootloaderReplies::lateBoundUs() - BootloaderReplies::now();
                    if (left <= 0)
                        break;
                    for (const updateCore::BL_REPLY &r : replies.after(seq, left)) {
                        if (r.init)
                            continue;
                        ++count;
                        fours += r.status == REC_WRITTEN ? 1 : 0;
                    }
                }
                if (owing())
                    break; // unanswered or refused: the run ends here
            }
            if (owing() && !(refused() && perRecord && count >= perRecord * sent))
                replies.unsure(lastSent); // an answer owed may still come
            if (replies.settle(BootloaderReplies::copyBoundUs())) {
                read = true;
                uint32_t all = from;
                for (const updateCore::BL_REPLY &r : replies.after(all, 0))
                    if (!r.init)
                        statuses.push_back(r.status);
            }
        }
        RecordAnswers::Judgement j;
        if (read && perRecord) {
            j = RecordAnswers::judge(statuses, perRecord, sent, REC_WRITTEN);
        } else if (read) {
            for (size_t k : {size_t(1), size_t(3)}) {
                j = RecordAnswers::judge(statuses, k, sent, REC_WRITTEN);
                if (j.explained) {
                    perRecord = k;
                    break;
                }
            }
        }
        const size_t advance = j.written > again ? j.written - again : 0;
        // a record placed by an address record that went after it goes again after its own
        placeAgain = false;
        for (size_t k = std::max(j.written, again); k < sent; ++k)
            placeAgain = placeAgain || placing(order[k]);
        done += advance;
        if (advance > 0)
            doubts = 0;
        if (j.written == order.size()) {
            run = std::min(longestRun(), 2 * run);
            continue;
        }
        // fewer answers than records are missing whatever each record owes
        const bool missing = statuses.size() < std::max<size_t>(perRecord, 1) * sent;
        const bool told = read && (missing || (perRecord && statuses.size() == perRecord * sent));
        run = std::min(longestRun(), told ? run : std::max<size_t>(1, std::min(run, sent) / 2));
        if (!told) {
            // copies leave open which answer is whose: nothing is known of the record
            if (++doubts > MOST_DOUBTS) {
                logLine("Serial: Answers cannot be told apart...Exiting...", logger::LOG_ERROR);
                return false;
            }
            continue;
        }
        logLine(missing ? "Serial: No response from Write Command" : "Serial: Could not write page to memory",
                logger::LOG_WARNING);
        failures = done == failedAt ? failures + 1 : 1;
        failedAt = done;
        QThread::msleep(10);
        if (failures >= 5) {
            logLine("Serial: Program retry count exceeded...Exiting...", logger::LOG_ERROR);
            return false;
        }
    }
    return true;
}

// The erase is answered once, when it is done, which takes long. No status
// is asked for meanwhile: its answer would pass for the erase's. It goes once
// every copy of the answers before it is in, so what comes after it is its
// answer, a copy of that, or the late answer of an erase given up on and a
// copy of that: those are paid first. An answer like one paid may be its
// copy: as many of them as were paid are passed over, and the answer after
// them says what this erase's does (it is this one's or its copy); without
// one the erase owes an answer still.
serialBootload::RecordResult serialBootload::sendErase(uint32_t &owedAnswers)
{
    BootloaderReplies &replies = csys->replies;
    if (!replies.settle(BootloaderReplies::copyBoundUs()))
        return REC_UNANSWERED;
    uint32_t seq = replies.seq();
    PROCBUS_MSG erase;
    erase.id = ProcBusThread::MSG_BL_COMMAND;
    erase.data[0] = ProcBusThread::BL_CMD_ERASE;
    erase.length = 1;
    csys->comBus->send(erase);
    QElapsedTimer t;
    t.start();
    std::vector<uint8_t> paid;
    size_t doubted = 0;
    // An erase may take minutes to give up: a cancel is looked at while it waits.
    for (qint64 left; (left = eraseWaitMs - t.elapsed()) > 0 && !csys->cancel;) {
        const int64_t waitUs = std::min<qint64>(left, 100) * 1000;
        for (const updateCore::BL_REPLY &r : replies.after(seq, waitUs)) {
            if (r.init)
                continue;
            if (owedAnswers > 0) {
                --owedAnswers;
                paid.push_back(r.status);
                continue;
            }
            if (doubted < paid.size() && std::find(paid.begin(), paid.end(), r.status) != paid.end()) {
                ++doubted;
                continue;
            }
            return r.status == REC_ERASE_FAILED ? REC_REFUSED : REC_OK;
        }
    }
    ++owedAnswers;
    return REC_UNANSWERED;
}

serialBootload::PageResult serialBootload::sendPage(MEMORY_PAGE &page, uint32_t &jumpsLeft)
{
    BLSTATUS st = mem_sendSOH(page);
    if (st == IGNOREPG) {
        logLine("SerialV2: Page ignored", logger::LOG_NOTICE);
        return PAGE_DONE;
    }
    if (st != OK) {
        logLine("SerialV2: Could not send SOH.  Retrying.", logger::LOG_WARNING);
        return PAGE_RETRY;
    }
    // Position and row number are one: a row's bytes always come from its
    // own offset. A page tried again goes on from the first row not yet
    // taken; the bootloader names another row when it wants one.
    const uint32_t size = static_cast<uint32_t>(page.data.size());
    const uint32_t rows = (size + ROW_BYTES - 1) / ROW_BYTES;
    uint32_t row = (page.ptr + ROW_BYTES - 1) / ROW_BYTES + 1, jumps = 0;
    while (rowOffset(row) < size) {
        page.ptr = rowOffset(row);
        int32_t r = mem_sendData(row, page);
        if (r < 0 || r == 0xFFFF) {
            logLine("SerialV2: No response from data send...retrying page", logger::LOG_WARNING);
            logLine("SerialV2: Data TX error...retrying...", logger::LOG_WARNING);
            return PAGE_RETRY;
        }
        if (static_cast<uint32_t>(r) == row) {
            ++row;
            page.ptr = std::min(rowOffset(row), size);
            QThread::msleep(1);
            continue;
        }
        // The bootloader names the row it expects: that row and its own bytes
        // go next. A row past the page's end says it holds every row, but only
        // as the answer to the last row: else it may be a stale one, and the
        // last row goes to ask again. One that keeps naming rows must not
        // hold the flash for ever.
        if (++jumps > rows + 8 || jumpsLeft == 0) {
            logLine("SerialV2: Bootloader keeps naming other rows...retrying page", logger::LOG_WARNING);
            return PAGE_RETRY;
        }
        --jumpsLeft;
        const bool pastEnd = rowOffset(static_cast<uint32_t>(r)) >= size;
        row = pastEnd && row != rows ? rows : static_cast<uint32_t>(r);
    }
    if (mem_sendPageWrite()) {
        logLine("SerialV2: Page written successfully", logger::LOG_NOTICE);
        return PAGE_DONE;
    }
    logLine("SerialV2: Could not write page to internal flash...retrying...", logger::LOG_WARNING);
    // a refused page may have been dropped: it goes again whole
    page.ptr = 0;
    return PAGE_RETRY;
}

bool serialBootload::run_v2(const std::string &file)
{
    if (procType != updateCore::PIC32_MEM)
        return false;
    hexpage hex;
    hex.addRegion(0x1D000000, 0x1D0FFFFF, 4096);
    hex.addRegion(0x1FC00000, 0x1FC02000, 4096);
    // Boot flash above the region: the debug executive's area and the
    // configuration words at 0x1FC02FF0, neither the page bootloader's to write.
    hex.allowOutside(0x1FC02000, 0x1FC03000);
    if (!hex.parse(file, false)) {
        logLine("SerialV2: Bad HEX file", logger::LOG_ERROR);
        return false;
    }
    // The whole image is checked before anything is erased.
    if (!hex.isValid()) {
        logLine("SerialV2: Bad HEX file (" + hex.problem() + ")", logger::LOG_ERROR);
        return false;
    }
    if (!markBegun())
        return false;

    const uint32_t total = hex.getTotalPages();
    uint32_t rowsInImage = 0, pagesWithData = 0;
    hex.resetIterator();
    while (MEMORY_PAGE *p = hex.getNextPage()) {
        pagesWithData += p->data.empty() ? 0 : 1;
        rowsInImage += static_cast<uint32_t>((p->data.size() + ROW_BYTES - 1) / ROW_BYTES);
    }
    uint32_t jumpsLeft = 2 * rowsInImage + 32;
    // Only against a loop without end: never less than every page's own tries.
    uint32_t imageRetriesLeft = (PAGE_TRIES - 1) * pagesWithData + 8;

    uint32_t counter = 1;
    int retries = 0;
    char line[160];
    hex.resetIterator();
    MEMORY_PAGE *page = hex.getNextPage();
    while (page) {
        if (csys->cancel) {
            logLine("SerialV2: Canceled", logger::LOG_WARNING);
            return false;
        }
        if (page->data.empty()) {
            const uint32_t start = page->startAddress;
            const uint32_t span = page->endAddress - page->startAddress + 1;
            uint32_t n = 0;
            while (page && page->data.empty()) {
                ++n;
                page = hex.getNextPage();
            }
            snprintf(line, sizeof line, "SerialV2: Erasing blocks at 0x%x (%d)", start, static_cast<int>(n));
            logLine(line, logger::LOG_NOTICE);
            // the count travels in one byte: a longer run goes in several erases
            for (uint32_t done = 0; done < n;) {
                uint32_t chunk = n - done > 255 ? 255 : n - done;
                BLSTATUS st = mem_eraseBlock(start + done * span, static_cast<uint8_t>(chunk), moduleId());
                if (st != OK && st != IGNOREPG) {
                    logLine("SerialV2: Could not erase range", logger::LOG_ERROR);
                    return false;
                }
                done += chunk;
            }
            logLine("SerialV2: Blocks Erased", logger::LOG_NOTICE);
            counter += n;
            continue;
        }

        snprintf(line, sizeof line, "SerialV2: Working on Address# 0x%x (%d/%d) LEN: %lu", page->startAddress,
                 static_cast<int>(counter), static_cast<int>(total), static_cast<unsigned long>(page->data.size()));
        logLine(line, logger::LOG_NOTICE);
        if (sendPage(*page, jumpsLeft) == PAGE_DONE) {
            page = hex.getNextPage();
            QThread::msleep(10);
            ++counter;
            retries = 0;
            continue;
        }
        // retried like the modules' pages: the texts above announce it
        QThread::msleep(10);
        if (++retries >= PAGE_TRIES || imageRetriesLeft-- == 0) {
            logLine("SerialV2: Page retry count exceeded.  Exiting.", logger::LOG_ERROR);
            return false;
        }
    }
    return true;
}
