#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TabletText.h"

namespace {

// A settings message of `items` items, as a tablet sends a page of them.
std::string settings(int items)
{
    std::string m = "{\"items\":[";
    for (int i = 0; i < items; ++i)
        m += std::string(i ? "," : "") + "{\"id\":\"fn.sp" + std::to_string(i) + ".f\",\"val\":[" +
             std::to_string(i % 200) + "," + std::to_string(i % 200 + 1) + "]}";
    return m + "]}";
}

// Pieces of `text`, `size` bytes each: what one poll at the line rate brings.
std::vector<std::string> pieces(const std::string &text, size_t size)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += size)
        out.push_back(text.substr(at, size));
    return out;
}

std::vector<std::string> takeAll(TabletText &t, const std::vector<std::string> &passes, size_t *givenUp = nullptr)
{
    std::vector<std::string> got;
    for (const std::string &p : passes) {
        for (std::string &m : t.take(p))
            got.push_back(std::move(m));
        if (givenUp)
            *givenUp += t.givenUp();
    }
    return got;
}

} // namespace

TEST(TabletText, CutsTextIntoWholeMessages)
{
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {" {\"a\":1}  \r\n", {"{\"a\":1}"}},
        {"{\"a\":{\"b\":2}}{\"c\":3}", {"{\"a\":{\"b\":2}}", "{\"c\":3}"}},
        // Braces and quotes inside strings are text.
        {"{\"s\":\"}{\\\"\"}", {"{\"s\":\"}{\\\"\"}"}},
        // Without its end, or its tail without its start: nothing yet.
        {"{\"broken\":1", {}},
        {"\"broken\":1}", {}},
        {"x}{\"a\":1}{\"b\":", {"{\"a\":1}"}},
    };
    for (const auto &c : cases) {
        TabletText t;
        EXPECT_EQ(t.take(c.first), c.second) << c.first;
    }
}

// One poll at 115200 baud carries about 6.9 KB: a long message takes many
// passes and still arrives whole, never as its inner objects.
TEST(TabletText, LongMessageStillArrivingIsKeptWhole)
{
    for (int items : {200, 400, 1400}) {
        SCOPED_TRACE(items);
        const std::string m = settings(items);
        TabletText t;
        size_t givenUp = 0;
        std::vector<std::string> passes = pieces(m + "{\"after\":1}", 6900);
        EXPECT_EQ(takeAll(t, passes, &givenUp), (std::vector<std::string>{m, "{\"after\":1}"}));
        EXPECT_EQ(givenUp, 0u);
        EXPECT_FALSE(t.open());
    }
}

// A message whose tablet stalls for a pass, or that passes the bound while
// still coming, is given up whole with its bytes counted: nothing inside it
// is passed on, and what the tablet sends after it arrives.
TEST(TabletText, StalledOrOversizedMessageIsGivenUpWhole)
{
    const std::string big = settings(9000); // past the bound
    ASSERT_GT(big.size(), TabletText::MAX_MESSAGE);
    std::vector<std::string> oversized = pieces(big, 6900);
    oversized.push_back("{\"after\":1}");
    const std::string page = settings(12);
    const std::vector<std::string> half = {page.substr(0, page.size() / 2), "", "", "",
                                           page.substr(page.size() / 2) + "{\"after\":1}"};
    const struct {
        const char *what;
        std::vector<std::string> passes;
        std::vector<std::string> messages;
        size_t givenUp;
    } cases[] = {
        {"stalled, its rest, then a new message", {"{\"open\":{\"a\":1}", "", "", "}", "{\"b\":2}"}, {"{\"b\":2}"}, 16},
        {"stalled inside a string", {"{\"s\":\"}{\",\"t\":{\"a\":1}", "", "", "}{\"b\":2}"}, {"{\"b\":2}"}, 22},
        {"stalled half way, its rest late", half, {"{\"after\":1}"}, page.size()},
        {"stalled in a string, its rest late", {"{\"s\":\"x", "", "", "", "}{\"c\":1}\"}{\"b\":2}"}, {"{\"b\":2}"}, 17},
        {"a silent pass inside a message", {"{\"a\":", "", "1}"}, {"{\"a\":1}"}, 0},
        {"silent passes between messages", {"{\"a\":1}", "", "", "{\"b\":2}"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
        {"past the bound", oversized, {"{\"after\":1}"}, big.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TabletText t;
        size_t givenUp = 0;
        EXPECT_EQ(takeAll(t, c.passes, &givenUp), c.messages);
        EXPECT_EQ(givenUp, c.givenUp);
    }
}

// Text that never closes costs the tablet that one message, never the ones
// after it: a "{" where no value can stand starts a new message, and a
// skipped rest ends on a stall or at the bound. Every loss is counted.
TEST(TabletText, TextThatNeverClosesHoldsNoLaterMessageBack)
{
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i)
            s += "{\"x\":1}";
        return s;
    }();
    const std::vector<std::string> later = {"", "", "{\"b\":2}", "", "", "{\"c\":3}", "", "", ""};
    auto then = [&](std::vector<std::string> head) {
        head.insert(head.end(), later.begin(), later.end());
        return head;
    };
    const std::vector<std::string> both = {"{\"b\":2}", "{\"c\":3}"};
    const struct {
        const char *what;
        std::vector<std::string> passes;
        std::vector<std::string> messages; // empty: 100,000 of {"x":1}, give or take the bound's worth
        size_t told;
    } cases[] = {
        {"a brace never closed", then({"{\"set\":{\"a\":1}"}), both, 1},
        {"a stray brace in text", then({"hello { tablet\n"}), both, 1},
        {"a string never closed", then({"{\"s\":\"abc"}), {"{\"c\":3}"}, 2},
        {"a stray brace right before a message", {"{{\"b\":2}"}, {"{\"b\":2}"}, 1},
        {"a half message, then whole ones at once",
         {"{\"set\":{\"rate\":{\"set\":{\"rate\":5}}{\"c\":3}"}, {"{\"c\":3}"}, 1},
        {"a value, then a brace", {"{\"a\":1 {\"b\":2}"}, {"{\"b\":2}"}, 1},
        {"stalled after a brace, then a flood", {"{\"a\":{", "", "", many}, {}, 1},
        {"stalled in a string, then a flood", {"{\"a\":{\"b\":\"", "", "", many}, {}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TabletText t;
        size_t told = 0;
        std::vector<std::string> got;
        for (const std::string &p : c.passes) {
            for (std::string &m : t.take(p))
                got.push_back(std::move(m));
            told += t.messagesGivenUp();
        }
        if (c.messages.empty()) {
            EXPECT_GT(got.size(), 100000 - 2 * TabletText::MAX_MESSAGE / 7);
            EXPECT_TRUE(!got.empty() && got.back() == "{\"x\":1}");
        } else {
            EXPECT_EQ(got, c.messages);
        }
        EXPECT_EQ(told, c.told);
    }
}

// However far past the bound a message runs, none of its inner objects
// leaves as a message; the tablet's next message does.
TEST(TabletText, OversizedMessageKeepsItsInnerObjectsInside)
{
    std::string big = "{\"pad\":[";
    while (big.size() < 3 * TabletText::MAX_MESSAGE)
        big += "{\"set\":{\"rate\":9}},";
    big += "{\"x\":0}]}";
    TabletText t;
    std::vector<std::string> got;
    for (size_t i = 0; i < big.size(); i += 4096)
        for (auto &m : t.take(big.substr(i, 4096)))
            got.push_back(m);
    for (auto &m : t.take("{\"after\":1}"))
        got.push_back(m);
    EXPECT_EQ(got.size(), 1u) << (got.empty() ? "" : got.front());
    EXPECT_EQ(got.empty() ? "" : got.back(), "{\"after\":1}");
}
