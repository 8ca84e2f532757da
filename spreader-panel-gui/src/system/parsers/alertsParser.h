#ifndef ALERTSPARSER_H
#define ALERTSPARSER_H

#include "ALERT.h"

#include <rapidjson/rapidjson.h>

#include <cstdint>
#include <string>

// SAX handler for alerts.cfg: every object one level down is an alert
// definition named by its member name; each enters the table as it closes.
class alertsParser
{
public:
    typedef char Ch;

    struct CUR
    {
        std::string key;
        std::string obj;
        bool hasKey = false;
        ALERT temp;
    };

    explicit alertsParser(ALERT_TABLE *table);

    // Parses a whole document as standard JSON into the table. False on a
    // syntax error (definitions closed before it stay); error describes it.
    static bool parse(const std::string &text, ALERT_TABLE *table, std::string *error = nullptr);

    // Largest alert definitions file a truck needs; a larger one is refused unread.
    static constexpr size_t MAX_FILE_BYTES = 1u << 20;

    // Sound and icon names are plain names inside the files folder.
    static bool safeFileName(const std::string &name);

    bool Null() { cur.hasKey = false; return true; }
    bool Bool(bool b);
    bool Int(int i) { return Uint(static_cast<unsigned>(i)); }
    bool Uint(unsigned u);
    bool Int64(int64_t) { cur.hasKey = false; return true; }
    bool Uint64(uint64_t) { cur.hasKey = false; return true; }
    bool Double(double) { cur.hasKey = false; return true; }
    bool RawNumber(const Ch *, rapidjson::SizeType, bool) { cur.hasKey = false; return true; }
    bool String(const Ch *str, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool Key(const Ch *str, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType) { return true; }

private:
    void unknown();
    bool fileName(const std::string &value, std::string &field);

    CUR cur;
    ALERT_TABLE *container;
};

#endif
