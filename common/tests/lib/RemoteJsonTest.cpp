#include "RemoteJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the numbers a reply hands its reader, in order.
struct Numbers : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Numbers> {
    std::vector<int> seen;
    bool Int(int i)
    {
        seen.push_back(i);
        return true;
    }
    bool Uint(unsigned u) { return Int(static_cast<int>(u)); }
};

} // namespace

// What the panel reads whole, and every kind of text that closes its braces
// but is not one JSON value in UTF-8, a NUL byte anywhere included.
TEST(RemoteJson, ReadsOnlyOneWholeValueInUtf8)
{
    using namespace std::string_literals;
    const struct {
        const char *what;
        std::string text;
        bool whole;
    } rows[] = {
        {"an object", R"({"id":"cfg.glo.f1","val":5})", true},
        {"UTF-8 text", "{\"n\":\"M\xc3\xbcller\"}", true},
        {"an escaped NUL", R"({"n":"a\u0000b"})", true},
        {"blanks around it", " \r\n{\"a\":[1,2]}\t\n", true},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), true},
        {"a Latin-1 byte", "{\"n\":\"M\xfcller\"}", false},
        {"a cut UTF-8 sequence", "{\"n\":\"M\xc3\"}", false},
        {"a bare word", R"({"val":six})", false},
        {"a number with a leading zero", R"({"val":06})", false},
        {"a trailing comma", R"({"a":1,})", false},
        {"a control character in a string", "{\"n\":\"a\tb\"}", false},
        {"a lone surrogate", R"({"n":"\ud800"})", false},
        {"a NUL in a string", "{\"n\":\"a\0b\"}"s, false},
        {"a NUL between members", "{\"a\":1,\0\"b\":2}"s, false},
        {"a NUL after the value", "{\"a\":1}\0{\"b\":2}"s, false},
        {"a NUL at the end", "{\"a\":1}\0"s, false},
        {"two values", R"({"a":1} {"b":2})", false},
        {"nothing", "", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RemoteJson::fault(row.text).empty(), row.whole) << RemoteJson::fault(row.text);
    }
}

// The reader goes by the text's length: what stands before an error has
// reached the handler, nothing after it has.
TEST(RemoteJson, ValuesBeforeAnErrorReachTheHandler)
{
    using namespace std::string_literals;
    Numbers n;
    const rapidjson::ParseResult r = RemoteJson::read("{\"a\":[1,2]}\0{\"b\":3}"s, n);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(r.Offset(), 11u);
    EXPECT_EQ(n.seen, (std::vector<int>{1, 2}));

    Numbers m;
    EXPECT_TRUE(RemoteJson::read("{\"a\":[1,\"\xff\",3]}", m).IsError());
    EXPECT_EQ(m.seen, std::vector<int>{1});
}
