#include "SsidText.h"

#include <gtest/gtest.h>

#include <string>

// A name goes to the module only when its command lines carry it and its
// status report, which quotes the name and escapes nothing, gives it back.
TEST(SsidText, NamesTheModuleReportsBackWhole)
{
    const struct {
        std::string name;
        bool usable;
    } rows[] = {
        {"truck_T9", true},
        {"Depot WiFi", true},
        {"Gate 7 (north) - 'old'", true},
        {"Caf\xc3\xa9", true},
        {std::string(32, 'n'), true},
        {"", false},
        {std::string(33, 'n'), false},
        {"truck_T\"9", false},
        {"\"quoted\"", false},
        {"Depot,North", false},
        {"Depot\r\nAT+WD", false},
        {"Depot\x1b", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SsidText::usable(row.name), row.usable);
        EXPECT_EQ(SsidText::refusal(row.name).empty(), row.usable);
    }
}
