#include "wifiParser.h"

#include "tvCore.h"
#include "tvWifi.h"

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

// The body and function lists, held for one remote item (bounded, as every taker).
struct ListHold {
    QMutex &m;
    const bool had;
    explicit ListHold(QMutex &lock) : m(lock), had(lock.tryLock(200)) {}
    ~ListHold()
    {
        if (had)
            m.unlock();
    }
    ListHold(const ListHold &) = delete;
    ListHold &operator=(const ListHold &) = delete;
};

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
    cur.key.clear();
    cur.procId.clear();
    cur.hasKey = false;
    cur.index = 0;
    cur.cmdStage = 0;
    cur.inArray = false;
    cur.startTime = 0;
    cur.tempap = AP_CFG();
    cur.cmdRes = false;
}

std::string wifiParser::textRefusal(TextUse use, const std::string &s, const std::string &tabletKey)
{
    if (use == T_STORED)
        return "";
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f)
            return use == T_RECORD ? "a control character would break the datalog record"
                                   : "a control character can't go to the WiFi daemon";
        if (use == T_TABLET && c > 0x7e)
            return "the tablet key (a WPA2 passphrase) takes printable ASCII only";
    }
    // The text goes to the daemon alone (truck id, e-mail) or inside the tablet key.
    for (const std::string *payload : {&s, &tabletKey}) {
        if (use == T_RECORD || (payload == &tabletKey && use != T_TABLET))
            continue;
        if (payload->find(";;") != std::string::npos || (!payload->empty() && payload->back() == ';'))
            return "the WiFi daemon's frame can't carry \";;\" or a final \";\"";
    }
    if (use == T_TABLET && (tabletKey.size() < 8 || tabletKey.size() > 63))
        return "the tablet key (a WPA2 passphrase) would not be 8 to 63 characters";
    return "";
}

void wifiParser::buildTable()
{
    tvCore *c = csys;
    auto byte = [](Shared<uint8_t> &f) { return [&f](const ItemValue &v) { f = static_cast<uint8_t>(v.i); }; };
    auto flag = [](Shared<bool> &f) { return [&f](const ItemValue &v) { f = flagValue(v); }; };
    auto int32 = [](Shared<int32_t> &f) { return [&f](const ItemValue &v) { f = static_cast<int32_t>(v.i); }; };
    // The screens read these texts: written under the text lock.
    auto text = [](std::string &f) { return [&f](const ItemValue &v) { tvCore::setText(f, v.text); }; };
    auto setMain = [c] { c->data_bus.csend_main = true; };
    auto setSprd = [c] { c->data_bus.csend_sprd = true; };
    auto setPwai = [c] { c->data_bus.csend_pwai = true; };
    auto with = [](std::function<void(const ItemValue &)> w, std::function<void()> f) {
        return [w, f](const ItemValue &v) {
            w(v);
            f();
        };
    };

    items["tid"] = {F_TEXT, 0, 0, with(text(c->stdConfig.truckId), [c] { c->wifi_ctrl.tabletKeyChanged = true; }),
                    T_TABLET};
    items["cfg.glo.pt"] = {F_BYTE, 0, 2, with(byte(c->coreoper.unldmain.pumpType), setMain)};
    items["cfg.glo.f1"] = {F_BYTE, 5, 30, with(byte(c->coreoper.pwmFreqG1), setMain)};
    items["cfg.glo.f2"] = {F_BYTE, 5, 30, with(byte(c->coreoper.pwmFreqG2), setMain)};
    items["cfg.glo.fm"] = {F_BYTE, 5, 30, with(byte(c->coreoper.pwmFreqMotor), setMain)};
    items["cfg.glo.rp"] = {F_BYTE, 30, 60, with(byte(c->coreoper.unldmain.cfg_press), setMain)};
    items["cfg.glo.rt"] = {F_BYTE, 0, 10, with(byte(c->coreoper.unldmain.cfg_rampDuration), setMain)};
    items["cfg.glo.tof"] = {F_INT, -10, 10, int32(c->sensors.tempOffset)};
    items["cfg.glo.ata"] = {F_INT, -11, 60, int32(c->sensors.atAlert)};
    items["cfg.glo.rta"] = {F_INT, -11, 60, int32(c->sensors.rtAlert)};
    items["cfg.key"] = {F_TEXT, 0, 0, with(text(c->stdConfig.techKey), [c] { c->wifi_ctrl.tabletKeyChanged = true; }),
                        T_TABLET};
    items["cfg.dl.dt"] = {F_BYTE, 0, 4, byte(c->dataLog.timeIntervalPtr)};
    items["cfg.dl.dc"] = {F_BYTE, 0, 2, with(byte(c->dataLog.logClear), [c] { c->wifi_ctrl.clearModeChanged = true; })};
    items["cfg.dl.em"] = {F_TEXT, 0, 0,
                          [c](const ItemValue &v) {
                              c->wifi_ctrl.setEmail(v.text);
                              c->wifi_ctrl.dataLogEmailChanged = true;
                          },
                          T_DAEMON};
    for (int k = 0; k < 5; ++k)
        items["cfg.dl.rt." + std::to_string(k)] = {F_TEXT, 0, 0, text(c->dataLog.routes[k]), T_RECORD};
    for (int k = 0; k < 10; ++k)
        items["cfg.dl.dvr." + std::to_string(k)] = {F_TEXT, 0, 0, text(c->dataLog.drivers[k]), T_RECORD};
    items["cfg.sprd.man"] = {F_FLAG, 0, 0, with(flag(c->spreader.gen.manModeEnabled), setSprd)};
    items["cfg.sprd.zsp"] = {F_FLAG, 0, 0, with(flag(c->spreader.gen.spin0MPHDis), setSprd)};
    items["cfg.sprd.pm"] = {F_BYTE, 0, 1, with(byte(c->spreader.auger.preset.fixedMode), setSprd)};
    items["cfg.sprd.rt"] = {F_FLAG, 0, 0, with(flag(c->spreader.gen.retainSettings), setSprd)};
    items["cfg.sprd.blv"] = {F_BYTE, 50, 100, with(byte(c->spreader.gen.blastLvl), setSprd)};
    items["cfg.sprd.blt"] = {F_BYTE, 0, 201, with(byte(c->spreader.gen.blastTime), setSprd)};
    items["cfg.sprd.ztm"] = {F_BYTE, 0, 50, with(byte(c->spreader.gen.takeOffTimer), setSprd)};
    for (int k = 0; k < 2; ++k)
        items["cfg.sprd.ps." + std::to_string(k)] = {F_BYTE, 0, 30, [c, k](const ItemValue &v) {
                                                         c->spreader.auger.preset.range[k] = static_cast<uint8_t>(v.i);
                                                         c->spreader.auger.preset.fixed[k] = static_cast<uint8_t>(v.i);
                                                         c->data_bus.csend_sprd = true;
                                                     }};
    for (int k = 2; k < 7; ++k)
        items["cfg.sprd.ps." + std::to_string(k)] = {F_BYTE, 0, 30,
                                                     with(byte(c->spreader.auger.preset.fixed[k]), setSprd)};
    for (int k = 0; k < 6; ++k)
        items["cfg.sprd.c" + std::to_string(k + 1) + "nm"] = {F_TEXT, 0, 0, text(c->spreader.gen.prod.pList[k])};
    items["cfg.sprd.gsc"] = {F_INT, 1, INT32_MAX, [c](const ItemValue &v) {
                                 c->sensors.groundSpeedCal = static_cast<uint32_t>(v.i);
                                 c->data_bus.csend_main = true;
                             }};
    for (int k = 0; k < 5; ++k)
        items["cfg.sprd.c" + std::to_string(k + 2)] = {F_BYTE, 50, 200,
                                                       with(byte(c->spreader.gen.prod.altRatios[k]), setMain)};
    items["cfg.liq.tvl"] = {F_BYTE, 0, 200, byte(c->coreoper.liqTank.maxVolume)};
    items["cfg.liq.rat"] = {F_BYTE, 10, 50, with(byte(c->spreader.preWet.ratio), setPwai)};
    // The weight travels to the controller as tenths in one byte.
    items["cfg.liq.wgt"] = {F_DOUBLE, 0, 255, [c](const ItemValue &v) {
                                c->spreader.preWet.lbsToGals = v.d;
                                c->data_bus.csend_pwai = true;
                            }};
    items["cfg.liq.pm"] = {F_FLAG, 0, 0, with(flag(c->spreader.antiIce.fixedMode), setPwai)};
    for (int k = 0; k < 3; ++k)
        items["cfg.liq.ps." + std::to_string(k)] = {F_BYTE, 0, 200, with(byte(c->spreader.antiIce.presets[k]), setPwai)};
    items["cfg.aux.dsm"] = {F_FLAG, 0, 0, with(flag(c->spreader.spinner.directional.laneMode), setSprd)};
    items["cfg.aux.lw"] = {F_BYTE, 5, 17, with(byte(c->spreader.spinner.directional.laneWidth), setSprd)};
    items["cfg.aux.gsa"] = {F_BYTE, 0, 60, byte(c->sensors.gsAlert)};
}

void wifiParser::refuse(const std::string &id, const std::string &why)
{
    csys->logWarning("Remote setting refused: " + id + " (" + why + ")");
}

// Checks form and range; a refused value is logged and written nowhere.
bool wifiParser::checkValue(const std::string &id, Form form, int64_t lo, int64_t hi, const ItemValue &v)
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
        // lo/hi in tenths for the weight; body calibrations pass hi < lo for "no upper bound".
        if (!std::isfinite(d) || d < 0.0 || (hi >= lo && d * 10.0 > static_cast<double>(hi))) {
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
    if (v.i < lo || v.i > hi) {
        refuse(id, "value " + std::to_string(v.i) + " out of range");
        return false;
    }
    return true;
}

void wifiParser::processItem(const ItemValue &v)
{
    const std::string &id = cur.procId;
    if (id.empty())
        return;
    auto it = items.find(id);
    if (it != items.end()) {
        const Item &item = it->second;
        if (!checkValue(id, item.form, item.lo, item.hi, v))
            return;
        if (item.form == F_TEXT && !checkText(id, item.use, v))
            return;
        ItemValue val = v;
        if (item.form == F_DOUBLE && val.kind == ItemValue::INTEGER) {
            val.kind = ItemValue::FRACTION;
            val.d = static_cast<double>(val.i);
        }
        item.write(val);
        return;
    }
    if (id.rfind("bd.", 0) == 0)
        applyBody(id, v);
    else if (id.rfind("fn.", 0) == 0)
        applyFunction(id, v);
}

// Texts are refused only where the record or the peer they go to can't carry them.
bool wifiParser::checkText(const std::string &id, TextUse use, const ItemValue &v)
{
    std::string tabletKey;
    if (use == T_TABLET) {
        if (id == "cfg.key" && v.text.empty()) {
            refuse(id, "an empty pass code would lock configuration out");
            return false;
        }
        const bool isKey = id == "cfg.key";
        tabletKey = std::string(tvWifi::TABLET_KEY_PREFIX) +
                    (isKey ? tvCore::textCopy(csys->stdConfig.truckId) : v.text) +
                    (isKey ? v.text : tvCore::textCopy(csys->stdConfig.techKey));
    }
    const std::string why = textRefusal(use, v.text, tabletKey);
    if (why.empty())
        return true;
    refuse(id, why);
    return false;
}

void wifiParser::applyBody(const std::string &id, const ItemValue &v)
{
    std::vector<std::string> parts = splitDots(id);
    if (parts.size() < 3 || !allDigits(parts[1]))
        return;
    size_t pos = static_cast<size_t>(std::atoi(parts[1].c_str()));
    // A profile load on the GUI thread swaps the list in and frees the old one.
    ListHold hold(csys->listLock);
    if (!hold.had) {
        refuse(id, "body list busy");
        return;
    }
    if (pos >= csys->body.size())
        return;
    Body &b = csys->body[pos];
    const std::string &field = parts[2];
    bool known = true;
    if (field.size() == 2 && field[0] == 'f' && field[1] >= '0' && field[1] <= '3') {
        int k = field[1] - '0';
        uint8_t at = cur.index;
        if (at >= 2)
            return;
        if (!checkValue(id, F_BYTE, 0, 100, v))
            return;
        b.ucfg.flows[k][at] = static_cast<uint8_t>(v.i);
    } else if (field.size() == 4 && field.compare(0, 3, "cal") == 0 && field[3] >= '0' && field[3] <= '3') {
        if (parts.size() < 4 || (parts[3] != "0" && parts[3] != "1"))
            return;
        if (!checkValue(id, F_DOUBLE, 1, 0, v))
            return;
        b.ucfg.cal[field[3] - '0'][parts[3][0] - '0'] = v.kind == ItemValue::FRACTION ? v.d : static_cast<double>(v.i);
    } else if (field == "cl0" || field == "cl1") {
        if (!checkValue(id, F_FLAG, 0, 0, v))
            return;
        b.ucfg.cloop[field[2] - '0'] = flagValue(v);
    } else if (field == "dsd") {
        if (!checkValue(id, F_BYTE, 10, 36, v))
            return;
        if (v.i % 2 != 0) {
            refuse(id, "distance must be even");
            return;
        }
        b.ucfg.maxSpinDist = static_cast<uint8_t>(v.i);
    } else if (field == "dsh") {
        if (!checkValue(id, F_BYTE, 0, 4, v))
            return;
        b.ucfg.spinHeight = static_cast<uint8_t>(v.i);
    } else {
        known = false;
    }
    (void)known; // an unknown field still re-applies the active body
    csys->setBody();
}

void wifiParser::applyFunction(const std::string &id, const ItemValue &v)
{
    std::vector<std::string> parts = splitDots(id);
    if (parts.size() < 4)
        return;
    ListHold hold(csys->listLock);
    if (!hold.had) {
        refuse(id, "function list busy");
        return;
    }
    auto g = csys->cylinders.find(parts[1]);
    if (g == csys->cylinders.end())
        return;
    auto f = g->second.find(parts[2]);
    if (f == g->second.end())
        return;
    Function &fn = f->second;
    const std::string &field = parts[3];
    if (field == "f") {
        uint8_t at = cur.index;
        if (at >= 2)
            return;
        if (!checkValue(id, F_BYTE, 0, 100, v))
            return;
        fn.flow[at] = static_cast<uint8_t>(v.i);
    } else if (field == "da") {
        if (!checkValue(id, F_FLAG, 0, 0, v))
            return;
        fn.doubleActEn = flagValue(v);
    } else if (field == "fl") {
        if (!checkValue(id, F_BYTE, 0, 2, v))
            return;
        fn.floatType = static_cast<uint8_t>(v.i);
    } else if (field == "p") {
        if (!checkValue(id, F_BYTE, 0, 20, v))
            return;
        fn.rpress = static_cast<uint8_t>(v.i);
    } else if (field == "pfp") {
        if (!checkValue(id, F_BYTE, 0, 20, v))
            return;
        fn.pfpress = static_cast<uint8_t>(v.i);
    }
    csys->data_bus.csend_fconfig = true;
}

void wifiParser::number(const ItemValue &v)
{
    processItem(v);
    if (cur.inArray && cur.index < 255)
        ++cur.index;
}

bool wifiParser::Null()
{
    cur.hasKey = false;
    return true;
}

bool wifiParser::Bool(bool)
{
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
    ItemValue v{ItemValue::INTEGER, std::string(), i, 0.0};
    number(v);
    return true;
}

bool wifiParser::Uint64(uint64_t u)
{
    // Beyond any range an item allows: hand it on as a value that every check refuses.
    ItemValue v{ItemValue::INTEGER, std::string(), u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u), 0.0};
    number(v);
    return true;
}

bool wifiParser::Double(double d)
{
    ItemValue v{ItemValue::FRACTION, std::string(), 0, d};
    number(v);
    return true;
}

bool wifiParser::RawNumber(const char *, rapidjson::SizeType, bool)
{
    return true;
}

bool wifiParser::String(const char *str, rapidjson::SizeType length, bool)
{
    std::string s(str, length);
    if (cur.key == "id") {
        cur.procId = s;
    } else if (cur.key == "val") {
        ItemValue v{ItemValue::TEXT, s, 0, 0.0};
        processItem(v);
    }
    return true;
}

bool wifiParser::StartObject()
{
    if (!cur.hasKey)
        cur.key.clear();
    cur.hasKey = false;
    return true;
}

bool wifiParser::Key(const char *str, rapidjson::SizeType length, bool)
{
    cur.key.assign(str, length);
    cur.hasKey = true;
    return true;
}

bool wifiParser::EndObject(rapidjson::SizeType)
{
    return true;
}

bool wifiParser::StartArray()
{
    cur.inArray = true;
    cur.index = 0;
    cur.cmdStage = 0;
    return true;
}

bool wifiParser::EndArray(rapidjson::SizeType)
{
    cur.inArray = false;
    return true;
}
