#ifndef UPDATEPARSER_H
#define UPDATEPARSER_H

#include "updateCore.h"

#include <rapidjson/reader.h>

#include <cstdint>
#include <string>
#include <vector>

// SAX handler of update.manifest: fills the engine's package entry lists.
class updateParser : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, updateParser>
{
public:
    explicit updateParser(updateCore *core);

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
    // Lists the item key feeds; empty for keys the package format does not know.
    std::vector<std::vector<updateCore::UPDATE_ITEM> *> targets(const std::string &itemKey) const;

    std::string key;
    std::string item;
    bool hasKey = false;
    uint8_t index = 0;
    bool inArray = false;
    updateCore::UPDATE_ITEM citem;
    updateCore *sys;
};

#endif
