/*
 * Turns the JSON events of a configuration or profile into panel settings. Each object or array
 * puts its key on cur.path and takes it off at its end, and a value is routed by that path
 * together with cur.key. Plain settings go straight into the core as they are read, so they stay
 * if the parse fails later; joysticks, functions, bodies and networks are collected in the Lists.
 * Array values find their slot through counters that the structure callbacks reset and advance, so
 * the order within the text matters. The callbacks return true whatever they find, and reading
 * goes on after a bad setting.
 */
#include "configParser.h"

#include "SettingRules.h"

#include <algorithm>
#include "tvCore.h"

namespace {
// p() hands out references, so the text for a missing level has to outlive the call.
const std::string EMPTY;

// A signed byte is written as the 32-bit word of its sign extension
// (-10 as 4294967286); a number past the word takes the nearest end.
int8_t signedByte(int64_t v)
{
    // 4294967286 lies between the two limits and becomes 4294967286 - 4294967296 = -10. A plain
    // 200 is not shifted and ends at 127 by the clamp below, as does 5000000000, which is past the
    // word.
    if (v > INT32_MAX && v <= int64_t(UINT32_MAX))
        v -= int64_t(1) << 32;
    return static_cast<int8_t>(std::clamp<int64_t>(v, INT8_MIN, INT8_MAX));
}
} // namespace

// Both pointers are kept and written through during the parse, so the core and the lists have to
// outlive it. With truckValues false, the rt section and the working calibrations are skipped.
configParser::configParser(tvCore *core, Lists *lists, bool truckValues)
    : sys(core), out(lists), truckValues(truckValues)
{
}

// Tells whether the current value is a run-time one that this load must not take. The handlers
// that store values ask it after takeElement(), so the key is used up even when the value is
// dropped. The flag limits the log to one warning for the whole section.
bool configParser::leftOut()
{
    if (truckValues || p(1) != "rt")
        return false;
    if (!warnedTruckValues) {
        warnedTruckValues = true;
        sys->logWarning("Profile holds another truck's run-time values (truck id, hour meters, totals, "
                        "calibrations): left out, the panel keeps its own");
    }
    return true;
}

// Level 0 is the unnamed root object, so p(1) is the top section. A level deeper than the path
// gives the empty text, which lets callers compare p(3) or p(4) without checking the depth first.
// The reference is good only until the path changes.
const std::string &configParser::p(size_t i) const
{
    return i < cur.path.size() ? cur.path[i] : EMPTY;
}

// Puts one array element in slot cur.index and steps on. Elements past bound are dropped but still
// counted, and the count stops at 255 instead of wrapping to 0 and overwriting the first slots.
// StartArray() resets it: [4, 9, 2] with bound 2 stores 4 and 9 and ignores 2.
template <typename T, typename V> void configParser::storeAt(T *arr, size_t bound, V v)
{
    if (cur.index < bound)
        arr[cur.index] = static_cast<T>(v);
    if (cur.index < 255)
        ++cur.index;
}

// Texts the pages and the save share go under the text lock.
void configParser::storeTextAt(std::string *arr, size_t bound, const std::string &v, const char *name)
{
    // The slot becomes part of the name in the warning: the third route is checked as cfg.dl.rt.2.
    // A refused text leaves its slot as it was but is counted, so the texts after it keep their
    // places.
    if (cur.index < bound)
        takeText(name + std::to_string(cur.index), arr[cur.index], v, [](const std::string &t) {
            return SettingRules::textRefusal(SettingRules::T_RECORD, t);
        });
    if (cur.index < 255)
        ++cur.index;
}

// This only logs; the held value stays because the callers then skip the write.
void configParser::refuseText(const std::string &name, const std::string &why)
{
    sys->logWarning("Setting " + name + " from file refused (" + why + "): the value held before stays");
}

// A text its rule refuses keeps the value held before.
void configParser::takeText(const std::string &name, std::string &field, const std::string &v,
                            const std::function<std::string(const std::string &)> &rule)
{
    // An empty reason means that the rule accepts the text.
    const std::string why = rule(v);
    if (why.empty())
        tvCore::setText(field, v);
    else
        refuseText(name, why);
}

// Fills a table of pairs from nested arrays, with indexNewKey as the row and index as the column.
// For [[1, 2], [3, 4]] the inner arrays each reset index, 2 completes row 0, and 3 then lands in
// row 1, column 0. Rows past the table are dropped.
template <typename T, typename V> void configParser::storePair(T (*arr)[2], size_t pairs, V v)
{
    if (cur.indexNewKey < pairs && cur.index < 2)
        arr[cur.indexNewKey][cur.index] = static_cast<T>(v);
    if (cur.index < 255)
        ++cur.index;
    // Only the second element moves to the next row. A third one takes index to 3 and changes
    // nothing, and after a one-element array the next pair goes into the same row.
    if (cur.index == 2 && cur.indexNewKey < 255)
        ++cur.indexNewKey;
}

// Gives the joystick whose members are being read, or null when the list has no entry at that
// position, in which case the callers drop the value. The pointer must not be kept, since the list
// can grow with the next entry.
JOYSTICK *configParser::joyEntry()
{
    if (cur.tlIndex < MAX_JOYSTICKS && cur.tlIndex < out->joysticks.size())
        return &out->joysticks[cur.tlIndex];
    return nullptr;
}

void configParser::unknownValue(int64_t v)
{
    // A type outside the ones the panel knows is no type at all: the default stays.
    std::string msg = "Unknown configuration value ignored: ";
    for (const auto &e : cur.path)
        msg += e + "/";
    sys->logWarning(msg + ": " + cur.key + "=" + std::to_string(v));
}

// Reports a key that no branch took; nothing is stored for it. An unknown key x in user/glo is
// logged as "/user/glo/: x", where the first slash comes from the unnamed root.
void configParser::notFound()
{
    std::string msg = "Unknown configuration item found: ";
    for (const auto &e : cur.path)
        msg += e + "/";
    msg += ": " + cur.key;
    sys->logWarning(msg);
}

// ---- structure ----

bool configParser::Key(const char *str, rapidjson::SizeType, bool)
{
    cur.key = str;
    // Each named table of pairs starts at row 0. The inner arrays have no key, so they leave the
    // row count alone.
    cur.indexNewKey = 0;
    cur.hasKey = true;
    return true;
}

bool configParser::StartObject()
{
    // An element of an array has no key of its own; `key` keeps the array's.
    cur.path.push_back(cur.hasKey ? cur.key : EMPTY);
    cur.hasKey = false;
    const size_t n = cur.path.size();
    // A joystick is added when its object opens, not when it closes, so that its members can be
    // written in place through joyEntry(). Past MAX_JOYSTICKS nothing is added, and one warning
    // covers the surplus.
    if (n >= 3 && p(1) == "fact" && p(2) == "joy") {
        if (out->joysticks.size() < MAX_JOYSTICKS) {
            out->joysticks.push_back(JOYSTICK());
        } else if (!warnedJoysticks) {
            warnedJoysticks = true;
            sys->logWarning("Too many joysticks in configuration, extra entries ignored");
        }
    }
    // Depth 4 is root, fnts, group, function. A blank Function is started here, and its output
    // rows begin at 0 again; objects deeper inside it don't restart it.
    if (n == 4 && p(1) == "fnts") {
        cur.tempFunct.reset(new Function());
        cur.fntOut = 0;
    }
    return true;
}

// Files the record whose object has just closed. The path is popped only after that, because the
// tests need the depth and names of the closing object.
bool configParser::EndObject(rapidjson::SizeType)
{
    const size_t n = cur.path.size();
    if (n >= 2) {
        const std::string &top = p(1);
        if (top == "wifi") {
            AP_CFG &ap = cur.tempAp;
            // A WEP key index past the module's keys goes to the nearest one
            // rather than losing the network.
            const uint32_t storedIndex = ap.index;
            // This has to come before the rule is asked, or a stored index of 7 would count
            // against the network instead of being lowered. Networks whose security doesn't use
            // the index are left alone.
            if (SettingRules::usesKeyIndex(ap.sec) && ap.index > SettingRules::WEP_INDEX_LAST)
                ap.index = SettingRules::WEP_INDEX_LAST;
            // The rule WifiNetwork::change applies.
            const std::string why = SettingRules::networkRefusal(ap.ssid, ap.key, ap.sec, ap.index);
            // A refused entry without a name is dropped silently, as there is nothing to name in
            // the warning.
            if (!why.empty() && !ap.ssid.empty())
                sys->logWarning("Setting wifi.ssid from file refused (" + why + "): network left out");
            else if (why.empty()) {
                // The correction is logged only here, once the network is known to be kept.
                if (ap.index != storedIndex)
                    sys->logWarning("Setting wifi.ind of \"" + ap.ssid + "\" from file " + std::to_string(storedIndex) +
                                    " outside 0 to " + std::to_string(SettingRules::WEP_INDEX_LAST) + ": now " +
                                    std::to_string(ap.index));
                out->aps.push_back(ap);
            }
            // tempAp serves the next network too. Without this, an entry that leaves out ind, sec
            // or hidden would take over the values of the one before.
            ap.index = 0;
            ap.sec = 0;
            ap.hidden = false;
        } else if (top == "fnts" && n == 3) {
            // The functions of a group close before the group does, so tempFunctGroup is complete
            // here. It is cleared so that the next group starts empty.
            out->cylinders.insert(std::make_pair(p(2), cur.tempFunctGroup));
            cur.tempFunctGroup.clear();
        } else if (top == "fnts" && n == 4 && cur.tempFunct) {
            Function &f = *cur.tempFunct;
            f.groupId = p(2);
            // A function on button 5 shares its latch setting with the hot buttons: button [5, 2]
            // with lt true sets latching2. The hb section writes the same two fields, so whichever
            // comes later in the text decides.
            if (f.button[0] == 5) {
                if (f.button[1] == 1)
                    sys->hotButtons.latching1 = f.latch;
                else if (f.button[1] == 2)
                    sys->hotButtons.latching2 = f.latch;
            }
            cur.tempFunctGroup.insert(std::make_pair(p(3), f));
            // With no function open, a later stray value under fnts is reported as unknown instead
            // of changing a record already filed.
            cur.tempFunct.reset();
        } else if (top == "bdy" && n == 3) {
            // Depth 3 is one body. The objects inside it, such as u and f, close at a greater
            // depth and pass by here.
            out->body.push_back(cur.tempBody);
        }
    }
    if (!cur.path.empty())
        cur.path.pop_back();
    // An object that is an array element counts as one slot, which is how the mat and hb entries
    // get their number. An array inside such an object would reset index and, at its end, clear
    // inArray, so the count holds only for entries without arrays of their own.
    if (cur.inArray && cur.index < 255)
        ++cur.index;
    return true;
}

bool configParser::StartArray()
{
    // This has to be read before hasKey is cleared below. It tells the joystick list itself from
    // the arrays inside its entries, which must not set tlIndex back to 0.
    const bool joyList = cur.hasKey && cur.key == "joy";
    cur.path.push_back(cur.hasKey ? cur.key : EMPTY);
    cur.hasKey = false;
    cur.inArray = true;
    cur.index = 0;
    if (joyList && cur.path.size() >= 3 && p(1) == "fact" && p(2) == "joy")
        cur.tlIndex = 0;
    return true;
}

bool configParser::EndArray(rapidjson::SizeType)
{
    if (!cur.path.empty())
        cur.path.pop_back();
    cur.inArray = false;
    // The joystick position moves on when an array inside an entry ends, such as ids, and not when
    // the entry's object closes. An entry's t and trig therefore have to come before its ids:
    // after them, joyEntry() already points to the next joystick. The end of the list itself
    // leaves a path of two levels and doesn't count.
    if (cur.path.size() >= 3 && p(1) == "fact" && p(2) == "joy" && cur.tlIndex < 255)
        ++cur.tlIndex;
    return true;
}

// ---- values ----

bool configParser::takeElement()
{
    // A value without a key of its own is an array element; cur.key then still holds the array's
    // name, which is what the value handlers compare. Clearing hasKey marks the key as used.
    elem = !cur.hasKey;
    cur.hasKey = false;
    return elem;
}

// A null leaves the held setting as it is. It doesn't advance the array index either, so in [null,
// 5] the 5 goes to slot 0.
bool configParser::Null()
{
    takeElement();
    return true;
}

// RapidJSON chooses among the four integer callbacks by the sign and size of the number, not by
// the setting it is for. They all widen to int64_t and share processNumeric(), so a field behaves
// the same whichever one is called.
bool configParser::Int(int i)
{
    takeElement();
    if (leftOut())
        return true;
    processNumeric(i);
    return true;
}

bool configParser::Uint(unsigned u)
{
    takeElement();
    if (leftOut())
        return true;
    processNumeric(u);
    return true;
}

bool configParser::Int64(int64_t i)
{
    takeElement();
    if (leftOut())
        return true;
    processNumeric(i);
    return true;
}

bool configParser::Uint64(uint64_t u)
{
    takeElement();
    if (leftOut())
        return true;
    // Past every field's end: it caps there like any other large value.
    processNumeric(static_cast<int64_t>(std::min<uint64_t>(u, INT64_MAX)));
    return true;
}

// Routes a whole number by section, then by key. v keeps the number as read, for the cases where
// its true size or sign matters; b, u and i32 are its capped forms, so that 300 gives b = 255 and
// -5 gives b = 0.
void configParser::processNumeric(int64_t v)
{
    tvCore &c = *sys;
    const size_t n = cur.path.size();
    const std::string &k = cur.key;
    const std::string &top = p(1);
    // Each field takes the nearest value it holds: a number past its type is
    // capped, never wrapped to a small one; the rules' bounds apply after.
    const uint8_t b = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, UINT8_MAX));
    const uint32_t u = static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
    const int32_t i32 = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));

    // A number directly in the root belongs to no section and is ignored without a warning.
    if (n <= 1)
        return;
    if (top == "user") {
        if (n == 2)
            return;
        const std::string &sec = p(2);
        if (sec == "glo") {
            auto &g = c.coreoper;
            if (k == "ptype") g.unldmain.pumpType = b;
            else if (k == "pwmg1") g.pwmFreqG1 = b;
            else if (k == "pwmg2") g.pwmFreqG2 = b;
            else if (k == "pwmm") g.pwmFreqMotor = b;
            else if (k == "rpress") g.unldmain.cfg_press = b;
            else if (k == "rampdur") g.unldmain.cfg_rampDuration = b;
            else if (k == "dclear") c.dataLog.logClear = b;
            else if (k == "dint") c.dataLog.timeIntervalPtr = b;
            else if (k == "toffset") c.sensors.tempOffset = i32;
            else if (k == "atalrt") c.sensors.atAlert = i32;
            else if (k == "rtalrt") c.sensors.rtAlert = i32;
            else notFound();
        } else if (sec == "sprd") {
            auto &gen = c.spreader.gen;
            auto &aug = c.spreader.auger;
            if (k == "blastl") gen.blastLvl = b;
            else if (k == "blastt") gen.blastTime = b;
            else if (k == "tofft") gen.takeOffTimer = b;
            else if (k == "gscal") c.sensors.groundSpeedCal = u;
            else if (k == "calol" || k == "calcl" || k == "calol2" || k == "calcl2") {
                // The working calibrations follow the truck's active body: a profile's are no one's.
                if (!truckValues) return;
                auto &aug2 = c.spreader.auger2;
                Shared<double> &cal = k == "calol" ? aug.calOL : k == "calcl" ? aug.calCL
                                    : k == "calol2" ? aug2.calOL : aug2.calCL;
                cal = double(u);
            }
            else if (p(3) == "mat") {
                // Storing doesn't advance the index here; the closing of each entry's object does.
                // The number in entry 0 is dropped, and those in entries 1 to 5 go to altRatios 0
                // to 4.
                if (cur.index >= 1 && cur.index <= 5)
                    gen.prod.altRatios[cur.index - 1] = b;
            } else if (p(3) == "pset") {
                // The mode held at this moment decides which table is filled, seven fixed presets
                // or the two ends of a range. The Bool handler sets it from mode, so mode has to
                // stand before pset in the text, or the presets go by the earlier mode.
                if (aug.preset.fixedMode && cur.index < 7)
                    aug.preset.fixed[cur.index] = b;
                else if (!aug.preset.fixedMode && cur.index < 2)
                    aug.preset.range[cur.index] = b;
                if (cur.index < 255)
                    ++cur.index;
            } else notFound();
        } else if (sec == "aux") {
            if (k == "xzlw") c.spreader.spinner.directional.laneWidth = b;
            else if (k == "tvol") c.coreoper.liqTank.maxVolume = b;
            else if (k == "gsalrt") c.sensors.gsAlert = b;
            else notFound();
        } else if (sec == "pwet") {
            if (k == "ratio") c.spreader.preWet.ratio = b;
            else notFound();
        } else if (sec == "aice") {
            if (k == "data") storeAt(c.spreader.antiIce.presets, 3, b);
            else notFound();
        }
        return;
    }
    if (top == "rt") {
        if (k == "bdy") {
            c.spreader.gen.bodyIndex = b;
            return;
        }
        if (n == 2) {
            if (k == "vol") c.runtime.volume = b;
            else if (k == "tz") c.calendar.timeZone = b;
            else if (k == "pindex") c.spreader.gen.prod.index = b;
            else notFound();
            return;
        }
        // For these two arrays the name itself is level 2 of the path, so they are taken before
        // p(2) is read as a section name.
        if (k == "bback") { storeAt(c.runtime.back_btn_save, 2, b); return; }
        if (k == "tback") { storeAt(c.runtime.back_ts_save, 2, b); return; }
        const std::string &sec = p(2);
        if (sec == "h") {
            // The hashes use u because b would cap them at 255 and make different ones look equal.
            auto &h = c.data_bus.hashes;
            if (k == "main") h.main = u;
            else if (k == "sprd") h.sprd = u;
            else if (k == "pwai") h.pwai = u;
            else if (k == "fnts") h.functs = u;
            else if (k == "eq") h.equip = u;
            else if (k == "io") h.iomap = u;
            else if (k == "ma") c.master.c.cfghash = u;
            else if (k == "mo") c.motor.c.cfghash = u;
            else if (k == "s1") c.s1.c.cfghash = u;
            else if (k == "s2") c.s2.c.cfghash = u;
            else if (k == "s3") c.s3.c.cfghash = u;
            else if (k == "s4") c.s4.c.cfghash = u;
            else if (k == "mf1") c.mf1.c.cfghash = u;
            else if (k == "mf2") c.mf2.c.cfghash = u;
            else if (k == "mf3") c.mf3.c.cfghash = u;
            else notFound();
        } else if (sec == "cal" && n >= 4) {
            const std::string &x = p(3);
            CALIBRATION_ITEM *item = x == "a" ? &c.calibrate.auger
                                   : x == "a2" ? &c.calibrate.auger2
                                   : x == "pw" ? &c.calibrate.preWet
                                   : x == "ai" ? &c.calibrate.antiIce : nullptr;
            // A calibration group with another name is skipped without a warning.
            if (!item)
                return;
            if (k == "cur") item->current = u;
            else if (k == "weight") item->weight = u;
            else if (k == "time") item->time = u;
            else if (k == "fb") item->feedback = u;
            else notFound();
        } else if (sec == "dl") {
            // The totals and averages are matched in processDouble(), but one without a fraction
            // arrives here as an integer. The last branch passes it on: pw_t written as 12 is
            // stored as 12.0, and a key unknown there too is reported from there.
            auto &d = c.dataLog;
            if (k == "gran_ac") d.avg.prodCts = u;
            else if (k == "pw_ac") d.avg.prewetCts = u;
            else if (k == "ai_ac") d.avg.antiIceCts = u;
            else if (k == "spd_ac") d.avg.speedCts = u;
            else if (k == "rtt") d.hourmeter.lifetime = u;
            else if (k == "rtc") d.hourmeter.current = u;
            else if (k == "rt") d.curRoute = b;
            else if (k == "dvr") d.curDriver = b;
            else processDouble(double(v));
        } else {
            notFound();
        }
        return;
    }
    if (top == "fact") {
        if (n == 2)
            return;
        const std::string &sec = p(2);
        if (sec == "gen") {
            if (k == "ratmode") c.sensors.ratSensorType = b;
            else if (k == "ratport") c.sensors.ratSensorPort = b;
            else notFound();
        } else if (sec == "aux") {
            // atlim is the one signed array in this section. It goes through signedByte(), since b
            // would turn -10 into 0.
            auto &o = c.coreoper;
            if (k == "ereng") storeAt(o.eretract.engMap, 2, b);
            else if (k == "eseng") storeAt(o.estop.engMap, 2, b);
            else if (k == "paeng") storeAt(o.rmt.pauseMap, 2, b);
            else if (k == "bleng") storeAt(o.rmt.blastMap, 2, b);
            else if (k == "atlim") storeAt(o.sysSense.tempLimits, 2, signedByte(v));
            else if (k == "olcal") storeAt(o.sysSense.oilLvlCal, 2, b);
            else if (k == "ltcal") storeAt(o.liqTank.sensorCal, 2, b);
            else if (k == "ltlim") o.liqTank.lowThreshold = b;
            else notFound();
        } else if (sec == "lk") {
            auto &l = c.coreoper.lockout;
            if (k == "eng") storeAt(l.engMap, 2, b);
            else if (k == "reng") storeAt(l.reengMap, 2, b);
            else if (k == "ld1") storeAt(l.dig1Map, 2, b);
            else if (k == "ld2") storeAt(l.dig2Map, 2, b);
            else if (k == "ld3") storeAt(l.dig3Map, 2, b);
            else if (k == "ld4") storeAt(l.dig4Map, 2, b);
            else if (k == "liq") storeAt(l.liqMap, 2, b);
            else notFound();
        } else if (sec == "joy") {
            if (k == "t") {
                // A joystick past the limit has no entry, so its type is dropped.
                if (JOYSTICK *j = joyEntry())
                    j->type = b;
            } else notFound();
        } else if (sec == "out") {
            auto &s = c.spreader;
            // The controllers are stored alike, so the key only selects which one to fill; null
            // means the key is one of the single values below.
            tvCore::PID *pid = k == "v_pid" ? &c.pid.valve
                             : k == "m_pid" ? &c.pid.motor
                             : k == "vs_pid" ? &c.pid.speed[0]
                             : k == "vs2_pid" ? &c.pid.speed[1]
                             : k == "vs3_pid" ? &c.pid.speed[2]
                             : k == "vs4_pid" ? &c.pid.speed[3] : nullptr;
            if (pid) {
                // The gains are known by position: [40, 3, 1] gives kp 40, ki 3 and kd 1.
                if (cur.index == 0) pid->kp = b;
                else if (cur.index == 1) pid->ki = b;
                else pid->kd = b;
                if (cur.index < 255)
                    ++cur.index;
            } else if (k == "augmaxc") s.auger.maxCurrent = b;
            else if (k == "aug2maxc") s.auger2.maxCurrent = b;
            else if (k == "spinmaxc") s.spinner.maxCurrent = b;
            else if (k == "pwmaxc") s.preWet.maxCurrent = u;
            else notFound();
        } else if (sec == "map") {
            auto &m = c.spreader.ioMap;
            if (k == "aug") storeAt(m.oAuger, 2, b);
            else if (k == "aug2") storeAt(m.oAuger2, 2, b);
            else if (k == "spin") storeAt(m.oSpinner, 2, b);
            else if (k == "liq") storeAt(m.oPreWet, 2, b);
            else if (k == "pto") storeAt(c.coreoper.lockout.outputMap, 2, b);
            else if (k == "unld2") storeAt(c.coreoper.unldsec.ioMap, 2, b);
            else notFound();
        } else if (sec == "ma") {
            if (k == "inrush") c.master.inrush = b;
            else if (k == "ref1" || k == "ref") c.master.ref = b;
            else if (k == "oc") storeAt(c.master.oc, 6, b);
            else notFound();
        } else if (sec == "mo") {
            if (k == "inrush") c.motor.inrush = b;
            else if (k == "oc") storeAt(c.motor.oc, 7, b);
            else notFound();
        } else if (sec == "s1" || sec == "s2" || sec == "s3" || sec == "s4") {
            tvCore::IO_MODULE *m = sec == "s1" ? &c.s1 : sec == "s2" ? &c.s2 : sec == "s3" ? &c.s3 : &c.s4;
            if (k == "inrush") m->inrush = b;
            else if (k == "oc") storeAt(m->oc, 12, b);
            else notFound();
        }
        // Numbers in a fact section that has no branch above end here without a warning.
        return;
    }
    if (top == "wifi") {
        // Both take u instead of b, so that EndObject() judges the index, and names it in its
        // warning, as it was stored rather than capped at 255.
        if (k == "sec") cur.tempAp.sec = u;
        else if (k == "ind" || k == "index") cur.tempAp.index = u;
        else notFound();
        return;
    }
    if (top == "fnts") {
        // A number above function level has no record to go into, so it is reported and dropped.
        if (n < 4 || !cur.tempFunct) {
            notFound();
            return;
        }
        Function &f = *cur.tempFunct;
        if (k == "o_f") f.canSetFloat = b;
        else if (k == "float") f.floatType = b;
        else if (k == "flp") f.pfpress = b;
        else if (k == "mvr") f.mValveReq = b;
        else if (k == "maxc") f.maxCurrent = b;
        else if (k == "rprof") f.reliefProfile = b;
        else if (k == "rpress") f.rpress = b;
        else if (k == "btype") f.bodyType = b;
        else if (k == "t") {
            // The test is on v and not on b: a -1 would be capped to 0 and pass as the first type.
            // A number outside the range is reported, and the type set before stays.
            if (v >= 0 && v <= Function::F_BODY) f.type = static_cast<Function::FUNCT_TYPES>(v);
            else unknownValue(v);
        }
        else if (k == "joy") storeAt(f.joystick, 4, b);
        else if (k == "btn" || k == "button") storeAt(f.button, 2, b);
        else if (k == "flow") storeAt(f.flow, 2, b);
        else if (p(4) == "out") {
            // The output pairs are filled as in storePair(), but with fntOut as the row, which
            // restarts with each function and not with each key. [[1, 2], [3, 4]] fills output[0]
            // and output[1]; rows past the fifth are dropped.
            if (cur.fntOut < 5 && cur.index < 2)
                f.output[cur.fntOut][cur.index] = b;
            if (cur.index < 255)
                ++cur.index;
            if (cur.index == 2 && cur.fntOut < 255)
                ++cur.fntOut;
        } else if (n == 4) notFound();
        return;
    }
    if (top == "bdy") {
        Body &bd = cur.tempBody;
        // The level 3 name is tested before the key because t occurs both in f and in the body
        // itself, with a different field for each.
        if (p(3) == "u") {
            if (p(4) == "fl") storePair(bd.ucfg.flows, 4, b);
            else if (p(4) == "cal") storePair(bd.ucfg.cal, 4, double(v));
            else if (k == "maxd") bd.ucfg.maxSpinDist = b;
            else if (k == "spinh") bd.ucfg.spinHeight = b;
            else notFound();
        } else if (p(3) == "f") {
            // In f the arrays are told apart by their level 4 name and the single values by their
            // key. An array of another name is skipped silently.
            if (n >= 5) {
                if (p(4) == "i") storePair(bd.fcfg.imap, 4, b);
                else if (p(4) == "o") storePair(bd.fcfg.omap, 5, b);
                else if (p(4) == "mc") storeAt(bd.fcfg.maxCurrent, 2, b);
            } else if (k == "t") bd.fcfg.type = b;
            else notFound();
        } else if (k == "t") {
            // Two types are accepted by name besides the run from 0 to B_FRS. Any other number is
            // reported, and the type stays as it was.
            if ((v >= 0 && v <= Body::B_FRS) || v == Body::B_ANTIICE || v == Body::B_SPRAY) bd.type = static_cast<Body::BODY_TYPE>(v);
            else unknownValue(v);
        } else if (k == "pw") {
            if (v >= 0 && v <= Body::PW_OFF) bd.prewet = static_cast<Body::PREWET_TYPE>(v);
            else unknownValue(v);
        }
        else notFound();
        return;
    }
    notFound();
}

bool configParser::Double(double d)
{
    takeElement();
    if (leftOut())
        return true;
    processDouble(d);
    return true;
}

// Takes the numbers written with a fraction or exponent, and the whole ones that processNumeric()
// passes on from rt/dl. A fraction for a setting not listed here is not handed back to
// processNumeric(): it is reported as unknown, or dropped silently when it stands no deeper than a
// top section.
void configParser::processDouble(double d)
{
    tvCore &c = *sys;
    const size_t n = cur.path.size();
    const std::string &k = cur.key;
    if (n <= 2)
        return;
    if (p(1) == "user" && p(2) == "pwet") {
        if (k == "wt") c.spreader.preWet.lbsToGals = d;
        else notFound();
        return;
    }
    if (p(1) == "rt" && p(2) == "dl") {
        auto &t = c.dataLog.totals;
        auto &a = c.dataLog.avg;
        // gran_t can mix whole numbers and fractions. Both end up here and share cur.index, so
        // [10, 2.5] fills slots 0 and 1.
        if (k == "gran_t") storeAt(t.gran, 6, d);
        else if (k == "gran_tm") t.granularMainPage = d;
        else if (k == "liq_tm") t.liquidMainPage = d;
        else if (k == "pw_t") t.prewet = d;
        else if (k == "ai_t") t.antiIce = d;
        else if (k == "auto_t") t.autoM = d;
        else if (k == "man_t") t.manM = d;
        else if (k == "gran_a") a.product = d;
        else if (k == "pw_a") a.prewet = d;
        else if (k == "ai_a") a.antiIce = d;
        else if (k == "spd_a") a.speed = d;
        else if (k == "ltvol") c.coreoper.liqTank.curVolume = d;
        else notFound();
        return;
    }
    // Whole numbers of this table come through processNumeric(), which uses the same storePair()
    // counters, so a pair like [1, 2.5] keeps its order across the two handlers.
    if (p(1) == "bdy" && p(3) == "u" && p(4) == "cal") {
        storePair(cur.tempBody.ucfg.cal, 4, d);
        return;
    }
    notFound();
}

// Some keys accept either JSON type: ptype, o_f and float are matched here and in
// processNumeric(), so both true and 1 are taken for them.
bool configParser::Bool(bool v)
{
    takeElement();
    if (leftOut())
        return true;
    tvCore &c = *sys;
    const size_t n = cur.path.size();
    const std::string &k = cur.key;
    const std::string &top = p(1);
    if (n <= 1 || ((top == "user" || top == "fact") && n == 2))
        return true;
    if (top == "user") {
        const std::string &sec = p(2);
        if (sec == "glo") {
            if (k == "ptype") c.coreoper.unldmain.pumpType = v;
            else notFound();
        } else if (sec == "sprd") {
            auto &gen = c.spreader.gen;
            if (k == "mmode") gen.manModeEnabled = v;
            else if (k == "0mphdis") gen.spin0MPHDis = v;
            else if (k == "retain") gen.retainSettings = v;
            else if (k == "mode") c.spreader.auger.preset.fixedMode = v;
            else notFound();
        } else if (sec == "aux") {
            if (k == "xzmode") c.spreader.spinner.directional.laneMode = v;
        } else if (sec == "aice") {
            if (k == "mode") c.spreader.antiIce.fixedMode = v;
            else notFound();
        } else {
            notFound();
        }
        return true;
    }
    if (top == "rt") {
        // Other true or false values in rt pass without a warning.
        if (k == "auto")
            c.spreader.gen.autoMode = v;
        return true;
    }
    if (top == "fact") {
        const std::string &sec = p(2);
        if (sec == "gen") {
            if (k == "minc") c.spreader.gen.manModeInc5 = v;
            else notFound();
        } else if (sec == "aux") {
            auto &o = c.coreoper;
            if (k == "atsns") o.sysSense.analogTempSensor = v;
            else if (k == "olen") o.sysSense.analogOilSensor = v;
            else if (k == "ltsns") o.liqTank.hasAnaSensor = v;
            else if (k == "ltinv") o.liqTank.invert = v;
        } else if (sec == "lk") {
            auto &l = c.coreoper.lockout;
            if (k == "en") l.en = v;
            else if (k == "pol") l.pol = v;
            else if (k == "lth") l.highTempEn = v;
            else if (k == "llo") l.lowOilEn = v;
            else notFound();
        } else if (sec == "joy") {
            if (k == "trig") {
                if (JOYSTICK *j = joyEntry())
                    j->reqTrigger = v;
            } else notFound();
        } else if (sec == "ma") {
            if (k == "dpol") storeAt(c.master.digPol, 2, v);
            else if (k == "dpwm") c.master.dpwm = v;
        } else if (sec == "mo" || sec == "mf1" || sec == "mf2" || sec == "mf3" || sec == "pa") {
            // These modules hold their input polarities in the same form, so the section only
            // chooses the array and one storeAt() call fills its two slots.
            Shared<bool> *pol = sec == "mo" ? c.motor.digPol
                      : sec == "mf1" ? c.mf1.digPol
                      : sec == "mf2" ? c.mf2.digPol
                      : sec == "mf3" ? c.mf3.digPol : c.sp.digPol;
            if (k == "dpol")
                storeAt(pol, 2, v);
        } else if (sec == "hb") {
            if (k == "latch") {
                // The index isn't advanced here: EndObject() counts the hb entries as they close,
                // so the first entry sets latching1 and later ones latching2.
                if (cur.index == 0) c.hotButtons.latching1 = v;
                else c.hotButtons.latching2 = v;
            } else notFound();
        } else {
            notFound();
        }
        return true;
    }
    if (top == "wifi") {
        if (k == "hidden") cur.tempAp.hidden = v;
        else notFound();
        return true;
    }
    if (top == "fnts" && n >= 4 && cur.tempFunct) {
        Function &f = *cur.tempFunct;
        if (k == "o_group") f.groupWithOpposite = v;
        else if (k == "o_da") f.canSetDoubleAct = v;
        else if (k == "o_f") f.canSetFloat = v;
        else if (k == "o_fl") f.canSetFlow = v;
        else if (k == "dact") f.doubleActEn = v;
        else if (k == "float") f.floatType = v;
        else if (k == "lt") f.latch = v;
        else if (k == "eret") f.eretract = v;
        else if (k == "beng") f.engageMode = v;
        else notFound();
        return true;
    }
    if (top == "bdy" && p(3) == "u" && p(4) == "cloop") {
        storeAt(cur.tempBody.ucfg.cloop, 2, v);
        return true;
    }
    notFound();
    return true;
}

// Routes a text by the same path as the numbers. Texts that go into the core are set through the
// locking helpers, as other threads may read them; those of a network, function or body go into a
// record still being built here and are assigned directly.
bool configParser::String(const char *str, rapidjson::SizeType, bool)
{
    takeElement();
    if (leftOut())
        return true;
    tvCore &c = *sys;
    const std::string s(str); // up to the first NUL
    const size_t n = cur.path.size();
    const std::string &k = cur.key;
    const std::string &top = p(1);
    if (n <= 1) {
        // The profile's name is the one text taken from the root object.
        if (k == "name") tvCore::setText(c.stdConfig.profileName, s);
        else notFound();
        return true;
    }
    if (n == 2) {
        if (top == "rt") {
            if (k == "tid") {
                // An id an earlier panel took is brought into today's rule, never
                // replaced by the factory id the next save would write.
                const std::string id = SettingRules::storedTruckId(s);
                // The change is logged only when the adjusted id passes the rule. Otherwise
                // takeText() below reports the refusal and keeps the held id, so the log doesn't
                // claim a change that wasn't made.
                if (id != s && SettingRules::truckIdRefusal(id).empty())
                    sys->logWarning("Setting tid from file \"" + s + "\" holds a quote, which the access point's name "
                                    "can't: now \"" + id + "\"");
                takeText("tid", c.stdConfig.truckId, id, SettingRules::truckIdRefusal);
            }
            else notFound();
        }
        return true;
    }
    if (top == "user") {
        const std::string &sec = p(2);
        if (sec == "glo") {
            // An empty code would lock configuration out: keep the current one.
            if (k == "pkey")
                takeText("cfg.key", c.stdConfig.techKey, s, SettingRules::passCodeRefusal);
            else if (k == "dkey") { if (!s.empty()) tvCore::setText(c.stdConfig.dataKey, s); }
            else if (k == "dmail") {
                // The address is checked by hand because takeText() would write the field itself,
                // while setEmail() is the hand-over that the WiFi data offers for this text.
                const std::string why = SettingRules::textRefusal(SettingRules::T_DAEMON, s);
                if (why.empty())
                    c.wifi_ctrl.setEmail(s);
                else
                    refuseText("cfg.dl.em", why);
            }
            else if (k == "rt") storeTextAt(c.dataLog.routes, 5, s, "cfg.dl.rt.");
            else if (k == "dvr") storeTextAt(c.dataLog.drivers, 10, s, "cfg.dl.dvr.");
            else notFound();
        } else if (sec == "sprd") {
            if (k == "name") {
                // EndObject() counts the entries, so the index is the product's number from 0, and
                // there is room for six. The name in the warning counts from 1: a refused name in
                // entry 0 is logged as cfg.sprd.c1nm.
                if (cur.index <= 5)
                    takeText("cfg.sprd.c" + std::to_string(cur.index + 1) + "nm", c.spreader.gen.prod.pList[cur.index], s,
                             SettingRules::productNameRefusal);
            } else notFound();
        }
        return true;
    }
    if (top == "fact") {
        const std::string &sec = p(2);
        if (sec == "gen") {
            if (k == "server") c.wifi_ctrl.setServer(s);
            else notFound();
        } else if (sec == "joy") {
            if (k == "ids") {
                // The three abbreviations fill their slots in order. When there is no joystick to
                // hold them, the index is still advanced, as storeAt() would have done.
                if (JOYSTICK *j = joyEntry())
                    storeAt(j->abbr, 3, s);
                else if (cur.index < 255)
                    ++cur.index;
            } else notFound();
        } else if (sec == "hb") {
            if (k == "name") {
                // As with latch, the entry's position chooses the field: entry 0 gives name1,
                // later ones name2.
                tvCore::setText(cur.index == 0 ? c.hotButtons.name1 : c.hotButtons.name2, s);
            } else notFound();
        }
        return true;
    }
    if (top == "wifi") {
        // Nothing is checked yet, because the rule needs name, key, security and index together,
        // and these may come in any order. EndObject() applies it once the entry is complete.
        if (k == "ssid") cur.tempAp.ssid = s;
        else if (k == "key") cur.tempAp.key = s;
        else notFound();
        return true;
    }
    if (top == "fnts" && n >= 4 && cur.tempFunct) {
        Function &f = *cur.tempFunct;
        // The function's own name and its group's are only texts of the record; the keys it is
        // filed under come from the path in EndObject().
        if (k == "name") f.name = s;
        else if (k == "gname") f.groupName = s;
        else if (k == "op") f.opposite_idS = s;
        else if (k == "opname") f.opposite_name = s;
        else notFound();
        return true;
    }
    if (top == "bdy") {
        if (p(3) == "f") {
            // Up to three texts are kept; another key in f is passed over without a warning.
            if (k == "txt")
                storeAt(cur.tempBody.fcfg.text, 3, s);
        } else if (k == "name") {
            cur.tempBody.name = s;
        } else {
            notFound();
        }
        return true;
    }
    notFound();
    return true;
}
