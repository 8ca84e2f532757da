#include "wifiParser.h"

#include "BodyRows.h"
#include "RangePair.h"
#include "SettingRows.h"
#include "SettingRules.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
std::vector<std::string> splitDots(const std::string &s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t p; (p = s.find('.', start)) != std::string::npos; start = p + 1)
        parts.push_back(s.substr(start, p - start));
    parts.push_back(s.substr(start));
    return parts;
}

// A flag is its integer's low byte being 1.
bool flagValue(const wifiParser::ItemValue &v)
{
    return (v.i & 0xff) == 1;
}

// The body and function lists, held for one remote item. A reply is applied
// on the clock: once the lists were busy in it, its later items don't wait.
struct ListHold {
    QMutex &m;
    const bool had;
    ListHold(QMutex &lock, bool &busy) : m(lock), had(lock.tryLock(busy ? 0 : tvCore::CLOCK_LIST_WAIT_MS))
    {
        busy = busy || !had;
    }
    ~ListHold()
    {
        if (had)
            m.unlock();
    }
    ListHold(const ListHold &) = delete;
    ListHold &operator=(const ListHold &) = delete;
};

// Tells a refusal's value from another's.
size_t valueHash(const wifiParser::ItemValue &v)
{
    return std::hash<std::string>()(std::to_string(v.kind) + ":" + v.text + ":" + std::to_string(v.i) + ":" +
                                    std::to_string(v.d));
}

bool allDigits(const std::string &s)
{
    if (s.empty() || s.size() > 3)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}
}

wifiParser::wifiParser(tvCore *core) : csys(core)
{
    reset();
    buildTable();
}

void wifiParser::reset()
{
    listsBusy = false;
    cur.key.clear();
    cur.procId.clear();
    cur.hasKey = false;
    cur.index = 0;
    cur.cmdStage = 0;
    cur.inArray = false;
    cur.startTime = 0;
    cur.tempap = AP_CFG();
    cur.cmdRes = false;
    pair = OpenPair();
    ranges[R_GRANULAR] = ranges[R_ANTI_ICE] = HeldRange();
    ratioPairs = HeldRatios();
    pending = P_NONE;
    bodyTouched = false;
    applied = false;
    refusalLines = 0;
    unloggedRefusals = 0;
    unheldRefusals = 0;
    unheldDigest = 0;
    section.clear();
    objects.clear();
    containers.clear();
    inMessage = false;
    // A refusal decided by a body, a function or a preset mode that has since
    // changed is news again.
    if (csys) {
        const size_t state = decidingState();
        if (state != refusalState) {
            loggedRefusals.clear();
            lastUnheldDigest = 0;
            refusalState = state;
        }
    }
}

size_t wifiParser::decidingState() const
{
    size_t h = 0;
    auto mix = [&h](size_t v) { h = h * 1000003u ^ v; };
    ListHold hold(csys->listLock, listsBusy);
    if (!hold.had) // a load swaps the lists: judge them on the next reply
        return refusalState;
    mix(csys->spreader.gen.bodyIndex);
    mix(csys->spreader.auger.preset.fixedMode);
    mix(csys->spreader.antiIce.fixedMode);
    mix(csys->body.size());
    for (const Body &b : csys->body) {
        mix(b.type);
        mix(b.prewet);
    }
    for (const auto &g : csys->cylinders)
        for (const auto &f : g.second) {
            mix(std::hash<std::string>()(g.first + "." + f.first));
            mix(f.second.canSetDoubleAct);
            mix(f.second.canSetFloat);
            mix(f.second.canSetFlow);
        }
    return h;
}

size_t wifiParser::refusalKey(const std::string &id) const
{
    return std::hash<std::string>()(section) * 31 + std::hash<std::string>()(id);
}

void wifiParser::buildTable()
{
    tvCore *c = csys;
    auto byte = [](Shared<uint8_t> &f) { return [&f](const ItemValue &v) { f = static_cast<uint8_t>(v.i); }; };
    auto flag = [](Shared<bool> &f) { return [&f](const ItemValue &v) { f = flagValue(v); }; };
    auto int32 = [](Shared<int32_t> &f) { return [&f](const ItemValue &v) { f = static_cast<int32_t>(v.i); }; };
    // The screens read these texts: written under the text lock.
    auto text = [](std::string &f) { return [&f](const ItemValue &v) { tvCore::setText(f, v.text); }; };
    auto textRule = [](SettingRules::TextUse use) {
        return [use](const ItemValue &v) { return SettingRules::textRefusal(use, v.text); };
    };

    items["tid"] = {F_TEXT, text(c->stdConfig.truckId), P_TABLET_KEY,
                    [](const ItemValue &v) { return SettingRules::truckIdRefusal(v.text); }};
    items["cfg.glo.pt"] = {F_BYTE, byte(c->coreoper.unldmain.pumpType), P_MAIN};
    items["cfg.glo.f1"] = {F_BYTE, byte(c->coreoper.pwmFreqG1), P_MAIN};
    items["cfg.glo.f2"] = {F_BYTE, byte(c->coreoper.pwmFreqG2), P_MAIN};
    items["cfg.glo.fm"] = {F_BYTE, byte(c->coreoper.pwmFreqMotor), P_MAIN};
    items["cfg.glo.rp"] = {F_BYTE, byte(c->coreoper.unldmain.cfg_press), P_MAIN};
    items["cfg.glo.rt"] = {F_BYTE, byte(c->coreoper.unldmain.cfg_rampDuration), P_MAIN};
    items["cfg.glo.tof"] = {F_INT, int32(c->sensors.tempOffset)};
    items["cfg.glo.ata"] = {F_INT, int32(c->sensors.atAlert)};
    items["cfg.glo.rta"] = {F_INT, int32(c->sensors.rtAlert)};
    items["cfg.key"] = {F_TEXT, text(c->stdConfig.techKey), P_TABLET_KEY,
                        [](const ItemValue &v) { return SettingRules::passCodeRefusal(v.text); }};
    items["cfg.dl.dt"] = {F_BYTE, byte(c->dataLog.timeIntervalPtr)};
    items["cfg.dl.dc"] = {F_BYTE, byte(c->dataLog.logClear), P_CLEAR};
    items["cfg.dl.em"] = {F_TEXT, [c](const ItemValue &v) { c->wifi_ctrl.setEmail(v.text); }, P_EMAIL,
                          textRule(SettingRules::T_DAEMON)};
    for (int k = 0; k < 5; ++k)
        items["cfg.dl.rt." + std::to_string(k)] = {F_TEXT, text(c->dataLog.routes[k]), P_NONE,
                                                   textRule(SettingRules::T_RECORD)};
    for (int k = 0; k < 10; ++k)
        items["cfg.dl.dvr." + std::to_string(k)] = {F_TEXT, text(c->dataLog.drivers[k]), P_NONE,
                                                    textRule(SettingRules::T_RECORD)};
    items["cfg.sprd.man"] = {F_FLAG, flag(c->spreader.gen.manModeEnabled), P_SPRD};
    items["cfg.sprd.zsp"] = {F_FLAG, flag(c->spreader.gen.spin0MPHDis), P_SPRD};
    items["cfg.sprd.pm"] = {F_BYTE, byte(c->spreader.auger.preset.fixedMode), P_SPRD};
    items["cfg.sprd.rt"] = {F_FLAG, flag(c->spreader.gen.retainSettings), P_SPRD};
    items["cfg.sprd.blv"] = {F_BYTE, byte(c->spreader.gen.blastLvl), P_SPRD};
    items["cfg.sprd.blt"] = {F_BYTE, byte(c->spreader.gen.blastTime), P_SPRD};
    items["cfg.sprd.ztm"] = {F_BYTE, byte(c->spreader.gen.takeOffTimer), P_SPRD};
    // The presets wait for the end of the reply (closeRanges): the first two
    // are also the ends of the ranged mode, and the mode says which rows the
    // pages show.
    auto heldPreset = [this](int which, int k) {
        return [this, which, k](const ItemValue &v) {
            ranges[which].v[k] = v.i;
            ranges[which].got[k] = true;
        };
    };
    for (int k = 0; k < 7; ++k)
        items["cfg.sprd.ps." + std::to_string(k)] = {F_BYTE, heldPreset(R_GRANULAR, k)};
    for (int k = 0; k < 3; ++k)
        items["cfg.liq.ps." + std::to_string(k)] = {F_BYTE, heldPreset(R_ANTI_ICE, k)};
    for (int k = 0; k < 6; ++k)
        items["cfg.sprd.c" + std::to_string(k + 1) + "nm"] = {
            F_TEXT, text(c->spreader.gen.prod.pList[k]), P_NONE,
            [](const ItemValue &v) { return SettingRules::productNameRefusal(v.text); }};
    items["cfg.sprd.gsc"] = {F_INT, [c](const ItemValue &v) { c->sensors.groundSpeedCal = uint32_t(v.i); }, P_MAIN};
    // A ratio waits for the end of its message (closeRatioPairs).
    for (int k = 0; k < 5; ++k)
        items["cfg.sprd.c" + std::to_string(k + 2)] = {F_BYTE, [this, k](const ItemValue &v) {
                                                           ratioPairs.v[k] = v.i;
                                                           ratioPairs.got[k] = true;
                                                       }};
    // The sizes the page offers (0 is no tank).
    items["cfg.liq.tvl"] = {F_BYTE, byte(c->coreoper.liqTank.maxVolume), P_NONE, [](const ItemValue &v) {
                                return SettingRules::range("liq.tank").holds(v.i)
                                           ? std::string()
                                           : "the page offers no tank size of " + std::to_string(v.i);
                            }};
    items["cfg.liq.rat"] = {F_BYTE, byte(c->spreader.preWet.ratio), P_PWAI};
    items["cfg.liq.wgt"] = {F_DOUBLE, [c](const ItemValue &v) { c->spreader.preWet.lbsToGals = v.d; }, P_PWAI};
    items["cfg.liq.pm"] = {F_FLAG, flag(c->spreader.antiIce.fixedMode), P_PWAI};
    items["cfg.aux.dsm"] = {F_FLAG, flag(c->spreader.spinner.directional.laneMode), P_SPRD};
    items["cfg.aux.lw"] = {F_BYTE, byte(c->spreader.spinner.directional.laneWidth), P_SPRD};
    items["cfg.aux.gsa"] = {F_BYTE, byte(c->sensors.gsAlert)};
}

void wifiParser::refuse(const std::string &id, const std::string &why)
{
    // The sender chose the id, and the reason may quote it: each is cut short in the log.
    auto cut = [](const std::string &s) { return s.size() > MAX_LOGGED_TEXT ? s.substr(0, MAX_LOGGED_TEXT) + "..." : s; };
    const size_t item = refusalKey(id);
    const size_t what = std::hash<std::string>()(why) * 31 + valueSeen;
    auto told = loggedRefusals.find(item);
    if (told != loggedRefusals.end() && told->second == what)
        return;
    if (told != loggedRefusals.end()) {
        told->second = what;
    } else if (loggedRefusals.size() < MAX_REMEMBERED_REFUSALS) {
        loggedRefusals.emplace(item, what);
    } else {
        ++unheldRefusals;
        unheldDigest += item * 131 + what;
        return;
    }
    // Remembered even when the reply's lines are spent: the summary told of it.
    if (refusalLines >= MAX_REFUSAL_LINES) {
        ++unloggedRefusals;
        return;
    }
    ++refusalLines;
    csys->logWarning("Remote setting refused: " + cut(id) + " (" + cut(why) + ")");
}

// A taken item's next refusal is news again.
void wifiParser::taken(const std::string &id)
{
    loggedRefusals.erase(refusalKey(id));
    applied = true;
}

// Checks form and the setting's range; a refused value is logged and written nowhere.
bool wifiParser::checkValue(const std::string &id, Form form, const std::string &rule, const ItemValue &v)
{
    if (form == F_TEXT) {
        if (v.kind != ItemValue::TEXT) {
            refuse(id, "number given for a text");
            return false;
        }
        return true;
    }
    if (v.kind == ItemValue::TEXT) {
        refuse(id, "text given for a number");
        return false;
    }
    if (form == F_DOUBLE) {
        double d = v.kind == ItemValue::FRACTION ? v.d : static_cast<double>(v.i);
        // A range in tenths; a rule not in the table has no upper bound.
        const SettingRules::Range r = SettingRules::range(rule);
        const bool bounded = SettingRules::known(rule);
        if (!std::isfinite(d) || d < 0.0 || (bounded && (d * 10.0 < double(r.lo) || d * 10.0 > double(r.hi)))) {
            refuse(id, "value out of range");
            return false;
        }
        return true;
    }
    if (v.kind == ItemValue::FRACTION) {
        refuse(id, "fraction given for a whole number");
        return false;
    }
    if (form == F_FLAG)
        return true;
    const SettingRules::Range r = SettingRules::range(rule);
    if (!r.holds(v.i)) {
        refuse(id, "value " + std::to_string(v.i) + " out of range " + std::to_string(r.lo) + " to " +
                       std::to_string(r.hi));
        return false;
    }
    return true;
}

void wifiParser::processItem(const ItemValue &v)
{
    const std::string &id = cur.procId;
    if (id.empty())
        return;
    valueSeen = valueHash(v);
    auto it = items.find(id);
    if (it != items.end()) {
        const Item &item = it->second;
        // Only what the pages offer on this truck can be set.
        if (!SettingRows::offered(*csys, id)) {
            refuse(id, "no page of this truck offers the setting");
            return;
        }
        if (!checkValue(id, item.form, id, v))
            return;
        if (item.refusal) {
            const std::string why = item.refusal(v);
            if (!why.empty()) {
                refuse(id, why);
                return;
            }
        }
        ItemValue val = v;
        if (item.form == F_DOUBLE && val.kind == ItemValue::INTEGER) {
            val.kind = ItemValue::FRACTION;
            val.d = static_cast<double>(val.i);
        }
        item.write(val);
        pending |= item.push;
        taken(id);
        return;
    }
    if (id.rfind("bd.", 0) == 0)
        applyBody(id, v);
    else if (id.rfind("fn.", 0) == 0)
        applyFunction(id, v);
}

// The presets as the reply leaves them and their mode: the first two are also
// the ends of the ranged mode, where the pair must be in order, else neither
// end is taken; the others are taken only in the mode whose page shows them.
void wifiParser::closeRanges()
{
    closeRatioPairs();
    auto &preset = csys->spreader.auger.preset;
    auto &ai = csys->spreader.antiIce;
    const struct {
        int which;
        bool ranged;
        Shared<uint8_t> *ends, *also, *fixed;
        int count;
        const char *id;
        Push push;
    } pairs[] = {{R_GRANULAR, preset.fixedMode == 0, preset.range, preset.fixed, preset.fixed, 7, "cfg.sprd.ps.", P_SPRD},
                 {R_ANTI_ICE, !ai.fixedMode, ai.presets, nullptr, ai.presets, 3, "cfg.liq.ps.", P_PWAI}};
    for (const auto &p : pairs) {
        const HeldRange r = ranges[p.which];
        ranges[p.which] = HeldRange();
        for (int k = 2; k < p.count; ++k) {
            if (!r.got[k])
                continue;
            const std::string id = p.id + std::to_string(k);
            if (p.ranged) {
                refuse(id, "the pages show no such preset in ranged mode");
                continue;
            }
            p.fixed[k] = uint8_t(r.v[k]);
            pending |= p.push;
        }
        if (!r.got[0] && !r.got[1])
            continue;
        const int64_t low = r.got[0] ? r.v[0] : int64_t(p.ends[0]), high = r.got[1] ? r.v[1] : int64_t(p.ends[1]);
        uint8_t ends[2];
        RangePair::load(p.ends, ends[0], ends[1]);
        bool took = false;
        for (int k = 0; k < 2; ++k) {
            if (!r.got[k])
                continue;
            const std::string id = p.id + std::to_string(k);
            if (p.ranged && low > high) {
                refuse(id, "the range's low end would be above its high end");
                continue;
            }
            if (p.which == R_GRANULAR && !p.ranged && k == 0 && r.v[0] == 0) {
                refuse(id, "the controller takes no first fixed preset of 0");
                continue;
            }
            ends[k] = uint8_t(r.v[k]);
            if (p.also)
                p.also[k] = uint8_t(r.v[k]);
            took = true;
            pending |= p.push;
        }
        // Both ends in one store, as the pages store them.
        if (took)
            RangePair::store(p.ends, ends[0], ends[1]);
    }
}

// An auger's calibration goes out times the chosen product's ratio: a ratio
// is taken only where it fits with every auger calibration its message leaves,
// and a calibration only where it fits with the largest ratio it leaves.
void wifiParser::closeRatioPairs()
{
    HeldRatios held;
    std::swap(held, ratioPairs);
    bool any = !held.cals.empty();
    for (bool g : held.got)
        any |= g;
    if (!any)
        return;
    auto refuseAll = [&](const std::string &why) {
        for (int k = 0; k < 5; ++k)
            if (held.got[k])
                refuse("cfg.sprd.c" + std::to_string(k + 2), why);
        for (const HeldCal &h : held.cals)
            refuse(h.id, why);
    };
    ListHold hold(csys->listLock, listsBusy);
    if (!hold.had) {
        refuseAll("body list busy");
        return;
    }
    auto &ratios = csys->spreader.gen.prod.altRatios;
    int64_t ratioAfter = 100;
    for (int k = 0; k < 5; ++k)
        ratioAfter = std::max<int64_t>(ratioAfter, held.got[k] ? held.v[k] : int64_t(ratios[k]));
    // A held value replaces the record's, and the active body's pair the
    // augers run (setBody copies it after the reply).
    auto heldFor = [&](size_t pos, int k, int j, double now) {
        for (const HeldCal &h : held.cals)
            if (h.body == pos && h.k == k && h.j == j)
                now = h.v;
        return now;
    };
    auto &sp = csys->spreader;
    const size_t active = sp.gen.bodyIndex;
    const bool activeKnown = active < csys->body.size();
    const int activeType = activeKnown ? csys->body[active].type : -1;
    double calAfter = 0;
    for (size_t pos = 0; pos < csys->body.size(); ++pos) {
        const Body &b = csys->body[pos];
        for (int k = 0; k < 2; ++k)
            if (SettingRules::scaledByRatio(b.type, k))
                for (int j = 0; j < 2; ++j)
                    calAfter = std::max(calAfter, heldFor(pos, k, j, b.ucfg.cal[k][j]));
    }
    const Shared<double> *live[2][2] = {{&sp.auger.calOL, &sp.auger.calCL}, {&sp.auger2.calOL, &sp.auger2.calCL}};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            const bool copied = activeKnown && SettingRules::scaledByRatio(activeType, k) &&
                                (k == 0 || activeType == Body::B_TOW_PLOW);
            calAfter = std::max(calAfter, copied ? heldFor(active, k, j, *live[k][j]) : live[k][j]->load());
        }
    for (int k = 0; k < 5; ++k) {
        if (!held.got[k])
            continue;
        if (!SettingRules::pairFits(held.v[k], calAfter)) {
            refuse("cfg.sprd.c" + std::to_string(k + 2),
                   "times an auger calibration held it would not fit the operating state (at most " +
                       std::to_string(SettingRules::ratioMax(calAfter)) + ")");
            continue;
        }
        ratios[k] = uint8_t(held.v[k]);
        pending |= P_MAIN;
    }
    for (const HeldCal &h : held.cals) {
        if (!SettingRules::pairFits(ratioAfter, h.v)) {
            refuse(h.id, "times the largest product ratio it would not fit the operating state");
            continue;
        }
        if (h.body < csys->body.size())
            csys->body[h.body].ucfg.cal[h.k][h.j] = h.v;
        bodyTouched = true;
    }
}

bool wifiParser::isMessageName(const std::string &key)
{
    return key == "server" || key.compare(0, 6, "client") == 0;
}

void wifiParser::endMessage()
{
    closePair();
    // A preset range is judged as its own message leaves it, against what
    // the messages before it left.
    closeRanges();
    cur.key.clear();
    cur.procId.clear();
    cur.hasKey = false;
    cur.index = 0;
    cur.cmdStage = 0;
    cur.inArray = false;
    inMessage = false;
}

void wifiParser::finish()
{
    endMessage();
    if (bodyTouched)
        csys->setBody();
    if (applied)
        csys->checkBounds();
    auto &b = csys->data_bus;
    auto &w = csys->wifi_ctrl;
    if (pending & P_MAIN) b.csend_main = true;
    if (pending & P_SPRD) b.csend_sprd = true;
    if (pending & P_PWAI) b.csend_pwai = true;
    if (pending & P_FCONFIG) b.csend_fconfig = true;
    if (pending & P_TABLET_KEY) w.tabletKeyChanged = true;
    if (pending & P_CLEAR) w.clearModeChanged = true;
    if (pending & P_EMAIL) w.dataLogEmailChanged = true;
    pending = P_NONE;
    bodyTouched = applied = false;
    const bool unheldNews = unheldRefusals > 0 && unheldDigest != lastUnheldDigest;
    lastUnheldDigest = unheldDigest;
    const unsigned more = unloggedRefusals + (unheldNews ? unheldRefusals : 0);
    if (more > 0)
        csys->logWarning("Remote setting refused: and " + std::to_string(more) + " more refused");
    refusalLines = 0;
    unloggedRefusals = 0;
    unheldRefusals = 0;
    unheldDigest = 0;
}

namespace {
// "bd.<pos>.f<k>" or "fn.<group>.<function>.f": the id names a flow pair.
bool isBodyFlow(const std::vector<std::string> &parts)
{
    return parts.size() >= 3 && parts[2].size() == 2 && parts[2][0] == 'f' && parts[2][1] >= '0' &&
           parts[2][1] <= '3';
}
bool isFunctionFlow(const std::vector<std::string> &parts)
{
    return parts.size() >= 4 && parts[3] == "f";
}

// The function an item names, or nullptr; the list lock is held. A function
// whose rows its opposite carries is set through its opposite: *leftOut says so.
Function *findFunction(tvCore &c, const std::string &group, const std::string &name, bool *leftOut)
{
    *leftOut = false;
    auto g = c.cylinders.find(group);
    if (g == c.cylinders.end())
        return nullptr;
    auto f = g->second.find(name);
    if (f == g->second.end())
        return nullptr;
    *leftOut = SettingRows::leftOut(g->second, f->second);
    return &f->second;
}
}

void wifiParser::applyBody(const std::string &id, const ItemValue &v)
{
    std::vector<std::string> parts = splitDots(id);
    if (parts.size() < 3 || !allDigits(parts[1])) {
        refuse(id, "no such body");
        return;
    }
    if (isBodyFlow(parts)) {
        pairElement(id, v);
        return;
    }
    size_t pos = static_cast<size_t>(std::atoi(parts[1].c_str()));
    // A profile load on the GUI thread swaps the list in and frees the old one.
    ListHold hold(csys->listLock, listsBusy);
    if (!hold.had) {
        refuse(id, "body list busy");
        return;
    }
    if (pos >= csys->body.size()) {
        refuse(id, "no such body");
        return;
    }
    Body &b = csys->body[pos];
    const std::string &field = parts[2];
    const bool isCal = field.size() == 4 && field.compare(0, 3, "cal") == 0 && field[3] >= '0' && field[3] <= '3';
    if (isCal && (parts.size() < 4 || (parts[3] != "0" && parts[3] != "1")))
        return;
    // Only what the body's pages offer can be set.
    const bool known = isCal || field == "cl0" || field == "cl1" || field == "dsd" || field == "dsh";
    if (known && !BodyRows::shows(b, isCal ? field + "." + parts[3] : field)) {
        refuse(id, "the body's pages set no such row");
        return;
    }
    if (isCal) {
        const int k = field[3] - '0', j = parts[3][0] - '0';
        // The lane calibration is a percentage.
        if (!checkValue(id, F_DOUBLE, SettingRules::calRule(b.type, k, j), v))
            return;
        const double cal = v.kind == ItemValue::FRACTION ? v.d : static_cast<double>(v.i);
        // An auger's is judged with the ratios its message leaves (closeRatioPairs).
        if (SettingRules::scaledByRatio(b.type, k)) {
            ratioPairs.cals.push_back({id, pos, k, j, cal});
            taken(id);
            return;
        }
        b.ucfg.cal[k][j] = cal;
    } else if (field == "cl0" || field == "cl1") {
        if (!checkValue(id, F_FLAG, "", v))
            return;
        if (b.type == Body::B_XZALT && !flagValue(v)) {
            refuse(id, "this body runs closed loop only");
            return;
        }
        b.ucfg.cloop[field[2] - '0'] = flagValue(v);
    } else if (field == "dsd") {
        if (!checkValue(id, F_BYTE, "bd.dsd", v))
            return;
        if (!SettingRules::spinDistance(v.i)) {
            refuse(id, "distance must be even");
            return;
        }
        b.ucfg.maxSpinDist = static_cast<uint8_t>(v.i);
    } else if (field == "dsh") {
        if (!checkValue(id, F_BYTE, "bd.dsh", v))
            return;
        b.ucfg.spinHeight = static_cast<uint8_t>(v.i);
    }
    // An unknown field still re-applies the active body.
    bodyTouched = true;
    taken(id);
}

void wifiParser::applyFunction(const std::string &id, const ItemValue &v)
{
    std::vector<std::string> parts = splitDots(id);
    if (parts.size() < 4) {
        refuse(id, "no such function");
        return;
    }
    if (isFunctionFlow(parts)) {
        pairElement(id, v);
        return;
    }
    ListHold hold(csys->listLock, listsBusy);
    if (!hold.had) {
        refuse(id, "function list busy");
        return;
    }
    bool leftOut = false;
    Function *named = findFunction(*csys, parts[1], parts[2], &leftOut);
    if (!named) {
        refuse(id, "no such function");
        return;
    }
    if (leftOut) {
        refuse(id, "the function's rows are its opposite's");
        return;
    }
    Function &fn = *named;
    const std::string &field = parts[3];
    // Only what the function's page offers can be set.
    if (field == "da" || field == "p") {
        if (!fn.canSetDoubleAct) {
            refuse(id, "the function has no cylinder setting");
            return;
        }
        if (field == "da") {
            if (!checkValue(id, F_FLAG, "", v))
                return;
            fn.doubleActEn = flagValue(v);
        } else {
            if (!checkValue(id, F_BYTE, "fn.p", v))
                return;
            fn.rpress = static_cast<uint8_t>(v.i);
        }
    } else if (field == "fl") {
        if (!checkValue(id, F_BYTE, "fn.fl", v))
            return;
        if (v.i > SettingRules::floatTypeMax(fn)) {
            refuse(id, "the function can't do float type " + std::to_string(v.i));
            return;
        }
        fn.floatType = static_cast<uint8_t>(v.i);
    } else if (field == "pfp") {
        if (SettingRules::floatTypeMax(fn) < 2) {
            refuse(id, "the function has no power float");
            return;
        }
        if (!checkValue(id, F_BYTE, "fn.pfp", v))
            return;
        fn.pfpress = static_cast<uint8_t>(v.i);
    }
    pending |= P_FCONFIG;
    taken(id);
}

// The numbers of a pair item are gathered and the pair is written when its
// array ends, so the controller never gets half of a new pair.
void wifiParser::pairElement(const std::string &id, const ItemValue &v)
{
    const uint8_t at = cur.inArray ? cur.index : 0;
    if (at >= 2)
        return; // further numbers are dropped
    if (at == 0 || pair.id != id) {
        closePair();
        pair.id = id;
    }
    // Only the form here: which end the rule checks depends on what the body uses the pair for.
    if (v.kind == ItemValue::INTEGER) {
        pair.v[at] = v.i;
        pair.got[at] = true;
    } else {
        refuse(id, v.kind == ItemValue::TEXT ? "text given for a number" : "fraction given for a whole number");
        pair.bad = true;
    }
    if (!cur.inArray)
        closePair();
}

void wifiParser::closePair()
{
    if (pair.id.empty())
        return;
    const OpenPair p = pair;
    pair = OpenPair();
    if (p.bad)
        return;
    const std::vector<std::string> parts = splitDots(p.id);
    const bool isBody = parts[0] == "bd";
    ListHold hold(csys->listLock, listsBusy);
    if (!hold.had) {
        refuse(p.id, isBody ? "body list busy" : "function list busy");
        return;
    }
    Shared<uint8_t> *flow = nullptr;
    auto holds = [&](int64_t v, const char *rule) {
        return checkValue(p.id, F_BYTE, rule, ItemValue{ItemValue::INTEGER, std::string(), v, 0.0});
    };
    if (isBody) {
        const size_t pos = static_cast<size_t>(std::atoi(parts[1].c_str()));
        if (pos >= csys->body.size()) {
            refuse(p.id, "no such body");
            return;
        }
        const Body &b = csys->body[pos];
        const int k = parts[2][1] - '0';
        if (!BodyRows::shows(b, parts[2])) {
            refuse(p.id, "the body's pages set no such row");
            return;
        }
        flow = csys->body[pos].ucfg.flows[k];
        if (SettingRules::outputFlowOnly(b.type, k)) {
            // The pair as shown: its second number is the output flow.
            if (!p.got[1]) {
                refuse(p.id, "the output flow is the pair's second number");
                return;
            }
            if (!holds(p.v[1], "bd.of"))
                return;
            flow[1] = static_cast<uint8_t>(p.v[1]);
            bodyTouched = applied = true;
            return;
        }
    } else {
        bool leftOut = false;
        Function *f = findFunction(*csys, parts[1], parts[2], &leftOut);
        if (!f) {
            refuse(p.id, "no such function");
            return;
        }
        if (leftOut) {
            refuse(p.id, "the function's rows are its opposite's");
            return;
        }
        if (!f->canSetFlow) {
            refuse(p.id, "the function's speed can't be set");
            return;
        }
        flow = f->flow;
    }
    for (int e = 0; e < 2; ++e)
        if (p.got[e] && !holds(p.v[e], isBody ? "bd.f" : "fn.f"))
            return;
    const int64_t low = p.got[0] ? p.v[0] : int64_t(flow[0]), high = p.got[1] ? p.v[1] : int64_t(flow[1]);
    if (!SettingRules::flowPair(low, high)) {
        refuse(p.id, "flow " + std::to_string(low) + "/" + std::to_string(high) +
                         ": the low end must be below the high end");
        return;
    }
    flow[0] = static_cast<uint8_t>(low);
    flow[1] = static_cast<uint8_t>(high);
    if (isBody)
        bodyTouched = true;
    else
        pending |= P_FCONFIG;
    taken(p.id);
}

// A value counts only as the value of "val" in an object, or as an element
// of an array under "val", and only for the item its own object names.
void wifiParser::value(const ItemValue &v)
{
    if (containers.empty())
        return;
    const Container in = containers.back();
    if (in != C_ARRAY) {
        ObjectFrame &o = objects.back();
        const bool inArray = in == C_VAL_ARRAY;
        if (inArray || o.key == "val") {
            if (o.hasId)
                applyValue(o.id, v, inArray, o.valIndex);
            else
                o.held.push_back({v, inArray, o.valIndex});
        } else if (o.key == "id" && v.kind == ItemValue::TEXT) {
            o.id = v.text;
            o.hasId = true;
            // What the object gave before its id is its own item's.
            std::vector<ObjectFrame::Held> held;
            held.swap(o.held);
            for (const ObjectFrame::Held &h : held)
                applyValue(o.id, h.v, h.inArray, h.index);
            closePair();
        }
    }
    element();
}

// One more element of the array under "val", whatever its kind: a pair
// takes its numbers by their place.
void wifiParser::element()
{
    if (!containers.empty() && containers.back() == C_VAL_ARRAY && objects.back().valIndex < 255)
        ++objects.back().valIndex;
}

void wifiParser::applyValue(const std::string &id, const ItemValue &v, bool inArray, uint8_t index)
{
    cur.procId = id;
    cur.inArray = inArray;
    cur.index = index;
    processItem(v);
}

bool wifiParser::Null()
{
    cur.hasKey = false;
    element();
    return true;
}

bool wifiParser::Bool(bool)
{
    element();
    return true;
}

bool wifiParser::Int(int i)
{
    return Int64(i);
}

bool wifiParser::Uint(unsigned u)
{
    return Int64(static_cast<int64_t>(u));
}

bool wifiParser::Int64(int64_t i)
{
    value(ItemValue{ItemValue::INTEGER, std::string(), i, 0.0});
    return true;
}

bool wifiParser::Uint64(uint64_t u)
{
    // Beyond any range an item allows: hand it on as a value that every check refuses.
    value(ItemValue{ItemValue::INTEGER, std::string(), u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u), 0.0});
    return true;
}

bool wifiParser::Double(double d)
{
    value(ItemValue{ItemValue::FRACTION, std::string(), 0, d});
    return true;
}

bool wifiParser::RawNumber(const char *, rapidjson::SizeType, bool)
{
    return true;
}

bool wifiParser::String(const char *str, rapidjson::SizeType length, bool)
{
    value(ItemValue{ItemValue::TEXT, std::string(str, length), 0, 0.0});
    return true;
}

bool wifiParser::StartObject()
{
    element();
    containers.push_back(C_OBJECT);
    objects.emplace_back();
    cur.hasKey = false;
    return true;
}

bool wifiParser::Key(const char *str, rapidjson::SizeType length, bool)
{
    const std::string key(str, length);
    const bool messageStarts = containers.size() == 1 && isMessageName(key);
    // The message before ends here even when its value was no object.
    if (messageStarts)
        endMessage();
    cur.key = key;
    cur.hasKey = true;
    objects.back().key = key;
    if (containers.size() == 1)
        section = key;
    if (messageStarts)
        inMessage = true;
    return true;
}

bool wifiParser::EndObject(rapidjson::SizeType)
{
    ObjectFrame &o = objects.back();
    if (!o.held.empty()) {
        valueSeen = valueHash(o.held.front().v);
        refuse("val", "its item names no id");
    }
    objects.pop_back();
    containers.pop_back();
    if (containers.size() == 1 && inMessage)
        endMessage();
    return true;
}

bool wifiParser::StartArray()
{
    element();
    const bool underVal = !containers.empty() && containers.back() == C_OBJECT && objects.back().key == "val";
    containers.push_back(underVal ? C_VAL_ARRAY : C_ARRAY);
    if (underVal)
        objects.back().valIndex = 0;
    cur.cmdStage = 0;
    return true;
}

bool wifiParser::EndArray(rapidjson::SizeType)
{
    // A pair is written whole when its array ends.
    if (containers.back() == C_VAL_ARRAY)
        closePair();
    cur.inArray = false;
    containers.pop_back();
    if (containers.size() == 1 && inMessage)
        endMessage();
    return true;
}
