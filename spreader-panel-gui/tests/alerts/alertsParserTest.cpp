/*
 * Feeds alert definitions written as JSON to alertsParser::parse and compares the return value,
 * the exact text printed to standard output and the table that results. Each ParseCase holds an
 * input, those expectations and a lambda that inspects the table; one parameterised test body runs
 * them all, and the lambdas look entries up through at(). Together the cases fix the defaults of
 * an entry, the alternative key names, what happens to values of the wrong type, and what stays in
 * the table when parsing stops on an error.
 */
#include "alertsParser.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One input with everything parse must leave behind. The parses flag covers the return value
// alone: a failed parse may still have stored entries, so check runs in either case.
struct ParseCase
{
    const char *name;
    std::string json;
    bool parses;
    std::function<void(const ALERT_TABLE &)> check;
    std::string report; // expected standard output
};

class AlertsParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AlertsParserCases, BuildsTable)
{
    const ParseCase &c = GetParam();
    ALERT_TABLE table;
    // The capture encloses nothing but the parse call, so text printed by gtest or by the check
    // lambda can't get into the comparison.
    testing::internal::CaptureStdout();
    const bool ok = alertsParser::parse(c.json, &table);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.parses);
    EXPECT_EQ(out, c.report);
    c.check(table);
}

// Uses find, so that looking up a missing id never adds it. In that case the test is marked failed
// and a shared default ALERT is returned, which lets the caller's remaining field checks run
// without dereferencing end().
const ALERT &at(const ALERT_TABLE &t, const char *id)
{
    static const ALERT none;
    auto it = t.find(id);
    EXPECT_NE(it, t.end()) << id;
    return it == t.end() ? none : it->second;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AlertsParserCases,
    ::testing::Values(
        ParseCase{"FullDefinition",
                  R"({"pass_bad": {"disp": "Wrong passcode", "snd": "warn.raw", "show": true, "latch": false}})",
                  true,
                  [](const ALERT_TABLE &t) {
                      ASSERT_EQ(t.size(), 1u);
                      const ALERT &a = at(t, "pass_bad");
                      EXPECT_EQ(a.text, "Wrong passcode");
                      EXPECT_EQ(a.sound, "warn.raw");
                      EXPECT_TRUE(a.show);
                      EXPECT_FALSE(a.latch);
                      // The input has no key for the fields from here on, so these are the
                      // defaults of an entry: logged, one trigger needed, 255 for timeSinceTrig
                      // and not triggered.
                      EXPECT_TRUE(a.log);
                      EXPECT_EQ(a.countTrigger, 1u);
                      EXPECT_EQ(a.timeSinceTrig, 255);
                      EXPECT_FALSE(a.isTriggered);
                  },
                  ""},
        ParseCase{"AllKeysAndAliases",
                  R"({"x1": {"sound": "a.raw", "img": "i.png", "log": false, "canDup": true, "isImg": true,
                             "count": 3, "timeAlert": 60},
                      "x2": {"fnt": true, "ttrig": 7, "clr": true}})",
                  true,
                  [](const ALERT_TABLE &t) {
                      const ALERT &a = at(t, "x1");
                      EXPECT_EQ(a.sound, "a.raw");
                      EXPECT_EQ(a.image, "i.png");
                      // x1 has no clr key. The img key is what turned autoClear on.
                      EXPECT_TRUE(a.autoClear);
                      EXPECT_FALSE(a.log);
                      // canDup here and fnt in x2 set the same field, just as timeAlert and ttrig
                      // both set retrigger.
                      EXPECT_TRUE(a.autoFront);
                      EXPECT_TRUE(a.isImage);
                      EXPECT_EQ(a.countTrigger, 3u);
                      EXPECT_EQ(a.retrigger, 60u);
                      const ALERT &b = at(t, "x2");
                      EXPECT_TRUE(b.autoFront);
                      EXPECT_EQ(b.retrigger, 7u);
                      EXPECT_TRUE(b.autoClear);
                  },
                  ""},
        ParseCase{"WrongTypeIsReported", R"({"a1": {"show": 1, "count": "2", "disp": true, "bogus": "x"}})", true,
                  [](const ALERT_TABLE &t) {
                      // A value of the wrong JSON type leaves its field at the default: show given
                      // 1 stays false and count given "2" stays 1. Each such key is reported like
                      // the unknown key bogus, and parse still returns true.
                      const ALERT &a = at(t, "a1");
                      EXPECT_FALSE(a.show);
                      EXPECT_EQ(a.countTrigger, 1u);
                      EXPECT_EQ(a.text, "");
                  },
                  "Unknown configuration item found: show\nUnknown configuration item found: count\n"
                  "Unknown configuration item found: disp\nUnknown configuration item found: bogus\n"},
        ParseCase{"FirstDefinitionWins", R"({"d": {"disp": "first"}, "d": {"disp": "second"}})", true,
                  [](const ALERT_TABLE &t) { EXPECT_EQ(at(t, "d").text, "first"); }, ""},
        ParseCase{"ImageThenClearOff", R"({"i1": {"img": "x.png", "clr": false}, "i2": {"clr": false, "img": "x.png"}})",
                  true,
                  [](const ALERT_TABLE &t) {
                      // Keys take effect in the order written. In i1 img turns autoClear on and
                      // clr then turns it off; in i2 clr comes first and img turns it on again.
                      EXPECT_FALSE(at(t, "i1").autoClear);
                      EXPECT_TRUE(at(t, "i2").autoClear);
                  },
                  ""},
        ParseCase{"FractionsBigNumbersAndNullIgnored",
                  R"({"n": {"count": 2.0, "ttrig": 1e2, "timeAlert": 5000000000, "disp": null}})", true,
                  [](const ALERT_TABLE &t) {
                      // 2.0, 1e2 and 5000000000 are not taken, so count keeps its default 1 and
                      // retrigger its 0. Unlike a wrong type, they are dropped without a line on
                      // standard output, and so is the null.
                      EXPECT_EQ(at(t, "n").countTrigger, 1u);
                      EXPECT_EQ(at(t, "n").retrigger, 0u);
                  },
                  ""},
        ParseCase{"NegativeCountWraps", R"({"n": {"count": -1}})", true,
                  [](const ALERT_TABLE &t) { EXPECT_EQ(at(t, "n").countTrigger, 4294967295u); }, ""},
        ParseCase{"EmptyAndArrayOuterValues", R"({})", true,
                  [](const ALERT_TABLE &t) { EXPECT_TRUE(t.empty()); }, ""},
        ParseCase{"OuterArrayOfObjects", R"([{"disp": "a"}, {"disp": "b"}])", true,
                  [](const ALERT_TABLE &t) { EXPECT_TRUE(t.empty()); }, ""},
        ParseCase{"NestedObjectTakesItsOwnName", R"({"outer": {"inner": {"disp": "deep"}}})", true,
                  [](const ALERT_TABLE &t) {
                      // An entry is named after the object that directly holds the fields, so
                      // outer gets no entry of its own.
                      EXPECT_EQ(t.size(), 1u);
                      EXPECT_EQ(at(t, "inner").text, "deep");
                  },
                  ""},
        ParseCase{"ArrayValuesLastWins", R"({"a": {"disp": ["one", "two"]}})", true,
                  [](const ALERT_TABLE &t) { EXPECT_EQ(at(t, "a").text, "two"); }, ""},
        ParseCase{"StringUpToNul", "{\"a\": {\"disp\": \"ab\\u0000cd\"}}", true,
                  [](const ALERT_TABLE &t) { EXPECT_EQ(at(t, "a").text, "ab"); }, ""},
        ParseCase{"SyntaxErrorKeepsEarlierDefinitions", R"({"a": {"disp": "kept"}, "b": {"disp": "lost" )", false,
                  [](const ALERT_TABLE &t) {
                      // The object of b is never closed and so is not stored, while a was complete
                      // before the error and stays. A caller that gets false may therefore hold a
                      // partly filled table.
                      EXPECT_EQ(t.size(), 1u);
                      EXPECT_EQ(at(t, "a").text, "kept");
                  },
                  ""},
        ParseCase{"NoExtensions", "{\"a\": {\"disp\": \"x\"},}", false,
                  [](const ALERT_TABLE &t) { EXPECT_EQ(t.size(), 1u); }, ""},
        // A profile's alerts.cfg comes from a USB stick: deep nesting must not exhaust the stack.
        ParseCase{"DeepNestingIsRefusedNotACrash", std::string(200000, '[') + std::string(200000, ']'), true,
                  [](const ALERT_TABLE &t) { EXPECT_TRUE(t.empty()); }, ""},
        ParseCase{"TrailingGarbage", R"({"a": {"disp": "x"}} {"b": {}})", false,
                  [](const ALERT_TABLE &t) { EXPECT_EQ(t.count("b"), 0u); }, ""},
        ParseCase{"PathNamesRefused",
                  R"({"a": {"snd": "../../etc/passwd", "img": "sub/x.png"}, "b": {"sound": "..", "img": "ok.png"}})",
                  true,
                  [](const ALERT_TABLE &t) {
                      // A file name with a slash in it, or one that is just "..", is refused: the
                      // field stays empty, the key is reported as it was written, and parse still
                      // returns true.
                      EXPECT_EQ(at(t, "a").sound, "");
                      EXPECT_EQ(at(t, "a").image, "");
                      // A refused img doesn't turn autoClear on, as an accepted one would.
                      EXPECT_FALSE(at(t, "a").autoClear);
                      EXPECT_EQ(at(t, "b").sound, "");
                      EXPECT_EQ(at(t, "b").image, "ok.png");
                  },
                  "Refused file name for snd: ../../etc/passwd\nRefused file name for img: sub/x.png\n"
                  "Refused file name for sound: ..\n"}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.name); });

} // namespace
