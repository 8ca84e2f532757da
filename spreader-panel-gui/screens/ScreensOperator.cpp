// The operator's system, sensor status, datalog and diagnostics connection
// pages, and the date and time, calibration and WiFi network dialogs.
#include "ScreenShooter.h"

#include "AlertDialog.h"
#include "CalibrationDialog.h"
#include "DateTimeDialog.h"
#include "WifiDialog.h"
#include "wifi_c.h"
#include "datalog.h"
#include "sensor.h"
#include "sys.h"
#include "tvCore.h"
#include "wifi.h"

#include <QAbstractButton>
#include <QPointer>
#include <QThread>
#include <ctime>
#include <memory>

namespace {
// Clicks w only if it is a button. qobject_cast yields null for a null pointer and for other kinds
// of widget, so the result of a failed lookup can be passed straight in and nothing happens.
void press(QWidget *w)
{
    if (QAbstractButton *b = qobject_cast<QAbstractButton *>(w))
        b->click();
}

// Searches by object name through the whole tree below parent, unlike Window::named(), which looks
// up the key a page registered. Null when no button has that name, which press() accepts.
QAbstractButton *named(QWidget *parent, const char *name)
{
    return parent->findChild<QAbstractButton *>(name);
}

// Writes the sample readings straight into the core's fields, with a pattern that differs from
// channel to channel so that neighbouring read-outs can be told apart in a picture.
void fillOperatorValues(tvCore &c)
{
    c.dataLog.routes[0] = "North";
    c.dataLog.routes[1] = "Bypass";
    c.dataLog.drivers[0] = "J. Smith";
    c.runtime.day = true;
    c.runtime.dayNightChange = true;
    c.runtime.back_ts = 85;
    c.runtime.back_btn = 60;
    c.runtime.volume = 70;
    c.stdConfig.truckId = "PLOW-07";
    c.coreoper.liqTank.fullPercent = 64;
    c.dataLog.avg.prewet = 8;
    c.dataLog.totals.autoM = 38.2;
    c.dataLog.totals.manM = 5.5;
    const char *products[6] = {"Salt", "Sand", "Salt/Sand", "Brine", "Grit", "Alt"};
    for (int i = 0; i < 6; ++i)
        c.spreader.gen.prod.pList[i] = products[i];
    for (int i = 0; i < 4; ++i) {
        // Gives 40, 90, 140 and 190, which fit in eight bits.
        c.master.analog[i] = uint8_t(40 + 50 * i);
        c.master.digital[i] = i % 2 == 0;
        c.motor.digital[i] = i == 1;
    }
    c.master.pwm[0].freq = 120;
    c.master.pwm[0].dc = 128;
    c.master.pwm[1].freq = 85;
    c.master.pwm[1].dc = 200;
    c.master.pwm[1].dc2 = 64;
    c.motor.analog[0] = 180;
    c.sensors.humidity[0] = 78.4;
    c.sensors.pressure[0] = 1013.2;
    for (int i = 0; i < 10; ++i) {
        c.mf1.analog[i] = uint8_t(12 + 24 * i);
        c.mf2.analog[i] = uint8_t(250 - 22 * i);
        // The cast wraps from i = 7 on: 7 * 7 * 7 = 343 is stored as 87, and 7 * 9 * 9 = 567 as
        // 55. The two lines above stay in range, ending at 228 and 52.
        c.mf3.analog[i] = uint8_t(7 * i * i);
    }
    for (int i = 0; i < 4; ++i) {
        c.mf1.digital[i] = i == 0;
        c.mf2.digital[i] = i >= 2;
        c.mf3.digital[i] = i % 2 == 1;
    }
    c.motor.pwm[0].freq = 42;
    c.motor.pwm[0].dc = 90;
    c.motor.pwm[1].freq = 300;
    c.motor.pwm[1].dc = 255;
    c.motor.pwm[1].dc2 = 128;
    // The list needs its two entries before they are named and before bodyIndex picks the first of
    // them.
    c.body.resize(2);
    c.body[0].name = "Dump Box";
    c.body[1].name = "Tanker";
    c.spreader.gen.bodyIndex = 0;
    c.wifi.status.l3 = "Joining SPREADER-YARD";
}
}

TV_SCREENS(operatorScreens)
{
    tvCore &c = *s.core();
    fillOperatorValues(c);
    s.finishFill();
    // A fixed time keeps the clock the same from run to run. tm_year counts from 1900 and tm_mon
    // from 0, so 11 is December; tm_wday 1 is Monday.
    struct tm now {};
    now.tm_year = 124;
    now.tm_mon = 11;
    now.tm_mday = 30;
    now.tm_wday = 1;
    now.tm_hour = 15;
    now.tm_min = 7;
    // The core is pointed at a local of this function, so the old pointer has to be put back
    // before the function returns. The swap is done under the lock that goes with lTime.
    c.calendar.lTimeLock.lock();
    struct tm *oldTime = c.calendar.lTime;
    c.calendar.lTime = &now;
    c.calendar.lTimeLock.unlock();

    {
        sys page(s.core(), s.host());
        page.updateStatic();
        page.show();
        page.slowUpdate();
        s.shoot("sys", &page);
        s.shootModal("sys_screen_brightness", [&] { press(page.named("sb")); });
        s.shootModal("sys_passcode", [&] { press(page.named("enter")); });
    }
    {
        sensor page(s.core(), s.host());
        page.show();
        // Refresh, shoot, then turn the page. The number is padded to two digits, so the files
        // sort in page order: sensor_page00, sensor_page01 and so on.
        for (int p = 0; p < sensor::PAGE_COUNT; ++p) {
            page.slowUpdate();
            s.shoot(QString("sensor_page%1").arg(p, 2, 10, QChar('0')), &page);
            page.nextPage();
        }
        s.shootModal("sensor_sim_speed", [&] { press(page.named("simspeed")); });
    }
    {
        datalog page(s.core(), s.host());
        page.show();
        page.slowUpdate();
        s.shoot("datalog", &page);
        s.shootModal("datalog_granular_totals", [&] { page.granTextClicked(); });
        s.shootModal("datalog_liquid_totals", [&] { page.liquidTextClicked(); });
    }
    {
        wifi page(s.core(), s.host());
        page.show();
        page.updateStatic();
        page.slowUpdate();
        s.shoot("wifi_diagnostics_off", &page);
        press(page.named("diag"));
        press(page.named("hrlog"));
        s.shoot("wifi_diagnostics_on", &page);
        // Presses both buttons a second time to undo the first presses, because main() runs this
        // group again for each variant.
        press(page.named("diag"));
        press(page.named("hrlog"));
    }

    // exec() returns only once the dialog has closed, so the picture has to be taken while this
    // lambda is still running.
    s.shootModal("date_time", [&] {
        DateTimeDialog d(s.host());
        // The longest zone name.
        if (s.inVariant())
            for (int i = 0; i < 3; ++i)
                press(d.findChild<QWidget *>("zone"));
        d.exec();
    });

    {
        // The dialogs below get the addresses of these locals, so both are declared outside the
        // lambdas and outlive every dialog that make() builds.
        uint8_t limits[2] = {20, 80};
        unsigned int feedback = 240;
        auto &cal = c.calibrate;
        // Builds a new dialog for each shot over the same core fields, so what one dialog writes
        // to cal.runtime or cal.runType is what the next one starts from. The caller owns the
        // result: deleting it through unique_ptr also takes it off its parent, so the host does
        // not delete it again.
        auto make = [&] {
            auto *d = new CalibrationDialog(limits, &cal.runtime, &cal.preWet, &cal.runType, "Pre Wet", s.host());
            d->setOnVal(tvCore::CT_PREWET);
            d->setFeedbackContainer(&feedback);
            d->setUnits("Gals");
            return d;
        };
        s.shootModal("calibration_idle", [&] {
            std::unique_ptr<CalibrationDialog> d(make());
            d->exec();
        });
        s.shootModal("calibration_running", [&] {
            std::unique_ptr<CalibrationDialog> d(make());
            // Pressed before exec(), so that the run is already going when the dialog appears.
            press(named(d.get(), "startStop"));
            d->exec();
        });
        s.shootModal("calibration_catch", [&] {
            std::unique_ptr<CalibrationDialog> d(make());
            // With a step of 5, the seven presses of "up" below raise the amount by 35.
            d->setInc(5);
            press(named(d.get(), "startStop"));
            QThread::msleep(20); // a run that measured some time: Ok is on
            press(named(d.get(), "startStop"));
            for (int i = 0; i < 7; ++i)
                press(named(d.get(), "up"));
            d->exec();
        });
        // A run stopped, the catch not entered yet: Ok is off.
        s.shootModal("calibration_no_amount", [&] {
            std::unique_ptr<CalibrationDialog> d(make());
            press(named(d.get(), "startStop"));
            QThread::msleep(20);
            press(named(d.get(), "startStop"));
            d->exec();
        });
        // The dialogs were given this field by address, so it is set back to off before the core's
        // own calibration calls below.
        cal.runType = tvCore::CT_OFF;

        // What the core refused, as the pages show it: the ground-speed
        // calibration with no pulses, and the longest refusal of a catch test.
        const uint32_t freq = c.master.pwm[0].freq;
        // The frequency and the calibration record are both saved here, since the refusals are
        // provoked by changing the live values; each is put back once its message has been taken.
        const CALIBRATION_ITEM run = cal.runtime;
        c.master.pwm[0].freq = 0;
        const std::string noPulses = c.gsCalibration();
        c.master.pwm[0].freq = freq;
        cal.runtime.current = c.spreader.antiIce.flow[0]; // nothing flows at the low limit
        // Half a minute of run time and a catch of 10, so that the missing flow is what is left to
        // refuse.
        cal.runtime.timeMs = 30000;
        cal.runtime.weight = 10;
        const std::string nothing = c.runCalibration(3);
        cal.runtime = run;
        for (const auto &[shot, text] : {std::make_pair("calibration_refused", noPulses),
                                         std::make_pair("calibration_refused_longest", nothing)})
            s.shootModal(shot, [&] {
                AlertDialog d(text, nullptr, s.host());
                d.exec();
            });
    }

    {
        struct Net {
            const char *shot;
            AP_CFG ap;
        };
        // The values are positional and must follow the order in which AP_CFG takes them.
        const Net nets[] = {{"wifi_dialog_wpa", {"SPREADER-YARD", "winter-road-2024", 0, 4, false}},
                            {"wifi_dialog_wep", {"DEPOT-OLD", "0badcafe12", 2, 2, true}},
                            {"wifi_dialog_open", {"GUEST", "", 0, 0, false}},
                            {"wifi_dialog_long_name", {"COUNTY-HIGHWAY-DEPT-NORTH-YARD", "x", 0, 5, false}}};
        for (const Net &n : nets) {
            // The dialog takes non-const pointers to the fields, so it works on a copy and the
            // table stays as written.
            AP_CFG ap = n.ap;
            s.shootModal(n.shot, [&] {
                WifiDialog d(&ap.ssid, &ap.key, &ap.hidden, &ap.index, &ap.sec, s.host());
                d.exec();
            });
        }
        s.shootModal("wifi_dialog_refused", [&] {
            AlertDialog d(WifiDialog::refusal("The network name", "YARD,2"), nullptr, s.host());
            d.exec();
        });
        s.shootModal("wifi_dialog_refused_passphrase", [&] {
            // Five characters, where a WPA passphrase needs at least eight.
            AlertDialog d(WifiDialog::recordRefusal("SPREADER-YARD", "short", 4), nullptr, s.host());
            d.exec();
        });
        s.shootModal("wifi_dialog_refused_long_name", [&] {
            // 33 characters is one more than the 32 bytes a WiFi network name may have.
            AlertDialog d(WifiDialog::recordRefusal(std::string(33, 'W'), "winter-road-2024", 4), nullptr, s.host());
            d.exec();
        });
        // An action on the stored networks while another thread held the list.
        s.shootModal("wifi_list_busy", [&] {
            AlertDialog d(wifi_c::LIST_BUSY_TEXT, nullptr, s.host());
            d.exec();
        });
    }

    // Must come before "now" goes out of scope, or the core would keep a pointer to a dead local.
    c.calendar.lTimeLock.lock();
    c.calendar.lTime = oldTime;
    c.calendar.lTimeLock.unlock();
}
