#include "updateCore.h"

#include "ConfigFile.h"
#include "LogSizes.h"
#include "ProcBusThread.h"
#include "SysRoot.h"
#include "ThreadEnd.h"
#include "canBootload.h"
#include "fileUpdate.h"
#include "functs.h"
#include "kernelUpdate.h"
#include "logger.h"
#include "manifestParser.h"
#include "safeFile.h"
#include "serialBootload.h"
#include "sysCommand.h"
#include "updateCoreLoad.h"

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {
// Used when hx3.cfg leaves the key out.
constexpr unsigned DEFAULT_BAUD = 115200;
constexpr double STEP_TICK = 6.0;
} // namespace

updateCore::updateCore()
{
    bootloader.status = 0;
    bootloader.moduleReported = -1;
    bootloader.page = 0;
    bootloader.hasResponse = false;
    bootloader.blInitData = false;
    bootloader.serialBootload = false;
    bootloader.oldProtocol = false;
    bootloader.hwRev = 0;
    bootloader.reportedType = UNKNOWN;

    for (MODULE *m : {&cy1, &cy2, &cy3, &cy4})
        resetInitModule(*m, true);
    resetInitModule(master, false);
    for (MODULE *m : {&motor, &ctrl, &s1, &s2, &s3, &s4, &mf1, &mf2, &mf3, &wxsn})
        resetInitModule(*m, true);
    for (BASE_ITEM *b : {&core.drivers, &core.gui, &core.kernel, &core.rootfs, &core.updater})
        resetInitBase(*b);
    ctrl.base.id = 2;
    master.base.id = 7;
    motor.base.id = 8;
    s1.base.id = 9;
    s2.base.id = 10;
    s3.base.id = 11;
    s4.base.id = 12;
    mf1.base.id = 13;
    mf2.base.id = 14;
    mf3.base.id = 15;
    wxsn.base.id = 16;

    ConfigFile cfg(SysRoot::path("/trelvan/config/hx3.cfg"), "=", "#", "EndConfigFile");
    cfg.readInto(uartPort, "up_mbus");
    uartBaud = DEFAULT_BAUD;
    cfg.readInto(uartBaud, "ub_mbus");
    cfg.readInto(rootPath, "dir");
    unsigned dbg = 0;
    cfg.readInto(dbg, "debug");
    debug = dbg == 1;
    // The same limit as the other programs take from this file.
    const int logMax = LogSizes::limitFrom(cfg);

    printf("Init Logger\n");
    fflush(stdout);
    functs().makePath(rootPath + "/logs/"); // a board may come without it
    log = new logger(rootPath + "/logs/", "update.log", logMax, false, true);
    if (debug)
        log->debugMode();

    if (!loadSystemManifest())
        log->log_item("Could not load system manifest...Full update will run", logger::LOG_WARNING);

    comBus = new ProcBusThread(this);
    comBus->start();

    load = new updateCoreLoad();
    load->setCore(this);
    connect(load, &updateCoreLoad::sendStatusMessage, this, &updateCore::gotStatusMessage);
    connect(load, &updateCoreLoad::sendUpdatePackageLoaded, this, &updateCore::gotLoadDone);
    connect(this, &QThread::finished, this, &updateCore::engineEnded);
}

updateCore::~updateCore()
{
    // The threads look at the cancel flag between files and pages; only one
    // stuck past the bound of waitForWorkers is ended by force.
    cancel = true;
    waitForWorkers();
    // The link thread logs until it is gone: it goes before the log.
    delete comBus;
    comBus = nullptr;
    delete log;
    log = nullptr;
    delete load;
    load = nullptr;
}

std::string updateCore::systemManifestPath() const
{
    return rootPath + "/config/system.manifest";
}

void updateCore::resetInitModule(MODULE &module, bool reset)
{
    module.base.update.resetAfterUpdate = reset;
    module.available = false;
    module.lostCom = false;
    module.mode = 0;
    module.base.hwRev = 0;
    module.base.isAccurate = false;
    module.base.id = 0;
    module.base.update.items.clear();
}

void updateCore::resetInitBase(BASE_ITEM &item)
{
    item.hwRev = 0;
    item.id = 0;
    item.isAccurate = false;
    item.update.resetAfterUpdate = false;
    item.update.items.clear();
}

void updateCore::loadConfiguration(bool reload)
{
    // A load during an order would remove the package the order installs from.
    if (load->isRunning() || isRunning())
        return;
    resumeUpdate = reload;
    load->setCore(this);
    load->start();
}

// Bounded: a worker stuck in a read (a USB stick that stopped answering)
// must not hang the halt. Past the bound it is ended by force.
void updateCore::waitForWorkers()
{
    QElapsedTimer t;
    t.start();
    for (QThread *worker : {static_cast<QThread *>(load), static_cast<QThread *>(this)}) {
        if (!worker)
            continue;
        if (worker->wait(static_cast<unsigned long>(std::max<qint64>(0, workerWaitMs - t.elapsed())))) {
            ThreadEnd::joined(worker);
            continue;
        }
        if (log)
            log->log_item(worker == load ? "Package load did not end: stopped" : "Update did not end: stopped",
                          logger::LOG_ERROR);
        worker->terminate();
        worker->wait();
    }
}

void updateCore::startUpdate()
{
    if (isRunning())
        return;
    running = true;
    cancel = false;
    cancelPending = false;
    doneSent = false;
    start();
}

// The thread stops at the next file or page boundary; "Canceled" follows once
// it has, so nothing is cut off in the middle of a write.
void updateCore::cancelUpdate()
{
    cancel = true;
    if (!isRunning()) {
        gotStatusMessage("Canceled");
        emit sendUpdateDone(false);
        return;
    }
    cancelPending = true;
    wait(2000);
}

void updateCore::engineEnded()
{
    if (!cancelPending.exchange(false) || doneSent)
        return;
    doneSent = true;
    gotStatusMessage("Canceled");
    emit sendUpdateDone(false);
}

void updateCore::saveLog()
{
    if (log)
        log->log_file_process();
}

void updateCore::gotStatusMessage(QString msg)
{
    log->log_item(msg.toLatin1().toStdString(), logger::LOG_NOTICE);
    emit sendStatusMessage(msg);
}

void updateCore::gotLoadDone(unsigned char mode)
{
    emit sendUpdatePackageLoaded(mode);
}

void updateCore::busResetResponse()
{
    QMutexLocker records(&recordLock);
    bootloader.page = 0xFFFF;
    bootloader.moduleReported = -1;
    bootloader.status = 0;
    bootloader.hasResponse.store(false, std::memory_order_release);
}

void updateCore::blRequestStatus(uint8_t module, bool owe)
{
    busResetResponse();
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    msg.data[0] = module;
    msg.data[1] = ProcBusThread::BL_CMD_STATUS;
    msg.length = 2;
    if (owe)
        blSent();
    comBus->send(msg);
    for (int i = 0; i < 20 && !blResponded(); ++i)
        QThread::msleep(1);
}

flashMark updateCore::flashMarks() const
{
    return flashMark(rootPath + "/config/");
}

void updateCore::blLogReply()
{
    const BL_REPLY &prev = replyLog[replySeq % REPLY_LOG_SIZE];
    BL_REPLY &r = replyLog[++replySeq % REPLY_LOG_SIZE];
    r.has = true;
    r.status = bootloader.status;
    r.page = bootloader.page;
    r.moduleReported = bootloader.moduleReported;
    r.init = bootloader.lastInit;
    // One on the heels of its twin is taken for a repeat and answers no
    // request: counted as an answer, it would end the wait for one still owed
    // (a real twin only makes the next page command wait longer).
    const bool repeat = prev.has && lastReplyAt.isValid() && lastReplyAt.elapsed() < REPEAT_MS &&
                        prev.status == r.status && prev.page == r.page && prev.init == r.init &&
                        prev.moduleReported == r.moduleReported;
    lastReplyAt.start();
    // an overdue answer is paid off first: it is not the latest request's
    if (!repeat && overdue > 0)
        --overdue;
    else if (!repeat && owed > 0)
        --owed;
    replyArrived.notify_all();
}

void updateCore::blSent()
{
    QMutexLocker records(&recordLock);
    ++owed;
}

uint32_t updateCore::blAwaitOwed(unsigned ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    QMutexLocker records(&recordLock);
    replyArrived.wait_until(recordLock, until, [this] { return owed == 0; });
    // what has not come by now is not waited for again, but when it comes it
    // answers none of the requests after it
    const uint32_t givenUp = owed;
    overdue = std::min(overdue + owed, REPLY_LOG_SIZE);
    owed = 0;
    return givenUp;
}

// The line must stay quiet a while (the pause the clients make after a page
// command's answer anyway).
void updateCore::blQuiet()
{
    QElapsedTimer settle;
    settle.start();
    for (uint32_t last = blReplySeq(); settle.elapsed() < BL_OWED_WAIT_MS;) {
        const uint32_t before = last;
        blRepliesAfter(last, BL_SETTLE_MS);
        if (last == before)
            return;
    }
}

bool updateCore::blConfirmPageWrite(uint8_t module, uint32_t since, const std::string &who)
{
    uint32_t asked = blReplySeq();
    // Its answer may match the write's to the byte: it is owed nothing, so
    // that being taken for a repeat leaves no debt behind.
    blRequestStatus(module, false);
    QElapsedTimer t;
    t.start();
    for (uint32_t at = asked; at == asked && t.elapsed() < BL_OWED_WAIT_MS;)
        blRepliesAfter(at, static_cast<unsigned>(BL_OWED_WAIT_MS - t.elapsed()));
    blQuiet();
    uint32_t seq = since;
    const std::vector<BL_REPLY> replies = blRepliesAfter(seq, 0);
    // The status request is answered last: the latest reply since it was
    // asked is its answer, and must be the write's OK.
    bool confirmed = seq != asked && !replies.empty() && !replies.back().init && replies.back().page == 0 &&
                     replies.back().status == action::OK;
    for (const BL_REPLY &r : replies)
        if (!r.init && r.page == 0 && r.status != action::OK)
            confirmed = false;
    if (!confirmed && log)
        log->log_item(who + "Page write not confirmed: the page goes again", logger::LOG_WARNING);
    return confirmed;
}

updateCore::PAGE_ANSWER updateCore::blPageCommand(const std::function<bool()> &send, const std::string &who)
{
    blAwaitOwed(BL_OWED_WAIT_MS); // a late answer is not this command's
    uint32_t seq = blReplySeq();
    PAGE_ANSWER a;
    a.since = seq;
    if (!send())
        return a;
    // its own answer may still be behind a stale one
    blAwaitOwed(BL_OWED_WAIT_MS);
    blQuiet();
    for (const BL_REPLY &r : blRepliesAfter(seq, 0)) {
        if (r.init || r.page != 0)
            continue; // a row's answer or a start-up report
        if (!a.answered) {
            a.answered = true;
            a.status = r.status;
        } else if (r.status != a.status) {
            a.ambiguous = true;
        }
    }
    if (a.ambiguous && log)
        log->log_item(who + "Answers to one command disagree: it goes again", logger::LOG_WARNING);
    return a;
}

uint32_t updateCore::blReplySeq() const
{
    QMutexLocker records(&recordLock);
    return replySeq;
}

std::vector<updateCore::BL_REPLY> updateCore::blRepliesAfter(uint32_t &seq, unsigned ms)
{
    QMutexLocker records(&recordLock);
    if (replySeq == seq && ms > 0)
        replyArrived.wait_for(recordLock, std::chrono::milliseconds(ms));
    std::vector<BL_REPLY> out;
    // replies older than the log holds are gone: the caller sees the latest ones
    if (replySeq - seq > REPLY_LOG_SIZE)
        seq = replySeq - REPLY_LOG_SIZE;
    while (seq != replySeq)
        out.push_back(replyLog[++seq % REPLY_LOG_SIZE]);
    return out;
}

updateCore::BL_REPLY updateCore::blReply() const
{
    QMutexLocker records(&recordLock);
    BL_REPLY r;
    r.has = blResponded();
    r.status = bootloader.status;
    r.page = bootloader.page;
    r.moduleReported = bootloader.moduleReported;
    r.init = bootloader.lastInit;
    return r;
}

// Up to three waits of `timeout` x 10 ms, asking for the status between them.
// A try given up on still owes its answers: the exchange goes on over the
// tries until one is answered, unless it went quiet long ago.
bool updateCore::blSendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout, uint8_t module,
                                    const std::atomic<bool> *stop)
{
    // Another module's exchange never answers for this one: an absent module owes nothing here.
    if (!exchange.open || exchange.module != module ||
        exchange.clock.elapsed() - exchange.lastSentAt > BL_LATE_BOUND_MS) {
        exchange.open = true;
        exchange.module = module;
        exchange.seq = blReplySeq();
        exchange.sent = 0;
        exchange.clock.start();
    }
    auto sent = [this] {
        ++exchange.sent;
        exchange.lastSentAt = exchange.clock.elapsed();
    };
    busResetResponse();
    blSent();
    sent();
    comBus->send(msg);
    for (int pass = 0; pass < 3; ++pass) {
        if (blResponded())
            return blEndExchange(stop);
        for (uint32_t i = 0; i < timeout * 10; ++i) {
            QThread::msleep(1);
            if (blResponded())
                return blEndExchange(stop);
            if (stop && *stop)
                return false;
        }
        sent();
        blRequestStatus(module);
        QThread::msleep(10);
    }
    return false;
}

void updateCore::blCloseExchange()
{
    exchange.open = false;
}

// The status requests asked between the waits are answered after the
// command, later still by a late module: their answers are let in before the
// exchange counts as done, so that a command taking the next answer as its
// own (the record-mode erase, a record) cannot take one of them. The wait is
// bounded by the lateness the first answer showed: a module that does not
// answer the command itself only costs that bound. The exchange's answer
// stays the first one: the status answers let in after it do not replace it.
bool updateCore::blEndExchange(const std::atomic<bool> *stop)
{
    const BL_REPLY answer = blReply();
    const qint64 lateness = std::min(exchange.clock.elapsed(), BL_LATE_BOUND_MS);
    const qint64 until = exchange.lastSentAt + lateness + BL_OWED_WAIT_MS;
    for (uint32_t seen = exchange.seq; blReplySeq() - exchange.seq < exchange.sent && !(stop && *stop);) {
        const qint64 left = until - exchange.clock.elapsed();
        if (left <= 0)
            break;
        blRepliesAfter(seen, static_cast<unsigned>(std::min<qint64>(left, 10)));
    }
    QMutexLocker records(&recordLock);
    bootloader.status = answer.status;
    bootloader.moduleReported = static_cast<int8_t>(answer.moduleReported);
    bootloader.page = answer.page;
    bootloader.lastInit = answer.init;
    exchange.open = false;
    return true;
}

void updateCore::run()
{
    ThreadEnd end(this);
    fileUpdate fileAct(this);
    kernelUpdate kernelAct(this);
    serialBootload serialAct(this);
    canBootload canAct(this);

    gotStatusMessage("Starting Update...");
    comBus->setBuffSize(14);
    comBus->reload_uart();
    gotStatusMessage("Switching System to Bootload Mode...");
    QElapsedTimer total;
    total.start();

    if (!serialAct.sendSystemCommand(CTRL_MODULE_ID, SYS_CMD_UPDATE_MODE)) {
        gotStatusMessage("Could not switch system to update mode");
        log->log_item("Could not switch system to update mode", logger::LOG_ERROR);
        doneSent = true;
        emit sendUpdateDone(false);
        return;
    }

    if (cancel)
        return;
    if (resumeUpdate) {
        emit incrimentProgressBar(STEP_TICK);
    } else {
        fileAct.setInstallPath("/usr/bin/");
        uint8_t r = runUpdate(fileAct, core.updater, "Updater", forceUpdate, STEP_TICK);
        if (r == action::UPERROR) {
            printf("UPDATE ERROR\n");
            fflush(stdout);
            return;
        }
        if (r == action::GOUPDATE) {
            emit sendReboot();
            return;
        }
    }
    resumeUpdate = false;

    // Stops between steps once a cancel was asked for, so the cancel need not wait out its limit.
    auto step = [&](action &act, BASE_ITEM &base, const char *name) {
        if (cancel)
            return false;
        return runUpdate(act, base, name, forceUpdate, STEP_TICK) != action::UPERROR;
    };

    if (!step(kernelAct, core.kernel, "Kernel"))
        return;
    fileAct.setInstallPath("/");
    if (!step(fileAct, core.drivers, "Drivers") || !step(fileAct, core.gui, "GUI"))
        return;
    struct {
        MODULE *m;
        const char *name;
    } modules[] = {{&mf1, "MultiFunction #1"}, {&mf2, "MultiFunction #2"}, {&mf3, "MultiFunction #3"},
                   {&wxsn, "WXSN Sensor"},     {&s1, "Secondary #1"},      {&s2, "Secondary #2"},
                   {&s3, "Secondary #3"},      {&s4, "Secondary #4"},      {&motor, "Motor"},
                   {&master, "Primary"}};
    for (auto &m : modules) {
        if (!step(canAct, m.m->base, m.name))
            return;
    }
    comBus->setBuffSize(15);
    if (!step(serialAct, ctrl.base, "CTRL"))
        return;

    if (cancel)
        return;
    success = true;
    printf("Bootload Total Length: %0.2f\n", total.elapsed() / 1000.0);
    fflush(stdout);
    doneSent = true;
    emit sendUpdateDone(true);
}

uint8_t updateCore::runUpdate(action &act, BASE_ITEM &base, const std::string &name, bool force, double tick)
{
    act.setBase(&base);
    action::STATUS result = act.needsUpdate(force);
    gotStatusMessage(QString::fromStdString("Checking " + name + " for update"));
    if (result == action::NOMODULE) {
        gotStatusMessage(QString::fromStdString(name + " not found"));
    } else if (result == action::NOUPDATE) {
        if (!act.unfinished())
            gotStatusMessage(QString::fromStdString(name + " up-to-date"));
    } else if (result == action::GOUPDATE) {
        std::string from, to;
        bool hasEntry;
        {
            QMutexLocker records(&recordLock);
            hasEntry = act.revision() < base.update.items.size();
            from = base.swVersion;
            if (hasEntry)
                to = base.update.items[act.revision()].version;
        }
        if (base.update.items.empty())
            return stepDone(act, tick, action::NOMODULE, name, false);
        // An action may report an update for a revision the package lacks; treat it as nothing to install.
        if (!hasEntry) {
            if (!act.unfinished())
                gotStatusMessage(QString::fromStdString(name + " up-to-date"));
            return stepDone(act, tick, action::NOUPDATE, name);
        }
        if (cancel) {
            act.leaveBootloader();
            return action::UPERROR;
        }
        gotStatusMessage(QString::fromStdString("Updating " + name + ": " + from + " -> " + to));
        QElapsedTimer t;
        t.start();
        if (!act.run()) {
            // A canceled step is reported once the thread has ended.
            if (!cancel) {
                doneSent = true;
                emit sendUpdateDone(false);
            }
            return action::UPERROR;
        }
        printf("Length of Operation: %0.2f\n", t.elapsed() / 1000.0);
        fflush(stdout);
        act.leaveBootloader();
        emit incrimentProgressBar(tick);
        return result;
    }
    return stepDone(act, tick, result, name);
}

// A step that flashed nothing. An item left half-flashed by an earlier run
// and not flashed now is no success: it fails the step.
uint8_t updateCore::stepDone(action &act, double tick, uint8_t result, const std::string &name, bool progress)
{
    // A module the check put into its bootloader and nothing flashed is let go.
    act.leaveBootloader();
    if (act.unfinished()) {
        const std::string text = "flash of " + name + " unfinished, not in this package";
        gotStatusMessage(QString::fromStdString(text));
        log->log_item(text, logger::LOG_ERROR);
        doneSent = true;
        emit sendUpdateDone(false);
        return action::UPERROR;
    }
    if (progress)
        emit incrimentProgressBar(tick);
    return result;
}

void updateCore::stop()
{
    if (comBus) {
        comBus->sendStop();
        comBus->checkStop();
    }
    saveSystemManifest();
}

void updateCore::sendHaltMsg()
{
    log->log_item("Restarting full system", logger::LOG_NOTICE);
    // A reset would start whatever part of its firmware the controller holds,
    // which may never answer the update command again: it stays in its
    // bootloader, where the next run flashes it.
    if (flashMarks().isSet(CTRL_MODULE_ID)) {
        log->log_item("Controller flash did not finish: no reset, the controller stays in its bootloader",
                      logger::LOG_WARNING);
        return;
    }
    serialBootload client(this);
    if (resetG1)
        client.sendResetG1();
    else
        client.sendSystemCommand(CTRL_MODULE_ID, SYS_CMD_RESET);
}

void updateCore::removeUpdateFiles()
{
    functs fn(functs::CM_ON_SUCCESS);
    fn.rmDir(SysRoot::path("/trelvan/tmp/trelvan_update"), true, false);
    std::remove(SysRoot::path("/trelvan/tmp/trelvan_update.tgz").c_str());
    std::remove(SysRoot::path("/trelvan/tmp/trelvan_update.tgz.sha").c_str());
}

bool updateCore::loadSystemManifest()
{
    functs fn(functs::CM_ON_SUCCESS);
    std::string text;
    if (!fn.getFileContentsBounded(systemManifestPath(), updateCoreLoad::MAX_MANIFEST_BYTES, text) &&
        fn.isFile(systemManifestPath())) {
        log->log_item("System manifest is larger than any manifest", logger::LOG_ERROR);
        return false;
    }
    if (text.size() <= 9) {
        log->log_item("No system manifest", logger::LOG_ERROR);
        return false;
    }
    manifestParser handler(this);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    // Iterative: a deeply nested file cannot exhaust the stack. The reader stops
    // at a NUL byte; text after it still makes the file invalid.
    if (reader.Parse<rapidjson::kParseIterativeFlag>(ss, handler).IsError() ||
        text.find('\0') != std::string::npos) {
        log->log_item("Could not load system manifest", logger::LOG_ERROR);
        return false;
    }
    return true;
}

bool updateCore::saveSystemManifest()
{
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    const std::pair<const char *, const BASE_ITEM *> items[] = {{"kernel", &core.kernel},
                                                                {"rootfs", &core.rootfs},
                                                                {"updater", &core.updater},
                                                                {"gui", &core.gui},
                                                                {"drivers", &core.drivers}};
    for (const auto &it : items) {
        w.Key(it.first);
        w.String(it.second->swVersion.c_str(), static_cast<rapidjson::SizeType>(it.second->swVersion.size()));
    }
    w.EndObject();
    // A power cut leaves the old file or the new one, never a cut-off one.
    std::string error;
    if (!safeFile::write(systemManifestPath(), buf.GetString(), 0644, error)) {
        log->log_item("Could not save system manifest: " + error, logger::LOG_ERROR);
        return false;
    }
    return true;
}
