#ifndef SUNRISESUNSET_H
#define SUNRISESUNSET_H

#include <cstdint>
#include <ctime>

// Local sunrise and sunset, in minutes after local midnight (NOAA equations,
// single precision). Both outputs are 0 where the sun does not rise or set.
class SunriseSunset
{
public:
    // date: broken-down local time (tm_mon from 0, tm_year from 1900, zone from %z).
    void calc(const struct tm &date, float lat, float lng, uint32_t &sunRise, uint32_t &sunSet);
    // mo 1..12, yr such as 2024, timeZone in whole hours from UTC.
    void calc(uint8_t mo, uint32_t yr, uint8_t day, float lat, float lng, int16_t timeZone,
              uint32_t &sunRise, uint32_t &sunSet);

    static float degToRad(float deg);
    static float radToDeg(float rad);
};

#endif
