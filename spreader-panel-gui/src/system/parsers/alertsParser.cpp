/*
 * Fills an alert table from JSON text through the callbacks RapidJSON makes while reading. parse()
 * runs the reader over a fresh handler: Key remembers a member name, StartObject opens a blank
 * definition, the value callbacks fill it and EndObject files it under the object's name. They
 * share cur, so they depend on the reader's order of calls. The callbacks return true even for an
 * unknown member or a refused file name, so only a syntax error stops the parse.
 */
#include "alertsParser.h"

#include "DiskReserve.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <iostream>

// An update leaves room on the disk for the alert definitions at this size.
static_assert(alertsParser::MAX_FILE_BYTES <= DiskReserve::SETTINGS_FILE_BYTES);

alertsParser::alertsParser(ALERT_TABLE *table) : container(table) {}

bool alertsParser::parse(const std::string &text, ALERT_TABLE *table, std::string *error)
{
    alertsParser handler(table);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    // The iterative parser keeps its nesting state off the call stack, so a deeply nested file
    // can't exhaust that stack.
    rapidjson::ParseResult ok = reader.Parse<rapidjson::kParseIterativeFlag>(ss, handler);
    if (!ok && error)
        *error = std::string(rapidjson::GetParseError_En(ok.Code())) + " at offset " +
                 std::to_string(ok.Offset());
    return static_cast<bool>(ok);
}

bool alertsParser::safeFileName(const std::string &name)
{
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

void alertsParser::unknown()
{
    std::cout << "Unknown configuration item found: " << cur.key << "\n";
}

bool alertsParser::fileName(const std::string &value, std::string &field)
{
    // A name with path parts would reach outside the files folder.
    if (!safeFileName(value)) {
        std::cout << "Refused file name for " << cur.key << ": " << value << "\n";
        return false;
    }
    field = value;
    return true;
}

bool alertsParser::Key(const Ch *str, rapidjson::SizeType, bool)
{
    cur.key = str;
    cur.hasKey = true;
    return true;
}

bool alertsParser::StartObject()
{
    // Without a member name, as at the root or in an array, obj becomes empty and EndObject files
    // nothing.
    if (!cur.hasKey)
        cur.key.clear();
    cur.obj = cur.key;
    cur.temp = ALERT();
    cur.hasKey = false;
    return true;
}

bool alertsParser::EndObject(rapidjson::SizeType)
{
    if (cur.obj.empty())
        return true;
    // The first definition of a name wins, also one that was in the table before this parse.
    if (container && container->find(cur.obj) == container->end())
        container->emplace(cur.obj, cur.temp);
    cur.obj.clear();
    return true;
}

bool alertsParser::String(const Ch *str, rapidjson::SizeType, bool)
{
    const std::string value(str); // up to the first NUL
    const std::string &k = cur.key;
    if (k == "disp") {
        cur.temp.text = value;
    } else if (k == "sound" || k == "snd") {
        fileName(value, cur.temp.sound);
    } else if (k == "img") {
        // An accepted image turns autoClear on; a clr member that follows it can still turn it
        // off.
        if (fileName(value, cur.temp.image))
            cur.temp.autoClear = true;
    } else {
        unknown();
    }
    cur.hasKey = false;
    return true;
}

bool alertsParser::Bool(bool b)
{
    const std::string &k = cur.key;
    if (k == "show")
        cur.temp.show = b;
    else if (k == "log")
        cur.temp.log = b;
    else if (k == "latch")
        cur.temp.latch = b;
    else if (k == "canDup" || k == "fnt")
        cur.temp.autoFront = b;
    else if (k == "isImg")
        cur.temp.isImage = b;
    else if (k == "clr")
        cur.temp.autoClear = b;
    else
        unknown();
    cur.hasKey = false;
    return true;
}

bool alertsParser::Uint(unsigned u)
{
    const std::string &k = cur.key;
    if (k == "count")
        cur.temp.countTrigger = u;
    else if (k == "timeAlert" || k == "ttrig")
        cur.temp.retrigger = u;
    else
        unknown();
    cur.hasKey = false;
    return true;
}
