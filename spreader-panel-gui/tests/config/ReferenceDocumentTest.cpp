/*
 * Loads a reference config document into the core and checks it in two directions: each value
 * against the core member expected to hold it, then the saved document against the reference, key
 * by key. Both checks compare text. A JSON document is flattened into path and value leaves in
 * document order, and a table maps each path to a getter that renders one core member in the same
 * JSON form. The order matters: the reference must be in place before the load, and the save
 * overwrites that same file, so the wanted leaves are taken first.
 */
#include "ConfigFixture.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

// A system.cfg written by hand from the document's key table, with a value of
// its own under every key. A key name that the writer and the reader share
// wrongly passes every round trip; against this file it fails: each key must
// land in its member, and a save must give back the same keys in the same order.
namespace {
using Leaves = std::vector<std::pair<std::string, std::string>>; // path, value as JSON text

// Goes through the RapidJSON writer, so strings keep their quotes and escapes, and the number 1,
// the string "1" and true stay distinct as text. The return type copies the characters out before
// the local buffer that GetString points into is destroyed.
std::string jsonText(const rapidjson::Value &v)
{
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    v.Accept(w);
    return b.GetString();
}

// Walks the tree depth first and appends one leaf per scalar, so {"a":{"b":[7,8]}} gives a.b[0] =
// 7 and a.b[1] = 8. RapidJSON iterates members in the order they were parsed, which is what lets
// the leaves stand for key order later.
void flatten(const rapidjson::Value &v, const std::string &path, Leaves &out)
{
    // The count test sends an empty object to the last branch, where it becomes a leaf with the
    // value {}. Without it an empty object would leave no trace, and its loss in a save would go
    // unnoticed. Empty arrays are kept as [] the same way.
    if (v.IsObject() && v.MemberCount() > 0) {
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m)
            flatten(m->value, path.empty() ? m->name.GetString() : path + "." + m->name.GetString(), out);
    } else if (v.IsArray() && !v.Empty()) {
        for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
            flatten(v[i], path + "[" + std::to_string(i) + "]", out);
    } else {
        out.push_back({path, jsonText(v)});
    }
}

Leaves leavesOf(const std::string &text)
{
    rapidjson::Document d;
    d.Parse(text.c_str());
    // This failure is recorded without stopping the test, because a fatal assertion cannot be used
    // in a function that returns a value. The caller then receives an empty list.
    EXPECT_FALSE(d.HasParseError());
    Leaves out;
    if (!d.HasParseError())
        flatten(d, "", out);
    return out;
}

// Members in the forms the document writes them.
std::string u(uint64_t v) { return std::to_string(v); }
// Signed members need this form: an offset of -3 gives "-3" here, while the unsigned conversion in
// u would wrap it to a 20-digit number.
std::string s(int64_t v) { return std::to_string(v); }
std::string b(bool v) { return v ? "true" : "false"; }
// Adds quotes but does no escaping. A reference string containing a quote, a backslash or a
// control character would come out of jsonText escaped and not match, so the strings in the
// reference have to be plain.
std::string t(const std::string &v) { return "\"" + v + "\""; }
// Uses the same writer as the document side, so both format a double alike. A whole value keeps
// its fraction: 2.0 gives "2.0", so a key checked with this form must be written 2.0 in the
// reference, not 2.
std::string d(double v)
{
    rapidjson::Value n(v);
    return jsonText(n);
}

using Getter = std::function<std::string(tvCore &)>;
// Nests for arrays of arrays: idx(idx("bdy[1].u.fl", 2), 0) gives bdy[1].u.fl[2][0], the same
// spelling flatten produces. The two must stay in step, or the lookups miss.
std::string idx(const std::string &path, int i) { return path + "[" + std::to_string(i) + "]"; }

// The member each key of the document holds.
std::map<std::string, Getter> members()
{
    // Building the table touches no core. Each getter takes the core as an argument and reads it
    // when called, so the table reflects whatever has been loaded by then. The map sorts its
    // paths, which does no harm because it is used only for lookup.
    std::map<std::string, Getter> m;
    // Adds rows for a two-element byte array, given a function that returns a pointer to its first
    // element. The inner getter copies p and i, since it is called after this helper and its loop
    // have ended; only the helper itself refers to m.
    auto pair = [&m](const std::string &path, std::function<Shared<uint8_t> *(tvCore &)> p) {
        for (int i = 0; i < 2; ++i)
            m[idx(path, i)] = [p, i](tvCore &c) { return u(p(c)[i]); };
    };
    m["name"] = [](tvCore &c) { return t(c.stdConfig.profileName); };
    // user / glo
    m["user.glo.ptype"] = [](tvCore &c) { return u(c.coreoper.unldmain.pumpType); };
    // The groups in the document do not mirror the layout of the core: user.glo alone draws on
    // coreoper, stdConfig, dataLog, sensors and wifi_ctrl. Find the member for a key through its
    // row here, not from the group name.
    m["user.glo.pwmg1"] = [](tvCore &c) { return u(c.coreoper.pwmFreqG1); };
    m["user.glo.pwmg2"] = [](tvCore &c) { return u(c.coreoper.pwmFreqG2); };
    m["user.glo.pwmm"] = [](tvCore &c) { return u(c.coreoper.pwmFreqMotor); };
    m["user.glo.rpress"] = [](tvCore &c) { return u(c.coreoper.unldmain.cfg_press); };
    m["user.glo.rampdur"] = [](tvCore &c) { return u(c.coreoper.unldmain.cfg_rampDuration); };
    m["user.glo.pkey"] = [](tvCore &c) { return t(c.stdConfig.techKey); };
    m["user.glo.dkey"] = [](tvCore &c) { return t(c.stdConfig.dataKey); };
    m["user.glo.dclear"] = [](tvCore &c) { return u(c.dataLog.logClear); };
    m["user.glo.dint"] = [](tvCore &c) { return u(c.dataLog.timeIntervalPtr); };
    m["user.glo.toffset"] = [](tvCore &c) { return s(c.sensors.tempOffset); };
    m["user.glo.atalrt"] = [](tvCore &c) { return s(c.sensors.atAlert); };
    m["user.glo.rtalrt"] = [](tvCore &c) { return s(c.sensors.rtAlert); };
    m["user.glo.dmail"] = [](tvCore &c) { return t(c.wifi_ctrl.emailCopy()); };
    // The index is captured by value in this and the following loops. A reference capture would
    // refer to a loop variable that no longer exists when the getter runs.
    for (int i = 0; i < 5; ++i)
        m[idx("user.glo.rt", i)] = [i](tvCore &c) { return t(c.dataLog.routes[i]); };
    for (int i = 0; i < 10; ++i)
        m[idx("user.glo.dvr", i)] = [i](tvCore &c) { return t(c.dataLog.drivers[i]); };
    // user / sprd
    m["user.sprd.mmode"] = [](tvCore &c) { return b(c.spreader.gen.manModeEnabled); };
    m["user.sprd.0mphdis"] = [](tvCore &c) { return b(c.spreader.gen.spin0MPHDis); };
    m["user.sprd.retain"] = [](tvCore &c) { return b(c.spreader.gen.retainSettings); };
    m["user.sprd.blastl"] = [](tvCore &c) { return u(c.spreader.gen.blastLvl); };
    m["user.sprd.blastt"] = [](tvCore &c) { return u(c.spreader.gen.blastTime); };
    m["user.sprd.tofft"] = [](tvCore &c) { return u(c.spreader.gen.takeOffTimer); };
    m["user.sprd.gscal"] = [](tvCore &c) { return u(c.sensors.groundSpeedCal); };
    // All six materials have a name, but only slots 1 to 5 get a row for val. A val under mat[0]
    // in the reference would therefore be reported as a key with no member.
    for (int i = 0; i < 6; ++i) {
        m["user.sprd.mat[" + std::to_string(i) + "].name"] = [i](tvCore &c) { return t(c.spreader.gen.prod.pList[i]); };
        if (i > 0)
            m["user.sprd.mat[" + std::to_string(i) + "].val"] = [i](tvCore &c) {
                // The ratios are stored without a place for slot 0, so the index shifts by one:
                // mat[1].val reads altRatios[0] and mat[5].val reads altRatios[4].
                return u(c.spreader.gen.prod.altRatios[i - 1]);
            };
    }
    m["user.sprd.pset.mode"] = [](tvCore &c) { return b(c.spreader.auger.preset.fixedMode != 0); };
    // What the six entries hold depends on the mode. In fixed mode they are fixed[0] to fixed[5].
    // Otherwise only the first two carry range[0] and range[1], and the other four are expected to
    // be the filler 999, so a range of 100 and 400 reads 100, 400, 999, 999, 999, 999.
    for (int i = 0; i < 6; ++i)
        m[idx("user.sprd.pset.data", i)] = [i](tvCore &c) {
            // The casts to int give both arms of the conditional below one plain type, whatever
            // the element types of fixed and range are.
            const auto &p = c.spreader.auger.preset;
            return u(p.fixedMode ? int(p.fixed[i]) : i < 2 ? int(p.range[i]) : 999);
        };
    // user / aux, pwet, aice
    m["user.aux.xzmode"] = [](tvCore &c) { return b(c.spreader.spinner.directional.laneMode); };
    m["user.aux.xzlw"] = [](tvCore &c) { return u(c.spreader.spinner.directional.laneWidth); };
    m["user.aux.tvol"] = [](tvCore &c) { return u(c.coreoper.liqTank.maxVolume); };
    m["user.aux.gsalrt"] = [](tvCore &c) { return u(c.sensors.gsAlert); };
    m["user.pwet.ratio"] = [](tvCore &c) { return u(c.spreader.preWet.ratio); };
    m["user.pwet.wt"] = [](tvCore &c) { return d(c.spreader.preWet.lbsToGals); };
    m["user.aice.pset.mode"] = [](tvCore &c) { return b(c.spreader.antiIce.fixedMode); };
    for (int i = 0; i < 3; ++i)
        m[idx("user.aice.pset.data", i)] = [i](tvCore &c) { return u(c.spreader.antiIce.presets[i]); };
    // bdy
    for (int n = 0; n < 3; ++n) {
        const std::string at = idx("bdy", n) + ".";
        // Looks the body up with at() on every call, so a body that was not loaded surfaces as
        // std::out_of_range, which the test reports as "(missing)" for that key instead of reading
        // past the end.
        auto body = [n](tvCore &c) -> Body & { return c.body.at(size_t(n)); };
        m[at + "name"] = [body](tvCore &c) { return t(body(c).name); };
        m[at + "t"] = [body](tvCore &c) { return u(body(c).type); };
        m[at + "pw"] = [body](tvCore &c) { return u(body(c).prewet); };
        // Three tables share the four-by-two shape and are filled together; f.o has five rows and
        // needs the loop after this one.
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 2; ++k) {
                m[idx(idx(at + "u.fl", i), k)] = [body, i, k](tvCore &c) { return u(body(c).ucfg.flows[i][k]); };
                m[idx(idx(at + "u.cal", i), k)] = [body, i, k](tvCore &c) { return d(body(c).ucfg.cal[i][k]); };
                m[idx(idx(at + "f.i", i), k)] = [body, i, k](tvCore &c) { return u(body(c).fcfg.imap[i][k]); };
            }
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 2; ++k)
                m[idx(idx(at + "f.o", i), k)] = [body, i, k](tvCore &c) { return u(body(c).fcfg.omap[i][k]); };
        for (int i = 0; i < 2; ++i) {
            m[idx(at + "u.cloop", i)] = [body, i](tvCore &c) { return b(body(c).ucfg.cloop[i]); };
            m[idx(at + "f.mc", i)] = [body, i](tvCore &c) { return u(body(c).fcfg.maxCurrent[i]); };
        }
        for (int i = 0; i < 3; ++i)
            m[idx(at + "f.txt", i)] = [body, i](tvCore &c) { return t(body(c).fcfg.text[i]); };
        m[at + "u.maxd"] = [body](tvCore &c) { return u(body(c).ucfg.maxSpinDist); };
        m[at + "u.spinh"] = [body](tvCore &c) { return u(body(c).ucfg.spinHeight); };
        m[at + "f.t"] = [body](tvCore &c) { return u(body(c).fcfg.type); };
    }
    // fnts
    for (auto [group, key] : {std::pair<std::string, std::string>{"Plow", "lower"}, {"Plow", "raise"}, {"Wing", "tilt"}}) {
        // Only these three functions have rows. Another function added to the reference fails as
        // unchecked until its group and key join the list above.
        const std::string at = "fnts." + group + "." + key + ".";
        // The init-captures copy the two names into the lambda. They are needed because structured
        // bindings cannot be captured directly before C++20, and because the getters outlive the
        // loop. A missing group or key makes at() throw, as with the bodies.
        auto fn = [group = group, key = key](tvCore &c) -> Function & { return c.cylinders.at(group).at(key); };
        m[at + "name"] = [fn](tvCore &c) { return t(fn(c).name); };
        m[at + "gname"] = [fn](tvCore &c) { return t(fn(c).groupName); };
        m[at + "op"] = [fn](tvCore &c) { return t(fn(c).opposite_idS); };
        m[at + "opname"] = [fn](tvCore &c) { return t(fn(c).opposite_name); };
        m[at + "t"] = [fn](tvCore &c) { return u(fn(c).type); };
        m[at + "o_group"] = [fn](tvCore &c) { return b(fn(c).groupWithOpposite); };
        m[at + "o_da"] = [fn](tvCore &c) { return b(fn(c).canSetDoubleAct); };
        // Checked as a number although the neighbouring options are booleans. Since the comparison
        // is on text, 1 and true are different values, so u and b are not interchangeable in any
        // row.
        m[at + "o_f"] = [fn](tvCore &c) { return u(fn(c).canSetFloat); };
        m[at + "o_fl"] = [fn](tvCore &c) { return b(fn(c).canSetFlow); };
        m[at + "lt"] = [fn](tvCore &c) { return b(fn(c).latch); };
        m[at + "eret"] = [fn](tvCore &c) { return b(fn(c).eretract); };
        m[at + "mvr"] = [fn](tvCore &c) { return u(fn(c).mValveReq); };
        m[at + "maxc"] = [fn](tvCore &c) { return u(fn(c).maxCurrent); };
        m[at + "rprof"] = [fn](tvCore &c) { return u(fn(c).reliefProfile); };
        m[at + "flp"] = [fn](tvCore &c) { return u(fn(c).pfpress); };
        m[at + "btype"] = [fn](tvCore &c) { return u(fn(c).bodyType); };
        m[at + "beng"] = [fn](tvCore &c) { return b(fn(c).engageMode); };
        for (int i = 0; i < 4; ++i)
            m[idx(at + "joy", i)] = [fn, i](tvCore &c) { return u(fn(c).joystick[i]); };
        for (int i = 0; i < 2; ++i) {
            m[idx(at + "btn", i)] = [fn, i](tvCore &c) { return u(fn(c).button[i]); };
            m[idx(at + "cfg.flow", i)] = [fn, i](tvCore &c) { return u(fn(c).flow[i]); };
        }
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 2; ++k)
                m[idx(idx(at + "out", i), k)] = [fn, i, k](tvCore &c) { return u(fn(c).output[i][k]); };
        m[at + "cfg.rpress"] = [fn](tvCore &c) { return u(fn(c).rpress); };
        m[at + "cfg.dact"] = [fn](tvCore &c) { return b(fn(c).doubleActEn); };
        m[at + "cfg.float"] = [fn](tvCore &c) { return u(fn(c).floatType); };
    }
    // rt
    m["rt.tid"] = [](tvCore &c) { return t(c.stdConfig.truckId); };
    m["rt.bdy"] = [](tvCore &c) { return u(c.spreader.gen.bodyIndex); };
    m["rt.h.main"] = [](tvCore &c) { return u(c.data_bus.hashes.main); };
    m["rt.h.sprd"] = [](tvCore &c) { return u(c.data_bus.hashes.sprd); };
    m["rt.h.pwai"] = [](tvCore &c) { return u(c.data_bus.hashes.pwai); };
    m["rt.h.fnts"] = [](tvCore &c) { return u(c.data_bus.hashes.functs); };
    m["rt.h.eq"] = [](tvCore &c) { return u(c.data_bus.hashes.equip); };
    m["rt.h.io"] = [](tvCore &c) { return u(c.data_bus.hashes.iomap); };
    // From this row on the hash comes from the module's own c.cfghash; the rows before it read the
    // hashes kept in data_bus.
    m["rt.h.ma"] = [](tvCore &c) { return u(c.master.c.cfghash); };
    m["rt.h.mo"] = [](tvCore &c) { return u(c.motor.c.cfghash); };
    m["rt.h.s1"] = [](tvCore &c) { return u(c.s1.c.cfghash); };
    m["rt.h.s2"] = [](tvCore &c) { return u(c.s2.c.cfghash); };
    m["rt.h.s3"] = [](tvCore &c) { return u(c.s3.c.cfghash); };
    m["rt.h.s4"] = [](tvCore &c) { return u(c.s4.c.cfghash); };
    m["rt.h.mf1"] = [](tvCore &c) { return u(c.mf1.c.cfghash); };
    m["rt.h.mf2"] = [](tvCore &c) { return u(c.mf2.c.cfghash); };
    m["rt.h.mf3"] = [](tvCore &c) { return u(c.mf3.c.cfghash); };
    for (int i = 0; i < 2; ++i) {
        m[idx("rt.bback", i)] = [i](tvCore &c) { return u(c.runtime.back_btn_save[i]); };
        m[idx("rt.tback", i)] = [i](tvCore &c) { return u(c.runtime.back_ts_save[i]); };
    }
    m["rt.vol"] = [](tvCore &c) { return u(c.runtime.volume); };
    m["rt.tz"] = [](tvCore &c) { return u(c.calendar.timeZone); };
    m["rt.auto"] = [](tvCore &c) { return b(c.spreader.gen.autoMode); };
    m["rt.pindex"] = [](tvCore &c) { return u(c.spreader.gen.prod.index); };
    for (int i = 0; i < 6; ++i)
        m[idx("rt.dl.gran_t", i)] = [i](tvCore &c) { return d(c.dataLog.totals.gran[i]); };
    m["rt.dl.gran_tm"] = [](tvCore &c) { return d(c.dataLog.totals.granularMainPage); };
    m["rt.dl.pw_t"] = [](tvCore &c) { return d(c.dataLog.totals.prewet); };
    m["rt.dl.ai_t"] = [](tvCore &c) { return d(c.dataLog.totals.antiIce); };
    m["rt.dl.liq_tm"] = [](tvCore &c) { return d(c.dataLog.totals.liquidMainPage); };
    m["rt.dl.auto_t"] = [](tvCore &c) { return d(c.dataLog.totals.autoM); };
    m["rt.dl.man_t"] = [](tvCore &c) { return d(c.dataLog.totals.manM); };
    // Averages are compared as doubles and their counts as integers. A count of 40 must read "40";
    // passed through d it would read "40.0" and fail.
    m["rt.dl.gran_a"] = [](tvCore &c) { return d(c.dataLog.avg.product); };
    m["rt.dl.gran_ac"] = [](tvCore &c) { return u(c.dataLog.avg.prodCts); };
    m["rt.dl.pw_a"] = [](tvCore &c) { return d(c.dataLog.avg.prewet); };
    m["rt.dl.pw_ac"] = [](tvCore &c) { return u(c.dataLog.avg.prewetCts); };
    m["rt.dl.ai_a"] = [](tvCore &c) { return d(c.dataLog.avg.antiIce); };
    m["rt.dl.ai_ac"] = [](tvCore &c) { return u(c.dataLog.avg.antiIceCts); };
    m["rt.dl.spd_a"] = [](tvCore &c) { return d(c.dataLog.avg.speed); };
    m["rt.dl.spd_ac"] = [](tvCore &c) { return u(c.dataLog.avg.speedCts); };
    // The current tank volume is filed with the log data but lives in liqTank, next to the maximum
    // that user.aux.tvol holds.
    m["rt.dl.ltvol"] = [](tvCore &c) { return d(c.coreoper.liqTank.curVolume); };
    m["rt.dl.rtt"] = [](tvCore &c) { return u(c.dataLog.hourmeter.lifetime); };
    m["rt.dl.rtc"] = [](tvCore &c) { return u(c.dataLog.hourmeter.current); };
    m["rt.dl.rt"] = [](tvCore &c) { return u(c.dataLog.curRoute); };
    m["rt.dl.dvr"] = [](tvCore &c) { return u(c.dataLog.curDriver); };
    // The pointer array is local, but the reference returned is to an item inside the core, so it
    // stays valid after the call. The order must match calNames below, because the same n indexes
    // both.
    auto calItem = [](tvCore &c, int n) -> CALIBRATION_ITEM & {
        CALIBRATION_ITEM *items[] = {&c.calibrate.auger, &c.calibrate.auger2, &c.calibrate.preWet, &c.calibrate.antiIce};
        return *items[n];
    };
    const char *calNames[] = {"a", "a2", "pw", "ai"};
    for (int n = 0; n < 4; ++n) {
        const std::string at = std::string("rt.cal.") + calNames[n] + ".";
        m[at + "cur"] = [calItem, n](tvCore &c) { return u(calItem(c, n).current); };
        m[at + "weight"] = [calItem, n](tvCore &c) { return u(calItem(c, n).weight); };
        m[at + "time"] = [calItem, n](tvCore &c) { return u(calItem(c, n).time); };
        m[at + "fb"] = [calItem, n](tvCore &c) { return u(calItem(c, n).feedback); };
    }
    // wifi
    for (int i = 0; i < 2; ++i) {
        const std::string at = idx("wifi", i) + ".";
        auto ap = [i](tvCore &c) -> AP_CFG & { return c.wifi_ctrl.wifiAps.at(size_t(i)); };
        m[at + "ssid"] = [ap](tvCore &c) { return t(ap(c).ssid); };
        m[at + "key"] = [ap](tvCore &c) { return t(ap(c).key); };
        m[at + "ind"] = [ap](tvCore &c) { return u(ap(c).index); };
        m[at + "sec"] = [ap](tvCore &c) { return u(ap(c).sec); };
        m[at + "hidden"] = [ap](tvCore &c) { return b(ap(c).hidden); };
    }
    // fact
    m["fact.gen.server"] = [](tvCore &c) { return t(c.wifi_ctrl.serverCopy()); };
    m["fact.gen.ratmode"] = [](tvCore &c) { return u(c.sensors.ratSensorType); };
    m["fact.gen.ratport"] = [](tvCore &c) { return u(c.sensors.ratSensorPort); };
    m["fact.gen.minc"] = [](tvCore &c) { return b(c.spreader.gen.manModeInc5); };
    pair("fact.aux.ereng", [](tvCore &c) { return c.coreoper.eretract.engMap; });
    pair("fact.aux.eseng", [](tvCore &c) { return c.coreoper.estop.engMap; });
    pair("fact.aux.paeng", [](tvCore &c) { return c.coreoper.rmt.pauseMap; });
    pair("fact.aux.bleng", [](tvCore &c) { return c.coreoper.rmt.blastMap; });
    m["fact.aux.atsns"] = [](tvCore &c) { return b(c.coreoper.sysSense.analogTempSensor); };
    // A limit of -5 is expected as 4294967291. The step through uint32_t matters: converting
    // straight to the 64-bit parameter of u would give 18446744073709551611.
    for (int i = 0; i < 2; ++i) // a signed byte, written as the 32-bit value of its sign extension
        m[idx("fact.aux.atlim", i)] = [i](tvCore &c) { return u(uint32_t(int32_t(c.coreoper.sysSense.tempLimits[i]))); };
    m["fact.aux.olen"] = [](tvCore &c) { return b(c.coreoper.sysSense.analogOilSensor); };
    pair("fact.aux.olcal", [](tvCore &c) { return c.coreoper.sysSense.oilLvlCal; });
    m["fact.aux.ltsns"] = [](tvCore &c) { return b(c.coreoper.liqTank.hasAnaSensor); };
    m["fact.aux.ltinv"] = [](tvCore &c) { return b(c.coreoper.liqTank.invert); };
    m["fact.aux.ltlim"] = [](tvCore &c) { return u(c.coreoper.liqTank.lowThreshold); };
    pair("fact.aux.ltcal", [](tvCore &c) { return c.coreoper.liqTank.sensorCal; });
    m["fact.lk.en"] = [](tvCore &c) { return b(c.coreoper.lockout.en); };
    m["fact.lk.pol"] = [](tvCore &c) { return b(c.coreoper.lockout.pol); };
    m["fact.lk.lth"] = [](tvCore &c) { return b(c.coreoper.lockout.highTempEn); };
    m["fact.lk.llo"] = [](tvCore &c) { return b(c.coreoper.lockout.lowOilEn); };
    pair("fact.lk.eng", [](tvCore &c) { return c.coreoper.lockout.engMap; });
    pair("fact.lk.reng", [](tvCore &c) { return c.coreoper.lockout.reengMap; });
    pair("fact.lk.ld1", [](tvCore &c) { return c.coreoper.lockout.dig1Map; });
    pair("fact.lk.ld2", [](tvCore &c) { return c.coreoper.lockout.dig2Map; });
    pair("fact.lk.ld3", [](tvCore &c) { return c.coreoper.lockout.dig3Map; });
    pair("fact.lk.ld4", [](tvCore &c) { return c.coreoper.lockout.dig4Map; });
    pair("fact.lk.liq", [](tvCore &c) { return c.coreoper.lockout.liqMap; });
    m["fact.out.augmaxc"] = [](tvCore &c) { return u(c.spreader.auger.maxCurrent); };
    m["fact.out.aug2maxc"] = [](tvCore &c) { return u(c.spreader.auger2.maxCurrent); };
    m["fact.out.spinmaxc"] = [](tvCore &c) { return u(c.spreader.spinner.maxCurrent); };
    m["fact.out.pwmaxc"] = [](tvCore &c) { return u(c.spreader.preWet.maxCurrent); };
    // The explicit reference return types are essential. Without them each lambda would return a
    // copy, and the std::function would hand out a reference to a temporary. The names are uneven
    // too: vs_pid is speed[0], vs2_pid is speed[1], and so on up to vs4_pid at speed[3].
    const std::pair<const char *, std::function<tvCore::PID &(tvCore &)>> pids[] = {
        {"v_pid", [](tvCore &c) -> tvCore::PID & { return c.pid.valve; }},
        {"m_pid", [](tvCore &c) -> tvCore::PID & { return c.pid.motor; }},
        {"vs_pid", [](tvCore &c) -> tvCore::PID & { return c.pid.speed[0]; }},
        {"vs2_pid", [](tvCore &c) -> tvCore::PID & { return c.pid.speed[1]; }},
        {"vs3_pid", [](tvCore &c) -> tvCore::PID & { return c.pid.speed[2]; }},
        {"vs4_pid", [](tvCore &c) -> tvCore::PID & { return c.pid.speed[3]; }},
    };
    // Each getter takes its own copy of the accessor, because the pids array disappears when
    // members() returns. Gains are stored as a three-element array in the order kp, ki, kd.
    for (const auto &[key, pid] : pids) {
        const std::string at = std::string("fact.out.") + key;
        m[idx(at, 0)] = [pid = pid](tvCore &c) { return u(pid(c).kp); };
        m[idx(at, 1)] = [pid = pid](tvCore &c) { return u(pid(c).ki); };
        m[idx(at, 2)] = [pid = pid](tvCore &c) { return u(pid(c).kd); };
    }
    pair("fact.map.aug", [](tvCore &c) { return c.spreader.ioMap.oAuger; });
    pair("fact.map.aug2", [](tvCore &c) { return c.spreader.ioMap.oAuger2; });
    pair("fact.map.spin", [](tvCore &c) { return c.spreader.ioMap.oSpinner; });
    pair("fact.map.liq", [](tvCore &c) { return c.spreader.ioMap.oPreWet; });
    // The last two rows of this group leave the spreader's ioMap: pto is held by the lockout and
    // unld2 by unldsec.
    pair("fact.map.pto", [](tvCore &c) { return c.coreoper.lockout.outputMap; });
    pair("fact.map.unld2", [](tvCore &c) { return c.coreoper.unldsec.ioMap; });
    for (int i = 0; i < 2; ++i) {
        // The pa group is held by the member sp; the others use the member of the same or a longer
        // name.
        m[idx("fact.pa.dpol", i)] = [i](tvCore &c) { return b(c.sp.digPol[i]); };
        m[idx("fact.ma.dpol", i)] = [i](tvCore &c) { return b(c.master.digPol[i]); };
        m[idx("fact.mo.dpol", i)] = [i](tvCore &c) { return b(c.motor.digPol[i]); };
        m[idx("fact.mf1.dpol", i)] = [i](tvCore &c) { return b(c.mf1.digPol[i]); };
        m[idx("fact.mf2.dpol", i)] = [i](tvCore &c) { return b(c.mf2.digPol[i]); };
        m[idx("fact.mf3.dpol", i)] = [i](tvCore &c) { return b(c.mf3.digPol[i]); };
    }
    m["fact.ma.ref1"] = [](tvCore &c) { return u(c.master.ref); };
    m["fact.ma.dpwm"] = [](tvCore &c) { return b(c.master.dpwm); };
    m["fact.ma.inrush"] = [](tvCore &c) { return u(c.master.inrush); };
    // The bounds of the oc loops differ by module: six for ma, seven for mo, twelve for s1 to s4.
    // An entry beyond the bound has no row and is reported as unchecked.
    for (int i = 0; i < 6; ++i)
        m[idx("fact.ma.oc", i)] = [i](tvCore &c) { return u(c.master.oc[i]); };
    m["fact.mo.inrush"] = [](tvCore &c) { return u(c.motor.inrush); };
    for (int i = 0; i < 7; ++i)
        m[idx("fact.mo.oc", i)] = [i](tvCore &c) { return u(c.motor.oc[i]); };
    const char *secondaries[] = {"s1", "s2", "s3", "s4"};
    for (int n = 0; n < 4; ++n) {
        // As with the calibration items, the order of this pointer array must match the names in
        // secondaries, since n selects from both.
        auto mod = [n](tvCore &c) -> IO_MODULE & {
            IO_MODULE *all[] = {&c.s1, &c.s2, &c.s3, &c.s4};
            return *all[n];
        };
        const std::string at = std::string("fact.") + secondaries[n] + ".";
        m[at + "inrush"] = [mod](tvCore &c) { return u(mod(c).inrush); };
        for (int i = 0; i < 12; ++i)
            m[idx(at + "oc", i)] = [mod, i](tvCore &c) { return u(mod(c).oc[i]); };
    }
    for (int n = 0; n < 2; ++n) {
        const std::string at = idx("fact.joy", n) + ".";
        auto joy = [n](tvCore &c) -> JOYSTICK & { return c.joysticks.at(size_t(n)); };
        m[at + "trig"] = [joy](tvCore &c) { return b(joy(c).reqTrigger); };
        m[at + "t"] = [joy](tvCore &c) { return u(joy(c).type); };
        for (int i = 0; i < 3; ++i)
            m[idx(at + "ids", i)] = [joy, i](tvCore &c) { return t(joy(c).abbr[i]); };
    }
    // The two names are separate members, not an array, so each index gets a row of its own.
    m["fact.hb[0].name"] = [](tvCore &c) { return t(c.hotButtons.name1); };
    m["fact.hb[1].name"] = [](tvCore &c) { return t(c.hotButtons.name2); };
    return m;
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to test for
// that.
std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

// Adds nothing to the fixture; a type of its own gives the test its suite name.
class ReferenceDocument : public ConfigFixture
{
};

TEST_F(ReferenceDocument, EveryKeyLandsInItsMemberAndIsWrittenBackUnderItsName)
{
    const std::string reference = readAll(std::string(TV_SOURCE_DIR) + "/spreader-panel-gui/tests/config/data/system.cfg");
    // Catches a wrong path as well as an empty file. Both stop the test here, before anything is
    // written over the main file.
    ASSERT_FALSE(reference.empty());
    const Leaves want = leavesOf(reference);
    root->writeFile(mainFile(), reference);
    // Fatal, because after a failed load every comparison below would only report leftover values.
    ASSERT_TRUE(store->load(0));

    const auto table = members();
    // The reference drives this loop, so a key is compared only when it has both an entry in the
    // file and a row in the table. Failures inside are non-fatal, and one run lists all the
    // mismatched keys.
    for (const auto &[path, value] : want) {
        if (value == "{}")
            continue; // a function that allows no option
        auto row = table.find(path);
        if (row == table.end()) {
            ADD_FAILURE() << path << ": no member checked for this key";
            continue;
        }
        std::string got;
        // at() in the body, function, wifi and joystick getters throws when an entry was not
        // loaded. Catching it here turns that into an ordinary mismatch and lets the remaining
        // keys be checked.
        try {
            got = row->second(*core);
        } catch (const std::out_of_range &) {
            got = "(missing)";
        }
        EXPECT_EQ(got, value) << path;
    }

    ASSERT_TRUE(store->save(0));
    // Reads back the file that held the reference until the save, so these leaves show what the
    // store wrote.
    Leaves saved = leavesOf(root->readFile(mainFile()));
    // The panel keeps the seventh fixed preset as well; it follows the six.
    saved.erase(std::remove_if(saved.begin(), saved.end(),
                               [](const auto &l) { return l.first == "user.sprd.pset.data[6]"; }),
                saved.end());
    // Leaves are compared by position, which is why the extra preset had to be removed first: left
    // in, it would shift all later leaves by one. Running to the longer length exposes keys
    // missing at the end as well as surplus ones, shown as "(nothing)" on the shorter side.
    for (size_t i = 0; i < std::max(want.size(), saved.size()); ++i) {
        const std::string w = i < want.size() ? want[i].first + " = " + want[i].second : "(nothing)";
        const std::string g = i < saved.size() ? saved[i].first + " = " + saved[i].second : "(nothing)";
        // Path and value are compared as one string, so a renamed key, a changed order and a wrong
        // value all show up here. The assertion is fatal because one missing key misaligns the
        // rest, and only the first difference is informative.
        ASSERT_EQ(g, w) << "key " << i << " of the saved document";
    }
}
