/*
 * Turns raw readings into zero-padded display text, with a no-reading value giving an empty text.
 */
#include "OperText.h"

#include <cmath>

QString OperText::temperature(double celsius, double noReading)
{
    if (celsius == noReading)
        return QString();
    // Rounded first: a reading just below 0 F is 0 F, not "-0".
    const double f = std::round(celsius * 1.8 + 32);
    return QString::asprintf("%02.0f", f == 0 ? 0.0 : f);
}

QString OperText::oilLevel(uint8_t level)
{
    return level == NO_OIL_LEVEL ? QString() : QString::asprintf("%02d", int(level));
}

QString OperText::pressure(uint32_t psi)
{
    return QString::asprintf("%04u", psi);
}

QString OperText::total(double amount)
{
    return QString::asprintf("%07.0f", amount);
}

int OperText::laneCount(uint8_t maxDist, uint8_t laneWidth)
{
    // Integer division drops a partial lane: 40 over 12 gives 3, and 10 over 12 gives 0, raised to
    // 1 below.
    const int lanes = laneWidth ? maxDist / laneWidth : 1;
    return lanes < 1 ? 1 : lanes;
}
