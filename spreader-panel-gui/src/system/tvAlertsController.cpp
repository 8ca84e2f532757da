#include "tvAlertsController.h"

#include "ThreadEnd.h"
#include "SysRoot.h"
#include "alertsParser.h"
#include "logger.h"
#include "safeFile.h"

#include <sys/stat.h>
#include "sound.h"
#include "tvCore.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

namespace {

const uint8_t E = logger::LOG_ERROR;
const uint8_t W = logger::LOG_WARNING;
const uint8_t N = logger::LOG_NOTICE;

struct MODULE_NAME
{
    const char *prefix;
    const char *name;
};

// Bus modules with their own missing/lost alerts, in table order.
const MODULE_NAME busModules[] = {
    {"cy1", "Panel #1"},     {"cy2", "Panel #2"},     {"cy3", "Panel #3"},
    {"cy4", "Panel #4"},     {"mas", "Primary"},      {"mot", "Motor"},
    {"s1", "Secondary #1"},  {"s2", "Secondary #2"},  {"s3", "Secondary #3"},
    {"s4", "Secondary #4"},  {"mf1", "MF #1"},        {"mf2", "MF #2"},
    {"mf3", "MF #3"},
};

struct OUTPUT_MODULE
{
    const char *prefix;
    const char *name;
    int outputs;
};

const OUTPUT_MODULE outputModules[] = {
    {"mo", "Primary", 6}, {"mto", "Motor", 7}, {"s1o", "S1", 12},
    {"s2o", "S2", 12},    {"s3o", "S3", 12},   {"s4o", "S4", 12},
};

} // namespace

tvAlertsController::tvAlertsController(tvCore *core) : csys(core)
{
    soundProc = new sound(csys->runtime.volume, 44100, csys->o.log);
}

tvAlertsController::~tvAlertsController()
{
    if (isRunning()) {
        sendStop();
        wait(5000);
    }
    ThreadEnd::joined(this);
    alerts.clear();
    delete soundProc;
}

std::string tvAlertsController::filesDir() const
{
    return SysRoot::path("/trelvan/files/");
}

void tvAlertsController::logLine(const std::string &msg, int level)
{
    if (csys->o.log)
        csys->o.log->log_item(msg, level);
    else
        std::cout << msg << std::endl;
}

// --- loading ---

bool tvAlertsController::init()
{
    if (load(false))
        return true;
    logLine("Alerts file corrupt, loading from backup", E);
    return load(true);
}

tvAlertsController::READ tvAlertsController::readDefinitions(const std::string &path, ALERT_TABLE &table,
                                                              std::string &digest, std::string &error)
{
    // Judged by its size before a byte of it is read.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > alertsParser::MAX_FILE_BYTES) {
        error = std::to_string(st.st_size) + " bytes";
        return READ_UNREAD;
    }
    const std::string text = functs().getFileContents(path);
    if (text.size() < 10) {
        error.clear(); // too short to hold a definition, or missing
        return READ_UNREAD;
    }
    digest.clear();
    CryptoPP::SHA1 sha;
    CryptoPP::StringSource(text, true,
                           new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    return alertsParser::parse(text, &table, &error) ? READ_WHOLE : READ_BROKEN;
}

bool tvAlertsController::load(bool backup)
{
    const std::string path =
        csys->runtime.rootPath + (backup ? "/backup/alerts.cfg" : "/config/alerts.cfg");
    // Read into a table of our own, so the shared table is locked only for the swap.
    ALERT_TABLE fresh;
    std::string digest, error;
    const READ read = readDefinitions(path, fresh, digest, error);
    if (read == READ_UNREAD) {
        logLine(error.empty() ? "Could not load Alerts File" : "Alerts File refused: " + error, E);
        return false;
    }
    const bool ok = read == READ_WHOLE;
    if (ok)
        makeTemplates(fresh);

    if (!alertLock.tryLock(TABLE_LOCK_MS)) {
        logLine("Alert table busy, alerts not reloaded", E);
        return false;
    }
    alerts.swap(fresh);
    alertsDigest = ok ? digest : std::string();
    // Every alert starts afresh with the new table, so what the old one had up
    // comes down here: the fresh table raises again whatever still holds, and
    // nothing stays on the screen or in the active list with no state to clear it.
    std::vector<std::string> takenDown;
    for (const auto &old : fresh)
        if (old.second.isShowing || old.second.isTriggered) {
            csys->delStringErrorMsg(old.first);
            takenDown.push_back(old.first);
        }
    alertLock.unlock();
    for (const std::string &id : takenDown)
        emit alertOff(id);

    // The input names follow the table only once it is in place.
    // The datalog header reads them on the core thread: hand over under the text lock.
    if (ok)
        for (int i = 1; i <= 20; ++i) {
            std::string name = tvCore::textCopy(csys->runtime.rstrings.dnames[i - 1]);
            getAlertText("dig" + std::to_string(i), name);
            tvCore::setText(csys->runtime.rstrings.dnames[i - 1], name);
        }

    if (!ok) {
        std::cout << path << ": " << error << std::endl;
        logLine("Could not load Alerts File", E);
        return false;
    }
    return true;
}

std::string tvAlertsController::loadedDigest()
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return std::string();
    const std::string d = alertsDigest;
    alertLock.unlock();
    return d;
}

bool tvAlertsController::filesInUse(std::set<std::string> &names)
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return false;
    for (const auto &a : alerts)
        for (const std::string *f : {&a.second.sound, &a.second.image})
            if (!f->empty())
                names.insert(*f);
    alertLock.unlock();
    if (!soundLock.tryLock(SOUND_LOCK_MS))
        return false;
    names.insert(waitingSounds.begin(), waitingSounds.end());
    soundLock.unlock();
    return true;
}

std::string tvAlertsController::formatTemplate(const std::string &fmt, const std::string &name,
                                               int number, bool withNumber)
{
    // Accept only "%%", one "%s" and (for outputs) one "%d"/"%i" after it;
    // anything else would read arguments that are not there.
    bool valid = true;
    int texts = 0, ints = 0;
    for (size_t i = 0; i < fmt.size() && valid; ++i) {
        if (fmt[i] != '%')
            continue;
        if (i + 1 >= fmt.size()) {
            valid = false;
            break;
        }
        const char c = fmt[++i];
        if (c == '%')
            continue;
        if (c == 's' && texts == 0 && ints == 0)
            ++texts;
        else if ((c == 'd' || c == 'i') && withNumber && ints == 0 && texts == 1)
            ++ints;
        else
            valid = false;
    }

    char buf[64];
    if (valid)
        snprintf(buf, sizeof buf, fmt.c_str(), name.c_str(), number);
    else
        snprintf(buf, sizeof buf, "%s", fmt.c_str());
    return buf;
}

void tvAlertsController::makeTemplates(ALERT_TABLE &table)
{
    const char *suffix[2] = {"_dis", "_mis"};
    const char *modTemplate[2] = {"mod_disdef", "mod_misdef"};
    for (int t = 0; t < 2; ++t) {
        auto tmpl = table.find(modTemplate[t]);
        if (tmpl == table.end())
            continue;
        const ALERT base = tmpl->second;
        for (const MODULE_NAME &m : busModules) {
            const std::string id = std::string(m.prefix) + suffix[t];
            if (table.count(id))
                continue;
            ALERT a = base;
            a.text = formatTemplate(base.text, m.name, 0, false);
            table.emplace(id, a);
        }
    }

    // The output templates are always there, as silent placeholders when missing.
    const ALERT open = table.emplace("openerr_def", ALERT::empty()).first->second;
    const ALERT shrt = table.emplace("shorterr_def", ALERT::empty()).first->second;
    for (const OUTPUT_MODULE &m : outputModules) {
        for (int n = 1; n <= m.outputs; ++n) {
            const std::string base = std::string(m.prefix) + std::to_string(n);
            if (!table.count(base + "_oc")) {
                ALERT a = open;
                a.text = formatTemplate(open.text, m.name, n, true);
                table.emplace(base + "_oc", a);
            }
            if (!table.count(base + "_sc")) {
                ALERT a = shrt;
                a.text = formatTemplate(shrt.text, m.name, n, true);
                table.emplace(base + "_sc", a);
            }
        }
    }
}

// --- evaluation ---

void tvAlertsController::processAlert(const std::string &id, bool toggled, bool popup, uint8_t type)
{
    processAlert(id, toggled, popup, nullptr, type);
}

void tvAlertsController::trigger(const std::string &id, bool popup)
{
    processAlert(id, true, popup, nullptr, W);
}

void tvAlertsController::processAlert(const std::string &id, bool toggled, bool popup, Shared<bool> *ack,
                                      uint8_t type)
{
    if (id.size() < 2)
        return;

    ACTIONS act;
    act.level = type;
    act.ack = ack;
    if (!alertLock.tryLock(TABLE_LOCK_MS)) {
        logLine("Alert table busy, evaluation skipped: " + id, W);
        return;
    }
    auto it = alerts.find(id);
    if (it == alerts.end()) {
        ALERT undefined;
        undefined.text = "Undefined Alert Triggered: " + id;
        it = alerts.emplace(id, undefined).first;
    }
    evaluate(it->second, id, toggled, popup, act);
    alertLock.unlock();

    perform(id, act);
}

// Runs under the table lock: state changes and error-list edits only.
void tvAlertsController::evaluate(ALERT &a, const std::string &id, bool toggled, bool popup,
                                  ACTIONS &act)
{
    if (!toggled) {
        if (a.isTriggered) {
            if (a.isImage || a.autoClear) {
                a.isShowing = false;
                act.off = true;
                // An alert that went away is no longer active for the remote side.
                csys->delStringErrorMsg(id);
            }
            a.isTriggered = false;
        }
        a.count = 0;
        if (a.timeSinceTrig < 250)
            ++a.timeSinceTrig;
        return;
    }

    bool raise = false;
    if (a.latch && a.retrigger != 0) {
        if (a.time == 0)
            a.time = a.retrigger;
        --a.time;
        if (a.time == 0) {
            a.isTriggered = false;
            if (a.count >= a.countTrigger)
                raise = true;
        }
    }
    if (!raise) {
        if (a.count < a.countTrigger) {
            ++a.count;
            if (a.count < a.countTrigger)
                return;
        }
        if (a.latch && a.isTriggered)
            return;
    }

    a.isTriggered = true;
    act.doLog = a.log && (popup || a.timeSinceTrig > 5);
    act.text = a.text;
    a.timeSinceTrig = 0;
    act.sound = a.sound;

    if (!a.isShowing) {
        if (a.isImage) {
            act.show = ACTIONS::ICON;
            act.image = a.image;
            csys->addStringErrorMsg(id, a.text);
        } else if (!a.show) {
            // not shown
        } else if (popup) {
            act.show = ACTIONS::POPUP;
        } else {
            a.isShowing = true;
            act.show = ACTIONS::BANNER;
            csys->addStringErrorMsg(id, a.text);
        }
    } else if (a.autoFront && !a.isImage && a.show && !popup) {
        act.show = ACTIONS::FRONT;
    }
}

// Runs without the table lock: a receiver may call back into the controller,
// and the popup blocks in a modal dialog when emitted in the GUI thread.
void tvAlertsController::perform(const std::string &id, const ACTIONS &act)
{
    // Development trace: which alerts the panel raises and clears.
    if (csys->runtime.debug) {
        if (act.off)
            std::printf("Alert %s cleared\n", id.c_str());
        if (act.show == ACTIONS::ICON || act.show == ACTIONS::POPUP || act.show == ACTIONS::BANNER)
            std::printf("Alert %s raised: %s\n", id.c_str(), act.text.c_str());
        std::fflush(stdout);
    }
    if (act.off)
        emit alertOff(id);
    if (act.doLog)
        logLine(act.text, act.level);
    if (!act.sound.empty())
        queueSound(act.sound);
    switch (act.show) {
    case ACTIONS::ICON:
        emit triggerAlertIcon(id, act.image);
        break;
    case ACTIONS::POPUP:
        emit triggerPopup(act.text, act.ack ? act.ack->address() : nullptr);
        break;
    case ACTIONS::BANNER:
        emit triggerAlert(id, act.text, false);
        break;
    case ACTIONS::FRONT:
        emit triggerAlert(id, act.text, true);
        break;
    case ACTIONS::NONE:
        break;
    }
}

void tvAlertsController::queueSound(const std::string &name)
{
    if (!alertsParser::safeFileName(name))
        return;
    if (!soundLock.tryLock(SOUND_LOCK_MS))
        return; // never held for long: only a stalled thread leaves this raise silent
    bool waiting = false;
    for (const std::string &s : waitingSounds)
        if (s == name)
            waiting = true;
    const bool queued = !waiting && soundProc->push_sound(name);
    if (queued)
        waitingSounds.push_back(name);
    soundLock.unlock();
    if (queued)
        soundWake.wake();
}

bool tvAlertsController::soundsIdle()
{
    if (!soundLock.tryLock(SOUND_LOCK_MS))
        return false;
    const bool idle = waitingSounds.empty(); // the one playing stays listed until its end
    soundLock.unlock();
    return idle;
}

void tvAlertsController::clearTrigger(const std::string &id)
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return;
    auto it = alerts.find(id);
    if (it != alerts.end())
        it->second.isTriggered = false;
    alertLock.unlock();
}

void tvAlertsController::alertCleared(std::string id)
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return;
    auto it = alerts.find(id);
    if (it != alerts.end()) {
        it->second.isShowing = false;
        csys->delStringErrorMsg(id);
    }
    alertLock.unlock();
}

void tvAlertsController::getAlertText(const std::string &id, std::string &text)
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return;
    auto it = alerts.find(id);
    if (it != alerts.end())
        text = it->second.text;
    alertLock.unlock();
}

bool tvAlertsController::getAlert(const std::string &id, ALERT &out)
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return false;
    auto it = alerts.find(id);
    const bool found = it != alerts.end();
    if (found)
        out = it->second;
    alertLock.unlock();
    return found;
}

size_t tvAlertsController::alertCount()
{
    if (!alertLock.tryLock(TABLE_LOCK_MS))
        return 0;
    const size_t n = alerts.size();
    alertLock.unlock();
    return n;
}

// --- built-in conditions ---

void tvAlertsController::process_trigger()
{
    tvCore &c = *csys;

    processAlert("pic_dis", c.data_bus.lostComm, false, E);
    processAlert("imx_fres", c.runtime.forcedReset, false, W);
    processAlert("dlogxfer", c.wifi_ctrl.dataLogTransfer, false, N);
    processAlert("heateron", c.sp.heaterRunning, false, W);
    processAlert("lcdtmp", c.sp.lcdTemp < -25, false, W);

    if (c.data_bus.lostComm || !c.data_bus.gotInitial) {
        okToProcess = false;
        return;
    }
    if (!okToProcess) {
        okToProcess = true;
        return;
    }

    // Modules missing.
    const MOD_CORE *cy[4] = {&c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c};
    const MOD_CORE *sx[4] = {&c.s1.c, &c.s2.c, &c.s3.c, &c.s4.c};
    const MOD_CORE *mf[3] = {&c.mf1.c, &c.mf2.c, &c.mf3.c};
    auto missing = [](const MOD_CORE *m) { return !m->available && m->required; };
    auto lost = [](const MOD_CORE *m) { return m->available && m->lostCom; };

    processAlert("mas_mis", !c.master.c.available, false, W);
    for (int i = 0; i < 4; ++i)
        processAlert("cy" + std::to_string(i + 1) + "_mis", missing(cy[i]), false, W);
    // One evaluation for all joysticks: a present one must not clear a missing one.
    // A configuration load swaps the list under listLock; while it does, the
    // alert keeps its state until the next evaluation (on the clock: no long wait).
    if (c.listLock.tryLock(tvCore::CLOCK_LIST_WAIT_MS)) {
        bool joyMissing = false;
        for (const JOYSTICK &j : c.joysticks)
            if (!j.available && j.required)
                joyMissing = true;
        c.listLock.unlock();
        processAlert("joy_mis", joyMissing, false, W);
    }
    processAlert("mot_mis", missing(&c.motor.c), false, W);
    for (int i = 0; i < 4; ++i)
        processAlert("s" + std::to_string(i + 1) + "_mis", missing(sx[i]), false, W);
    for (int i = 0; i < 3; ++i)
        processAlert("mf" + std::to_string(i + 1) + "_mis", missing(mf[i]), false, W);
    if (c.coreoper.canCheckAvl)
        processAlert("avl_mis", !c.coreoper.avlIsInit, false, W);

    // Modules lost.
    for (int i = 0; i < 4; ++i)
        processAlert("cy" + std::to_string(i + 1) + "_dis", lost(cy[i]), false, E);
    processAlert("mas_dis", lost(&c.master.c), false, E);
    processAlert("mot_dis", lost(&c.motor.c), false, E);
    for (int i = 0; i < 4; ++i)
        processAlert("s" + std::to_string(i + 1) + "_dis", lost(sx[i]), false, E);
    for (int i = 0; i < 3; ++i)
        processAlert("mf" + std::to_string(i + 1) + "_dis", lost(mf[i]), false, E);

    // Digital inputs.
    const Shared<bool> *dig[5] = {c.master.digital, c.motor.digital, c.mf1.digital, c.mf2.digital,
                          c.mf3.digital};
    for (int m = 0; m < 5; ++m)
        for (int i = 0; i < 4; ++i)
            processAlert("dig" + std::to_string(m * 4 + i + 1), dig[m][i], false, E);

    // Operator and machine states; the beep request is taken in one step so a
    // request arriving meanwhile is not lost.
    const bool beep = c.runtime.beep.exchange(false);
    processAlert("b_press", beep, false, N);
    processAlert("eret", c.coreoper.eretract.eng, false, N);
    processAlert("estop", c.coreoper.estop.eng, false, N);
    processAlert("plowbal", c.coreoper.isPowerFloating, false, N);
    processAlert("ptoeng", c.coreoper.lockout.engaged, false, N);
    processAlert("ptobyp", c.coreoper.lockout.bypass, false, W);
    processAlert("lowtmp", c.coreoper.sysSense.lowTempTriggered, false, E);
    processAlert("hitmp", c.coreoper.sysSense.highTempTriggered, false, E);
    processAlert("lowoil", c.coreoper.sysSense.lowOilTriggered, false, E);
    processAlert("liqlow",
                 c.coreoper.liqTank.lowLevel ||
                     (c.coreoper.liqTank.lowLevelCalc && !c.coreoper.liqTank.hasAnaSensor),
                 false, E);

    // Sensors. A warning switched off is evaluated as absent, so one that is
    // up when the operator switches it off goes as any other.
    const uint8_t gsAlert = c.sensors.gsAlert;
    processAlert("gsalert", gsAlert != 0 && c.sensors.groundSpeed >= gsAlert, false, N);
    const int32_t atAlert = c.sensors.atAlert, rtAlert = c.sensors.rtAlert;
    processAlert("atalert", atAlert >= -10 && c.sensors.airTemp[0] * 1.8 + 32 <= static_cast<double>(atAlert), false,
                 N);
    processAlert("rtalert", rtAlert >= -10 && c.sensors.roadTemp[0] * 1.8 + 32 <= static_cast<double>(rtAlert), false,
                 N);

    // Output controls.
    auto &s = c.spreader;
    processAlert("augde", s.auger.errCode == 1, false, W);
    processAlert("augcle", s.auger.clError, true, &s.auger.clOverride, E);
    processAlert("augfb", (c.runtime.errorNum & 0x10) && s.gen.cLoop, false, E);
    processAlert("aug2de", s.auger2.errCode == 1, false, W);
    processAlert("aug2cle", s.auger2.clError, true, &s.auger2.clOverride, E);
    processAlert("aug2fb", false, false, E);
    processAlert("spinde", s.spinner.errCode == 1, false, W);
    processAlert("spincle", s.spinner.clError, true, &s.spinner.clOverride, E);
    processAlert("spinfb", false, false, E);
    processAlert("pwde", s.preWet.errCode == 1, false, W);
    processAlert("pwcle", s.preWet.clError, true, &s.preWet.clOverride, E);
    processAlert("aide", s.antiIce.errCode == 1, false, W);
    processAlert("aicle", s.antiIce.clError, true, &s.antiIce.clOverride, E);

    // Controller error bits.
    processAlert("liqfb", (c.runtime.errorNum & 0x80) != 0, false, E);
    processAlert("speedfail", (c.runtime.errorNum & 0x01) != 0, false, E);

    // Output faults, only for modules that are there and talking.
    const IO_MODULE *mods[6] = {&c.master, &c.motor, &c.s1, &c.s2, &c.s3, &c.s4};
    const bool altMotor1 = s.gen.mode == Body::B_XZALT || s.gen.mode == Body::B_FRS;
    for (int m = 0; m < 6; ++m) {
        const IO_MODULE &mod = *mods[m];
        if (!mod.c.available || mod.c.lostCom)
            continue;
        for (int n = 1; n <= outputModules[m].outputs; ++n) {
            uint8_t code = mod.fault[n - 1];
            if (m == 1 && n == 1 && altMotor1)
                code = mod.fault[7];
            const std::string base = std::string(outputModules[m].prefix) + std::to_string(n);
            processAlert(base + "_sc", code == 2, false, E);
            processAlert(base + "_oc", code == 4, false, E);
        }
    }
}

// --- sound ---

void tvAlertsController::setSound()
{
    if (!soundLock.tryLock(SOUND_LOCK_MS))
        return;
    const bool ok = soundProc->set_volume(csys->runtime.volume);
    soundLock.unlock();
    if (!ok)
        logLine("Could not set sound volume", E);
}

void tvAlertsController::run()
{
    ThreadEnd end(this);
    size_t ended = 0; // sounds off the player's queue, still to strike off the list
    bool soundsWorked = true;
    while (!haltThread) {
        // Plays with no lock of ours held: raises on the core thread queue
        // their sounds meanwhile without waiting for this one to end.
        std::string taken;
        const bool ok = soundProc->process_sounds(&taken, &haltThread);
        if (!taken.empty())
            ++ended;
        bool idle = false;
        if (soundLock.tryLock(SOUND_THREAD_LOCK_MS)) {
            for (; ended > 0 && !waitingSounds.empty(); --ended)
                waitingSounds.pop_front();
            ended = 0;
            idle = waitingSounds.empty();
            soundLock.unlock();
        }
        // Once per outage: a dead card fails every pass.
        if (!ok && soundsWorked)
            logLine("Could not process sounds", W);
        soundsWorked = ok;
        // Wait holding no lock; a queued sound or a stop request wakes it.
        if (!haltThread)
            soundWake.waitFor(std::chrono::milliseconds(idle ? IDLE_WAIT_MS : SOUND_PAUSE_MS));
    }
}

void tvAlertsController::sendStop()
{
    haltThread = true;
    soundWake.wake();
}

bool tvAlertsController::checkStop()
{
    // A sound ends at its next chunk once the stop is set; never force the
    // thread (the device would stay open for good).
    const bool ended = wait(100) || wait(5000);
    ThreadEnd::joined(this);
    if (ended)
        haltThread = false; // the thread can be started again
    return ended;
}

void tvAlertsController::keepRunning()
{
    haltThread = false;
}

// --- truck profile ---

bool tvAlertsController::pack()
{
    const std::string stage = SysRoot::path("/trelvan/tmp/truckprofile/");
    // A package with a cut alert file would break the panel that loads it.
    bool ok = fnts.copyFile(csys->runtime.rootPath + "/config/alerts.cfg", stage + "alerts.cfg", false);
    // The package carries the panel's files only, never what a cut export left.
    const std::string files = stage + "files";
    struct stat st;
    if (::lstat(files.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            fnts.rmDir(files, true, false);
        else
            ::unlink(files.c_str());
    }
    fnts.makeDir(stage + "files/");
    if (ok && fnts.isDirectory(filesDir()))
        ok = fnts.copyDir(filesDir(), stage + "files/", false);
    if (!ok)
        logLine("Could not stage the alert files for the profile", E);
    return ok;
}
