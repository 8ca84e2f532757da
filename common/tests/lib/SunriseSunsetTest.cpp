#include "SunriseSunset.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(SunriseSunset, KnownDayAndZones)
{
    SunriseSunset s;
    uint32_t rise = 0, set = 0;
    s.calc(6, 2024, 15, 42.0f, -88.0f, -5, rise, set);
    EXPECT_NEAR(rise, 315, 1);
    EXPECT_NEAR(set, 1229, 1);

    uint32_t rise6 = 0, set6 = 0;
    s.calc(6, 2024, 15, 42.0f, -88.0f, -6, rise6, set6);
    EXPECT_NEAR(static_cast<int>(rise) - static_cast<int>(rise6), 60, 1);
    EXPECT_NEAR(static_cast<int>(set) - static_cast<int>(set6), 60, 1);
}

// The core reads minutes outside [rise, set] as night: a sun that never sets
// must give the whole day, one that never rises none of it.
TEST(SunriseSunset, MidnightSunIsDayPolarNightIsNight)
{
    struct Case {
        uint8_t mo;
        uint32_t yr;
        float lat, lng;
        int16_t zone;
        uint32_t rise, set;
    } cases[] = {
        {6, 2024, 78.0f, 15.0f, 1, 0, 1439},  // midnight sun
        {6, 2026, 70.0f, 25.0f, 3, 0, 1439},  // midnight sun, a zone ahead
        {12, 2026, -70.0f, 25.0f, 3, 0, 1439}, // the southern summer
        {12, 2024, 78.0f, 15.0f, 1, 0, 0},    // polar night
        {6, 2026, -78.0f, 15.0f, 1, 0, 0},    // the southern winter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mo) + "/" + std::to_string(c.yr) + " at " + std::to_string(c.lat));
        SunriseSunset s;
        uint32_t rise = 7, set = 7;
        s.calc(c.mo, c.yr, 21, c.lat, c.lng, c.zone, rise, set);
        EXPECT_EQ(rise, c.rise);
        EXPECT_EQ(set, c.set);
    }
}

TEST(SunriseSunset, DateFormUsesZoneOfTheDate)
{
    std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    bool hadTz = std::getenv("TZ") != nullptr;
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    struct tm date = {};
    date.tm_year = 124;
    date.tm_mon = 5;
    date.tm_mday = 15;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    mktime(&date); // fills the zone: -0400 in June
    SunriseSunset s;
    uint32_t r1 = 0, s1 = 0, r2 = 0, s2 = 0;
    s.calc(date, 42.0f, -88.0f, r1, s1);
    s.calc(6, 2024, 15, 42.0f, -88.0f, -4, r2, s2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(s1, s2);
    if (hadTz)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SunriseSunset, DegreeConversions)
{
    EXPECT_NEAR(SunriseSunset::degToRad(180.0f), 3.14159f, 1e-5);
    EXPECT_NEAR(SunriseSunset::radToDeg(3.14159f), 180.0f, 1e-4);
}
