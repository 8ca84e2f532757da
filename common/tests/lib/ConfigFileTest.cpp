/*
 * Checks how ConfigFile parses text, converts values, removes keys and prints itself. Most tests
 * build the object from /dev/null, which gives no keys, and then stream the text under test into
 * it, so no real file is needed.
 */
#include "ConfigFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

namespace {
ConfigFile parse(const std::string &text)
{
    ConfigFile cf("/dev/null");
    std::istringstream in(text);
    in >> cf;
    return cf;
}

std::string value(const ConfigFile &cf, const std::string &key)
{
    // Stays in place when readInto does not find the key, which tells a missing key from an empty
    // value.
    std::string v = "<absent>";
    cf.readInto(v, key);
    return v;
}
}

TEST(ConfigFile, ParsesLineForms)
{
    // Only the first delimiter splits a line, and a later duplicate wins. A line without a
    // delimiter continues the value above it, across a comment but not across an empty line. The
    // end word stops parsing even in mid-line, unless it stands in a comment.
    struct Case {
        const char *text, *key, *expect;
    } cases[] = {
        {"dir = /trelvan/ # root\n", "dir", "/trelvan/"},
        {"a = b = c\n", "a", "b = c"},
        {"k = one\ntwo\n", "k", "one\ntwo"},
        {"k = one\n\ntwo\n", "k", "one"},
        {"k = one\n# note\ntwo\n", "k", "one\ntwo"},
        {"k = 1\nk = 2\n", "k", "2"},
        {"x = 1\nfoo EndConfigFile bar\ny = 2\n", "y", "<absent>"},
        {"x = 1\nfoo EndConfigFile bar\ny = 2\n", "x", "1"},
        {"my key = v\n", "my key", "v"},
        {"= v\n", "", "v"},
        {"no delimiter here\n", "no delimiter here", "<absent>"},
        {"k = v\r\n", "k", "v"},
        {"k = one\ntwo EndConfigFile\nz = 3\n", "k", "one"},
        {"x = 1\n# EndConfigFile in a comment\ny = 2\n", "y", "2"},
        {"k = a # c = d\n", "k", "a"},
    };
    for (const auto &c : cases) {
        ConfigFile cf = parse(c.text);
        EXPECT_EQ(value(cf, c.key), c.expect) << "text: " << c.text;
    }
}

TEST(ConfigFile, ReadIntoConvertsNumbers)
{
    ConfigFile cf = parse("n =   42abc\nletters = abc\nneg = -7\nbig = 4000000000\n");
    int n = -1;
    EXPECT_TRUE(cf.readInto(n, "n"));
    EXPECT_EQ(n, 42);
    n = -1;
    // True means that the key was found, not that its text was a number: letters convert to 0.
    EXPECT_TRUE(cf.readInto(n, "letters"));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(cf.readInto(n, "neg"));
    EXPECT_EQ(n, -7);
    uint32_t u = 0;
    EXPECT_TRUE(cf.readInto(u, "big"));
    EXPECT_EQ(u, 4000000000u);
    n = 99;
    EXPECT_FALSE(cf.readInto(n, "missing"));
    // A missing key leaves the target untouched, so callers can preset a default.
    EXPECT_EQ(n, 99);
}

TEST(ConfigFile, RemoveKeyExistsAndOutput)
{
    ConfigFile cf = parse("b = 2\na = 1\n");
    EXPECT_TRUE(cf.keyExists("a"));
    cf.remove("zzz");
    EXPECT_EQ(cf.getContents().size(), 2u);
    std::ostringstream out;
    out << cf;
    // Keys come out in sorted order, not in the order they were read.
    EXPECT_EQ(out.str(), "a = 1\nb = 2\n");
    cf.remove("a");
    EXPECT_FALSE(cf.keyExists("a"));
    EXPECT_EQ(cf.getContents().at("b"), "2");
}

TEST(ConfigFile, MissingFileThrowsWithName)
{
    try {
        ConfigFile cf("/nonexistent/hx3.cfg", "=", "#", "EndConfigFile");
        FAIL() << "no exception";
    } catch (const ConfigFile::file_not_found &e) {
        EXPECT_EQ(e.filename, "/nonexistent/hx3.cfg");
    }
}

TEST(ConfigFile, TrimRemovesAllSixWhitespaceCharacters)
{
    std::string s = " \t\v\f\r\nvalue x\n\r ";
    ConfigFile::trim(s);
    EXPECT_EQ(s, "value x");
    std::string blank = " \t ";
    ConfigFile::trim(blank);
    EXPECT_EQ(blank, "");
}
