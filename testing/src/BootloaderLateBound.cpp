/*
 * Holds one environment variable at a test's bound and restores its earlier state on destruction,
 * unset included.
 */
#include "BootloaderLateBound.h"

#include <cstdlib>

namespace {
const char *const NAME = "TV_BL_LATE_BOUND_MS";
} // namespace

BootloaderLateBound::BootloaderLateBound(int latestMs)
{
    if (const char *v = std::getenv(NAME)) {
        had_ = true;
        before_ = v;
    }
    set(latestMs);
}

BootloaderLateBound::~BootloaderLateBound()
{
    if (had_)
        setenv(NAME, before_.c_str(), 1);
    else
        unsetenv(NAME);
}

void BootloaderLateBound::set(int latestMs)
{
    // A latestMs of 1200 is stored as "1700".
    setenv(NAME, std::to_string(latestMs + MARGIN_MS).c_str(), 1);
}
