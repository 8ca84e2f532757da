// The operating screen in every layout: each body type, automatic and
// manual, the pre-wet modes that change it, and its alert, oil and
// no-reading states.
#include "ScreenShooter.h"

#include "oper.h"
#include "tvAlertsController.h"
#include "tvCore.h"

#include <functional>

namespace {

// The fields these shots change, put back afterwards for the other groups.
struct OperatingValues {
    // These mirror the core's fields one for one. A value that a new shot changes needs a field
    // here and a line in both take() and put(), or it carries over into the following shots and
    // groups.
    Body::BODY_TYPE mode;
    Body::PREWET_TYPE prewet;
    bool autoMode, activeAntiIce, oilSensor, tempSensor, dualAlt;
    int32_t auger, auger2, preWet, spinner, antiIce, mixer;
    uint8_t left, right, maxDist, laneWidth, oAntiIce, strength, ratios[5], product;
    bool laneMode, led1, led2, led3;
    uint32_t speed;
    double air, road, oilTemp;
    uint8_t oilLevel;
    std::string name1, name2, booms[3];

    // Copies the current values out of the core. It must run before liveTruck(), or the truck's
    // values would be saved as the ones to restore.
    void take(tvCore &c)
    {
        auto &sp = c.spreader;
        mode = sp.gen.mode, prewet = sp.gen.prewetMode, autoMode = sp.gen.autoMode;
        activeAntiIce = sp.gen.activeAntiIce, dualAlt = sp.gen.dualControlAlt;
        oilSensor = c.coreoper.sysSense.analogOilSensor, tempSensor = c.coreoper.sysSense.analogTempSensor;
        auger = sp.auger.rate, auger2 = sp.auger2.rate, preWet = sp.preWet.rate, spinner = sp.spinner.rate;
        antiIce = sp.antiIce.rate, mixer = sp.mixer.rate;
        auto &d = sp.spinner.directional;
        left = d.left, right = d.right, maxDist = d.maxDist, laneWidth = d.laneWidth, laneMode = d.laneMode;
        oAntiIce = sp.ioMap.oAntiIce[0], strength = c.wifi_ctrl.currentConnection.strength.val;
        std::copy(sp.gen.prod.altRatios, sp.gen.prod.altRatios + 5, ratios);
        product = sp.gen.prod.index;
        led1 = c.hotButtons.led1, led2 = c.hotButtons.led2, led3 = c.hotButtons.led3;
        speed = c.sensors.groundSpeed;
        // Of the paired readings only entry 0 is kept.
        air = c.sensors.airTemp[0], road = c.sensors.roadTemp[0];
        oilTemp = c.coreoper.sysSense.oilTemp[0], oilLevel = c.coreoper.sysSense.oilLevel[0];
        name1 = c.hotButtons.name1, name2 = c.hotButtons.name2;
        for (int i = 0; i < 3; ++i)
            booms[i] = sp.antiIce.boomText[i];
    }
    // Writes back what take() read, field by field. Calling it without an earlier take() would put
    // uninitialized numbers into the core.
    void put(tvCore &c) const
    {
        auto &sp = c.spreader;
        sp.gen.mode = mode, sp.gen.prewetMode = prewet, sp.gen.autoMode = autoMode;
        sp.gen.activeAntiIce = activeAntiIce, sp.gen.dualControlAlt = dualAlt;
        c.coreoper.sysSense.analogOilSensor = oilSensor, c.coreoper.sysSense.analogTempSensor = tempSensor;
        sp.auger.rate = auger, sp.auger2.rate = auger2, sp.preWet.rate = preWet, sp.spinner.rate = spinner;
        sp.antiIce.rate = antiIce, sp.mixer.rate = mixer;
        auto &d = sp.spinner.directional;
        d.left = left, d.right = right, d.maxDist = maxDist, d.laneWidth = laneWidth, d.laneMode = laneMode;
        sp.ioMap.oAntiIce[0] = oAntiIce, c.wifi_ctrl.currentConnection.strength.val = strength;
        std::copy(ratios, ratios + 5, sp.gen.prod.altRatios);
        sp.gen.prod.index = product;
        c.hotButtons.led1 = led1, c.hotButtons.led2 = led2, c.hotButtons.led3 = led3;
        c.sensors.groundSpeed = speed;
        c.sensors.airTemp[0] = air, c.sensors.roadTemp[0] = road;
        c.coreoper.sysSense.oilTemp[0] = oilTemp, c.coreoper.sysSense.oilLevel[0] = oilLevel;
        c.hotButtons.name1 = name1, c.hotButtons.name2 = name2;
        for (int i = 0; i < 3; ++i)
            sp.antiIce.boomText[i] = booms[i];
    }
};

// A truck out on its route: rates the controller would report, a joystick
// in dump mode, good WiFi.
void liveTruck(tvCore &c)
{
    auto &sp = c.spreader;
    sp.gen.mainOn = true;
    sp.gen.secOn = true;
    sp.gen.paused = false;
    sp.gen.dualControlAlt = true;
    sp.auger.rate = 8;      // 400 LBS/MI in automatic
    sp.auger2.rate = 6;
    sp.preWet.rate = 10;
    sp.spinner.rate = 45;
    sp.antiIce.rate = 40;
    sp.mixer.rate = 0;
    // With laneWidth 12, left and right come to one and two lane widths, and together they make up
    // maxDist, 36. The lane-mode shot replaces them with the small counts 2 and 1.
    sp.spinner.directional.left = 12;
    sp.spinner.directional.right = 24;
    sp.spinner.directional.maxDist = 36;
    sp.spinner.directional.laneWidth = 12;
    sp.spinner.directional.laneMode = false;
    c.sensors.groundSpeed = 27;
    c.sensors.airTemp[0] = -3.5;
    c.sensors.roadTemp[0] = -2.0;
    c.coreoper.sysSense.oilTemp[0] = 35;
    c.coreoper.sysSense.oilLevel[0] = 80;
    c.hotButtons.name1 = "DUMP";
    c.hotButtons.name2 = "PLOW";
    c.hotButtons.led1 = true;
    c.hotButtons.led2 = false;
    c.hotButtons.led3 = false;
    sp.antiIce.boomText[0] = "LEFT\r\nBOOM";
    sp.antiIce.boomText[1] = "CENTER\r\nBOOM";
    sp.antiIce.boomText[2] = "RIGHT\r\nBOOM";
    c.wifi_ctrl.currentConnection.strength.val = SIG_STRONG;
    const uint8_t ratios[5] = {120, 100, 80, 100, 100};
    std::copy(ratios, ratios + 5, sp.gen.prod.altRatios);
    sp.gen.prod.index = 0;
    // Joysticks that are already there stay as they are; one is added only when the list is empty,
    // so that number 0 below refers to an existing entry.
    if (c.joysticks.empty()) {
        c.joysticks.resize(1);
        c.joysticks[0].abbr[0] = "DUMP";
        c.joysticks[0].abbr[1] = "PLOW";
        c.joysticks[0].abbr[2] = "WING";
    }
    c.joyActive.number[0] = 0;
    c.joyActive.mode[0] = 0;
    // A page just shown has not shown these yet.
    c.sensors.airTemp[1] = c.sensors.roadTemp[1] = c.coreoper.sysSense.oilTemp[1] = -1000;
    // One more than the reading always differs from it: 80 gives 81, and 255 wraps to 0 through
    // the cast.
    c.coreoper.sysSense.oilLevel[1] = uint8_t(c.coreoper.sysSense.oilLevel[0] + 1);
    c.sensors.pumpPres[1] = c.sensors.pumpPres[0] + 1;
    c.sensors.loadPres[1] = c.sensors.loadPres[0] + 1;
    // 0xFF matches neither the 0 set above nor the 5 that one shot uses later.
    c.joyActive.number[1] = c.joyActive.mode[1] = 0xFF;
}

// Takes one picture of a fresh operating page. The order is fixed: save the old values, set the
// truck, lay the variant over it, then apply this shot's own mode. After some ticks `more` may
// change the core and the page, and at the end the saved values go back.
void shot(ScreenShooter &s, const QString &name, Body::BODY_TYPE mode, bool autoMode, Body::PREWET_TYPE prewet,
          const std::function<void(tvCore &, oper &)> &more = nullptr)
{
    tvCore &c = *s.core();
    OperatingValues saved;
    saved.take(c);
    liveTruck(c);
    s.finishFill();
    // Set after finishFill(), so the variant can lengthen texts and numbers but not change which
    // layout this shot is meant to show.
    c.spreader.gen.mode = mode;
    c.spreader.gen.autoMode = autoMode;
    c.spreader.gen.prewetMode = prewet;
    // As the core's body switch sets it: an earlier group may have left an
    // anti-ice body active, which would keep the totals from being shown.
    c.spreader.gen.activeAntiIce = mode == Body::B_ANTIICE || mode == Body::B_SPRAY;

    // A new page for each shot, so nothing one layout displayed can remain in the next.
    auto *page = new oper(s.core(), s.host());
    page->show();
    // As the window manager shows it, then a few seconds of ticks.
    page->updateStatic();
    // The updates are called directly, so no real time has to pass.
    for (int i = 0; i < 2; ++i) {
        page->fastUpdate();
        page->slowUpdate();
    }
    // Runs on a page that has already drawn the plain truck, so its changes arrive as changes.
    // Only fastUpdate() follows, so a function whose values need updateStatic() or slowUpdate()
    // must call them itself. Without one, the empty std::function tests false.
    if (more)
        more(c, *page);
    page->fastUpdate();
    s.shoot(name, page);
    // The page goes before the values are restored, so it never gets to draw the restored ones.
    delete page;
    saved.put(c);
}

} // namespace

// Goes through the body types in automatic and manual, then the special states. Each call stands
// alone because shot() restores the values it saved; only alerts have to be cleared here, since
// they are raised through the controller and are not among those values.
TV_SCREENS(operatingScreens)
{
    using B = Body;
    shot(s, "oper_standard_auto", B::B_STANDARD, true, B::PW_CONTROL);
    shot(s, "oper_standard_manual", B::B_STANDARD, false, B::PW_CONTROL);
    shot(s, "oper_standard_manual_prewet_ratio", B::B_STANDARD, false, B::PW_RATIO);
    shot(s, "oper_tow_plow_auto_prewet_control", B::B_TOW_PLOW, true, B::PW_CONTROL);
    shot(s, "oper_tow_plow_auto_prewet_off", B::B_TOW_PLOW, true, B::PW_OFF);
    shot(s, "oper_tow_plow_manual", B::B_TOW_PLOW, false, B::PW_RATIO);
    // The distance spinner's rate is a lane count.
    auto threeLanes = [](tvCore &c, oper &p) {
        // liveTruck() sets the spinner to 45, which would be read here as 45 lanes.
        c.spreader.spinner.rate = 3;
        p.slowUpdate();
    };
    shot(s, "oper_dist_spin_auto", B::B_DIST_SPIN, true, B::PW_CONTROL, threeLanes);
    shot(s, "oper_dist_spin_manual", B::B_DIST_SPIN, false, B::PW_OFF, threeLanes);
    shot(s, "oper_xzalt_auto_prewet_control", B::B_XZALT, true, B::PW_CONTROL);
    // Pre-wet is off here, unlike in the shot before. Lane mode is switched on after the page was
    // first laid out, so updateStatic() is called to lay it out again.
    shot(s, "oper_xzalt_auto_lanes", B::B_XZALT, true, B::PW_OFF, [](tvCore &c, oper &p) {
        c.spreader.spinner.directional.laneMode = true;
        c.spreader.spinner.directional.left = 2;
        c.spreader.spinner.directional.right = 1;
        p.updateStatic();
    });
    shot(s, "oper_xzalt_manual", B::B_XZALT, false, B::PW_CONTROL);
    shot(s, "oper_frs_auto_prewet_ratio", B::B_FRS, true, B::PW_RATIO);
    shot(s, "oper_frs_manual", B::B_FRS, false, B::PW_RATIO);
    shot(s, "oper_antiice_auto", B::B_ANTIICE, true, B::PW_CONTROL, [](tvCore &c, oper &p) {
        // led1 is already lit by liveTruck(); with led3 added, only the middle one of the three
        // stays dark.
        c.hotButtons.led1 = true;
        c.hotButtons.led3 = true;
        p.slowUpdate();
    });
    shot(s, "oper_antiice_manual_two_booms", B::B_ANTIICE, false, B::PW_CONTROL, [](tvCore &c, oper &p) {
        // An empty text stands for a boom that isn't there, which leaves LEFT and RIGHT. The text
        // returns with saved.put().
        c.spreader.antiIce.boomText[1].clear();
        p.updateStatic();
        p.slowUpdate();
    });
    shot(s, "oper_spray_mixer", B::B_SPRAY, true, B::PW_CONTROL, [](tvCore &c, oper &p) {
        // The rate was 0 during the first ticks, so 25 counts as a change.
        c.spreader.mixer.rate = 25; // a mixer change shows the mixer for 5 seconds
        p.fastUpdate();
        p.slowUpdate();
    });
    shot(s, "oper_nospread_external_on", B::B_NOSPREAD, false, B::PW_OFF, [](tvCore &c, oper &p) {
        // Any difference between this picture and the next comes from this one value, which is 0
        // there.
        c.spreader.ioMap.oAntiIce[0] = 0x12;
        p.updateStatic();
        p.slowUpdate();
    });
    shot(s, "oper_nospread_empty", B::B_NOSPREAD, false, B::PW_OFF, [](tvCore &c, oper &p) {
        c.spreader.ioMap.oAntiIce[0] = 0;
        p.updateStatic();
    });
    shot(s, "oper_oil_page", B::B_STANDARD, true, B::PW_CONTROL, [](tvCore &c, oper &p) {
        c.coreoper.sysSense.analogOilSensor = true;
        // Each slowUpdate() stands for one second, so the page is reached without waiting.
        for (int i = 0; i < 5; ++i) // the oil page comes up on the fifth second
            p.slowUpdate();
    });
    // Brings several missing values into one picture: both temperatures at 4095, no WiFi signal
    // and a joystick number outside the list, with the speed raised from 27 to 45.
    shot(s, "oper_no_readings_fast_man_auto_locked", B::B_STANDARD, false, B::PW_CONTROL, [](tvCore &c, oper &p) {
        c.sensors.airTemp[0] = 4095;
        c.sensors.roadTemp[0] = 4095;
        c.sensors.groundSpeed = 45;
        c.wifi_ctrl.currentConnection.strength.val = SIG_NONE;
        c.joyActive.number[0] = 5; // no such joystick
        p.slowUpdate();
    });
    shot(s, "oper_alerts", B::B_STANDARD, true, B::PW_CONTROL, [](tvCore &c, oper &p) {
        // Raised through the controller's signals, as the page would receive them in use. Without
        // a controller the picture is still taken, but without alerts.
        if (tvAlertsController *ac = c.o.alertsController) {
            emit ac->triggerAlert("auger", "Auger Error: Open Circuit", false);
            emit ac->triggerAlertIcon("heater", "heater.png");
            emit ac->triggerAlertIcon("bypass", "bypass.png");
        }
        p.slowUpdate();
    });
    // Turned off by the same ids they were raised with, once the page is gone, so that they don't
    // reach the next shot. A new alert above needs its id in this list.
    if (tvAlertsController *ac = s.core()->o.alertsController)
        for (const char *id : {"auger", "heater", "bypass"})
            emit ac->alertOff(id);
    // An anti-ice body shares the temperature box with the icons, a second each.
    shot(s, "oper_antiice_alert_icons", B::B_ANTIICE, true, B::PW_CONTROL, [](tvCore &c, oper &p) {
        if (tvAlertsController *ac = c.o.alertsController) {
            emit ac->triggerAlert("pump", "Low Oil Level", false);
            emit ac->triggerAlertIcon("heater", "heater.png");
        }
        // One tick only, because the box changes between temperatures and icons with each second
        // and further ticks would move it on.
        p.slowUpdate();
    });
    // This shot raised "pump" instead of "auger", so the list differs from the one above.
    if (tvAlertsController *ac = s.core()->o.alertsController)
        for (const char *id : {"pump", "heater"})
            emit ac->alertOff(id);
}
