#ifndef WIFIPARSER_H
#define WIFIPARSER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <rapidjson/reader.h>

#include "WifiNetwork.h"

class tvCore;

// SAX handler for the diagnostics server's and the tablet's replies: every
// {"id": ..., "val": ...} item found at any depth is checked and written into
// the core, and the push flag of the changed block is raised.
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

    // Where a remote text goes decides what it may hold.
    enum TextUse {
        T_STORED,  // kept in system.cfg and the data points only: anything
        T_RECORD,  // also a field of the datalog's CR LF lines
        T_DAEMON,  // also sent to the WiFi daemon in a frame of its own
        T_TABLET   // also part of the tablet key, a WPA2 passphrase
    };
    // Why `s` can't be taken for `use` (empty: it can). `tabletKey` is the
    // tablet key the text would make (T_TABLET only).
    static std::string textRefusal(TextUse use, const std::string &s, const std::string &tabletKey = "");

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
    struct Item {
        Form form;
        int64_t lo, hi;            // allowed range (numbers)
        std::function<void(const ItemValue &)> write;
        TextUse use = T_STORED;    // texts
    };

    void buildTable();
    void number(const ItemValue &v);
    bool checkValue(const std::string &id, Form form, int64_t lo, int64_t hi, const ItemValue &v);
    bool checkText(const std::string &id, TextUse use, const ItemValue &v);
    void applyBody(const std::string &id, const ItemValue &v);
    void applyFunction(const std::string &id, const ItemValue &v);
    void refuse(const std::string &id, const std::string &why);

    tvCore *csys;
    std::map<std::string, Item> items;
};

#endif
