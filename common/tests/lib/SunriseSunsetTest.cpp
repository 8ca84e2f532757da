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

TEST(SunriseSunset, NoSunriseGivesZero)
{
    SunriseSunset s;
    uint32_t rise = 7, set = 7;
    s.calc(6, 2024, 21, 78.0f, 15.0f, 1, rise, set);
    EXPECT_EQ(rise, 0u);
    EXPECT_EQ(set, 0u);
    rise = set = 7;
    s.calc(12, 2024, 21, 78.0f, 15.0f, 1, rise, set); // polar night
    EXPECT_EQ(rise, 0u);
    EXPECT_EQ(set, 0u);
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
