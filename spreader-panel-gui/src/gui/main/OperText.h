#ifndef OPERTEXT_H
#define OPERTEXT_H

#include <QString>
#include <cstdint>

// The operating screen's number formats and the no-reading values that show
// as an empty text.
class OperText
{
public:
    static constexpr double NO_AIR_ROAD_TEMP = 4095;
    static constexpr double NO_OIL_TEMP = 65535;
    static constexpr uint8_t NO_OIL_LEVEL = 255;

    // Degrees Celsius shown in whole degrees Fahrenheit.
    static QString temperature(double celsius, double noReading);
    static QString oilLevel(uint8_t level);
    static QString pressure(uint32_t psi);
    static QString total(double amount);
    // Whole lanes in the spread distance; never divides by 0 and never fewer than 1.
    static int laneCount(uint8_t maxDist, uint8_t laneWidth);
};

#endif
