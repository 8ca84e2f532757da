#include "BootloaderLateBound.h"
#include "BootloaderReplies.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The bound is the setting's when it is a bound, and the board's 2 s
// otherwise: a setting that is no number never makes answers count sooner.
TEST(LateBound, TakesTheSettingOnlyWhenItIsABound)
{
    BootloaderLateBound keep; // puts back what was set before
    const struct {
        const char *value; // nullptr: not set
        int64_t us;
    } cases[] = {
        {nullptr, 2000000}, {"", 2000000},     {"300", 300000},    {"2500", 2500000},
        {"0", 2000000},     {"-5", 2000000},   {"abc", 2000000},   {"12x", 2000000},
        {" 300", 300000},   {"99999999999999999999", 2000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value)
            setenv("TV_BL_LATE_BOUND_MS", c.value, 1);
        else
            unsetenv("TV_BL_LATE_BOUND_MS");
        EXPECT_EQ(c.us, BootloaderReplies::lateBoundUs());
        EXPECT_EQ(c.us, BootloaderReplies::copyBoundUs());
    }
}

} // namespace
