/*
 * Drives the date and time dialog against a fake file root and stubbed date and hwclock commands,
 * so no real clock or zone is touched. A test opens the dialog at a chosen time, changes its
 * fields directly or by taps, and calls setTime() with the time of closing. It then compares the
 * recorded commands, in order, and the bytes or time stamp of the installed zone file. Recorded
 * calls pile up until cleared, so loops clear them before the call they check.
 */
#include "ScreensFixture.h"

#include "DateTimeDialog.h"
#include "ListButton.h"
#include "SliderButton.h"

#include <cstdlib>
#include <sys/stat.h>
#include <utime.h>

namespace {

class DateTime : public ScreensFixture
{
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        const char *files[] = {"Eastern", "Central", "Mountain", "Arizona", "Pacific", "Alaskan"};
        // The bytes carry the zone's name, so no two files are alike, and a NUL in the middle, so
        // a copy or comparison that stopped there would miss the last two bytes.
        for (const char *f : files)
            root->writeFile(std::string("/etc/zoneinfo/") + f, std::string("TZif zone ") + f + '\0' + "\x01\x02");
        // Tests compare the whole list of calls, so whatever setting up recorded must not count.
        root->clearStubCalls();
    }
    void TearDown() override
    {
        // The environment belongs to the process: a failure code left set would make the commands
        // fail in later tests too.
        unsetenv("TV_STUB_RC_date");
        unsetenv("TV_STUB_RC_hwclock");
        ScreensFixture::TearDown();
    }

    std::string zone(const char *f) { return root->readFile(std::string("/etc/zoneinfo/") + f); }
    std::string installed() { return root->readFile("/trelvan/config/localtime"); }
    void install(const char *f)
    {
        root->writeFile("/trelvan/config/localtime", zone(f));
        // An old stamp shows whether the file is written again.
        struct utimbuf old = {1000000000, 1000000000};
        ASSERT_EQ(utime(root->path("/trelvan/config/localtime").c_str(), &old), 0);
    }
    // Local time `year`, `month` (0 January), `day`, `hour`:`min`:`sec`.
    static time_t localTime(int year, int month, int day, int hour, int min, int sec)
    {
        struct tm t {};
        // struct tm counts years from 1900, so 2030 is stored as 130.
        t.tm_year = year - 1900;
        t.tm_mon = month;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = min;
        t.tm_sec = sec;
        // Lets mktime work out whether daylight saving applies. A fixed 0 would shift summer times
        // by an hour in a zone that has it.
        t.tm_isdst = -1;
        return mktime(&t);
    }
    time_t installedStamp()
    {
        // As long as the stamp is the 1000000000 given by install(), nothing has written the file
        // since.
        struct stat st {};
        stat(root->path("/trelvan/config/localtime").c_str(), &st);
        return st.st_mtime;
    }
};

TEST_F(DateTime, TwelveHourClock)
{
    struct Case {
        int hour24;
        uint8_t hours;
        bool pm;
    };
    // The edges are midnight and noon: hour 0 is 12 AM and hour 12 is 12 PM. The way back is
    // checked on the same rows, so the two conversions have to agree.
    for (const Case &c : {Case{0, 12, false}, Case{1, 1, false}, Case{11, 11, false}, Case{12, 12, true},
                          Case{13, 1, true}, Case{23, 11, true}}) {
        SCOPED_TRACE(c.hour24);
        uint8_t h = 0;
        bool pm = false;
        DateTimeDialog::to12Hour(c.hour24, h, pm);
        EXPECT_EQ(h, c.hours);
        EXPECT_EQ(pm, c.pm);
        EXPECT_EQ(DateTimeDialog::to24Hour(c.hours, c.pm), c.hour24);
    }
}

TEST_F(DateTime, YearPastTheOldRangeIsShownAndKept)
{
    DateTimeDialog d(nullptr);
    SliderButton *years = child<SliderButton>(&d, "year");
    ASSERT_NE(years, nullptr);
    // Refers to the very value the slider is bound to, so a clamp made by process() would show up
    // in year.
    uint32_t &year = *static_cast<uint32_t *>(years->config.containers[0]);
    for (uint32_t y : {2031u, 2035u, 2099u}) {
        year = y;
        years->process();
        EXPECT_EQ(QString::number(y), years->valueText());
        EXPECT_EQ(y, year) << "the poll keeps a year the clock holds";
    }
}

// A clock lost to 1970 or past the slider's last year opens on a year the
// slider shows, and that is the year confirming sets.
TEST_F(DateTime, ClockOutsideTheSlidersYearsOpensOnAShownYear)
{
    // Month and day are kept and the year moves to the nearest end of 2000 to 2099. Day 200 after
    // the epoch is 20 July 1970 and becomes 2000.07.20; 5 February 2101 becomes 2099.02.05. The
    // last row is 29 February 1972, which keeps its day because 2000 is a leap year.
    struct Row {
        time_t now;
        uint32_t year;
        const char *date; // what confirming sets
    } rows[] = {
        {0, 2000, "2000.01.01"},
        {86400 * 200, 2000, "2000.07.20"},
        {4102444800 + 86400 * 400, 2099, "2099.02.05"},
        // 29 February of a leap year past the range: 2099 has no 29th.
        {4233747600, 2099, "2099.02.28"},
        {68230800, 2000, "2000.02.29"},
    };
    install("Eastern");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.year);
        DateTimeDialog d(nullptr, r.now);
        SliderButton *years = child<SliderButton>(&d, "year");
        ASSERT_NE(years, nullptr);
        // Confirmed at once, before any poll of the slider.
        EXPECT_EQ(QString::number(r.year), years->valueText());
        // The text alone could be clamped for display while the field still held the clock's own
        // year.
        EXPECT_EQ(r.year, d.year) << "what is applied";
        root->clearStubCalls();
        // No field was touched and no time has passed, yet the clock must be set: the year moved
        // at opening counts as a change.
        EXPECT_TRUE(d.setTime(r.now));
        ASSERT_FALSE(root->stubCalls().empty());
        // Eighteen characters are "date -s " and the ten of the date, which leaves the time of day
        // out of the comparison.
        EXPECT_EQ(root->stubCalls()[0].substr(0, 18), std::string("date -s ") + r.date);
    }
}

TEST_F(DateTime, MonthLengths)
{
    struct Case {
        uint8_t month;
        uint32_t year;
        int days;
    };
    // Months count from 0, so 1 is February. 2000 divides by 400 and is a leap year; 2100 divides
    // by 100 but not by 400 and is not.
    for (const Case &c : {Case{0, 2023, 31}, Case{1, 2000, 29}, Case{1, 2100, 28}, Case{1, 2024, 29},
                          Case{1, 2023, 28}, Case{3, 2024, 30}, Case{10, 2024, 30}, Case{11, 2024, 31}}) {
        SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.year));
        EXPECT_EQ(DateTimeDialog::daysInMonth(c.month, c.year), c.days);
    }
}

TEST_F(DateTime, DayPastTheMonthsEndIsPulledBackWhenMonthOrYearChanges)
{
    DateTimeDialog dlg(nullptr);
    dlg.show();
    dlg.year = 2024;
    dlg.month = 0;
    dlg.day = 31;
    // A tap moves the month on by one, from January to February.
    tap(child(&dlg, "month"));
    EXPECT_EQ(dlg.month, 1);
    EXPECT_EQ(dlg.day, 29) << "31 January becomes the last day of February 2024";
    EXPECT_EQ(qobject_cast<SliderButton *>(child(&dlg, "day"))->config.max, 29);

    // Registered before the tap on the year, since the slider dialog it opens is modal. One step
    // up takes 2024 to 2025.
    onEachModal("SliderDialog", [](QWidget *slider) {
        tap(button(slider, "Up"));
        slider->close();
    });
    tap(child(&dlg, "year"));
    EXPECT_EQ(dlg.year, 2025u);
    EXPECT_EQ(dlg.day, 28) << "2025 has no 29 February";

    dlg.day = 15;
    tap(child(&dlg, "month"));
    EXPECT_EQ(dlg.day, 15) << "a day the month has stays";
}

TEST_F(DateTime, ClockIsSetThroughDateAndHwclock)
{
    install("Eastern");
    // Differs from the values set below in year, month, day, hour and minute, so none of them is
    // taken from the running clock.
    const time_t opened = localTime(2030, 11, 31, 23, 59, 0);
    DateTimeDialog dlg(nullptr, opened);
    dlg.year = 2024;
    dlg.month = 1;
    dlg.day = 29;
    dlg.min = 5;
    struct Case {
        uint8_t hours;
        bool pm;
        const char *date;
    };
    for (const Case &c : {Case{1, true, "date -s 2024.02.29-13:05"}, Case{12, false, "date -s 2024.02.29-00:05"},
                          Case{12, true, "date -s 2024.02.29-12:05"}}) {
        SCOPED_TRACE(c.date);
        root->clearStubCalls();
        dlg.hours = c.hours;
        dlg.isPM = c.pm;
        EXPECT_TRUE(dlg.setTime(opened));
        // The order matters: hwclock copies the system time to the hardware clock, so run first it
        // would store the old time. The commands carry no seconds because the minutes were
        // changed.
        EXPECT_EQ(root->stubCalls(), (std::vector<std::string>{c.date, "hwclock --utc --systohc"}));
    }

    root->clearStubCalls();
    setenv("TV_STUB_RC_date", "1", 1);
    EXPECT_FALSE(dlg.setTime(opened));
    // The dialog still holds 12 PM from the last case, hence 12:05.
    EXPECT_EQ(root->stubCalls(), std::vector<std::string>{"date -s 2024.02.29-12:05"}) << "no hwclock after a failed date";

    unsetenv("TV_STUB_RC_date");
    // Now date succeeds and hwclock fails, which alone must make setTime() report failure.
    setenv("TV_STUB_RC_hwclock", "1", 1);
    EXPECT_FALSE(dlg.setTime(opened));
}

// The clock runs on while the dialog is open: closed with the date and time
// as they opened, the clock is not set at all; a value changed is set as
// chosen, and every value left as it opened (seconds with the minutes)
// takes the clock's time at closing, so nothing goes back by the time the
// dialog was open.
TEST_F(DateTime, ClockIsSetOnlyWhenAValueChangedAndTheRestFollowsTheClock)
{
    install("Eastern");
    struct Row {
        const char *what;
        void (*change)(DateTimeDialog &);
        const char *date; // nullptr: the clock is not set
    } rows[] = {
        {"untouched", [](DateTimeDialog &) {}, nullptr},
        {"changed and back", [](DateTimeDialog &d) { d.min = 0; d.min = 20; }, nullptr},
        {"month", [](DateTimeDialog &d) { d.month = 0; }, "date -s 2030.01.15-10:23:35"},
        {"day", [](DateTimeDialog &d) { d.day = 3; }, "date -s 2030.06.03-10:23:35"},
        {"year", [](DateTimeDialog &d) { d.year = 2031; }, "date -s 2031.06.15-10:23:35"},
        {"hours", [](DateTimeDialog &d) { d.hours = 7; }, "date -s 2030.06.15-07:23:35"},
        {"minutes", [](DateTimeDialog &d) { d.min = 0; }, "date -s 2030.06.15-10:00"},
        {"am/pm", [](DateTimeDialog &d) { d.isPM = true; }, "date -s 2030.06.15-22:23:35"},
        {"a day the month lacks", [](DateTimeDialog &d) { d.month = 1; d.day = 30; },
         "date -s 2030.02.28-10:23:35"},
    };
    // Closing 185 seconds later makes the clock read 10:23:35. With the hours set to 7 the result
    // is 07:23:35, while setting the minutes to 0 gives 10:00 with no seconds. Setting a field
    // back to its opening value counts as no change, so values are compared, not edits.
    const time_t opened = localTime(2030, 5, 15, 10, 20, 30);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        DateTimeDialog dlg(nullptr, opened);
        // The rows rely on the fields being loaded from the opening time; "changed and back" needs
        // the minutes to start at 20.
        ASSERT_EQ(dlg.year, 2030u);
        ASSERT_EQ(dlg.min, 20);
        r.change(dlg);
        root->clearStubCalls();
        // Closed three minutes and five seconds later.
        EXPECT_TRUE(dlg.setTime(opened + 185));
        // setTime() returns true both when it set the clock and when there was nothing to set;
        // clockWasSet() tells the two apart.
        EXPECT_EQ(dlg.clockWasSet(), r.date != nullptr);
        const std::vector<std::string> calls =
            r.date ? std::vector<std::string>{r.date, "hwclock --utc --systohc"} : std::vector<std::string>{};
        EXPECT_EQ(root->stubCalls(), calls);
    }
}

// The clock rolls over (midnight, noon, a month's end) while the dialog is
// open: the time set is the one the operator saw with the changes made, run
// on by the time the dialog was open, never a mix of typed fields and fields
// of the rolled-over clock.
TEST_F(DateTime, AClockRolledOverWhileOpenMixesNoFields)
{
    install("Eastern");
    // In the first row 11:59 PM becomes 7:59 PM, and 185 seconds more give 20:02:05 on June 30;
    // mixing in the clock's new date and AM would give the morning of July 1. In the second the
    // minutes were typed, so the time stays at 11:30 with nothing added. In the third June 15 at
    // 23:59:00 runs on past midnight to June 16.
    struct Row {
        const char *what;
        int h, m;
        void (*change)(DateTimeDialog &);
        const char *date;
    } rows[] = {
        {"hour changed at 11:59 PM, closed after midnight", 23, 59, [](DateTimeDialog &d) { d.hours = 7; },
         "date -s 2030.06.30-20:02:05"},
        {"minutes changed at 11:58 AM, closed after noon", 11, 58, [](DateTimeDialog &d) { d.min = 30; },
         "date -s 2030.06.30-11:30"},
        {"day changed on June 30 at 11:59 PM, closed in July", 23, 59, [](DateTimeDialog &d) { d.day = 15; },
         "date -s 2030.06.16-00:02:05"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const time_t opened = localTime(2030, 5, 30, r.h, r.m, 0);
        DateTimeDialog dlg(nullptr, opened);
        r.change(dlg);
        root->clearStubCalls();
        EXPECT_TRUE(dlg.setTime(opened + 185));
        EXPECT_EQ(root->stubCalls(), (std::vector<std::string>{r.date, "hwclock --utc --systohc"}));
    }
}

TEST_F(DateTime, OpensOnTheInstalledZoneAndInstallsOnlyAChangedOne)
{
    install("Arizona");
    DateTimeDialog dlg(nullptr);
    dlg.show();
    // The installed file has no zone name in its path, so the dialog has to recognise it by its
    // contents. Arizona is entry 3, counting from 0, and one tap moves on to Pacific.
    EXPECT_EQ(dlg.timeZone, 3);
    EXPECT_EQ(qobject_cast<ListButton *>(child(&dlg, "zone"))->text(), "Mountain (No DST)");

    EXPECT_TRUE(dlg.setTime());
    EXPECT_EQ(installedStamp(), 1000000000) << "an unchanged zone is not copied again";

    tap(child(&dlg, "zone")); // Pacific
    EXPECT_TRUE(dlg.setTime());
    EXPECT_EQ(installed(), zone("Pacific"));
}

TEST_F(DateTime, UnknownInstalledZoneIsReplacedByTheChoice)
{
    // With no match the dialog falls back to entry 0, Eastern. That must be installed although the
    // operator chose nothing, unlike a recognised zone, which is left alone.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "foreign zone file" : "no zone file");
        if (present)
            root->writeFile("/trelvan/config/localtime", "some other zone");
        else
            std::remove(root->path("/trelvan/config/localtime").c_str());
        DateTimeDialog dlg(nullptr);
        EXPECT_EQ(dlg.timeZone, 0);
        EXPECT_TRUE(dlg.setTime());
        EXPECT_EQ(installed(), zone("Eastern"));
    }
}

TEST_F(DateTime, MissingZoneFileFailsTheSetting)
{
    install("Eastern");
    // Removes the source of the zone about to be chosen, so installing it has nothing to copy.
    std::remove(root->path("/etc/zoneinfo/Central").c_str());
    DateTimeDialog dlg(nullptr);
    dlg.show();
    tap(child(&dlg, "zone")); // Central
    // Without a changed field the clock would not be set and no command would run. The modulo
    // turns 59 into 0, which still differs from the opening value.
    dlg.min = uint8_t((dlg.min + 1) % 60);
    EXPECT_FALSE(dlg.setTime());
    // The failed installation must leave the earlier zone file as it was.
    EXPECT_EQ(installed(), zone("Eastern"));
    EXPECT_EQ(root->stubCalls().size(), 2u) << "the clock is still set";
}

TEST_F(DateTime, CloseEndsTheDialogWithoutApplyingAnything)
{
    install("Eastern");
    DateTimeDialog dlg(nullptr);
    // Has to be registered first, because exec() does not return until the dialog closes.
    onEachModal("DateTimeDialog", [](QWidget *d) { tap(child(d, "close")); });
    dlg.exec();
    EXPECT_TRUE(root->stubCalls().empty());
    EXPECT_EQ(installedStamp(), 1000000000);
}

} // namespace
