/*
 * Declares the callbacks that a RapidJSON reader calls by name at compile time, with no virtual
 * dispatch, so their names and signatures must match what the reader expects.
 */
#ifndef MANIFESTPARSER_H
#define MANIFESTPARSER_H

#include "updateCore.h"

#include <rapidjson/reader.h>

#include <cstdint>
#include <string>

// SAX handler of system.manifest: the installed versions of the core items.
class manifestParser : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, manifestParser>
{
public:
    explicit manifestParser(updateCore *core);

    bool Null();
    bool Bool(bool b);
    bool Int(int i);
    bool Uint(unsigned u);
    bool Int64(int64_t i);
    bool Uint64(uint64_t u);
    bool Double(double d);
    bool String(const char *str, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool Key(const char *str, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray();
    bool EndArray(rapidjson::SizeType elementCount);

private:
    // Stays set after a value, until the next key replaces it.
    std::string key;
    bool hasKey = false;
    // Not owned; String writes through it, so it must be non-null and outlive the parse.
    updateCore *sys;
};

#endif
