#include "updateCore.h"

#include "ConfigFile.h"
#include "LogSizes.h"
#include "ProcBusThread.h"
#include "SysRoot.h"
#include "SystemKeys.h"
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
// The speed the boot helper drives the controller line at.
constexpr unsigned DEFAULT_BAUD = 460800;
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
    std::vector<std::string> keyNotes;
    // An empty device is the line TvBoot drives.
    if (cfg.keyExists("up_mbus"))
        uartPort = SystemKeys::path(cfg, "up_mbus", SysRoot::path("/dev/ttyAPP0"), keyNotes);
    uartBaud = unsigned(SystemKeys::lineSpeed(cfg, "ub_mbus", int(DEFAULT_BAUD), keyNotes));
    // Without the key the logs stay where TvMain keeps them.
    rootPath = SystemKeys::path(cfg, "dir", SysRoot::path("/trelvan/"), keyNotes);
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
    for (const std::string &n : keyNotes)
        log->log_item(n, logger::LOG_WARNING);

    if (!loadSystemManifest())
        log->log_item("Could not load system manifest...Full update will run", logger::LOG_WARNING);

    comBus = new ProcBusThread(this);
    comBus->start();
    replies.setWaker([this] { return comBus && comBus->wake(); });

    load = new updateCoreLoad();
    load->setCore(this);
    connect(load, &updateCoreLoad::sendStatusMessage, this, &updateCore::gotStatusMessage);
    connect(load, &updateCoreLoad::sendUpdatePackageLoaded, this, &updateCore::gotLoadDone);
}

updateCore::~updateCore()
{
    // The threads look at the cancel flag between files and pages; only one
    // stuck past the bound of waitForWorkers is ended by force.
    cancel = true;
    waitForWorkers();
    // The link thread logs until it is gone: it goes before the log.
    replies.setWaker(nullptr);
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

void updateCore::blRequestStatus(uint8_t module)
{
    busResetResponse();
    PROCBUS_MSG msg;
    msg.id = ProcBusThread::MSG_BL_COMMAND;
    msg.data[0] = module;
    msg.data[1] = ProcBusThread::BL_CMD_STATUS;
    msg.length = 2;
    const uint32_t seq = replies.seq();
    const int64_t sentAt = BootloaderReplies::now();
    comBus->send(msg);
    replies.unsure(sentAt);
    BL_REPLY r;
    replies.first(seq, {}, 20000, r);
}

flashMark updateCore::flashMarks() const
{
    return flashMark(rootPath + "/config/");
}

bool updateCore::blSendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout, uint8_t module, BL_REPLY *answer,
                                    const std::function<bool(const BL_REPLY &)> &accept, bool fresh)
{
    if (fresh)
        replies.drain(); // no copy of an earlier answer passes for this one's
    // A reply that comes while answers are owed, or after a status request,
    // may be another's: this request's own answer is then still to come.
    const bool clean = replies.clean();
    busResetResponse();
    const uint32_t seq = replies.seq();
    const int64_t sentAt = BootloaderReplies::now();
    comBus->send(msg);
    for (int pass = 0; pass < 3; ++pass) {
        BL_REPLY r;
        if (replies.first(seq, accept, int64_t(timeout) * 10000, r)) {
            if (!clean || pass > 0)
                replies.unsure(sentAt);
            if (answer)
                *answer = r;
            return true;
        }
        blRequestStatus(module);
        QThread::msleep(10);
    }
    replies.unsure(sentAt);
    return false;
}

// Every try goes out once the answers owed have come or can come no more: the
// first row-less reply after it is then its own, a late one the bootloader
// sent out of turn, or the copy of an earlier one, which may come at any time
// within the late bound. An answer that lets work be skipped or counted done
// counts only once this command's own answer is surely among those read (the
// late bound on it has passed) and none of them disagrees. A try left unanswered still owes its answer; the
// same command may go again at once (its late answer says the same), the
// commands after it wait for it.
bool updateCore::blPageCommand(const PROCBUS_MSG &msg, int64_t waitUs, int tries,
                               const std::function<bool(uint8_t)> &mustBeOwn, const std::string &who, uint8_t &status)
{
    auto rowless = [](const BL_REPLY &r) { return !r.init && r.page == 0; };
    int64_t owing = 0;
    bool answered = false;
    for (int i = 0; i < tries && !answered; ++i) {
        if (!replies.settle()) {
            if (log)
                log->log_item(who + "Bootloader answers without end: the command waits", logger::LOG_WARNING);
            continue;
        }
        const uint32_t seq = replies.seq();
        const int64_t sentAt = BootloaderReplies::now();
        comBus->send(msg);
        BL_REPLY r;
        if (!replies.first(seq, rowless, waitUs, r)) {
            owing = sentAt;
            continue;
        }
        if (mustBeOwn(r.status) && !ownAnswer(seq, sentAt, r.status)) {
            if (log)
                log->log_item(who + "Answers to one command disagree: it goes again", logger::LOG_WARNING);
            replies.unsure(sentAt);
            continue;
        }
        status = r.status;
        answered = true;
    }
    if (owing)
        replies.unsure(owing);
    return answered;
}

bool updateCore::ownAnswer(uint32_t seq, int64_t sentAt, uint8_t status)
{
    const int64_t sure = sentAt + BootloaderReplies::lateBoundUs();
    auto agree = [&] {
        uint32_t from = seq;
        for (const BL_REPLY &x : replies.after(from, 0))
            if (!x.init && x.page == 0 && x.status != status)
                return false;
        return true;
    };
    while (BootloaderReplies::now() < sure) {
        if (!agree())
            return false;
        uint32_t at = replies.seq();
        replies.after(at, std::max<int64_t>(sure - BootloaderReplies::now(), 1));
    }
    // input without end: it cannot be told
    return replies.readUpTo(sure, BootloaderReplies::lateBoundUs()) && agree();
}

void updateCore::run()
{
    ThreadEnd end(this);
    // Told from the run itself rather than by QThread::finished, which Qt
    // emits after the waiter may already have been let go.
    struct Ended {
        updateCore *core;
        ~Ended() { QMetaObject::invokeMethod(core, &updateCore::engineEnded, Qt::QueuedConnection); }
    } ended{this};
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
