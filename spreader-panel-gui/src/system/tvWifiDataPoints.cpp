// The three JSON documents tvWifi hands to the daemon: the static point
// (identity, versions, settings), the live point and the function pages.
#include "tvWifi.h"

#include "SettingRows.h"
#include "SettingRules.h"

#include "tvCore.h"
#include "Utf8Text.h"

#include <cstdio>
#include <ctime>

namespace {

// A configuration load swaps these lists in under listLock; copy them under it
// too. A busy lock gives an empty copy and a warning, never a torn list.
template <typename T> T lockedCopy(tvCore &c, const T &list)
{
    // The wait ends after 500 ms, so a long configuration load can't hold up the pass that builds
    // the point. The caller still writes its key, with nothing in the list.
    if (!c.listLock.tryLock(500)) {
        c.logWarning("Data point built without lists: configuration busy");
        return T();
    }
    // Names in the lists are edited on the screens under the text lock.
    T copy;
    {
        // The text lock is taken while listLock is held. Code that needs both has to take them in
        // this order, or two threads can each wait for the other's lock. The inner block lets go
        // of it before listLock.
        QMutexLocker names(&tvCore::textLock());
        copy = list;
    }
    c.listLock.unlock();
    return copy;
}
const char *const BUNDLE_VERSION = "3.10";
// A constant of this file alone: tvDatalog declares its own GUI_VERSION, which does not follow a
// change made here.
const char *const GUI_VERSION = "3.10.10";
// The same eight asterisks stand for every secret, so a masked print shows neither its length nor
// whether one is set.
const char *const MASK = "********";

// The version bytes are stored lowest part first: swVersion {4, 1, 2} reads "2.1.4". Three parts
// of up to 255 need 12 bytes with the closing NUL, and snprintf cuts anything longer than the
// buffer.
std::string versionText(const MOD_CORE &m)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%01d.%01d.%01d", int(m.swVersion[2]), int(m.swVersion[1]), int(m.swVersion[0]));
    return buf;
}

// Texts of the points are written by the pages, remote items and the
// configuration reader: each is copied whole under the text lock.
// A text kept in Latin-1 goes out as UTF-8, so the point stays JSON.
void str(tvWifi::JsonWriter &w, const std::string &s)
{
    // Since the text lock is taken in here, callers pass the live field and do not hold that lock
    // themselves. The length goes along with the pointer, so a NUL inside the text is escaped
    // instead of ending it early.
    const std::string t = Utf8Text::repaired(tvCore::textCopy(s));
    w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
}

// Group and function names come from the configuration as its texts do.
void nameKey(tvWifi::JsonWriter &w, const std::string &s)
{
    // No lock here, unlike str(): the callers pass names out of a lockedCopy() that no other
    // thread sees.
    const std::string t = Utf8Text::repaired(s);
    w.Key(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
}

// Flags go out as 1 and 0. The helper can't check n against the array, so the caller must not ask
// for more elements than it has.
void flagArray(tvWifi::JsonWriter &w, const Shared<bool> *f, int n)
{
    w.StartArray();
    for (int i = 0; i < n; ++i)
        w.Uint(f[i] ? 1 : 0);
    w.EndArray();
}

template <typename T> void uintArray(tvWifi::JsonWriter &w, const T *v, int n)
{
    w.StartArray();
    for (int i = 0; i < n; ++i)
        w.Uint(static_cast<unsigned>(v[i]));
    w.EndArray();
}

// One [request, current, fault, mode] row per output, the row's place being the output's number.
// IO_MODULE serves several module kinds, so the caller gives the count: 6 for the master, 7 for
// the motor, 12 for s1 to s4.
void outputs(tvWifi::JsonWriter &w, const IO_MODULE &m, int n)
{
    w.StartArray();
    for (int j = 0; j < n; ++j) {
        w.StartArray();
        w.Uint(m.request[j]);
        w.Uint(m.current[j]);
        w.Uint(m.fault[j]);
        w.Uint(m.outModes[j]);
        w.EndArray();
    }
    w.EndArray();
}

// An input with a second duty value has three numbers, the others two, so the length of the row
// tells them apart.
void pwm(tvWifi::JsonWriter &w, const PWM_IN &p, bool second)
{
    w.StartArray();
    w.Uint(p.freq);
    w.Uint(p.dc);
    if (second)
        w.Uint(p.dc2);
    w.EndArray();
}

// The rate triples of the operating state are sent as unsigned numbers.
void rates(tvWifi::JsonWriter &w, std::initializer_list<int64_t> v)
{
    // The int64_t list lets rates of different types share one call. The cast keeps the low 32
    // bits, so -1 would go out as 4294967295. An empty list writes [], which the live point uses
    // to fill places.
    w.StartArray();
    for (int64_t x : v)
        w.Uint(static_cast<unsigned>(x));
    w.EndArray();
}

void named(tvWifi::JsonWriter &w, const std::string &name, bool state)
{
    w.StartArray();
    str(w, name);
    w.Uint(state ? 1 : 0);
    w.EndArray();
}
}

// A module that is not available adds no row at all, so a reader has to go by the id in front and
// not by the row's place.
void tvWifi::moduleToBuffer(const MOD_CORE *m, JsonWriter *b, int id)
{
    if (!m->available)
        return;
    b->StartArray();
    b->Int(id);
    str(*b, tvCore::textCopy(m->serial));
    str(*b, versionText(*m));
    b->EndArray();
}

// Builds one object with two main parts: "rt" for the state of the running system and "c" for the
// settings. Most values sit in arrays without names, so their place is their meaning: inserting or
// dropping one shifts all that follow it for the reader. Keys, passphrases and the data key have
// to pass through secret(), or a masked print would show them.
std::string tvWifi::captureDataPointStatic(bool masked)
{
    tvCore &c = *csys;
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    auto secret = [&](const std::string &s) { str(w, masked ? std::string(MASK) : s); };

    std::string serial, driverVersion, chipsetVersion;
    {
        // The three texts are copied together in a block of their own, because str() below takes
        // the same lock again for each text it writes.
        QMutexLocker l(&textLock());
        serial = c.runtime.serial;
        driverVersion = c.runtime.driverVersion;
        chipsetVersion = c.wifi.chipsetVersion;
    }

    w.StartObject();
    w.Key("pver");
    w.Uint(3);
    w.Key("cmd");
    str(w, c.runtime.rstrings.cmdRes);

    w.Key("rt");
    w.StartObject();
    w.Key("msg");
    str(w, c.errorListCopy());
    w.Key("tm");
    std::string tm;
    // lTime is a shared pointer, so it is tested and read only under its lock. When the lock stays
    // busy for 200 ms, or there is no time yet, "tm" is still sent, as an empty text.
    if (c.calendar.lTimeLock.tryLock(200)) {
        if (c.calendar.lTime) {
            // strftime returns 0 when the text does not fit and leaves the buffer's content
            // undefined, so buf is used only after a result above 0.
            char buf[80];
            // Calendar year: the week-based %G is wrong around New Year.
            if (std::strftime(buf, sizeof(buf), "%a, %b %d %Y\n %I:%M %p", c.calendar.lTime) > 0)
                tm = buf;
        }
        c.calendar.lTimeLock.unlock();
    }
    str(w, tm);
    w.Key("bdl");
    w.String(BUNDLE_VERSION);
    w.Key("prof");
    str(w, tvCore::textCopy(c.stdConfig.profileName));

    // Rows of [id, serial, version]. Ids 1 and 2 are written in any case; the panel's own row, id
    // 1, holds an array of three versions where the others hold one text.
    w.Key("m");
    w.StartArray();
    w.StartArray();
    w.Int(1);
    str(w, serial);
    w.StartArray();
    w.String(GUI_VERSION);
    str(w, driverVersion);
    str(w, chipsetVersion);
    w.EndArray();
    w.EndArray();
    w.StartArray();
    w.Int(2);
    w.String("");
    str(w, versionText(c.sp.c));
    w.EndArray();
    // The place in this list fixes the id sent: cy1 is 3, master 7, motor 8, s1 9 and mf3 15.
    // Reordering it, or inserting a module in the middle, renumbers the rest, and the loop's 13
    // has to match its length.
    const MOD_CORE *mods[] = {&c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c, &c.master.c, &c.motor.c, &c.s1.c,
                              &c.s2.c,  &c.s3.c,  &c.s4.c,  &c.mf1.c, &c.mf2.c,   &c.mf3.c};
    for (int i = 0; i < 13; ++i)
        moduleToBuffer(mods[i], &w, 3 + i);
    moduleToBuffer(&c.wxsn, &w, 50);
    w.EndArray();

    std::vector<JOYSTICK> joys = lockedCopy(c, c.joysticks);
    w.Key("joy");
    w.StartArray();
    // The type is sent one higher so that 0 is free for a joystick that is not available: type 0
    // goes out as 1. Each joystick keeps its place in the list.
    for (const JOYSTICK &j : joys)
        w.Uint(j.available ? j.type + 1u : 0u);
    w.EndArray();

    w.Key("cal");
    w.StartArray();
    w.Uint(c.calibrate.runtime.current);
    w.Uint(c.calibrate.runtime.weight);
    w.Uint(static_cast<unsigned>(c.calibrate.runType));
    w.EndArray();
    w.EndObject(); // rt

    w.Key("c");
    w.StartObject();
    w.Key("tid");
    str(w, tvCore::textCopy(c.stdConfig.truckId));
    w.Key("key");
    secret(tvCore::textCopy(c.stdConfig.techKey));

    w.Key("dl");
    w.StartArray();
    secret(tvCore::textCopy(c.stdConfig.dataKey));
    w.Uint(c.dataLog.timeIntervalPtr);
    w.Uint(c.dataLog.logClear);
    str(w, c.wifi_ctrl.emailCopy());
    w.StartArray();
    for (const auto &r : c.dataLog.routes)
        str(w, tvCore::textCopy(r));
    w.EndArray();
    w.StartArray();
    for (const auto &d : c.dataLog.drivers)
        str(w, tvCore::textCopy(d));
    w.EndArray();
    w.EndArray();

    w.Key("glo");
    w.StartArray();
    w.Uint(c.coreoper.unldmain.pumpType);
    w.Uint(c.coreoper.unldmain.cfg_press);
    w.Uint(c.coreoper.unldmain.cfg_rampDuration);
    w.Uint(c.coreoper.pwmFreqG1);
    w.Uint(c.coreoper.pwmFreqG2);
    w.Uint(c.coreoper.pwmFreqMotor);
    // Signed from here on, so that an offset or alert limit below zero keeps its sign.
    w.Int(c.sensors.tempOffset);
    w.Int(c.sensors.rtAlert);
    w.Int(c.sensors.atAlert);
    w.EndArray();

    const auto &gen = c.spreader.gen;
    const auto &preset = c.spreader.auger.preset;
    w.Key("sprd");
    w.StartArray();
    w.Uint(gen.manModeEnabled ? 1 : 0);
    w.Uint(gen.spin0MPHDis ? 1 : 0);
    w.Uint(preset.fixedMode);
    w.Uint(gen.retainSettings ? 1 : 0);
    w.Uint(gen.blastLvl);
    w.Uint(gen.blastTime);
    w.Uint(gen.takeOffTimer);
    // The flag sent as the third value of this array tells the reader which form follows: six
    // fixed presets, or the two values of a range.
    if (preset.fixedMode)
        uintArray(w, preset.fixed, 6);
    else
        uintArray(w, preset.range, 2);
    // The first product stands alone because it has no ratio of its own. Products 1 to 5 follow as
    // an array, and altRatios runs beside it: product k has ratio k - 1.
    str(w, gen.prod.pList[0]);
    w.StartArray();
    for (int k = 1; k < 6; ++k)
        str(w, gen.prod.pList[k]);
    w.EndArray();
    uintArray(w, gen.prod.altRatios, 5);
    w.EndArray();

    w.Key("liq");
    w.StartArray();
    w.Uint(c.coreoper.liqTank.maxVolume);
    w.Uint(c.spreader.preWet.ratio);
    w.Double(c.spreader.preWet.lbsToGals);
    w.Uint(c.spreader.antiIce.fixedMode ? 1 : 0);
    for (int k = 0; k < 3; ++k)
        w.Uint(c.spreader.antiIce.presets[k]);
    w.EndArray();

    w.Key("eq");
    w.StartArray();
    w.Uint(c.sensors.groundSpeedCal);
    w.Uint(c.spreader.spinner.directional.laneMode ? 1 : 0);
    w.Uint(c.spreader.spinner.directional.laneWidth);
    w.Uint(c.sensors.gsAlert);
    w.EndArray();

    w.Key("sys");
    w.StartArray();
    w.Uint(c.runtime.back_ts);
    w.Uint(c.runtime.back_btn);
    w.Uint(c.runtime.volume);
    w.Uint(c.runtime.day ? 1 : 0);
    w.Uint(c.sensors.simSpeed);
    w.EndArray();

    w.Key("wifi");
    w.StartArray();
    // The networks are copied and the lock released before any JSON is written, so an edit on a
    // screen waits only for the copy. If the lock stays busy for 500 ms the array goes out empty.
    if (c.wifi_ctrl.apMutex.tryLock(500)) {
        std::vector<AP_CFG> aps = c.wifi_ctrl.wifiAps;
        c.wifi_ctrl.apMutex.unlock();
        for (const AP_CFG &ap : aps) {
            w.StartArray();
            str(w, ap.ssid);
            secret(ap.key);
            w.Uint(ap.index);
            w.Uint(ap.sec);
            w.Uint(ap.hidden ? 1 : 0);
            w.EndArray();
        }
    }
    w.EndArray();

    std::vector<Body> bodies = lockedCopy(c, c.body);
    w.Key("bd");
    w.StartArray();
    for (const Body &b : bodies) {
        w.StartObject();
        w.Key("n");
        str(w, b.name);
        w.Key("t");
        w.Uint(static_cast<unsigned>(b.type));
        w.Key("pw");
        w.Uint(static_cast<unsigned>(b.prewet));
        w.Key("fl");
        w.StartArray();
        for (int k = 0; k < 4; ++k)
            uintArray(w, b.ucfg.flows[k], 2);
        w.EndArray();
        w.Key("cal");
        w.StartArray();
        for (int k = 0; k < 4; ++k) {
            w.StartArray();
            w.Double(b.ucfg.cal[k][0]);
            w.Double(b.ucfg.cal[k][1]);
            w.EndArray();
        }
        w.EndArray();
        w.Key("cloop");
        w.StartArray();
        // These two are true JSON booleans, while the other flags of the points are sent as 1 or
        // 0.
        w.Bool(b.ucfg.cloop[0]);
        w.Bool(b.ucfg.cloop[1]);
        w.EndArray();
        w.Key("maxd");
        w.Uint(b.ucfg.maxSpinDist);
        w.Key("spinh");
        w.Uint(b.ucfg.spinHeight);
        w.EndObject();
    }
    w.EndArray();

    // Groups and functions are maps, so they go out sorted by key, whatever order they were
    // configured in. Each function is a row of [float type, double acting, rpress, the flow pair,
    // pfpress].
    std::map<std::string, FunctionGroup> groups = lockedCopy(c, c.cylinders);
    w.Key("fn");
    w.StartObject();
    for (const auto &g : groups) {
        nameKey(w, g.first);
        w.StartObject();
        for (const auto &f : g.second) {
            nameKey(w, f.first);
            w.StartArray();
            w.Uint(f.second.floatType);
            w.Uint(f.second.doubleActEn ? 1 : 0);
            w.Uint(f.second.rpress);
            uintArray(w, f.second.flow, 2);
            w.Uint(f.second.pfpress);
            w.EndArray();
        }
        w.EndObject();
    }
    w.EndObject();

    w.EndObject(); // c
    w.EndObject();
    // The text is copied into the returned string before the buffer goes away with this call.
    return sb.GetString();
}

// Builds the values that change while the truck works. process() sends them on each pass in
// diagnostics and tablet modes and does not repeat a failed send. Optional modules are left out by
// key, so a reader has to accept a missing "p2" or "mo".
std::string tvWifi::captureDataPointBuffered()
{
    tvCore &c = *csys;
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();

    // The main panel's inputs are always sent. The loop below adds "p1" to "p4", i = 0 giving
    // "p1", only for panels that are available.
    w.Key("p0");
    flagArray(w, c.sp.inputs, 3);
    const CYPANEL *panels[] = {&c.cy1, &c.cy2, &c.cy3, &c.cy4};
    for (int i = 0; i < 4; ++i) {
        if (!panels[i]->c.available)
            continue;
        std::string key = "p" + std::to_string(i + 1);
        w.Key(key.c_str());
        flagArray(w, panels[i]->inputs, 8);
    }

    std::vector<JOYSTICK> joys = lockedCopy(c, c.joysticks);
    w.Key("joy");
    w.StartArray();
    for (const JOYSTICK &j : joys) {
        // A flat row of 16 numbers: axes at 0 to 9, buttons at 10 to 15. Joysticks that are not
        // available get a row too, so the places match the "joy" list of the static point.
        w.StartArray();
        for (int a = 0; a < 10; ++a)
            w.Int(j.axis[a]);
        for (int b = 0; b < 6; ++b)
            w.Uint(j.buttons[b] ? 1 : 0);
        w.EndArray();
    }
    w.EndArray();

    w.Key("ma");
    w.StartObject();
    w.Key("o");
    outputs(w, c.master, 6);
    w.Key("i");
    // Inputs are nested by kind: the digital flags, the analog values, then the list of PWM
    // inputs.
    w.StartArray();
    flagArray(w, c.master.digital, 4);
    uintArray(w, c.master.analog, 4);
    w.StartArray();
    pwm(w, c.master.pwm[0], false);
    pwm(w, c.master.pwm[1], true);
    w.EndArray();
    w.EndArray();
    w.EndObject();

    if (c.motor.c.available) {
        w.Key("mo");
        w.StartObject();
        w.Key("o");
        outputs(w, c.motor, 7);
        w.Key("i");
        w.StartArray();
        flagArray(w, c.motor.digital, 4);
        uintArray(w, c.motor.analog, 2);
        w.StartArray();
        pwm(w, c.motor.pwm[0], false);
        pwm(w, c.motor.pwm[1], true);
        pwm(w, c.motor.pwm[2], false);
        pwm(w, c.motor.pwm[3], true);
        w.EndArray();
        w.EndArray();
        w.EndObject();
    }

    const IO_MODULE *secs[] = {&c.s1, &c.s2, &c.s3, &c.s4};
    for (int i = 0; i < 4; ++i) {
        if (!secs[i]->c.available)
            continue;
        std::string key = "s" + std::to_string(i + 1);
        w.Key(key.c_str());
        outputs(w, *secs[i], 12);
    }
    const I_MODULE *mfs[] = {&c.mf1, &c.mf2, &c.mf3};
    for (int i = 0; i < 3; ++i) {
        if (!mfs[i]->c.available)
            continue;
        std::string key = "mf" + std::to_string(i + 1);
        w.Key(key.c_str());
        w.StartArray();
        flagArray(w, mfs[i]->digital, 4);
        uintArray(w, mfs[i]->analog, 12);
        w.EndArray();
    }

    w.Key("sen");
    w.StartArray();
    w.Double(c.sensors.airTemp[0]);
    w.Double(c.sensors.roadTemp[0]);
    w.Double(c.sensors.humidity[0]);
    w.Double(c.sensors.pressure[0]);
    w.Uint(c.sensors.pumpPres[0]);
    w.Uint(c.sensors.loadPres[0]);
    w.Uint(c.sensors.groundSpeed);
    w.Double(c.coreoper.sysSense.oilTemp[0]);
    w.Uint(c.coreoper.sysSense.oilLevel[0]);
    w.EndArray();

    const auto &dl = c.dataLog;
    w.Key("dl");
    w.StartArray();
    w.StartArray();
    for (int k = 0; k < 6; ++k)
        w.Double(dl.totals.gran[k]);
    w.EndArray();
    // Naming double as the loop type turns the differently held values into one plain list. With
    // the granular totals at place 0, these eleven fill places 1 to 11 and the hour meters 12 and
    // 13.
    for (double d : {dl.totals.granularMainPage, dl.totals.prewet, dl.totals.antiIce, dl.totals.liquidMainPage,
                     dl.totals.autoM, dl.totals.manM, dl.avg.product, dl.avg.prewet, dl.avg.antiIce, dl.avg.speed,
                     c.coreoper.liqTank.curVolume})
        w.Double(d);
    w.Uint(dl.hourmeter.lifetime);
    w.Uint(dl.hourmeter.current);
    // Indexes from the configuration are checked before use.
    str(w, dl.curRoute < 5 ? tvCore::textCopy(dl.routes[dl.curRoute]) : std::string());
    // An index out of range sends an empty text instead of being skipped, so the array keeps its
    // length.
    str(w, dl.curDriver < 10 ? tvCore::textCopy(dl.drivers[dl.curDriver]) : std::string());
    w.EndArray();

    const auto &sp = c.spreader;
    const auto &gen = sp.gen;
    // Read once into a local, so the range checks below and the array accesses they guard use the
    // same index even if the product is changed meanwhile.
    const uint8_t prod = gen.prod.index;
    w.Key("ui");
    w.StartArray();
    w.Uint(static_cast<unsigned>(gen.mode));
    w.Uint(static_cast<unsigned>(gen.prewetMode));
    w.StartArray();
    w.Uint(gen.autoMode ? 1 : 0);
    w.Uint(gen.secOn ? 1 : 0);
    w.Uint(gen.blasting ? 1 : 0);
    w.EndArray();
    str(w, prod < 6 ? tvCore::textCopy(gen.prod.pList[prod]) : std::string());
    // Product 3 takes altRatios[2]. Product 0, and an index out of range, are sent with 100.
    w.Uint(prod >= 1 && prod <= 5 ? uint8_t(gen.prod.altRatios[prod - 1]) : 100);
    w.Uint(sp.preWet.ratio);
    const auto &hb = c.hotButtons;
    // Both branches write four rate arrays and three named states, places 6 to 12, so the joystick
    // text stays at place 13 in either mode. A value added to one branch needs a counterpart in
    // the other.
    if (static_cast<int>(gen.mode) < 100) {
        rates(w, {sp.auger.rate, sp.auger.actualRate, sp.auger.feedback});
        rates(w, {sp.auger2.rate, sp.auger2.actualRate, sp.auger2.feedback});
        rates(w, {sp.spinner.rate, sp.spinner.actualRate, sp.spinner.directional.left, sp.spinner.directional.right,
                  sp.spinner.feedback});
        rates(w, {sp.preWet.rate, sp.preWet.actualRate, sp.preWet.feedback});
        named(w, hb.name1, hb.triggered1);
        named(w, hb.name2, hb.triggered2);
        named(w, "", hb.triggered3);
    } else {
        rates(w, {sp.antiIce.rate, sp.antiIce.actualRate, sp.antiIce.feedback});
        rates(w, {sp.mixer.rate});
        // Two empty arrays keep the place of the spinner and prewet rates, which this mode does
        // not send.
        rates(w, {});
        rates(w, {});
        named(w, sp.antiIce.boomText[0], hb.led1);
        named(w, sp.antiIce.boomText[1], hb.led2);
        named(w, sp.antiIce.boomText[2], hb.led3);
    }
    str(w, tvCore::textCopy(c.runtime.rstrings.joystick));
    w.EndArray();

    w.EndObject();
    return sb.GetString();
}

// Writes one page of up to six [text, kind] entries and returns true when that page was full, so
// the caller asks for the next. The lists are built anew at each call; the pages fit together only
// if the group stays the same between calls, which the caller's private copy ensures.
bool tvWifi::generateFunctionPage(const FunctionGroup &group, uint8_t groupPage, JsonWriter *wptr)
{
    std::vector<std::string> lists[5]; // float, double acting, pressure, PF pressure, flow
    // The number sent for each list, in the order of the lists above. PF pressure comes before
    // flow but has the higher number, so the two arrays must be changed together.
    static const int kinds[5] = {1, 2, 3, 5, 4};
    for (const auto &f : group) {
        const Function &fn = f.second;
        if (SettingRows::leftOut(group, fn))
            continue;
        std::string text = f.first + "|" + fn.name;
        if (SettingRules::floatTypeMax(fn) != 0)
            lists[0].push_back(text);
        // One function can stand in several lists: with double acting, flow and a float maximum of
        // 2 it gives five entries, each counted by the paging.
        if (fn.canSetDoubleAct) {
            lists[1].push_back(text);
            lists[2].push_back(text);
        }
        if (SettingRules::floatTypeMax(fn) == 2)
            lists[3].push_back(text);
        if (fn.canSetFlow)
            lists[4].push_back(text);
    }
    // Page 2 covers entries 12 to 17, counted through all five lists in a row, so a page may begin
    // in one kind and end in another.
    const size_t first = static_cast<size_t>(groupPage) * 6;
    size_t n = 0;
    bool opened = false;
    for (int l = 0; l < 5; ++l) {
        for (const std::string &text : lists[l]) {
            if (n >= first && n < first + 6) {
                // The page's array is opened only with its first entry, so a page beyond the end
                // leaves no empty array behind.
                if (!opened) {
                    wptr->StartArray();
                    opened = true;
                }
                wptr->StartArray();
                str(*wptr, text);
                wptr->Int(kinds[l]);
                wptr->EndArray();
            }
            // Counts the entries outside this page as well, since the return value needs the
            // total.
            ++n;
        }
    }
    if (opened)
        wptr->EndArray();
    // With 7 entries page 0 returns true (7 > 5) and page 1 false (7 > 11 fails). With exactly 6,
    // page 1 is asked for too but writes nothing.
    return n > first + 5;
}

// Gives one key per group with an array of its pages, so 13 entries become pages of 6, 6 and 1.
std::string tvWifi::captureDataPointFunctionStruct()
{
    std::map<std::string, FunctionGroup> groups = lockedCopy(*csys, csys->cylinders);
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();
    for (const auto &g : groups) {
        nameKey(w, g.first);
        // The loop's condition does the work: each call writes its page and tells whether to go
        // on. A group without entries stays an empty array.
        w.StartArray();
        // Page numbers are 8-bit; a group never holds that many entries.
        for (unsigned p = 0; p < 255 && generateFunctionPage(g.second, static_cast<uint8_t>(p), &w); ++p) {
        }
        w.EndArray();
    }
    w.EndObject();
    return sb.GetString();
}
