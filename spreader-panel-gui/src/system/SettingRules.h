#ifndef SETTINGRULES_H
#define SETTINGRULES_H

#include <algorithm>
#include <cstdint>
#include <string>

class Function;

// The one rule of every setting the pages, the configuration file and the
// remote replies can set: the range of a number, what a text may hold. The
// page entries, the remote parser and the bounds check all ask here, so the
// three roads take exactly the same values.
class SettingRules
{
public:
    struct Range {
        int64_t lo, hi;
        bool holds(int64_t v) const { return v >= lo && v <= hi; }
    };

    // The range of a numeric setting by its remote name ("cfg.glo.f1") or,
    // for body and function fields, "bd.<field>" / "fn.<field>". An unknown
    // name has an empty range.
    static Range range(const std::string &name);
    static bool known(const std::string &name);

    // Largest ground-speed calibration the main block's 16-bit field carries.
    static constexpr uint32_t GS_CAL_MAX = 65535;
    // Largest calibration the operating state's 20 bits of tenths carry.
    static constexpr double CAL_MAX = 104857.5;
    static constexpr int64_t CAL_MAX_TENTHS = 1048575;
    // Largest ratio of an alternate product (percent of the main product's rate).
    static constexpr int64_t ALT_RATIO_MAX = 200;
    // The augers' calibrations go out times the chosen alternate product's
    // ratio: a ratio and a calibration are taken only as a pair whose product
    // the 20 bits carry. The main product sends a calibration unscaled.
    static bool pairFits(int64_t ratio, double cal);
    // The largest auger calibration that fits with ratios up to `largestRatio`
    // (never below 100: the main product's).
    static double scaledCalMax(int64_t largestRatio);
    // The largest ratio that fits with auger calibrations up to `largestCal`.
    static int64_t ratioMax(double largestCal);
    // True for a body's pair `cal[k]` that goes out times the ratio: the
    // augers' of a spreading body (the second one's on a tow plow; kept on
    // every spreading body, as a type may change).
    static bool scaledByRatio(int bodyType, int k);
    // The rule of a body's calibration `cal[k][j]` by the body's type: the
    // lane calibration of a distance spinner, or any other.
    static const char *calRule(int bodyType, int k, int j);
    // The largest calibration a run or an entry may put into the pair
    // `cal[k]` while the largest ratio set is `largestRatio`.
    static double calMax(int bodyType, int k, int64_t largestRatio)
    {
        const double rule = range(calRule(bodyType, k, 1)).hi / 10.0;
        return scaledByRatio(bodyType, k) ? std::min(rule, scaledCalMax(largestRatio)) : rule;
    }
    // Largest liquid weight (Lbs/Gal) the pre-wet block's byte of tenths carries.
    static constexpr double LBS_TO_GALS_MAX = 25.5;
    // The spinner height is one of this many labels.
    static constexpr uint8_t SPIN_HEIGHTS = 5;

    // A low/high flow pair the controller takes (percent, low below high).
    static bool flowPair(int64_t low, int64_t high) { return low >= 0 && low < high && high <= 100; }
    // Brings a pair within flowPair as the page's pair dialog does: each end
    // at most 100, a low end at or above the high one raises the high end,
    // and at the top the pair becomes 99/100. True when it changed.
    template <class T> static bool mendFlow(T &low, T &high)
    {
        int lo = int(low) > 100 ? 100 : int(low), hi = int(high) > 100 ? 100 : int(high);
        if (lo >= hi) {
            hi = lo >= 100 ? 100 : lo + 1;
            lo = hi - 1 < lo ? hi - 1 : lo;
        }
        // Only an end that changes is written: a page may be setting the pair.
        bool changed = false;
        if (lo != int(low)) {
            low = static_cast<T>(lo);
            changed = true;
        }
        if (hi != int(high)) {
            high = static_cast<T>(hi);
            changed = true;
        }
        return changed;
    }
    // A no-spread body's first flow is its one output flow: the pair's high
    // byte, 1 to 100 ("bd.of"); the low byte is the record's own and is left alone.
    static bool outputFlowOnly(int bodyType, int k);
    // An even greatest spinner distance, 6 to 36 Ft.
    static bool spinDistance(int64_t feet) { return range("bd.dsd").holds(feet) && feet % 2 == 0; }
    // The highest float type a function can do (0: none, 1: float, 2: power float).
    static uint8_t floatTypeMax(const Function &f);

    // Texts. Each answer is why the text can't be taken (empty: it can).
    enum TextUse {
        T_STORED,  // kept in system.cfg and the data points only: anything
        T_RECORD,  // a route or driver ID: also a field of the datalog's CR LF lines
        T_DAEMON   // also sent to the WiFi daemon in a frame of its own
    };
    static std::string textRefusal(TextUse use, const std::string &s);
    // The truck id names the tablets' access point ("truck_" + id, a name the
    // module reports back whole: no quote) and is part of the tablet key.
    // The key's length is never the id's fault: tabletKey() brings it to one
    // WPA2 takes, so a truck keeps its own number whatever the pass code.
    static std::string truckIdRefusal(const std::string &id);
    // A truck id an earlier panel stored, brought into that rule: a quote
    // becomes an apostrophe, as the datalog header writes it.
    static std::string storedTruckId(const std::string &id);
    // The technician pass code opens configuration and ends the tablet key.
    static std::string passCodeRefusal(const std::string &code);
    // The tablet key, the WPA2 passphrase of the tablets' access point:
    // "tv" + truck id + pass code. WPA2 takes 8 to 63 characters, so a
    // shorter key is filled out with '0' to 8 and a longer one keeps its
    // first 63: a rule the tablet's user can follow from the two fields.
    static std::string tabletKey(const std::string &truckId, const std::string &passCode);
    static constexpr char TABLET_KEY_FILL = '0';
    // A saved network goes to the daemon in its "," and "|" separated list,
    // and the daemon joins only what the module takes: a name of 1 to 32
    // bytes that its status report gives back whole (SsidText), a key for
    // any secured kind (`sec` as in AP_CFG), and for WPA a passphrase of 8
    // to 63 characters.
    // A WEP network's key index (`index`) is one of the module's four keys;
    // the other kinds use none, whatever it holds.
    static std::string networkRefusal(const std::string &ssid, const std::string &key, uint32_t sec,
                                      uint32_t index);
    static constexpr uint32_t SEC_WEP_FIRST = 1, SEC_WEP_LAST = 3;
    static constexpr uint32_t SEC_WPA = 4;
    static constexpr uint32_t WEP_INDEX_LAST = 3;
    static bool usesKeyIndex(uint32_t sec) { return sec >= SEC_WEP_FIRST && sec <= SEC_WEP_LAST; }
    // The security codes the editor offers: 0 to 6.
    static constexpr uint32_t SEC_LAST = 6;
    static constexpr size_t WPA_KEY_MIN = 8, WPA_KEY_MAX = 63;
    // One field of that record (name or key), by the same rule.
    static std::string networkFieldRefusal(const std::string &field);

    // A product name: what its page's keyboard takes, printable and at most PRODUCT_NAME_MAX.
    static constexpr unsigned PRODUCT_NAME_MAX = 7;
    static std::string productNameRefusal(const std::string &name);

    // The pass-code prompt's symbol keys, beside its letters, digits and space.
    static constexpr char KEYBOARD_SYMBOLS[] = "1234567890._+=-,!@$%*/\\:  ";
    // True when every character of `s` has a key on the prompt.
    static bool typeable(const std::string &s);
    // Words the prompt takes for screens of their own.
    static constexpr const char *PROMPT_WORDS[] = {"wifi", "sensor"};

    // A route or driver ID: the operating state frame carries four bytes of it,
    // and every datalog record and data point carries it whole.
    static constexpr unsigned RECORD_TEXT_MAX = 4;

    static constexpr unsigned AP_NAME_MAX = 32;
    static constexpr char AP_NAME_PREFIX[] = "truck_";
    // The access point name "truck_" + id holds at most 32 characters.
    static constexpr unsigned TRUCK_ID_MAX = AP_NAME_MAX - (sizeof(AP_NAME_PREFIX) - 1);
    static constexpr unsigned TABLET_KEY_MIN = 8, TABLET_KEY_MAX = 63;
};

#endif
