/*
 * Computes both times from the date and place alone, with no state kept. The tm overload unpacks
 * the date and zone and calls the other, which goes from day number to the sun's position, then to
 * solar noon and the half-day on each side of it. Angles switch between degrees and radians along
 * the way, so each step depends on the unit of the one before.
 */
#include "SunriseSunset.h"

#include <cmath>
#include <cstdlib>

float SunriseSunset::degToRad(float deg)
{
    return static_cast<float>(deg * 3.14159 / 180);
}

float SunriseSunset::radToDeg(float rad)
{
    return static_cast<float>(rad * 180 / 3.14159);
}

void SunriseSunset::calc(const struct tm &date, float lat, float lng, uint32_t &sunRise, uint32_t &sunSet)
{
    char buf[6] = {0};
    struct tm copy = date;
    strftime(buf, sizeof buf, "%z", &copy);
    // "+0200" reads as 200 and gives 2; "-0330" gives -3, as only whole hours are passed on.
    int zone = std::atoi(buf) / 100;
    calc(static_cast<uint8_t>(date.tm_mon + 1), static_cast<uint32_t>(date.tm_year + 1900),
         static_cast<uint8_t>(date.tm_mday), lat, lng, static_cast<int16_t>(zone), sunRise, sunSet);
}

void SunriseSunset::calc(uint8_t mo, uint32_t yr, uint8_t day, float lat, float lng, int16_t timeZone,
                         uint32_t &sunRise, uint32_t &sunSet)
{
    // Julian day with real divisions.
    double a = (14.0 - mo) / 12.0;
    double y = yr + 4800.0 - a;
    // As 12 * a equals 14 - mo, m comes to 11 for every month; the month acts through y, as
    // twelfths of a year.
    double m = mo + 12.0 * a - 3.0;
    // A float of this size moves in steps of 0.25 day.
    float JD = static_cast<float>(day + (153.0 * m + 2.0) / 5.0 + 365.0 * y + 0.25 * y - y / 100.0 + y / 400.0 - 32045.5);

    // T is the time in Julian centuries of 36525 days, negative before day 2451545.
    float T = static_cast<float>((JD - 2451545.0) / 36525.0);
    float e = static_cast<float>(0.016708634 - T * (0.000042037 + 0.0000001267 * T));
    // The % operator needs an integer, so the fraction of a degree is dropped: at T = 0.24 the sum
    // is about 8920.65, which becomes 8920 and then 280.
    float L0 = static_cast<float>(static_cast<long>(280.46646 + T * (36000.76983 + 0.0003032 * T)) % 360);

    float omega = static_cast<float>(125.04 - 1934.136 * T);
    float omegaRad = degToRad(omega);
    float sinO = static_cast<float>(std::sin(static_cast<double>(omegaRad)));
    float cosO = static_cast<float>(std::cos(static_cast<double>(omegaRad)));

    float eps0 = static_cast<float>(23.0 + (26.0 + (21.448 + T * (46.815 + T * (0.00059 - T * 0.001813))) / 60.0) / 60.0);
    float eps = static_cast<float>(eps0 + 0.00256 * cosO);
    float lambda = static_cast<float>((L0 + e) - 0.00569 - 0.00478 * sinO);

    float decl = static_cast<float>(std::asin(std::sin(static_cast<double>(degToRad(eps))) *
                                              std::sin(static_cast<double>(degToRad(lambda)))));
    decl = degToRad(radToDeg(decl));

    float x = degToRad(static_cast<float>(eps * 0.5));
    float yv = static_cast<float>(std::tan(x * std::tan(static_cast<double>(x))));

    float M = static_cast<float>(357.52911 + T * (35999.05029 - 0.0001537 * T));
    double L0r = degToRad(L0);
    double Mr = degToRad(M);
    // The equation of time, in radians: how far the sun runs ahead of or behind the clock. Edeg is
    // the same in degrees, for the noon formula.
    float E = static_cast<float>(yv * std::sin(2 * L0r) - 2 * e * std::sin(Mr) +
                                 (4.0 * e * yv) * std::sin(Mr) * std::cos(2 * L0r) -
                                 0.5 * yv * yv * std::sin(4 * L0r) - 1.25 * e * e * std::sin(2 * Mr));
    float Edeg = radToDeg(E);

    float phi = degToRad(lat);
    // Cosine of the hour angle at which the sun rises or sets. It leaves the range -1 to 1 where
    // the sun does neither that day.
    float cosH = static_cast<float>(-0.01453674691856306 / (std::cos(static_cast<double>(phi)) * std::cos(static_cast<double>(decl))) -
                                    std::tan(static_cast<double>(phi)) * std::tan(static_cast<double>(decl)));
    // Outside that range acos gives NaN, which passes into rise and set; the code below therefore
    // tests cosH itself to tell endless day from endless night.
    float H = radToDeg(static_cast<float>(std::acos(static_cast<double>(cosH))));

    // Minutes after local midnight: 720 is midday, a degree of longitude is 4 minutes, east
    // positive. At 15 degrees east in zone 1 with Edeg 0, this is 720 - 60 + 60 = 720.
    float noon = static_cast<float>(720.0 - 4.0 * lng - 4.0 * Edeg + 60.0 * timeZone);
    // H is half the day's arc in degrees: 90 puts sunrise 360 minutes before noon and sunset 360
    // after.
    double rise = noon - 4.0 * H;
    double set = noon + 4.0 * H;

    // The sun never sets that day: all of it is day.
    if (cosH < -1.0f) {
        // 0 to 1439 spans the first to the last minute of the day; returning here keeps the NaN
        // test from turning both into 0.
        sunRise = 0;
        sunSet = 1439;
        return;
    }
    // It never rises (polar night, NaN), or a time before midnight: 0.
    sunRise = (std::isnan(rise) || rise < 0) ? 0 : static_cast<uint32_t>(rise);
    // The cast drops the fraction, so a time counts as the minute it falls in.
    sunSet = (std::isnan(set) || set < 0) ? 0 : static_cast<uint32_t>(set);
}
