/*
 * Checks a text by running it through read() with a handler that ignores the values, then words
 * any error with its byte offset.
 */
#include "RemoteJson.h"

#include <rapidjson/error/en.h>

std::string RemoteJson::fault(const std::string &text)
{
    rapidjson::BaseReaderHandler<> none;
    const rapidjson::ParseResult r = read(text, none);
    if (!r.IsError())
        return std::string();
    return std::string(rapidjson::GetParseError_En(r.Code())) + " at byte " + std::to_string(r.Offset());
}
