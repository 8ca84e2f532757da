/*
 * Decides whether a setting may be taken, without changing anything itself. Numbers are looked up
 * by name in one constant table, built on first use; texts go through refusal functions that
 * return a sentence for the user, or an empty string when the text is accepted. Calibrations and
 * ratios are limited together: pairFits() does the arithmetic the frame is built with, and
 * scaledCalMax() and ratioMax() search for the largest partner it still accepts. The network and
 * truck id checks combine the framing rules of tvWifi with the name rules of SsidText.
 */
#include "SettingRules.h"

#include "Body.h"
#include "Function.h"
#include "SsidText.h"
#include "Tenths.h"
#include "tvWifi.h"

#include <map>

// Before C++17, a constexpr static array whose address is used needs a definition outside the
// class as well.
constexpr char SettingRules::AP_NAME_PREFIX[];
constexpr char SettingRules::KEYBOARD_SYMBOLS[];
constexpr const char *SettingRules::PROMPT_WORDS[];

namespace {
// The table is a local static, so it exists before the first lookup even if that comes from
// another file's static initializer.
const std::map<std::string, SettingRules::Range> &ranges()
{
    static const std::map<std::string, SettingRules::Range> table = [] {
        std::map<std::string, SettingRules::Range> t = {
            {"cfg.glo.pt", {0, 2}},      {"cfg.glo.f1", {5, 30}},    {"cfg.glo.f2", {5, 30}},
            {"cfg.glo.fm", {5, 30}},     {"cfg.glo.rp", {30, 60}},   {"cfg.glo.rt", {1, 10}},
            {"cfg.glo.tof", {-10, 10}},  {"cfg.glo.ata", {-11, 60}}, {"cfg.glo.rta", {-11, 60}},
            {"cfg.dl.dt", {0, 4}},       {"cfg.dl.dc", {0, 2}},      {"cfg.sprd.pm", {0, 1}},
            {"cfg.sprd.blv", {50, 100}}, {"cfg.sprd.blt", {0, 201}}, {"cfg.sprd.ztm", {0, 50}},
            {"cfg.sprd.gsc", {1, SettingRules::GS_CAL_MAX}},
            {"cfg.liq.tvl", {0, 200}},   {"cfg.liq.rat", {5, 50}},
            // The sizes the liquid page offers: 0 is no tank.
            {"liq.tank", {0, 200}},
            // Tenths: the pre-wet block carries the weight in one byte.
            {"cfg.liq.wgt", {0, int64_t(SettingRules::LBS_TO_GALS_MAX * 10)}},
            {"cfg.aux.lw", {5, 17}},     {"cfg.aux.gsa", {0, 60}},
            {"bd.f", {0, 100}},          {"bd.of", {1, 100}},
                     {"bd.dsd", {6, 36}},        {"bd.dsh", {0, SettingRules::SPIN_HEIGHTS - 1}},
            {"fn.f", {0, 100}},          {"fn.p", {0, 20}},          {"fn.pfp", {0, 20}},
            {"fn.fl", {0, 2}},
            // Tenths, as the weight: the distance spinner's lane calibration, 1 to 100 %.
            {"bd.spincal", {10, 1000}},
            {"bd.cal", {0, int64_t(SettingRules::CAL_MAX * 10)}},
            // Values only a settings file sets, by the frame field that carries them.
            {"mod.inrush", {0, 15}},      {"mod.oc", {0, 3}},         {"mod.oc.motor7", {0, 7}},
            // A module, channel, keypad, button, joystick or profile number: a nibble.
            {"io.nibble", {0, 15}},       {"joy.t", {0, 127}},
            // Sent in tens of mA in one byte; below 50 the outputs are raised to 50.
            {"out.pwmaxc", {50, 2559}},
            // Sent as degrees + 40 in one byte.
            {"aux.atlim", {-40, 127}},
            {"bd.ot", {0, 3}},
        };
        // The numbered settings get one entry per index, because a lookup matches the full name,
        // as in "cfg.sprd.ps.0" to "cfg.sprd.ps.6".
        for (int k = 0; k < 7; ++k)
            t["cfg.sprd.ps." + std::to_string(k)] = {0, 30};
        for (int k = 2; k <= 6; ++k)
            t["cfg.sprd.c" + std::to_string(k)] = {50, SettingRules::ALT_RATIO_MAX};
        for (int k = 0; k < 3; ++k)
            t["cfg.liq.ps." + std::to_string(k)] = {0, 200};
        return t;
    }();
    return table;
}

// The loop variable is unsigned so that bytes from 0x80 up compare as large values where char is
// signed. An empty text passes.
bool printableAscii(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}
}

SettingRules::Range SettingRules::range(const std::string &name)
{
    auto it = ranges().find(name);
    // With lo 1 above hi 0, holds() is false for every number, so a misspelt name refuses all
    // values instead of letting them through.
    return it == ranges().end() ? Range{1, 0} : it->second;
}

bool SettingRules::known(const std::string &name)
{
    return ranges().count(name) != 0;
}

const char *SettingRules::calRule(int bodyType, int k, int j)
{
    // Only this one entry is a percentage, 1.0 to 100.0 held as 10 to 1000; the other calibrations
    // may run up to CAL_MAX.
    if (bodyType == Body::B_DIST_SPIN && k == 1 && j == 0)
        return "bd.spincal";
    return "bd.cal";
}

bool SettingRules::scaledByRatio(int bodyType, int k)
{
    // The test lists the bodies that do not spread, so a body type added later counts as spreading
    // and gets the tighter limit.
    const bool spreading = bodyType != Body::B_ANTIICE && bodyType != Body::B_SPRAY && bodyType != Body::B_NOSPREAD;
    return spreading && (k == 0 || k == 1);
}

bool SettingRules::pairFits(int64_t ratio, double cal)
{
    // As the operating state is built: ratio x calibration / 100, in tenths.
    return Tenths::of(double(ratio) * cal / 100.0) <= CAL_MAX_TENTHS;
}

double SettingRules::scaledCalMax(int64_t largestRatio)
{
    // The main product goes out at 100 %, so smaller alternate ratios must not raise the limit
    // above what it can send.
    const int64_t ratio = std::max<int64_t>(largestRatio, 100);
    int64_t t = CAL_MAX_TENTHS * 100 / ratio;
    // The integer division can land just below the true limit because pairFits() rounds. For ratio
    // 103 it gives 1018033, yet 101803.4 x 1.03 = 104857.502 still rounds to 1048575 tenths, so t
    // moves up by one. The second loop steps back if the estimate itself does not fit.
    while (pairFits(ratio, (t + 1) / 10.0))
        ++t;
    while (t > 0 && !pairFits(ratio, t / 10.0))
        --t;
    return t / 10.0;
}

int64_t SettingRules::ratioMax(double largestCal)
{
    // The alternate products c2 to c6 share one range, so c2 stands for them all.
    const Range r = range("cfg.sprd.c2");
    int64_t ratio = r.hi;
    // Counts down from 200 and stops at 50 at the lowest. A largest calibration of 60000 gives
    // 174, since 175 would need 105000.
    while (ratio > r.lo && !pairFits(ratio, largestCal))
        --ratio;
    return ratio;
}

bool SettingRules::outputFlowOnly(int bodyType, int k)
{
    return bodyType == Body::B_NOSPREAD && k == 0;
}

uint8_t SettingRules::floatTypeMax(const Function &f)
{
    // Power float is an option of its own; any other option offers float only.
    return f.canSetFloat == 2 ? 2 : f.canSetFloat != 0 ? 1 : 0;
}

std::string SettingRules::textRefusal(TextUse use, const std::string &s)
{
    if (use == T_STORED)
        return "";
    // Read as unsigned, the bytes of UTF-8 letters are not mistaken for control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return use == T_RECORD ? "a control character would break the datalog record"
                                   : "a control character can't go to the WiFi daemon";
    // The datalog's fields are separated by commas and its header quotes its texts.
    if (use == T_RECORD && s.find_first_of(",\"") != std::string::npos)
        return "a comma (,) or a quote (\") would break the datalog record";
    // size() counts bytes, the unit the frame's four places are measured in.
    if (use == T_RECORD && s.size() > RECORD_TEXT_MAX)
        return "a route or driver ID takes at most " + std::to_string(RECORD_TEXT_MAX) + " characters";
    if (use == T_DAEMON && !tvWifi::frameSafe(s))
        return "the WiFi daemon's frame can't carry \";;\" or a final \";\"";
    return "";
}

std::string SettingRules::productNameRefusal(const std::string &name)
{
    if (!printableAscii(name))
        return "a product name takes printable characters only";
    // Only ASCII gets this far, so bytes and characters are the same count here. An empty name is
    // accepted.
    if (name.size() > PRODUCT_NAME_MAX)
        return "a product name holds at most " + std::to_string(PRODUCT_NAME_MAX) + " characters";
    return "";
}

std::string SettingRules::truckIdRefusal(const std::string &id)
{
    if (id.empty())
        return "the truck id can't be empty";
    // The limit is 26: the 32 of an access point name less the six of "truck_".
    if (id.size() > TRUCK_ID_MAX)
        return "the truck id takes at most " + std::to_string(TRUCK_ID_MAX) + " characters";
    // The module's access point command separates its fields with commas;
    // the daemon's lists use "," and "|".
    if (id.find_first_of(",|;") != std::string::npos)
        return "the access point name can't hold a comma (,), a bar (|) or a semicolon (;)";
    // What the daemon checks before it starts the access point.
    const std::string why = SsidText::refusal(AP_NAME_PREFIX + id);
    if (!why.empty())
        return "the truck id names the access point, and " + why;
    // WPA2 takes a passphrase of printable ASCII only.
    if (!printableAscii(id))
        return "the tablet key (a WPA2 passphrase) takes printable ASCII only";
    return "";
}

std::string SettingRules::tabletKey(const std::string &truckId, const std::string &passCode)
{
    // For id "7" and code "123" the key "tv7123" has six characters and becomes "tv712300". A key
    // that is too long is cut at its end, so the pass code loses characters first. Whatever
    // computes this key must do it the same way, or tablets can't join.
    std::string key = tvWifi::TABLET_KEY_PREFIX + truckId + passCode;
    if (key.size() < TABLET_KEY_MIN)
        key.append(TABLET_KEY_MIN - key.size(), TABLET_KEY_FILL);
    else if (key.size() > TABLET_KEY_MAX)
        key.resize(TABLET_KEY_MAX);
    return key;
}

std::string SettingRules::storedTruckId(const std::string &id)
{
    // Only quotes are replaced, one for one, so the length stays the same; the id must still pass
    // truckIdRefusal() for everything else.
    std::string s = id;
    for (char &c : s)
        if (c == '"')
            c = '\'';
    return s;
}

std::string SettingRules::passCodeRefusal(const std::string &code)
{
    // This needs its own test because typeable() accepts an empty text.
    if (code.empty())
        return "an empty pass code would lock configuration out";
    if (!typeable(code))
        return "the pass-code prompt has no key for a character of it";
    // Only an exact match of the whole code is refused: "wifi" is, "wifi1" is not.
    for (const char *word : PROMPT_WORDS)
        if (code == word)
            return "the pass-code prompt takes \"" + code + "\" for another screen";
    return "";
}

bool SettingRules::typeable(const std::string &s)
{
    for (char c : s) {
        // Spelled-out ranges keep the answer independent of the locale, which isalnum() would
        // follow.
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != ' ' && std::string(KEYBOARD_SYMBOLS).find(c) == std::string::npos)
            return false;
    }
    return true;
}

std::string SettingRules::networkRefusal(const std::string &ssid, const std::string &key, uint32_t sec,
                                         uint32_t index)
{
    if (ssid.empty())
        return "a network needs a name";
    if (ssid.size() > AP_NAME_MAX)
        return "a network name is at most " + std::to_string(AP_NAME_MAX) + " bytes";
    // Name and key travel in the same list, so a separator in either one would shift the fields
    // after it.
    for (const std::string *s : {&ssid, &key}) {
        const std::string why = networkFieldRefusal(*s);
        if (!why.empty())
            return why;
    }
    // What the daemon checks before it joins.
    const std::string why = SsidText::refusal(ssid);
    if (!why.empty())
        return why;
    if (sec > SEC_LAST)
        return "a security code is 0 to " + std::to_string(SEC_LAST);
    // For the other kinds an index left over from an earlier WEP choice is ignored.
    if (usesKeyIndex(sec) && index > WEP_INDEX_LAST)
        return "a WEP key index is 0 to " + std::to_string(WEP_INDEX_LAST);
    // An open network may still hold a key; it is not refused for that.
    if (sec != 0 && key.empty())
        return "a secured network needs a key";
    // Only code 4 has its key length checked here; codes 5 and 6 just need a key that isn't empty.
    if (sec == SEC_WPA && (key.size() < WPA_KEY_MIN || key.size() > WPA_KEY_MAX))
        return "a WPA passphrase is " + std::to_string(WPA_KEY_MIN) + " to " + std::to_string(WPA_KEY_MAX) +
               " characters";
    return "";
}

std::string SettingRules::networkFieldRefusal(const std::string &field)
{
    // The frame is checked before the list, so a control character is reported as such and not as
    // a separator.
    const std::string why = textRefusal(T_DAEMON, field);
    if (!why.empty())
        return why;
    if (!tvWifi::apFieldSafe(field))
        return "the daemon's network list can't carry \";;\", a comma (,) or a bar (|)";
    return "";
}
