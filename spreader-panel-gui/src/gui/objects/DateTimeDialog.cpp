#include "DateTimeDialog.h"

#include <cstring>

#include "ListButton.h"
#include "SliderButton.h"
#include "SysRoot.h"
#include "functs.h"
#include "safeFile.h"

#include <QFrame>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {
struct Zone
{
    const char *name;
    const char *file;
};
const Zone ZONES[DateTimeDialog::ZONE_COUNT] = {
    {"Eastern", "/etc/zoneinfo/Eastern"}, {"Central", "/etc/zoneinfo/Central"},
    {"Mountain", "/etc/zoneinfo/Mountain"}, {"Mountain (No DST)", "/etc/zoneinfo/Arizona"},
    {"Pacific", "/etc/zoneinfo/Pacific"}, {"Alaskan", "/etc/zoneinfo/Alaskan"}};

const char *const LOCALTIME = "/trelvan/config/localtime";

bool readAll(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

SliderButton *slider(const char *format, int top, QWidget *box, QWidget *dlg, int x, int y)
{
    SliderButton *s = new SliderButton(format, top, box, dlg);
    s->setGeometry(x, y, 140, 45);
    return s;
}
}

DateTimeDialog::DateTimeDialog(QWidget *parent, time_t now)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), month(0), day(1), year(2000), hours(12), min(0),
      timeZone(0), isPM(false), guiDays(nullptr), openedZone(installedZone())
{
    struct tm lt {};
    localtime_r(&now, &lt);
    month = uint8_t(lt.tm_mon);
    day = uint8_t(lt.tm_mday);
    // A clock lost to 1970 (or past the last year) opens on a year the
    // slider shows, so confirming sets what is shown.
    year = uint32_t(std::clamp(lt.tm_year + 1900, int(FIRST_YEAR), int(LAST_YEAR)));
    min = uint8_t(lt.tm_min);
    to12Hour(lt.tm_hour, hours, isPM);
    // Opens on the zone in use, so confirming without a change keeps it.
    timeZone = openedZone < 0 ? 0 : uint8_t(openedZone);
    // The clock's own year: one the slider cannot show counts as changed.
    opened = shown();
    opened.year = uint32_t(lt.tm_year + 1900);
    openedAt = now;

    setFixedSize(480, 272);
    setAttribute(Qt::WA_TranslucentBackground);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(5, 5, 470, 262);

    // The day slider exists before the month list, whose items already set its range.
    guiDays = slider("%d", 15, box, this, 160, 10);
    guiDays->setContainer(&day, SliderDialog::UINT8, 0);
    guiDays->set1DSlider(1, 31, 1, 1.0);

    ListButton *months = new ListButton(box);
    months->setObjectName("month");
    months->setGeometry(10, 10, 140, 45);
    months->setContainer(&month, ListButton::UINT8, 0);
    connect(months, SIGNAL(changed()), this, SLOT(setDateRange()));
    for (const char *m : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"})
        months->addItem(m);

    SliderButton *years = slider("%d", 15, box, this, 310, 10);
    years->setObjectName("year");
    years->setContainer(&year, SliderDialog::UINT32, 0);
    // Every four-digit year the clock can hold this century: a clock already
    // past the range would show a wrong year and a step would set it back.
    years->set1DSlider(FIRST_YEAR, LAST_YEAR, 1, 1.0);
    years->connectOnChange(this, &DateTimeDialog::setDateRange);

    SliderButton *h = slider("%d", 70, box, this, 10, 65);
    h->setObjectName("hours");
    h->setContainer(&hours, SliderDialog::UINT8, 0);
    h->set1DSlider(1, 12, 1, 1.0);

    SliderButton *m = slider("%d", 70, box, this, 160, 65);
    m->setObjectName("minutes");
    m->setContainer(&min, SliderDialog::UINT8, 0);
    m->set1DSlider(0, 59, 1, 1.0);

    ListButton *ampm = new ListButton(box);
    ampm->setObjectName("ampm");
    ampm->setGeometry(310, 65, 140, 45);
    ampm->setContainer(&isPM, ListButton::BOOL, 0);
    ampm->addItem("AM");
    ampm->addItem("PM");

    ListButton *zones = new ListButton(box);
    zones->setObjectName("zone");
    zones->setGeometry(10, 120, 140, 45);
    zones->setContainer(&timeZone, ListButton::UINT8, 0);
    for (const Zone &z : ZONES)
        zones->addItem(z.name);

    guiDays->setObjectName("day");

    QPushButton *gps = new QPushButton("GPS Sync", box);
    gps->setGeometry(5, 210, 150, 45);
    QPushButton *close = new QPushButton("Close", box);
    close->setObjectName("close");
    close->setGeometry(340, 210, 120, 45);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

DateTimeDialog::~DateTimeDialog() = default;

const char *DateTimeDialog::zoneName(uint8_t zone)
{
    return ZONES[zone < ZONE_COUNT ? zone : 0].name;
}

std::string DateTimeDialog::zoneFile(uint8_t zone)
{
    return ZONES[zone < ZONE_COUNT ? zone : 0].file;
}

int DateTimeDialog::installedZone()
{
    std::string installed;
    if (!readAll(SysRoot::path(LOCALTIME), installed) || installed.empty())
        return -1;
    for (uint8_t z = 0; z < ZONE_COUNT; ++z) {
        std::string candidate;
        if (readAll(SysRoot::path(ZONES[z].file), candidate) && candidate == installed)
            return z;
    }
    return -1;
}

uint8_t DateTimeDialog::daysInMonth(uint8_t month, uint32_t year)
{
    switch (month) {
    case 3:
    case 5:
    case 8:
    case 10:
        return 30;
    case 1:
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
        return 31;
    }
}

void DateTimeDialog::to12Hour(int hour24, uint8_t &h, bool &pm)
{
    pm = hour24 >= 12;
    h = uint8_t(hour24 % 12 == 0 ? 12 : hour24 % 12);
}

int DateTimeDialog::to24Hour(uint8_t h, bool pm)
{
    if (pm)
        return h == 12 ? 12 : h + 12;
    return h == 12 ? 0 : h;
}

bool DateTimeDialog::Shown::operator==(const Shown &o) const
{
    return month == o.month && day == o.day && year == o.year && hours == o.hours && min == o.min && isPM == o.isPM;
}

DateTimeDialog::Shown DateTimeDialog::shown() const
{
    return Shown{month, day, year, hours, min, isPM};
}

void DateTimeDialog::setDateRange()
{
    if (!guiDays)
        return;
    const uint8_t days = daysInMonth(month, year);
    guiDays->set1DSlider(1, days, 1, 1.0);
    // A day the new month doesn't have would make the clock setting fail.
    if (day > days)
        day = days;
    else if (day < 1)
        day = 1;
    guiDays->process();
    guiDays->update();
}

bool DateTimeDialog::setTime(time_t now)
{
    functs f;
    std::string out;
    failed = 0;
    const uint8_t zone = timeZone < ZONE_COUNT ? timeZone : 0;
    zoneSet = false;
    if (int(zone) != openedZone) {
        // Replaced whole: a full disk leaves the zone that was set.
        const std::string local = SysRoot::path(LOCALTIME);
        const std::string part = safeFile::tempFor(local);
        ::unlink(part.c_str());
        if (f.copyFile(SysRoot::path(zoneFile(zone)), part, true) && ::rename(part.c_str(), local.c_str()) == 0) {
            openedZone = zone;
            zoneSet = true;
        } else {
            ::unlink(part.c_str());
            std::printf("Could not install the time zone %s\n", zoneName(zone));
            failed |= FAILED_ZONE;
        }
    }

    clockSet = false;
    const Shown set = shown();
    if (set == opened)
        return failed == 0;
    // The time the operator saw, with the fields changed; when the minutes
    // were left alone, the clock ran on while the dialog was open: its seconds
    // and the time since opening go on top, carrying into hours and days as
    // the clock does, so no field is taken from a clock that rolled over.
    struct tm want {};
    want.tm_year = int(set.year) - 1900;
    want.tm_mon = set.month;
    want.tm_mday = std::min(set.day, daysInMonth(set.month, set.year));
    want.tm_hour = to24Hour(set.hours, set.isPM);
    want.tm_min = set.min;
    want.tm_isdst = -1;
    time_t t = mktime(&want);
    const bool minutesLeft = set.min == opened.min;
    if (minutesLeft) {
        struct tm o {};
        localtime_r(&openedAt, &o);
        t += o.tm_sec + (now > openedAt ? now - openedAt : 0);
    }
    struct tm lt {};
    localtime_r(&t, &lt);
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "date -s %04d.%02d.%02d-%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min);
    if (minutesLeft)
        std::snprintf(cmd + std::strlen(cmd), sizeof cmd - std::strlen(cmd), ":%02d", lt.tm_sec);
    if (!f.runProcess(cmd, out)) {
        std::printf("%s", out.c_str());
        failed |= FAILED_CLOCK;
        return false;
    }
    // The clock is set now, whatever the hardware clock does after.
    clockSet = true;
    out.clear();
    if (!f.runProcess("hwclock --utc --systohc", out)) {
        std::printf("%s", out.c_str());
        failed |= FAILED_HWCLOCK;
        return false;
    }
    return failed == 0;
}
