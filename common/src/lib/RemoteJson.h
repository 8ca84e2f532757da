#ifndef REMOTEJSON_H
#define REMOTEJSON_H

#include <string>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

// How the panel reads a reply of the diagnostics server or the tablets, and
// so what the WiFi daemon may pass on as one: one JSON value in valid UTF-8,
// read by its length. RapidJSON takes a NUL byte for the end of its input;
// text behind a NUL is never read, so a NUL anywhere makes the text bad.
class RemoteJson
{
public:
    // Nesting from the network must not exhaust the stack; a text that is not
    // UTF-8 is as bad as any other.
    static constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

    // Reads the whole of `text` into `handler`. Values before an error have
    // reached the handler.
    template <class Handler> static rapidjson::ParseResult read(const std::string &text, Handler &handler)
    {
        rapidjson::Reader reader;
        rapidjson::MemoryStream in(text.data(), text.size());
        rapidjson::ParseResult r = reader.Parse<FLAGS>(in, handler);
        // The reader stops at a NUL as at the end: the rest was not read.
        if (!r.IsError() && in.Tell() < text.size())
            r.Set(rapidjson::kParseErrorDocumentRootNotSingular, in.Tell());
        return r;
    }

    // Empty when the panel reads `text` whole; otherwise what is wrong and where.
    static std::string fault(const std::string &text);
};

#endif
