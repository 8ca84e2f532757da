#ifndef DATETIMEDIALOG_H
#define DATETIMEDIALOG_H

#include <QDialog>
#include <cstdint>
#include <ctime>
#include <string>

class SliderButton;

// Sets the panel's clock and time zone. The dialog edits only its own
// members; the caller runs setTime() once after exec() returns.
class DateTimeDialog : public QDialog
{
    Q_OBJECT

public:
    static const uint8_t ZONE_COUNT = 6;

    // Opens on the clock's time `now`.
    explicit DateTimeDialog(QWidget *parent, time_t now = time(nullptr));
    ~DateTimeDialog() override;

    // Installs the zone file when the zone was changed, and sets the system
    // clock and the hardware clock when a date or time value was changed;
    // the values left as they opened take the clock's time `now`. True only
    // when all of it succeeded.
    bool setTime(time_t now = time(nullptr));
    // The last setTime() set the clock (whatever became of the zone); false
    // too when no date or time value was changed.
    bool clockWasSet() const { return clockSet; }
    // The last setTime() installed a new zone.
    bool zoneWasSet() const { return zoneSet; }
    // What the last setTime() could not do, as FAILED_* bits (0: nothing failed).
    enum : unsigned { FAILED_ZONE = 1, FAILED_CLOCK = 2, FAILED_HWCLOCK = 4 };
    unsigned failures() const { return failed; }

    // Zone list: the text shown and the file under /etc/zoneinfo (unrooted).
    static const char *zoneName(uint8_t zone);
    static constexpr uint32_t FIRST_YEAR = 2000;
    static constexpr uint32_t LAST_YEAR = 2099;
    static std::string zoneFile(uint8_t zone);
    // The zone whose file /trelvan/config/localtime holds, -1 when none does.
    static int installedZone();
    // Days of a month (0 January) in a year.
    static uint8_t daysInMonth(uint8_t month, uint32_t year);
    // Local time to the dialog's 12-hour form, and back to the 24-hour hour.
    static void to12Hour(int hour24, uint8_t &hours, bool &isPM);
    static int to24Hour(uint8_t hours, bool isPM);

    // The values being edited, for the caller and the tests.
    uint8_t month;
    uint8_t day;
    uint32_t year;
    uint8_t hours;
    uint8_t min;
    uint8_t timeZone;
    bool isPM;

public slots:
    void setDateRange();

private:
    SliderButton *guiDays;
    // The zone installed when the dialog opened (-1: none recognised).
    int openedZone;
    // The clock's date and time when the dialog opened, in the form it edits.
    struct Shown
    {
        uint8_t month, day;
        uint32_t year;
        uint8_t hours, min;
        bool isPM;
        bool operator==(const Shown &o) const;
    } opened;
    time_t openedAt;
    Shown shown() const;
    bool clockSet = false;
    bool zoneSet = false;
    unsigned failed = 0;
};

#endif
