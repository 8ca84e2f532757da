#ifndef WIFIPARSER_H
#define WIFIPARSER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/reader.h>

#include "WifiNetwork.h"

class tvCore;

// SAX handler for the diagnostics server's and the tablet's replies: every
// {"id": ..., "val": ...} item found at any depth is checked and written into
// the core, and the push flag of the changed block is raised. Only the value
// of "val" (or an element of an array under it) is an item's value, and only
// the "id" of the same object names it: numbers under other members (a
// sequence number, a count) set nothing, and nothing of one item reaches the
// next. A reply may join several messages, each the value of a top-level
// member "server" or "client" + a tablet's id: each message is read on its
// own, so nothing one sender names reaches a value another sends.
class wifiParser
{
public:
    explicit wifiParser(tvCore *core);

    // Forget everything of the previous reply; called before each reply so
    // that a value can never reach the item named in an earlier one.
    void reset();

    // rapidjson handler
    bool Null();
    bool Bool(bool b);
    bool Int(int i);
    bool Uint(unsigned u);
    bool Int64(int64_t i);
    bool Uint64(uint64_t u);
    bool Double(double d);
    bool RawNumber(const char *str, rapidjson::SizeType length, bool copy);
    bool String(const char *str, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool Key(const char *str, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray();
    bool EndArray(rapidjson::SizeType elementCount);

    // One value handed to the current item.
    struct ItemValue {
        enum Kind { TEXT, INTEGER, FRACTION } kind;
        std::string text;
        int64_t i = 0;   // INTEGER (uint64 above INT64_MAX is refused earlier)
        double d = 0.0;  // FRACTION
    };
    void processItem(const ItemValue &v);

    // Ends a reply: a pair left open is settled, then the reply is applied
    // the way the core applies its own body change (setBody, then
    // checkBounds), and only then are the push flags of what changed raised,
    // so no block leaves with a value the bounds check would still correct.
    void finish();

    struct {
        std::string key;
        std::string procId;
        bool hasKey;
        uint8_t index;
        uint8_t cmdStage;
        bool inArray;
        uint32_t startTime;
        AP_CFG tempap;
        bool cmdRes;
    } cur;

private:
    enum Form { F_TEXT, F_BYTE, F_FLAG, F_INT, F_DOUBLE, F_PAIR };
    // What a changed item makes go out once the reply is applied.
    enum Push : unsigned {
        P_NONE = 0, P_MAIN = 1, P_SPRD = 2, P_PWAI = 4, P_FCONFIG = 8, P_TABLET_KEY = 16, P_CLEAR = 32, P_EMAIL = 64
    };
    struct Item {
        Form form;
        std::function<void(const ItemValue &)> write;
        unsigned push = P_NONE;
        // Why the value can't be taken beside its range (empty: it can).
        std::function<std::string(const ItemValue &)> refusal = nullptr;
    };
    // A flow pair being read from its array: written whole or not at all.
    struct OpenPair {
        std::string id;
        int64_t v[2] = {0, 0};
        bool got[2] = {false, false};
        bool bad = false;
    };

    // A reply's presets (granular, anti-ice), checked together as the whole
    // reply leaves them and their mode, whatever the order of its items.
    struct HeldRange {
        int64_t v[7] = {};
        bool got[7] = {};
    };
    enum { R_GRANULAR, R_ANTI_ICE };
    // A reply's product ratios and auger calibrations, taken as pairs the
    // operating state carries as the whole reply leaves them.
    struct HeldCal {
        std::string id;
        size_t body;
        int k, j;
        double v;
    };
    struct HeldRatios {
        int64_t v[5] = {};
        bool got[5] = {};
        std::vector<HeldCal> cals;
    };

    void buildTable();
    // Ends the message being read: what it left open is settled and nothing
    // of it (its item, its place in an array) reaches the next one.
    void endMessage();
    static bool isMessageName(const std::string &key);
    void closeRanges();
    void closeRatioPairs();
    // An open object: the member being read and the item the object holds.
    struct ObjectFrame {
        std::string key;
        std::string id;
        bool hasId = false;
        uint8_t valIndex = 0; // elements read of the array under "val"
        // Values read before the object's "id": applied when it comes.
        struct Held {
            ItemValue v;
            bool inArray;
            uint8_t index;
        };
        std::vector<Held> held;
    };
    // What each open container is: an object, an array under an object's
    // "val", any other array.
    enum Container : char { C_OBJECT, C_VAL_ARRAY, C_ARRAY };
    void value(const ItemValue &v);
    void element();
    void applyValue(const std::string &id, const ItemValue &v, bool inArray, uint8_t index);
    bool checkValue(const std::string &id, Form form, const std::string &rule, const ItemValue &v);
    void applyBody(const std::string &id, const ItemValue &v);
    void applyFunction(const std::string &id, const ItemValue &v);
    void pairElement(const std::string &id, const ItemValue &v);
    void closePair();
    void refuse(const std::string &id, const std::string &why);

    tvCore *csys;
    std::map<std::string, Item> items;
    OpenPair pair;
    HeldRange ranges[2];
    HeldRatios ratioPairs;
    unsigned pending = P_NONE; // pushes owed by the reply being applied
    bool bodyTouched = false;
    bool applied = false;
    // A refusal is logged once until the item's value or its reason changes
    // or the item is taken, and one reply logs only so many: a tablet that
    // resends a refused reply every pass must not push the log's history out.
    static constexpr size_t MAX_REFUSAL_LINES = 16;
    // Items whose refusal is remembered, beyond the replies.
    static constexpr size_t MAX_REMEMBERED_REFUSALS = 1024;
    // Longest id or reason written into a refusal line.
    static constexpr size_t MAX_LOGGED_TEXT = 64;
    void taken(const std::string &id);
    size_t refusalKey(const std::string &id) const;
    size_t decidingState() const;
    // section and id -> value and reason, hashed; forgotten when the state
    // that decides refusals (bodies, functions, preset modes) changes.
    std::unordered_map<size_t, size_t> loggedRefusals;
    size_t refusalState = 0;
    // The lists were busy once in the reply being applied.
    mutable bool listsBusy = false;
    std::string section;      // the reply's sender: its top-level key
    std::vector<ObjectFrame> objects;  // objects open, innermost last
    std::vector<Container> containers; // objects and arrays open, innermost last
    bool inMessage = false;   // a "server" or "client" member is being read
    size_t valueSeen = 0;     // the value being handled, hashed
    size_t refusalLines = 0;  // logged by this reply
    unsigned unloggedRefusals = 0;
    // Refusals a full memory can't hold: told only in the summary, and only
    // when they differ from the last reply's.
    unsigned unheldRefusals = 0;
    size_t unheldDigest = 0;
    size_t lastUnheldDigest = 0;
};

#endif
