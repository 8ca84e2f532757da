/*
 * Picks version strings out of a JSON stream by remembering the latest key and matching it when a
 * string value arrives. Every callback returns true, so other keys and value types are passed over
 * without stopping the parse. Nesting is not tracked: "gui": "2.1" sets the gui version, but
 * "gui": {"x": "2.1"} sets nothing, as the latest key is then "x".
 */
#include "manifestParser.h"

manifestParser::manifestParser(updateCore *core) : sys(core) {}

bool manifestParser::Null() { hasKey = false; return true; }
bool manifestParser::Bool(bool) { hasKey = false; return true; }
bool manifestParser::Int(int) { hasKey = false; return true; }
bool manifestParser::Uint(unsigned) { hasKey = false; return true; }
bool manifestParser::Int64(int64_t) { hasKey = false; return true; }
bool manifestParser::Uint64(uint64_t) { hasKey = false; return true; }
bool manifestParser::Double(double) { hasKey = false; return true; }
bool manifestParser::StartObject() { return true; }
bool manifestParser::EndObject(rapidjson::SizeType) { return true; }
bool manifestParser::StartArray() { return true; }
bool manifestParser::EndArray(rapidjson::SizeType) { return true; }

bool manifestParser::Key(const char *str, rapidjson::SizeType length, bool)
{
    // Copied with its length, because the reader's text need not outlive the callback.
    key.assign(str, length);
    hasKey = true;
    return true;
}

bool manifestParser::String(const char *str, rapidjson::SizeType length, bool)
{
    std::string text(str, length);
    updateCore::CORE_ITEMS &c = sys->core;
    if (key == "kernel")
        c.kernel.swVersion = text;
    else if (key == "rootfs")
        c.rootfs.swVersion = text;
    else if (key == "updater")
        c.updater.swVersion = text;
    else if (key == "gui")
        c.gui.swVersion = text;
    else if (key == "drivers")
        c.drivers.swVersion = text;
    hasKey = false;
    return true;
}
