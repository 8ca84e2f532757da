#include "tvCore.h"

#include "RangePair.h"

#include "StagedLeftovers.h"
#include "UpdateStaging.h"

#include "ThreadEnd.h"
#include "ConfigFile.h"
#include "LogSizes.h"
#include "SunriseSunset.h"
#include "SysRoot.h"
#include "SystemKeys.h"
#include "Tenths.h"
#include "logger.h"
#include "logoper.h"
#include "safeFile.h"
#include "ProcBusThread.h"
#include "tvConfigLoader.h"
#include "tvAlertsController.h"
#include "tvDatalog.h"
#include "HelperThread.h"
#include "tvWifi.h"
#include "WifiClientThread.h"

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {
const int LOCK_WAIT_MS = 200;
const int TICK_MS = 100;
// How often a stop waits to see whether the clock has ended.
const int SLEEP_SLICE_MS = 10;
// Ticks later than this are dropped instead of being caught up.
const int MAX_TICK_LAG_MS = 500;
// How long a stop waits for the clock to end by itself before forcing it at
// an idle moment, and how long it waits for such a moment at all.
const int STOP_GRACE_MS = 3000;
const int STOP_HARD_MS = 10000;

// Used when hx3.cfg lacks ub_mbus: the speed the boot helper drives the
// controller line at before TvMain starts.
const int DEFAULT_BAUD = 460800;

// Access codes of a board whose hx3.cfg predates them.
const char *const DEFAULT_TECH_KEY = "4082";
const char *const DEFAULT_DATA_KEY = "4082";
const char *const DEFAULT_SERVICE_KEY = "4617";

template <class T, size_t N> void fill2(T (&a)[N], uint8_t v0, uint8_t v1)
{
    static_assert(N == 2, "pair");
    a[0] = v0;
    a[1] = v1;
}

// A number outside its setting's rule is brought to the nearer end, and the
// log names the setting.
template <class F> bool bringInto(tvCore &c, F &field, const std::string &rule, const std::string &name = "")
{
    const SettingRules::Range r = SettingRules::range(rule);
    const int64_t v = int64_t(field);
    if (r.holds(v))
        return false;
    const int64_t to = v < r.lo ? r.lo : r.hi;
    c.logWarning("Setting " + (name.empty() ? rule : name) + " " + std::to_string(v) + " outside " + std::to_string(r.lo) + " to " +
                 std::to_string(r.hi) + ": now " + std::to_string(to));
    field = static_cast<std::remove_reference_t<decltype(field)>>(to);
    return true;
}

template <class T> bool mendFlow(tvCore &c, T *flow, const std::string &name)
{
    const int low = flow[0], high = flow[1];
    if (!SettingRules::mendFlow(flow[0], flow[1]))
        return false;
    c.logWarning("Setting " + name + " flow " + std::to_string(low) + "/" + std::to_string(high) + ": now " +
                 std::to_string(int(flow[0])) + "/" + std::to_string(int(flow[1])));
    return true;
}

// ",id||msg," entries must not carry their own separators.
std::string errorListSafe(std::string s)
{
    for (char &c : s) {
        if (c == ',')
            c = ';';
        else if (c == '|')
            c = '/';
    }
    return s;
}
}

tvCore::tvCore() : QThread(nullptr)
{
    // Fields the variable reset leaves alone still get a defined start value.
    runtime.maxLogFileSize = LogSizes::DEFAULT_LIMIT;
    data_bus.mbusBaud = DEFAULT_BAUD;
    sensors.pressure[0] = sensors.pressure[1] = 0;
    sensors.humidity[0] = sensors.humidity[1] = 0;
    sensors.runGSCal = false;
    coreoper.lockout.pol = false;
    coreoper.lockout.bypass = false;
    for (auto &t : spreader.antiIce.boomText)
        t.clear();
    haltThread = false;

    var_reset();
    std::vector<std::string> keyNotes;
    const std::string missingKeys = readSettings(keyNotes); // throws ConfigFile::file_not_found

    const std::string logDir = runtime.rootPath + "/logs/";
    // Folders this program writes into; a board may come without them.
    for (const std::string &d : {logDir, runtime.rootPath + "/config/", runtime.rootPath + "/backup/",
                                 SysRoot::path("/trelvan/logs/")})
        o.fnts.makePath(d);
    o.log = new logger(logDir, "GUI.log", static_cast<int>(runtime.maxLogFileSize), false, true);
    o.logAct = new logoper(logDir);
    if (runtime.debug)
        o.log->debugMode();
    if (!missingKeys.empty())
        logWarning("hx3.cfg lacks " + missingKeys + ", using the built-in access codes");
    for (const std::string &n : keyNotes)
        logWarning(n);

    const std::string running = SysRoot::path("/trelvan/running");
    const std::string crash = SysRoot::path("/trelvan/crash");
    if (o.fnts.isFile(running)) {
        logWarning("Panel did not shut down correctly!");
        std::remove(running.c_str());
    }
    if (o.fnts.isFile(crash)) {
        logError("Panel crash detected!");
        std::remove(crash.c_str());
    }
    o.fnts.writeFileContents(running, "1");
    // Before anything is loaded: what an install staged before a cut is no one's.
    const std::string leftovers = StagedLeftovers::remove(
        {runtime.rootPath + "/config/", runtime.rootPath + "/backup/", SysRoot::path("/trelvan/config/"),
         SysRoot::path("/trelvan/files/")});
    if (!leftovers.empty())
        logWarning(leftovers);
    // What a cut profile import or export left holds pass codes and WiFi
    // keys, and would ride along in the next export; none is running now.
    const std::string profileWork = StagedLeftovers::removeProfileWork(SysRoot::path("/trelvan/tmp/"));
    if (!profileWork.empty())
        logWarning(profileWork);
    // No updater runs while the panel does: a package and the files staged
    // from it are what an update cut short left, up to a package's size twice over.
    const std::string updateWork = UpdateStaging::removeCutShort();
    if (!updateWork.empty())
        logWarning(updateWork);

    o.sysConfig = new tvConfigLoader(runtime.rootPath + "/config/", runtime.rootPath + "/backup/", this);
    o.procBus = new ProcBusThread(this);
    o.alertsController = new tvAlertsController(this);
    o.datalog = new tvDatalog(this);
    o.wifi = new tvWifi(this);

    connect(this, &tvCore::threadResetSignal, this, &tvCore::runThreadReset, Qt::AutoConnection);
}

tvCore::~tvCore()
{
    if (!stopped) {
        sendStop();
        checkStop();
    }
}

std::string tvCore::readSettings(std::vector<std::string> &notes)
{
    ConfigFile cfg(SysRoot::path("/trelvan/config/hx3.cfg"), "=", "#", "EndConfigFile");
    // An empty device is the line TvBoot drives.
    if (cfg.keyExists("up_mbus"))
        data_bus.mbusPort = SystemKeys::path(cfg, "up_mbus", SysRoot::path("/dev/ttyAPP0"), notes);
    data_bus.mbusBaud = SystemKeys::lineSpeed(cfg, "ub_mbus", DEFAULT_BAUD, notes);
    runtime.rootPath = SystemKeys::path(cfg, "dir", runtime.rootPath, notes);
    int dbg = 0;
    cfg.readInto(dbg, "debug");
    runtime.debug = dbg == 1;
    runtime.maxLogFileSize = static_cast<uint32_t>(LogSizes::limitFrom(cfg));
    // Access codes ship in the settings file; an older file without them
    // keeps the built-in codes so that configuration stays reachable.
    // An empty service_key switches that code off; the other two can't be empty.
    const struct { std::string *field; const char *key, *fallback; bool mayBeEmpty; } keys[] = {
        {&stdConfig.techKey, "tech_key", DEFAULT_TECH_KEY, false},
        {&stdConfig.dataKey, "data_key", DEFAULT_DATA_KEY, false},
        {&stdConfig.serviceKey, "service_key", DEFAULT_SERVICE_KEY, true}};
    std::string missing;
    for (const auto &k : keys) {
        if (cfg.readInto(*k.field, k.key) && (k.mayBeEmpty || !k.field->empty()))
            continue;
        *k.field = k.fallback;
        missing += (missing.empty() ? "" : ", ") + std::string(k.key);
    }
    return missing;
}

void tvCore::logNotice(const std::string &msg)
{
    if (o.log)
        o.log->log_item(msg, logger::LOG_NOTICE);
}

void tvCore::logWarning(const std::string &msg)
{
    if (o.log)
        o.log->log_item(msg, logger::LOG_WARNING);
}

void tvCore::logError(const std::string &msg)
{
    if (o.log)
        o.log->log_item(msg, logger::LOG_ERROR);
}

// ---------------------------------------------------------------- start / stop

void tvCore::init()
{
    if (!o.alertsController->init()) logError("No Alerts Profile Loaded");
    if (!o.sysConfig->init()) {
        logError("No Profile Loaded");
        if (o.alertsController)
            o.alertsController->trigger("cfg_bad", false);
    }
    if (o.procBus && !o.procBus->isInit() && o.alertsController) o.alertsController->trigger("pic_dis", false);
    o.datalog->dailyClear();
    o.alertsController->setSound();
    dataLog.timeInterval = dataLog.timeIntervalPtr == 0 ? 10 : 30 * dataLog.timeIntervalPtr;

    o.procBus->start(QThread::InheritPriority);
    o.alertsController->start(QThread::InheritPriority);
    haltThread = false;
    restartRequest = false;
    start(QThread::InheritPriority);
    // The WiFi link client waits on the daemon's replies: never on the clock.
    if (!o.wifiThread && o.wifi)
        o.wifiThread = new WifiClientThread(o.wifi);
    if (o.wifiThread && !o.wifiThread->isRunning())
        o.wifiThread->start(QThread::InheritPriority);
    // Debug console, only when hx3.cfg names its pipe (debug_console).
    if (!o.helper) o.helper = HelperThread::attach(this);
}

void tvCore::sendStop()
{
    // The WiFi list locks are only ever try-locked with a bound, so nobody can
    // stay waiting on them; they are not unlocked from here.
    haltThread = true;
    clockWake.wake();
    if (o.procBus) o.procBus->sendStop();
    if (o.alertsController) o.alertsController->sendStop();
    if (o.helper) o.helper->sendStop();
    if (o.wifiThread) o.wifiThread->sendStop();
}

bool tvCore::stopClock(int waitMs)
{
    const bool ended = waitClock(waitMs);
    ThreadEnd::joined(this);
    return ended;
}

bool tvCore::waitClock(int waitMs)
{
    if (!isRunning())
        return true;
    if (wait(waitMs))
        return true;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < STOP_GRACE_MS) {
        if (wait(SLEEP_SLICE_MS))
            return true;
    }
    // Last resort: only while the clock sleeps, so no lock or file is left half done.
    while (t.elapsed() < STOP_HARD_MS) {
        if (wait(1))
            return true;
        // A waiting clock ends as soon as it is woken; idle the whole
        // while means it is stuck between ticks, holding nothing.
        if (clockIdle && !wait(100) && clockIdle) {
            logError("Core thread did not stop, ending it");
            terminate();
            wait(10);
            const bool ended = !isRunning() || wait(1000);
            if (ended)
                coreTasks.close(); // what it had queued runs here
            return ended;
        }
    }
    logError("Core thread could not be stopped");
    return false;
}

void tvCore::checkStop()
{
    if (stopped)
        return;
    stopped = true;
    const bool clockEnded = stopClock(100);
    if (o.procBus) o.procBus->checkStop();
    const bool alertsEnded = !o.alertsController || o.alertsController->checkStop();
    // A pass ends at its next exchange once the stop is set: at most one reply wait.
    const bool wifiEnded = !o.wifiThread || o.wifiThread->checkStop(2 * tvWifi::REPLY_TIMEOUT_MS);
    writeRepeatCounts();
    if (!clockEnded || !alertsEnded || !wifiEnded) {
        // A thread still runs and uses the shared objects; leave them alive.
        // The last save and log flush still run: /tmp is gone after the halt.
        if (clockEnded) {
            if (o.sysConfig)
                o.sysConfig->lastSave();
            flushLogs();
        } else {
            // The clock may be stuck holding a lock they take: they run apart,
            // and the stop waits for them only so long.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            std::thread([this, done] {
                if (o.sysConfig)
                    o.sysConfig->lastSave();
                flushLogs();
                done->set_value();
            }).detach();
            if (finished.wait_for(std::chrono::milliseconds(LAST_FLUSH_WAIT_MS)) != std::future_status::ready)
                std::fprintf(stderr, "Last save and log flush did not finish\n");
        }
        clockStuck = true;
        return;
    }
    // The debug console reads the data points and the alerts: it goes first.
    if (o.helper) { o.helper->checkStop(); delete o.helper.data(); }

    delete o.procBus.data();
    delete o.sysConfig;
    o.sysConfig = nullptr;
    delete o.alertsController.data();
    delete o.datalog; o.datalog = nullptr;
    delete o.wifiThread; o.wifiThread = nullptr;
    delete o.wifi; o.wifi = nullptr;
    delete o.log;
    o.log = nullptr;
    delete o.logAct;
    o.logAct = nullptr;
}

void tvCore::writeRepeatCounts()
{
    const auto warn = [this](const std::string &line) { logWarning(line); };
    data_bus.settle.tableDiffers.writeCount(warn);
    data_bus.settle.tablePushed.writeCount([this](const std::string &line) { logNotice(line); });
    bodyListBusy.writeCount(warn);
    if (o.procBus)
        o.procBus->writeRepeatCounts();
    if (o.wifi)
        o.wifi->writeRepeatCounts();
}

void tvCore::restartThreads()
{
    emit threadResetSignal();
}

void tvCore::runThreadReset()
{
    logNotice("Restarting Helper Threads");
    if (isRunning()) {
        restartRequest = true;
        clockWake.wake();
        // Still busy after the wait: it keeps running rather than being forced mid-work.
        stopClock(100);
        restartRequest = false;
    }
    if (o.alertsController) {
        o.alertsController->sendStop();
        // A thread that is kept must not end later on the stale request.
        if (!o.alertsController->checkStop())
            o.alertsController->keepRunning();
        if (!o.alertsController->isRunning())
            o.alertsController->start(QThread::InheritPriority);
    }
    if (!isRunning() && !haltThread)
        start(QThread::InheritPriority);
}

// ---------------------------------------------------------------- clock

void tvCore::run()
{
    ThreadEnd end(this);
    clockIdle = false;
    coreTasks.open();
    auto nextTick = WakeCondition::Clock::now();
    while (!haltThread && !restartRequest) {
        coreTasks.runPending();
        if (o.procBus) o.procBus->process_fast();
        const uint8_t t = runtime.tenthSecCtr;
        if (t == 1 || t == 6) {
            // The WiFi link client's pass runs on its own thread (init).
            if (o.procBus) o.procBus->process_slow();
        } else if (t == 0) {
            tickSecond();
        } else if (t == 3 && runtime.secCtr == 1) {
            tickMinute();
        } else if (t == 7 && runtime.secCtr == 1 && runtime.minCtr % 5 == 0) {
            tickFiveMinutes();
        }

        if (++runtime.tenthSecCtr >= 10) {
            runtime.tenthSecCtr = 0;
            if (++runtime.secCtr >= 60) {
                runtime.secCtr = 0;
                if (++runtime.minCtr >= 15)
                    runtime.minCtr = 0;
            }
        }

        // Ticks follow a fixed schedule, so the time the work takes does not
        // stretch the period. After a long stall the schedule starts afresh
        // rather than firing a burst of catch-up ticks.
        nextTick += std::chrono::milliseconds(TICK_MS);
        const auto now = WakeCondition::Clock::now();
        if (now - nextTick > std::chrono::milliseconds(MAX_TICK_LAG_MS))
            nextTick = now;
        clockIdle = true;
        while (!haltThread && !restartRequest && WakeCondition::Clock::now() < nextTick)
            clockWake.waitUntil(nextTick);
        clockIdle = false;
    }
    // Work handed over meanwhile runs now, and the next runs on its caller:
    // none waits for a clock that has stopped.
    coreTasks.close();
    o.fnts.writeFileContents(SysRoot::path("/sys/class/gpio/gpio21/value"), "0");
    clockIdle = true;
}

void tvCore::tickSecond()
{
    if (!spreader.gen.manModeEnabled && !spreader.gen.autoMode && sensors.groundSpeed > 7) {
        logNotice("Switch spreader to Auto Mode due to groundspeed");
        spreader.gen.autoMode = true;
    }

    if (spreader.gen.bodyChanged.exchange(false)) {
        setBody();
        checkBounds();
    }

    if (sensors.requestSimSpeedOff && sensors.simSpeed != 0) {
        sensors.simSpeed = 0;
        logNotice("SIM Speed turned off due to truck movement");
    }

    auto &tank = coreoper.liqTank;
    if (tank.hasAnaSensor) {
        tank.fullPercent = tank.senFullPercent;
    } else {
        // A tank size of 0 is no tank: no level, so never a low one.
        double pct = tank.maxVolume == 0 ? 0.0 : 2.0 * tank.curVolume / tank.maxVolume;
        if (pct > 100)
            pct = 100;
        if (pct < 0)
            pct = 0;
        tank.fullPercent = static_cast<uint8_t>(pct);
        tank.lowLevelCalc = tank.maxVolume != 0 && tank.fullPercent < tank.lowThreshold;
    }

    if (runtime.cfgMode) {
        if (calibrate.caltimer > 0)
            --calibrate.caltimer;
        if (calibrate.caltimer == 0)
            stopTestRuns();
    }

    dataLog.timeInterval = dataLog.timeIntervalPtr == 0 ? 10 : 30 * dataLog.timeIntervalPtr;

    if (!spreader.gen.mainOn) {
        spreader.auger.clOverride = false;
        spreader.auger2.clOverride = false;
        spreader.spinner.clOverride = false;
        spreader.antiIce.clOverride = false;
        spreader.preWet.clOverride = false;
    }

    if (wifi_ctrl.dataLogTransfer) {
        // The upload takes data.log as it lies: staged records go in first.
        if (!wifi.wasTransmittingDatalog && o.datalog)
            o.datalog->requestFlush();
        wifi.wasTransmittingDatalog = true;
    } else if (wifi.wasTransmittingDatalog) {
        datalogHeader();
        wifi.wasTransmittingDatalog = false;
    }

    if (o.datalog) o.datalog->process();
    if (o.alertsController) o.alertsController->process_trigger();

    if (runtime.secCtr % 15 == 0)
        checkUSB();

    ++dataLog.hourmeter.current;
    ++dataLog.hourmeter.lifetime;

    o.fnts.writeFileContents(SysRoot::path("/sys/class/gpio/gpio22/value"), runtime.heartBeat ? "1" : "0");
    runtime.heartBeat = !runtime.heartBeat;
}

void tvCore::tickMinute()
{
    if (calendar.lTimeLock.tryLock(LOCK_WAIT_MS)) {
        time_t now = time(nullptr);
        calendar.unixTS = static_cast<uint32_t>(now);
        if (localtime_r(&now, &lTimeStore))
            calendar.lTime = &lTimeStore;
        calendar.lTimeLock.unlock();
    }

    checkBounds();

    if (!coreoper.canCheckAvl && runtime.minCtr == 3)
        coreoper.canCheckAvl = true;

    // Written by the store's own thread: the clock never waits for the disk.
    if (o.sysConfig)
        o.sysConfig->requestSave();
}

void tvCore::flushLogs()
{
    if (o.log)
        o.log->log_file_process();
    if (o.datalog)
        o.datalog->process_log_file();
}

void tvCore::requestLogFlush()
{
    if (o.log)
        o.log->requestFlush();
    if (o.datalog)
        o.datalog->requestFlush();
}

void tvCore::tickFiveMinutes()
{
    if (!runtime.hasCheckedHeader) {
        datalogHeader();
        runtime.hasCheckedHeader = true;
    }
    // The loggers' own threads write into the log folder: the clock never
    // waits for another holder of it.
    requestLogFlush();

    if (calendar.lTimeLock.tryLock(LOCK_WAIT_MS)) {
        // Worked out again for each new date: a fix that came while the
        // clock was lost (1970) must not set the limits after it is set.
        const struct tm *t = calendar.lTime;
        const std::array<long, 4> day = {t ? long(t->tm_year) : 0, t ? long(t->tm_mon) : 0, t ? long(t->tm_mday) : 0,
                                         t ? long(t->tm_gmtoff) : 0};
        if (t && gps.valid && (!calendar.gpsLimits || day != sunLimitsDay)) {
            logNotice("Calculating GPS based day/night threshold");
            calendar.gpsLimits = true;
            sunLimitsDay = day;
            SunriseSunset sun;
            uint32_t rise = calendar.sunRise, set = calendar.sunSet;
            sun.calc(*calendar.lTime, static_cast<float>(gps.lat), static_cast<float>(gps.lng), rise, set);
            calendar.sunRise = rise;
            calendar.sunSet = set;
        }
        calendar.lTimeLock.unlock();
    }

    if (calendar.lTimeLock.tryLock(LOCK_WAIT_MS)) {
        if (calendar.lTime && !runtime.lockDayNightChange) {
            const uint32_t m = static_cast<uint32_t>(calendar.lTime->tm_hour * 60 + calendar.lTime->tm_min);
            // A sunset past midnight (far north in summer) ends the night after 00:00.
            const uint32_t rise = calendar.sunRise, set = calendar.sunSet;
            const bool night = set < 1440 ? (m > set || m < rise) : (m > set - 1440 && m < rise);
            if (night) {
                if (!calendar.hasChangedNight) {
                    logNotice("System changed to Night mode");
                    calendar.hasChangedNight = true;
                    calendar.hasChangedDay = false;
                    runtime.dayNightChange = false;
                    applyDayNight();
                }
            } else if (m != calendar.sunRise) {
                if (!calendar.hasChangedDay) {
                    logNotice("System changed to Day mode");
                    calendar.hasChangedDay = true;
                    runtime.dayNightChange = true;
                    calendar.hasChangedNight = false;
                    applyDayNight();
                }
            }
        }
        calendar.lTimeLock.unlock();
    }
}

void tvCore::datalogHeader()
{
    if (!o.datalog)
        return;
    // A data.log the upload took away (or none yet) starts again with its
    // header, ahead of the records staged meanwhile; one still there gets
    // the header as a marker after them.
    if (o.fnts.isFile(runtime.rootPath + "/logs/data.log"))
        o.datalog->writeHeader();
    else
        o.datalog->startNewLog();
}

// ---------------------------------------------------------------- operations

void tvCore::reset_mod(MOD_CORE *m)
{
    m->swVersion[0] = m->swVersion[1] = m->swVersion[2] = 0;
    m->mode = 0;
    m->available = false;
    m->lostCom = false;
    m->required = false;
    m->error = 0;
    m->cfghash = 0;
    m->hwRev = 0;
}

void tvCore::reset_io_mod(IO_MODULE *m)
{
    reset_mod(&m->c);
    for (int i = 0; i < 12; ++i)
        m->current[i] = m->fault[i] = m->request[i] = m->oc[i] = m->outModes[i] = 0;
    m->inrush = 0;
    for (auto &a : m->analog)
        a = 0;
    for (auto &d : m->digital)
        d = false;
    for (auto &p : m->pwm)
        p = PWM_IN();
    m->digPol[0] = m->digPol[1] = false;
    m->dpwm = false;
    m->ref = 255;
}

void tvCore::reset_i_mod(I_MODULE *m)
{
    reset_mod(&m->c);
    for (auto &a : m->analog)
        a = 0;
    for (auto &d : m->digital)
        d = false;
    for (auto &p : m->pwm)
        p = PWM_IN();
    m->digPol[0] = m->digPol[1] = false;
    m->ref = 255;
}

bool tvCore::in_array(uint16_t value, const uint16_t *array, int16_t length)
{
    for (int16_t i = 0; i < length; ++i)
        if (array[i] == value)
            return true;
    return false;
}

void tvCore::var_reset()
{
    for (CYPANEL *p : {&cy1, &cy2, &cy3, &cy4}) {
        reset_mod(&p->c);
        for (auto &in : p->inputs)
            in = false;
    }
    reset_mod(&sp.c);
    sp.inputs[0] = sp.inputs[1] = sp.inputs[2] = false;
    sp.digPol[0] = sp.digPol[1] = false;
    sp.heaterRunning = false;
    sp.lcdTemp = 0;
    sp.sysVoltage = 0;
    for (IO_MODULE *m : {&master, &motor, &s1, &s2, &s3, &s4})
        reset_io_mod(m);
    for (I_MODULE *m : {&mf1, &mf2, &mf3})
        reset_i_mod(m);
    reset_mod(&wxsn);

    fill2(joyActive.number, 0, 99);
    fill2(joyActive.mode, 0, 99);
    gps.lat = gps.lng = 0;
    gps.connected = gps.valid = false;
    gps.speedMPH = 0;

    pid.valve = PID();
    pid.motor = PID();
    for (auto &p : pid.speed)
        p = PID();

    // spreader
    auto &g = spreader.gen;
    g.mode = Body::B_STANDARD;
    g.prewetMode = Body::PW_CONTROL;
    g.bodyIndex = 0;
    g.bodyHasChanged = false;
    g.activeAntiIce = false;
    g.bodyChanged = false;
    g.mainOn = g.secOn = g.paused = false;
    g.retainSettings = false;
    g.autoMode = false;
    g.blastLvl = 50;
    g.blastTime = 0;
    g.takeOffTimer = 0;
    g.manModeEnabled = false;
    g.blasting = false;
    g.cLoop = false;
    g.spin0MPHDis = false;
    g.updateGUI = false;
    g.dualControlEn = g.dualControlAlt = false;
    g.manModeInc5 = false;
    for (auto &r : g.prod.altRatios)
        r = 100;
    const char *products[6] = {"MAIN", "ALT1", "ALT2", "ALT3", "ALT4", "ALT5"};
    for (int i = 0; i < 6; ++i)
        setText(g.prod.pList[i], products[i]);
    g.prod.index = 0;

    auto &io = spreader.ioMap;
    fill2(io.oAuger, 5, 2);
    fill2(io.oAuger2, 5, 3);
    fill2(io.oSpinner, 5, 1);
    fill2(io.oPreWet, 6, 1);
    fill2(io.iAntiIcePWM, 6, 1);
    fill2(io.oAntiIce, 6, 1);
    fill2(io.oMixer, 0, 0);
    fill2(io.iLeftBoom, 0, 0);
    fill2(io.iCenterBoom, 0, 0);
    fill2(io.iRightBoom, 0, 0);
    fill2(io.oLeftBoom, 6, 2);
    fill2(io.oCenterBoom, 6, 3);
    fill2(io.oRightBoom, 6, 4);

    // The rate channels share these fields and their start values.
    auto resetChannel = [&](auto &ch) {
        fill2(ch.flow, 30, 70);
        ch.maxCurrent = 0;
        ch.feedback = 0;
        ch.rate = ch.actualRate = 0;
        ch.errCode = 0;
        ch.clError = ch.clOverride = false;
        ch.changed = 0;
        ch.run = ch.runWifi = 0;
        ch.isRunning = false;
        ch.calOL = ch.calCL = 0;
    };

    auto &a = spreader.auger;
    resetChannel(a);
    a.preset.fixedMode = 0;
    fill2(a.preset.range, 0, 30);
    for (auto &f : a.preset.fixed)
        f = 0;

    auto &a2 = spreader.auger2;
    resetChannel(a2);

    auto &s = spreader.spinner;
    resetChannel(s);
    s.distanceCal = 30;
    s.directional.left = s.directional.right = s.directional.rawRight = s.directional.rawLeft = 0;
    s.directional.mmode = 0;
    s.directional.maxDist = 36;
    s.directional.laneWidth = 9;
    fill2(s.directional.quickLane, 0, 0);
    s.directional.height = 0;
    s.directional.fault = 0;
    s.directional.laneMode = false;

    auto &pw = spreader.preWet;
    resetChannel(pw);
    pw.cLoop = false;
    pw.feedback = 50;
    pw.pwmFreq = 0;
    pw.ratio = 30;
    pw.lbsToGals = 1.0;
    pw.oType = 0;

    auto &ai = spreader.antiIce;
    fill2(ai.flow, 30, 70);
    ai.rate = ai.actualRate = 0;
    ai.isRunning = false;
    ai.errCode = 0;
    ai.clError = ai.clOverride = false;
    ai.maxCurrent = 0;
    ai.run = ai.runWifi = 0;
    ai.feedback = 0;
    ai.changed = 0;
    ai.cLoop = true;
    ai.cal[0] = ai.cal[1] = 0;
    ai.fixedMode = false;
    ai.presets[0] = 0;
    ai.presets[1] = 200;
    ai.presets[2] = 0;
    ai.disableBooms = false;

    auto &mx = spreader.mixer;
    fill2(mx.flow, 30, 50);
    mx.rate = 0;
    mx.isRunning = false;
    mx.errCode = 0;
    mx.maxCurrent = 0;
    mx.run = mx.runWifi = 0;
    mx.changed = 0;

    // coreoper
    auto &c = coreoper;
    c.unldmain.pumpType = 1;
    c.unldmain.cfg_press = 20;
    c.unldmain.cfg_rampDuration = 0;
    fill2(c.unldsec.ioMap, 0, 0);
    c.sysSense.analogTempSensor = c.sysSense.analogOilSensor = false;
    c.sysSense.tempLimits[0] = c.sysSense.tempLimits[1] = 0;
    fill2(c.sysSense.oilLvlCal, 0, 0);
    c.sysSense.oilTemp[0] = 65535.0;
    c.sysSense.oilTemp[1] = 0;
    fill2(c.sysSense.oilLevel, 255, 0);
    c.sysSense.lowTempTriggered = c.sysSense.highTempTriggered = c.sysSense.lowOilTriggered = false;
    fill2(c.eretract.engMap, 0, 0);
    c.eretract.eng = false;
    fill2(c.estop.engMap, 0, 0);
    c.estop.eng = false;
    fill2(c.rmt.pauseMap, 0, 0);
    fill2(c.rmt.blastMap, 0, 0);
    c.lockout.en = false;
    for (Shared<uint8_t> *m : {c.lockout.engMap, c.lockout.reengMap, c.lockout.dig1Map, c.lockout.dig2Map, c.lockout.dig3Map,
                       c.lockout.dig4Map, c.lockout.outputMap, c.lockout.liqMap})
        m[0] = m[1] = 0;
    c.lockout.highTempEn = c.lockout.lowOilEn = false;
    c.lockout.engaged = false;
    c.liqTank.hasAnaSensor = c.liqTank.invert = false;
    c.liqTank.senFullPercent = 0;
    c.liqTank.fullPercent = 0;
    fill2(c.liqTank.sensorCal, 0, 0);
    c.liqTank.lowThreshold = 0;
    c.liqTank.maxVolume = 0;
    c.liqTank.curVolume = 0;
    c.liqTank.lowLevel = c.liqTank.lowLevelCalc = false;
    c.isFloating = c.isPowerFloating = false;
    c.avlIsInit = c.canCheckAvl = false;
    c.pwmFreqG1 = c.pwmFreqG2 = c.pwmFreqMotor = 5;

    // dataLog (names of routes and drivers stay)
    auto &d = dataLog;
    d.avg.product = d.avg.prewet = d.avg.antiIce = d.avg.speed = 0;
    d.avg.prodCts = d.avg.prewetCts = d.avg.antiIceCts = d.avg.speedCts = 0;
    for (auto &t : d.totals.gran)
        t = 0;
    d.totals.granularMainPage = d.totals.liquidMainPage = 0;
    d.totals.prewet = d.totals.antiIce = 0;
    d.totals.autoM = d.totals.manM = 0;
    d.hourmeter.lifetime = d.hourmeter.current = 0;
    d.miles = d.milesB = d.prod = d.prodB = d.preWet = d.antiIce = 0;
    d.logClear = 0;
    d.timeInterval = 30;
    d.timeIntervalPtr = 0;
    d.curRoute = d.curDriver = 0;

    // sensors (pressure, humidity, runGSCal stay)
    auto &sn = sensors;
    sn.airTemp[0] = sn.airTemp[1] = 0;
    sn.roadTemp[0] = sn.roadTemp[1] = 0;
    sn.atAlert = sn.rtAlert = -40;
    sn.pumpPres[0] = sn.pumpPres[1] = 0;
    sn.loadPres[0] = sn.loadPres[1] = 0;
    sn.rawWXSNData[0] = sn.rawWXSNData[1] = sn.rawWXSNData[2] = 0;
    sn.groundSpeed = 0;
    sn.groundSpeedCal = 1;
    sn.gsAlert = 0;
    sn.simSpeed = 0;
    sn.sysSpeed = 0;
    sn.requestSimSpeedOff = false;
    sn.ratSensorType = sn.ratSensorPort = 0;
    sn.tempOffset = 0;

    // data_bus (port and baud stay)
    auto &b = data_bus;
    b.gotInitial = false;
    b.mBusTimeOut = 0;
    for (std::atomic<bool> *f : {&b.csend_main, &b.csend_joy, &b.csend_sprd, &b.csend_pwai, &b.csend_iomap,
                                 &b.csend_equip, &b.csend_out, &b.csend_fsetup, &b.csend_fconfig, &b.csend_all})
        *f = false;
    b.hasSerial = false;
    b.serialTimeOut = 0;
    b.lostComm = false;
    b.hashes.main = b.hashes.sprd = b.hashes.pwai = b.hashes.iomap = b.hashes.equip = 0;
    b.hashes.functs = b.hashes.joystick = 65535;

    // calendar (lock stays)
    calendar.timeZone = 0;
    calendar.updateTime = false;
    calendar.storage = 0;
    calendar.lTime = nullptr;
    calendar.unixTS = 0;
    calendar.sunRise = 360;
    calendar.sunSet = 1080;
    calendar.hasChangedDay = calendar.hasChangedNight = false;
    calendar.gpsLimits = false;

    wifi.diagnosticsMode = wifi.tabletMode = false;
    wifi.wasTransmittingDatalog = false;
    wifi.chipsetVersion.clear();
    wifi.status.l1.clear();
    wifi.status.l2.clear();
    wifi.status.l3.clear();
    wifi.status.l4.clear();
    wifi.status.l5.clear();
    wifi.clearErrorMsg = false;

    // hot buttons (names stay)
    auto &h = hotButtons;
    for (MomentaryFlag *t : {&h.triggered1, &h.triggered2, &h.triggered3})
        t->clear();
    h.latching1 = h.latching2 = false;
    h.led1 = h.led2 = h.led3 = false;

    calibrate.runType = CT_OFF;
    calibrate.runtime = CALIBRATION_ITEM();
    calibrate.preWet = calibrate.auger = calibrate.auger2 = calibrate.antiIce = CALIBRATION_ITEM();
    calibrate.caltimer = 0;

    // runtime
    auto &r = runtime;
    r.back_ts = 100;
    r.back_btn = 100;
    fill2(r.back_ts_save, 100, 100);
    fill2(r.back_btn_save, 100, 100);
    r.day = false;
    r.dayNightChange = false;
    r.lockDayNightChange = false;
    r.volume = 100;
    r.lockCalibration = false;
    r.cfgMode = r.sensorMode = r.wifiMode = false;
    r.heartBeat = false;
    r.beep = false;
    r.serial = "??:??:??";
    r.errorNum = 0;
    r.forcedReset = false;
    r.driverVersion = "??";
    r.loading = 0;
    r.rootPath = SysRoot::path("/trelvan/");
    r.debug = false;
    r.runHRLog = false;
    r.usbConnected = false;
    r.noPageChange = false;
    r.hasCheckedHeader = false;
    // The captions the operating screen writes for a standard body.
    r.rstrings.c1 = {"AUGER %", "OFF"};
    r.rstrings.c2 = {"LIQUID %", "OFF"};
    r.rstrings.c3 = {"SPINNER %", "OFF"};
    r.rstrings.c4 = {"", ""};
    r.rstrings.joystick.clear();
    const char *groups[5] = {"Pri", "Mot", "MF1", "MF2", "MF3"};
    for (int gi = 0; gi < 5; ++gi)
        for (int i = 0; i < 4; ++i)
            r.rstrings.dnames[gi * 4 + i] = std::string(groups[gi]) + " Digital " + std::to_string(i + 1);
    const char *pnames[7] = {"Speed", "Pri PWM 2", "Pri PWM 3", "Mot PWM 1", "Mot PWM 2", "Mot PWM 3", "Mot PWM 4"};
    for (int i = 0; i < 7; ++i)
        r.rstrings.pnames[i] = pnames[i];
    const char *anames[6] = {"Pump Pressure", "Load Pressure", "Pri Analog 3",
                             "Pri Analog 4",  "Mot Analog 1",  "Mot Analog 2"};
    for (int i = 0; i < 6; ++i)
        r.rstrings.anames[i] = anames[i];
    r.rstrings.cmdRes.clear();
    {
        QMutexLocker lock(&errorListMutex);
        r.rstrings.errorList.clear();
    }
    r.hasFeature.antiIce = r.hasFeature.dspin = r.hasFeature.pwratio = false;
    r.reboot = r.cal = r.swupdate = false;
    r.fullGuiRefresh = false;
    r.tenthSecCtr = r.secCtr = r.minCtr = 0;

    // Access codes come from hx3.cfg (read right after this reset).
    stdConfig.dataKey.clear();
    stdConfig.techKey.clear();
    stdConfig.profileName = "Custom";
    stdConfig.truckId = "trk0000";

    body.push_back(Body());
    haltThread = false;
}

void tvCore::setBody()
{
    // A configuration load swaps the list in under this lock.
    const auto warn = [this](const std::string &line) { logWarning(line); };
    if (!listLock.tryLock(CLOCK_LIST_WAIT_MS)) {
        // Tried again every second while a load holds the list: told once.
        bodyListBusy.seen("busy", "Body not applied: body list busy", "Body not applied", warn);
        spreader.gen.bodyChanged = true; // the clock tries again
        return;
    }
    bodyListBusy.ended(warn);
    if (body.empty())
        body.push_back(Body()); // the list must never be empty
    if (spreader.gen.bodyIndex >= body.size())
        spreader.gen.bodyIndex = static_cast<uint8_t>(body.size() - 1);
    const int index = spreader.gen.bodyIndex;
    const Body B = body[size_t(index)];
    listLock.unlock();
    logNotice("Changing To Body: " + B.name);

    auto &sp = spreader;
    sp.gen.mode = B.type;
    sp.gen.prewetMode = B.prewet;
    sp.gen.bodyHasChanged = true;

    auto copyPair = [](Shared<uint8_t> (&dst)[2], const auto &src) {
        dst[0] = src[0];
        dst[1] = src[1];
    };

    if (B.type == Body::B_ANTIICE || B.type == Body::B_SPRAY) {
        copyPair(sp.antiIce.flow, B.ucfg.flows[0]);
        sp.antiIce.cal[0] = B.ucfg.cal[0][0];
        sp.antiIce.cal[1] = B.ucfg.cal[0][1];
        sp.antiIce.cLoop = B.ucfg.cloop[0];
        sp.gen.cLoop = false;
        sp.preWet.cLoop = false;
        copyPair(sp.ioMap.iAntiIcePWM, B.fcfg.imap[0]);
        copyPair(sp.ioMap.iLeftBoom, B.fcfg.imap[1]);
        copyPair(sp.ioMap.iCenterBoom, B.fcfg.imap[2]);
        copyPair(sp.ioMap.iRightBoom, B.fcfg.imap[3]);
        copyPair(sp.ioMap.oAntiIce, B.fcfg.omap[0]);
        copyPair(sp.ioMap.oLeftBoom, B.fcfg.omap[1]);
        copyPair(sp.ioMap.oCenterBoom, B.fcfg.omap[2]);
        copyPair(sp.ioMap.oRightBoom, B.fcfg.omap[3]);
        copyPair(sp.ioMap.oMixer, B.fcfg.omap[4]);
        // The sprayer keeps its mixer flow in the body, like every other flow.
        if (B.type == Body::B_SPRAY)
            copyPair(sp.mixer.flow, B.ucfg.flows[1]);
        sp.antiIce.maxCurrent = B.fcfg.maxCurrent[0];
        sp.mixer.maxCurrent = B.fcfg.maxCurrent[1];
        for (int i = 0; i < 3; ++i)
            setText(sp.antiIce.boomText[i], textCopy(B.fcfg.text[i]));
        sp.antiIce.disableBooms = textCopy(B.fcfg.text[0]).empty() && textCopy(B.fcfg.text[1]).empty() &&
                                  textCopy(B.fcfg.text[2]).empty();
    } else if (B.type == Body::B_NOSPREAD) {
        sp.antiIce.flow[0] = 0;
        sp.antiIce.flow[1] = B.ucfg.flows[0][1];
        copyPair(sp.ioMap.oAntiIce, B.fcfg.omap[0]);
        sp.antiIce.maxCurrent = B.fcfg.maxCurrent[0];
    } else {
        copyPair(sp.auger.flow, B.ucfg.flows[0]);
        copyPair(sp.spinner.flow, B.ucfg.flows[1]);
        sp.auger.calOL = B.ucfg.cal[0][0];
        sp.auger.calCL = B.ucfg.cal[0][1];
        sp.gen.cLoop = B.ucfg.cloop[0];
        sp.antiIce.cLoop = false;
        if (B.type == Body::B_TOW_PLOW) {
            copyPair(sp.auger2.flow, B.ucfg.flows[2]);
            sp.auger2.calOL = B.ucfg.cal[1][0];
            sp.auger2.calCL = B.ucfg.cal[1][1];
        }
        if (B.type == Body::B_DIST_SPIN) {
            // Out-of-range calibrations must not reach the byte conversion.
            double v = B.ucfg.cal[1][0];
            sp.spinner.distanceCal = v >= 0 && v < 256 ? static_cast<uint8_t>(v) : 0;
        }
        sp.spinner.directional.maxDist = B.ucfg.maxSpinDist;
        sp.spinner.directional.height = B.ucfg.spinHeight;
        copyPair(sp.preWet.flow, B.ucfg.flows[3]);
        sp.preWet.calOL = B.ucfg.cal[3][0];
        sp.preWet.calCL = B.ucfg.cal[3][1];
        sp.preWet.cLoop = B.ucfg.cloop[1];
        sp.preWet.oType = B.fcfg.type;
    }

    for (Shared<uint8_t> *mc : {&sp.auger.maxCurrent, &sp.auger2.maxCurrent, &sp.spinner.maxCurrent, &sp.mixer.maxCurrent,
                        &sp.antiIce.maxCurrent})
        if (*mc < 50)
            *mc = 50;
    if (sp.preWet.maxCurrent < 50)
        sp.preWet.maxCurrent = 50;

    sp.gen.activeAntiIce = B.type == Body::B_ANTIICE || B.type == Body::B_SPRAY;
    // A tap meant for another body's functions is not sent. The same body
    // applied again (a remote body item, a record the bounds check mended)
    // keeps every press, and a finger still down keeps its own anyway.
    if (index != appliedBodyIndex || int(B.type) != appliedBodyType)
        for (MomentaryFlag *t : {&hotButtons.triggered1, &hotButtons.triggered2, &hotButtons.triggered3})
            t->clear();
    appliedBodyIndex = index;
    appliedBodyType = int(B.type);
    // The blocks are asked for only once they hold what the bounds check keeps.
    boundBodyValues();
    data_bus.csend_iomap = true;
    data_bus.csend_pwai = true;
    data_bus.csend_sprd = true;
}

bool tvCore::onCoreThread(std::function<void()> work, int waitMs)
{
    if (QThread::currentThread() == this) {
        work();
        return true;
    }
    // Closed while the clock is not running: the work runs here.
    return coreTasks.runAndWait(std::move(work), waitMs);
}

uint8_t tvCore::boundedMaxDist(uint8_t feet)
{
    if (feet < 6)
        return 6;
    if (feet > 36)
        return 36;
    // An odd distance goes to the even step above it, not to the far end.
    return feet % 2 ? uint8_t(feet + 1) : feet;
}

// Every output test run, the mixer's included, ends together.
void tvCore::stopTestRuns()
{
    auto &sp = spreader;
    sp.auger.run = sp.auger.runWifi = 0;
    sp.auger2.run = sp.auger2.runWifi = 0;
    sp.spinner.run = sp.spinner.runWifi = 0;
    sp.preWet.run = sp.preWet.runWifi = 0;
    sp.antiIce.run = sp.antiIce.runWifi = 0;
    sp.mixer.run = sp.mixer.runWifi = 0;
}

void tvCore::checkBounds()
{
    auto &r = runtime;
    auto &c = coreoper;
    auto &g = spreader.gen;
    // A value corrected here must reach the controller again, or panel and
    // controller hold different settings until the next unrelated push.
    const std::vector<double> mainBefore = mainBlockValues(), sprdBefore = sprdBlockValues(),
                              pwaiBefore = pwaiBlockValues();
    if (r.back_ts == 0)
        r.back_ts = 10;
    // Every number's rule, as the pages and the remote replies obey it.
    auto keep = [this](auto &field, const std::string &rule) { bringInto(*this, field, rule); };
    keep(c.unldmain.pumpType, "cfg.glo.pt");
    keep(c.pwmFreqG1, "cfg.glo.f1");
    keep(c.pwmFreqG2, "cfg.glo.f2");
    keep(c.pwmFreqMotor, "cfg.glo.fm");
    keep(c.unldmain.cfg_press, "cfg.glo.rp");
    keep(c.unldmain.cfg_rampDuration, "cfg.glo.rt");
    keep(sensors.tempOffset, "cfg.glo.tof");
    keep(sensors.atAlert, "cfg.glo.ata");
    keep(sensors.rtAlert, "cfg.glo.rta");
    keep(dataLog.logClear, "cfg.dl.dc");
    keep(dataLog.timeIntervalPtr, "cfg.dl.dt");
    keep(spreader.auger.preset.fixedMode, "cfg.sprd.pm");
    keep(g.blastLvl, "cfg.sprd.blv");
    keep(g.blastTime, "cfg.sprd.blt");
    keep(g.takeOffTimer, "cfg.sprd.ztm");
    keep(sensors.groundSpeedCal, "cfg.sprd.gsc");
    for (int k = 0; k < 5; ++k)
        keep(g.prod.altRatios[k], "cfg.sprd.c" + std::to_string(k + 2));
    keep(c.liqTank.maxVolume, "cfg.liq.tvl");
    keep(spreader.preWet.ratio, "cfg.liq.rat");
    keep(spreader.spinner.directional.laneWidth, "cfg.aux.lw");
    keep(sensors.gsAlert, "cfg.aux.gsa");

    // Indexes into the name lists must stay inside them.
    if (dataLog.curRoute >= 5)
        dataLog.curRoute = 0;
    if (dataLog.curDriver >= 10)
        dataLog.curDriver = 0;
    if (g.prod.index > 5)
        g.prod.index = 0;

    auto &pr = spreader.auger.preset;
    for (int k = 0; k < 7; ++k)
        keep(pr.fixed[k], "cfg.sprd.ps." + std::to_string(k));
    for (int k = 0; k < 2; ++k)
        keep(pr.range[k], "cfg.sprd.ps." + std::to_string(k));
    for (int k = 0; k < 3; ++k)
        keep(spreader.antiIce.presets[k], "cfg.liq.ps." + std::to_string(k));
    // The pages pull the other end along at every step, so the pair is always
    // ordered here, also while a dialog is open.
    orderPresets();

    // The controller gets the weight as tenths in one byte.
    Shared<double> &lbs = spreader.preWet.lbsToGals;
    if (!(lbs >= 0))
        lbs = 1.0;
    else if (lbs > LBS_TO_GALS_MAX)
        lbs = LBS_TO_GALS_MAX;
    // A calibration from a file past what the controller is sent would show
    // one value and run another. The augers' go out times a product's ratio:
    // that pair is judged with the records (boundRatios).
    for (Shared<double> *cal : {&spreader.auger.calOL, &spreader.auger.calCL, &spreader.auger2.calOL,
                                &spreader.auger2.calCL, &spreader.preWet.calOL, &spreader.preWet.calCL,
                                &spreader.antiIce.cal[0], &spreader.antiIce.cal[1]})
        *cal = std::clamp(cal->load(), 0.0, CAL_MAX);
    boundFileValues();
    bool bodyRecordChanged = false;
    const bool recordsChanged = boundRecords(&bodyRecordChanged);
    // The active body's values come from its record.
    if (bodyRecordChanged)
        setBody();
    boundBodyValues();

    auto &tank = c.liqTank;
    if (tank.curVolume > 50.0 * tank.maxVolume)
        tank.curVolume = 50.0 * tank.maxVolume;

    for (Shared<uint8_t> *mc : {&spreader.auger.maxCurrent, &spreader.auger2.maxCurrent, &spreader.spinner.maxCurrent,
                        &spreader.antiIce.maxCurrent, &spreader.mixer.maxCurrent})
        if (*mc < 50)
            *mc = 50;
    if (spreader.preWet.maxCurrent < 50)
        spreader.preWet.maxCurrent = 50;

    if (!r.cfgMode) {
        stopTestRuns();
        calibrate.runType = CT_OFF;
    }

    if (mainBlockValues() != mainBefore)
        data_bus.csend_main = true;
    if (sprdBlockValues() != sprdBefore)
        data_bus.csend_sprd = true;
    if (pwaiBlockValues() != pwaiBefore)
        data_bus.csend_pwai = true;
    if (recordsChanged)
        data_bus.csend_fconfig = true;
}

// The controller takes no range whose low end is above its high end and no
// first fixed preset of 0: a crossed range is turned round, as the page does.
bool tvCore::orderPresets()
{
    return orderPresetsFor(spreader.auger.preset.fixedMode, spreader.antiIce.fixedMode);
}

bool tvCore::orderPresetsFor(uint8_t granularFixed, bool antiIceFixed)
{
    bool changed = false;
    auto &p = spreader.auger.preset;
    // Each pair turned round in one store: a block built meanwhile never
    // carries one end of it without the other.
    if (granularFixed == 0 && RangePair::order(p.range))
        changed = true;
    if (granularFixed != 0 && p.fixed[0] == 0) {
        p.fixed[0] = 5;
        changed = true;
    }
    if (changed)
        data_bus.csend_sprd = true;
    if (!antiIceFixed && RangePair::order(spreader.antiIce.presets)) {
        data_bus.csend_pwai = true;
        changed = true;
    }
    return changed;
}

void tvCore::boundBodyValues()
{
    auto &sp = spreader;
    const std::pair<Shared<uint8_t> *, const char *> flows[] = {
        {sp.auger.flow, "auger"},     {sp.auger2.flow, "auger2"},   {sp.spinner.flow, "spinner"},
        {sp.preWet.flow, "pre-wet"}, {sp.antiIce.flow, "anti-ice"}, {sp.mixer.flow, "mixer"}};
    for (const auto &f : flows)
        mendFlow(*this, f.first, f.second);
    auto &dir = sp.spinner.directional;
    dir.maxDist = boundedMaxDist(dir.maxDist);
    // The height is one of the page's labels.
    if (dir.height >= SettingRules::SPIN_HEIGHTS)
        dir.height = SettingRules::SPIN_HEIGHTS - 1;
    if (sp.gen.mode == Body::B_XZALT) {
        sp.gen.cLoop = true;
        sp.preWet.cLoop = true;
    }
    if (sp.spinner.distanceCal == 0)
        sp.spinner.distanceCal = 1;
}

bool tvCore::boundRecords(bool *bodyChanged)
{
    // A load swaps the lists in under this lock; busy now, the next check bounds them.
    if (!listLock.tryLock(CLOCK_LIST_WAIT_MS))
        return false;
    bool functionChanged = false;
    // Only a value out of bounds is written: a page may set the others meanwhile.
    for (size_t i = 0; i < body.size(); ++i) {
        Body &b = body[i];
        const std::string at = "bd." + std::to_string(i) + ".";
        if (b.ucfg.spinHeight >= SettingRules::SPIN_HEIGHTS)
            b.ucfg.spinHeight = SettingRules::SPIN_HEIGHTS - 1;
        if (boundedMaxDist(b.ucfg.maxSpinDist) != b.ucfg.maxSpinDist) {
            logWarning("Setting " + at + "dsd " + std::to_string(b.ucfg.maxSpinDist) + " not an even 6 to 36: now " +
                       std::to_string(boundedMaxDist(b.ucfg.maxSpinDist)));
            b.ucfg.maxSpinDist = boundedMaxDist(b.ucfg.maxSpinDist);
            *bodyChanged = true;
        }
        for (int k = 0; k < 4; ++k) {
            const std::string name = at + "f" + std::to_string(k);
            *bodyChanged |= SettingRules::outputFlowOnly(b.type, k) ? bringInto(*this, b.ucfg.flows[k][1], "bd.of", name)
                                                                    : mendFlow(*this, b.ucfg.flows[k], name);
        }
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 2; ++j) {
                const std::string name = at + "cal" + std::to_string(k) + "." + std::to_string(j);
                // In tenths, as the rule is written.
                const double v = b.ucfg.cal[k][j];
                double tenths = std::isnan(v) ? -1.0 : std::round(std::clamp(v, -1e12, 1e12) * 10);
                if (bringInto(*this, tenths, SettingRules::calRule(b.type, k, j), name)) {
                    b.ucfg.cal[k][j] = tenths / 10;
                    *bodyChanged = true;
                }
            }
        // The output type and the channel pairs only a file sets (the active
        // body's are copied into the blocks).
        *bodyChanged |= bringInto(*this, b.fcfg.type, "bd.ot", at + "ot");
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 2; ++j)
                *bodyChanged |= bringInto(*this, b.fcfg.imap[k][j], "io.nibble",
                                          at + "imap" + std::to_string(k) + "." + std::to_string(j));
        for (int k = 0; k < 5; ++k)
            for (int j = 0; j < 2; ++j)
                *bodyChanged |= bringInto(*this, b.fcfg.omap[k][j], "io.nibble",
                                          at + "omap" + std::to_string(k) + "." + std::to_string(j));
    }
    for (auto &group : cylinders)
        for (auto &entry : group.second) {
            Function &f = entry.second;
            const std::string at = "fn." + group.first + "." + entry.first + ".";
            const uint8_t most = SettingRules::floatTypeMax(f);
            if (f.floatType > most) {
                f.floatType = most;
                functionChanged = true;
            }
            functionChanged |= bringInto(*this, f.rpress, "fn.p", at + "p");
            functionChanged |= bringInto(*this, f.pfpress, "fn.pfp", at + "pfp");
            functionChanged |= mendFlow(*this, f.flow, at + "f");
            // What only a file sets, each sent in a nibble: the frames carry
            // the same bytes after, so nothing is pushed again.
            for (int j = 0; j < 2; ++j)
                bringInto(*this, f.button[j], "io.nibble", at + "btn." + std::to_string(j));
            for (int j = 0; j < 4; ++j)
                bringInto(*this, f.joystick[j], "io.nibble", at + "joy." + std::to_string(j));
            for (int k = 0; k < 5; ++k)
                for (int j = 0; j < 2; ++j)
                    bringInto(*this, f.output[k][j], "io.nibble", at + "out" + std::to_string(k) + "." + std::to_string(j));
            bringInto(*this, f.mValveReq, "io.nibble", at + "mvr");
            bringInto(*this, f.reliefProfile, "io.nibble", at + "rprof");
        }
    for (size_t i = 0; i < joysticks.size(); ++i)
        bringInto(*this, joysticks[i].type, "joy.t", "fact.joy." + std::to_string(i) + ".t");
    boundRatios();
    listLock.unlock();
    return functionChanged;
}

int64_t tvCore::largestRatio() const
{
    int64_t most = 100;
    for (const auto &r : spreader.gen.prod.altRatios)
        most = std::max<int64_t>(most, r);
    return most;
}

double tvCore::largestAugerCal() const
{
    double most = 0;
    for (const Shared<double> *cal : {&spreader.auger.calOL, &spreader.auger.calCL, &spreader.auger2.calOL,
                                      &spreader.auger2.calCL})
        most = std::max(most, cal->load());
    for (const Body &b : body)
        for (int k = 0; k < 2; ++k)
            if (SettingRules::scaledByRatio(b.type, k))
                most = std::max({most, b.ucfg.cal[k][0].load(), b.ucfg.cal[k][1].load()});
    return most;
}

void tvCore::boundRatios()
{
    // The calibrations a file holds stay: the truck runs the main product as
    // calibrated, and an alternate at the most the frame carries.
    const int64_t most = SettingRules::ratioMax(largestAugerCal());
    for (int k = 0; k < 5; ++k) {
        auto &ratio = spreader.gen.prod.altRatios[k];
        if (ratio <= most)
            continue;
        logWarning("Setting cfg.sprd.c" + std::to_string(k + 2) + " " + std::to_string(int(ratio)) +
                   " % times an auger calibration held would not fit the operating state: now " +
                   std::to_string(most));
        ratio = uint8_t(most);
    }
}

void tvCore::boundFileValues()
{
    auto &co = coreoper;
    auto keep = [this](auto &field, const char *rule, const std::string &name) { bringInto(*this, field, rule, name); };
    // The module blocks: their CRCs are taken from these values as held.
    const std::pair<IO_MODULE *, std::string> mods[] = {{&master, "ma"}, {&motor, "mo"}, {&s1, "s1"},
                                                        {&s2, "s2"},     {&s3, "s3"},    {&s4, "s4"}};
    for (const auto &m : mods) {
        const int outputs = m.first == &master ? 6 : m.first == &motor ? 7 : 12;
        keep(m.first->inrush, "mod.inrush", "fact." + m.second + ".inrush");
        for (int k = 0; k < outputs; ++k)
            keep(m.first->oc[k], m.first == &motor && k == 6 ? "mod.oc.motor7" : "mod.oc",
                 "fact." + m.second + ".oc." + std::to_string(k));
    }
    // Channel pairs, the weather sensor's type and port: a nibble each.
    const std::pair<Shared<uint8_t> *, const char *> pairs[] = {
        {co.unldsec.ioMap, "map.unld2"},     {co.eretract.engMap, "aux.ereng"}, {co.estop.engMap, "aux.eseng"},
        {co.rmt.pauseMap, "aux.paeng"},      {co.rmt.blastMap, "aux.bleng"},   {co.lockout.engMap, "lk.eng"},
        {co.lockout.reengMap, "lk.reng"},    {co.lockout.dig1Map, "lk.ld1"},   {co.lockout.dig2Map, "lk.ld2"},
        {co.lockout.dig3Map, "lk.ld3"},      {co.lockout.dig4Map, "lk.ld4"},   {co.lockout.outputMap, "map.pto"},
        {co.lockout.liqMap, "lk.liq"},       {spreader.ioMap.oAuger, "map.aug"}, {spreader.ioMap.oAuger2, "map.aug2"},
        {spreader.ioMap.oSpinner, "map.spin"}, {spreader.ioMap.oPreWet, "map.liq"}};
    for (const auto &p : pairs)
        for (int j = 0; j < 2; ++j)
            keep(p.first[j], "io.nibble", std::string("fact.") + p.second + "." + std::to_string(j));
    keep(sensors.ratSensorType, "io.nibble", "fact.gen.ratmode");
    keep(sensors.ratSensorPort, "io.nibble", "fact.gen.ratport");
    for (int j = 0; j < 2; ++j)
        keep(co.sysSense.tempLimits[j], "aux.atlim", "fact.aux.atlim." + std::to_string(j));
    keep(spreader.preWet.maxCurrent, "out.pwmaxc", "fact.out.pwmaxc");
}

std::vector<double> tvCore::mainBlockValues() const
{
    const auto &c = coreoper;
    return {double(c.unldmain.pumpType), double(c.pwmFreqG1), double(c.pwmFreqG2), double(c.pwmFreqMotor),
            double(c.unldmain.cfg_press), double(c.unldmain.cfg_rampDuration), double(sensors.groundSpeedCal)};
}

std::vector<double> tvCore::sprdBlockValues() const
{
    const auto &sp = spreader;
    std::vector<double> v = {double(sp.gen.blastLvl), double(sp.gen.blastTime), double(sp.gen.takeOffTimer), double(sp.gen.cLoop),
                             double(sp.auger.preset.fixedMode), double(sp.spinner.distanceCal),
                             double(sp.spinner.directional.maxDist), double(sp.spinner.directional.laneWidth),
                             double(sp.spinner.directional.height)};
    for (const Shared<uint8_t> *f : {sp.auger.flow, sp.auger2.flow, sp.spinner.flow, sp.auger.preset.range})
        v.insert(v.end(), {double(f[0]), double(f[1])});
    for (uint8_t f : sp.auger.preset.fixed)
        v.push_back(f);
    return v;
}

std::vector<double> tvCore::pwaiBlockValues() const
{
    const auto &sp = spreader;
    std::vector<double> v = {double(sp.preWet.ratio), sp.preWet.lbsToGals, double(sp.preWet.cLoop)};
    for (const Shared<uint8_t> *f : {sp.preWet.flow, sp.antiIce.flow, sp.mixer.flow})
        v.insert(v.end(), {double(f[0]), double(f[1])});
    for (uint8_t p : sp.antiIce.presets)
        v.push_back(p);
    return v;
}

std::string tvCore::runCalibration(uint8_t mode)
{
    const CALIBRATION_ITEM &run = calibrate.runtime;
    printf("Cal Req: %d Mode, %u%%, %u Sec, %u Hz, %u Weight\n", mode, unsigned(run.current), unsigned(run.time),
           unsigned(run.feedback), unsigned(run.weight));
    fflush(stdout);
    if (mode > 3)
        return std::string();

    Shared<uint8_t> *flow = nullptr;
    double maxCurrent = 0;
    Shared<double> *outOL = nullptr, *outCL = nullptr;
    CALIBRATION_ITEM *saved = nullptr;
    int k = 0;
    const char *notice = "";
    auto &sp = spreader;
    switch (mode) {
    case 0:
        flow = sp.auger.flow, maxCurrent = sp.auger.maxCurrent, outOL = &sp.auger.calOL, outCL = &sp.auger.calCL;
        saved = &calibrate.auger, k = 0, notice = "Calibration Run For Auger";
        break;
    case 1:
        flow = sp.auger2.flow, maxCurrent = sp.auger2.maxCurrent, outOL = &sp.auger2.calOL, outCL = &sp.auger2.calCL;
        saved = &calibrate.auger2, k = 1, notice = "Calibration Run For Auger 2";
        break;
    case 2:
        flow = sp.preWet.flow, maxCurrent = sp.preWet.maxCurrent, outOL = &sp.preWet.calOL, outCL = &sp.preWet.calCL;
        saved = &calibrate.preWet, k = 3, notice = "Calibration Run For Pre-Wet";
        break;
    default:
        flow = sp.antiIce.flow, maxCurrent = sp.antiIce.maxCurrent, outOL = &sp.antiIce.cal[0],
        outCL = &sp.antiIce.cal[1];
        saved = &calibrate.antiIce, k = 0, notice = "Calibration Run For Anti-Ice";
        break;
    }
    auto refuse = [this, notice](const char *why) {
        const std::string text = std::string(notice) + why;
        logWarning(text);
        return text;
    };
    // Nothing caught divides by zero: no calibration comes of it.
    if (run.weight == 0)
        return refuse(" Refused: No Amount Entered");
    // A run below the low flow limit (the limits changed after it was made)
    // would give a negative calibration: a calibration is never negative.
    if (run.current < flow[0])
        return refuse(" Refused: Below The Flow Limit");
    // The core thread bounds and applies the body, and a load swaps the list, under this lock.
    if (!listLock.tryLock(LOCK_WAIT_MS))
        return refuse(" Not Stored: Body List Busy");
    if (spreader.gen.bodyIndex >= body.size()) {
        listLock.unlock();
        return refuse(" Not Stored: No Active Body");
    }
    Body &B = body[spreader.gen.bodyIndex];
    const double amps = (static_cast<double>(run.current) - flow[0]) * maxCurrent / 100.0;
    const double seconds = run.runMs() / 1000.0;
    const double ol = amps * seconds / 60.0 * 100.0 / run.weight;
    // Counts of a long run overflow 32 bits.
    const double cl = run.feedback != 0 ? seconds * run.feedback / run.weight : B.ucfg.cal[k][1].load();
    const char *refusal = nullptr;
    // No time, or no flow at the low limit: what would be sent is 0.
    if (Tenths::of(ol) <= 0 || (run.feedback != 0 && Tenths::of(cl) <= 0))
        refusal = " Refused: Nothing Was Measured";
    else if (ol > SettingRules::calMax(B.type, k, largestRatio()) || cl > SettingRules::calMax(B.type, k, largestRatio()))
        refusal = " Refused: Result Too Large";
    else {
        B.ucfg.cal[k][0] = ol;
        B.ucfg.cal[k][1] = cl;
    }
    listLock.unlock();
    if (refusal)
        return refuse(refusal);
    const std::string driver = dataLog.curDriver < 10 ? textCopy(dataLog.drivers[dataLog.curDriver]) : std::string();
    std::string error;
    if (!safeFile::write(SysRoot::path("/trelvan/config/lastcal"), driver, 0644, error))
        logError("Could not store the calibration's driver: " + error);
    logNotice(notice);
    *outOL = ol;
    *outCL = cl;
    *saved = CALIBRATION_ITEM();
    return std::string();
}

std::string tvCore::gsCalibration()
{
    // Pulses a mile: the pulse rate times the seconds a mile takes at the speed driven
    // (20 MPH when no fix says otherwise).
    const uint32_t fix = gps.speedMPH;
    const uint64_t mph = gps.valid && fix != 0 ? fix : 20;
    const uint64_t cal = (uint64_t(master.pwm[0].freq) * 3600 + mph / 2) / mph;
    // The main block carries 16 bits: a capped value would run another speed than the truck's.
    const char *refusal = nullptr;
    if (cal > GS_CAL_MAX)
        refusal = "Ground Speed Calibration Refused: Result Too Large";
    // No pulses (truck standing, sensor off) or a speed no pulse rate can match:
    // a stored 1 would run the truck at any speed but its own.
    else if (cal == 0)
        refusal = "Ground Speed Calibration Refused: No Ground Speed Pulses";
    if (refusal) {
        logWarning(refusal);
        return refusal;
    }
    sensors.groundSpeedCal = uint32_t(cal);
    logNotice("Ground Speed Calibrated");
    data_bus.csend_main = true;
    return std::string();
}

void tvCore::checkUSB()
{
    bool found = false;
    std::ifstream mounts(SysRoot::path("/proc/mounts"));
    for (std::string line; !found && std::getline(mounts, line);)
        found = line.find("/mnt/usb") != std::string::npos;
    runtime.usbConnected = found;
}

bool tvCore::umountFlashDrive()
{
    // A slow stick takes its time: both programs are waited for, never killed
    // half-way (a killed unmount would leave the stick mounted and unsaved).
    // The mount point comes from the path helper, never from outside text.
    const std::string mountPoint = SysRoot::path("/mnt/usb");
    // A plain sync reports no write-back error: syncing the stick's own
    // file system does, so a copy the stick never took is not called safe.
    std::string out;
    const bool synced = o.fnts.runProcess("sync -f " + mountPoint, out, 0);
    if (!synced)
        logError("Could not sync to flash drive" + out);
    std::string umountOut;
    if (!o.fnts.runProcess("umount " + mountPoint, umountOut, 0)) {
        logError("Could not unmount flash drive" + umountOut);
        return false;
    }
    runtime.usbConnected = false;
    return synced;
}

void tvCore::setBacklight()
{
    o.fnts.writeFileContents(SysRoot::path("/sys/class/backlight/backlight/brightness"),
                             std::to_string(runtime.back_ts / 5));
}

void tvCore::changeDayNight()
{
    if (runtime.lockDayNightChange)
        return;
    applyDayNight();
}

void tvCore::applyDayNight()
{
    runtime.day = runtime.dayNightChange;
    const int i = runtime.dayNightChange ? 1 : 0;
    runtime.back_btn = runtime.back_btn_save[i] > 100 ? uint8_t(100) : uint8_t(runtime.back_btn_save[i]);
    uint8_t ts = runtime.back_ts_save[i] > 100 ? uint8_t(100) : uint8_t(runtime.back_ts_save[i]);
    runtime.back_ts = ts == 0 ? 10 : ts;
    setBacklight();
}

void tvCore::addStringErrorMsg(const std::string &id, const std::string &msg)
{
    const std::string key = "," + errorListSafe(id) + "||";
    QMutexLocker lock(&errorListMutex);
    std::string &list = runtime.rstrings.errorList;
    if (list.find(key) == std::string::npos)
        list += key + errorListSafe(msg) + ",";
}

void tvCore::delStringErrorMsg(const std::string &id)
{
    const std::string key = "," + errorListSafe(id) + "||";
    QMutexLocker lock(&errorListMutex);
    std::string &list = runtime.rstrings.errorList;
    const size_t at = list.find(key);
    if (at == std::string::npos)
        return;
    const size_t end = list.find(',', at + key.size());
    list.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

std::string tvCore::errorListCopy() const
{
    QMutexLocker lock(&errorListMutex);
    return runtime.rstrings.errorList;
}

QMutex &tvCore::textLock()
{
    static QMutex m;
    return m;
}

void tvCore::setText(std::string &field, const std::string &value)
{
    QMutexLocker l(&textLock());
    field = value;
}

std::string tvCore::textCopy(const std::string &field)
{
    QMutexLocker l(&textLock());
    return field;
}
