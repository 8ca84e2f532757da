/*
 * Converts a setting to whole tenths, and formats text from that same rounded number.
 */
#include "Tenths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int64_t Tenths::of(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Clamping comes first because llround() has no defined result beyond int64_t's range.
    return std::llround(std::clamp(value * 10.0, -1e15, 1e15));
}

std::string Tenths::text(double value)
{
    const int64_t t = of(value);
    const uint64_t a = uint64_t(t < 0 ? -t : t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%llu", t < 0 ? "-" : "", static_cast<unsigned long long>(a / 10),
                  static_cast<unsigned long long>(a % 10));
    return buf;
}
