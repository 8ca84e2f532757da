/*
 * Checks the string helpers of functs on small tables of input and expected output. join, split
 * and strip_characters return their results, while the trim functions and strCase change the
 * string they are given, so the tests pass them copies.
 */
#include "functs.h"

#include <gtest/gtest.h>

using Pieces = std::vector<std::string>;

TEST(FunctsText, JoinKeepsTrailingSeparator)
{
    functs f;
    EXPECT_EQ(f.join({"a", "b"}, ','), "a,b,");
    EXPECT_EQ(f.join({}, ','), "");
}

TEST(FunctsText, SplitTable)
{
    functs f;
    // Text without the separator gives no pieces at all, not one. A separator at the end gives a
    // last empty piece, so splitting what join made yields one extra.
    struct Case {
        std::string text, sep;
        Pieces expect;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {",a", ",", {"", "a"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"abc", ",", {}},
        {"", ",", {}},
        {"x;;y;;", ";;", {"x", "y", ""}},
        {";;", ";;", {"", ""}},
        {"a;;;b", ";;", {"a", ";b"}},
    };
    for (const auto &c : cases) {
        Pieces got = c.sep.size() == 1 ? f.split(c.text, c.sep[0]) : f.split(c.text, c.sep);
        EXPECT_EQ(got, c.expect) << "text '" << c.text << "' sep '" << c.sep << "'";
    }
    EXPECT_EQ(f.split("a,b", std::string()), Pieces{});
}

TEST(FunctsText, StripTrimAndCase)
{
    functs f;
    EXPECT_EQ(f.strip_characters("00:1d:c9:a0:12:ff", ':'), "001dc9a012ff");

    struct Case {
        std::string in, both, left, right;
    } cases[] = {
        {" \tword \r\n", "word", "word \r\n", " \tword"},
        {"\r\n", "", "", ""},
        {"a b", "a b", "a b", "a b"},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        std::string b = c.in, l = c.in, r = c.in;
        f.trim(b);
        f.ltrim(l);
        f.rtrim(r);
        EXPECT_EQ(b, c.both);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
    }

    // The two bytes past ASCII form one UTF-8 letter and must pass through unchanged.
    std::string s = "ab-9z\xC3\xA9Q";
    f.strCase(s, true);
    EXPECT_EQ(s, "AB-9Z\xC3\xA9Q");
    f.strCase(s, false);
    EXPECT_EQ(s, "ab-9z\xC3\xA9q");
}
