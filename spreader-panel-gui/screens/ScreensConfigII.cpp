// The hydraulic, spreader, product, preset, liquid, auxiliary, anti-ice,
// body and function-group configuration pages, in the configuration screen
// with its title line, and the dialogs they open.
#include "ScreenShooter.h"

#include "ConfigManager.h"
#include "ListButton.h"
#include "SliderButton.h"
#include "TextEntry.h"
#include "body_c.h"
#include "cfgFrame.h"
#include "tvCore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <string>

namespace {
// Sets the values for the hydraulic to function-group pages, including the bodies and functions
// that body and generated pages are built from. Later shots look things up by body position and by
// the name "Lift", so changing either here affects them.
void fillConfigValues(tvCore &c)
{
    c.coreoper.unldmain.pumpType = 1;
    c.coreoper.pwmFreqG1 = 12;
    c.coreoper.pwmFreqG2 = 25;
    c.coreoper.pwmFreqMotor = 10;
    c.coreoper.unldmain.cfg_press = 50;
    c.coreoper.unldmain.cfg_rampDuration = 4;
    c.sensors.pumpPres[0] = 2450;
    c.sensors.loadPres[0] = 875;
    c.sensors.tempOffset = 2;
    c.sensors.rtAlert = 28;
    c.sensors.atAlert = -11;
    c.spreader.gen.retainSettings = true;
    c.spreader.gen.blastLvl = 80;
    c.spreader.gen.blastTime = 201;
    c.spreader.gen.takeOffTimer = 15;
    c.sensors.groundSpeedCal = 21600;
    c.spreader.auger.preset.fixedMode = 0;
    c.spreader.auger.preset.range[0] = 4;
    c.spreader.auger.preset.range[1] = 16;
    const uint8_t fixed[7] = {5, 8, 10, 12, 16, 20, 0};
    for (int i = 0; i < 7; ++i)
        c.spreader.auger.preset.fixed[i] = fixed[i];
    const uint8_t ratios[5] = {120, 100, 150, 80, 100};
    for (int i = 0; i < 5; ++i)
        c.spreader.gen.prod.altRatios[i] = ratios[i];
    c.coreoper.liqTank.maxVolume = 30;
    c.spreader.preWet.ratio = 20;
    c.spreader.preWet.lbsToGals = 9.8;
    c.sensors.gsAlert = 45;
    c.spreader.spinner.directional.laneMode = true;
    c.spreader.spinner.directional.laneWidth = 12;
    c.spreader.antiIce.presets[0] = 20;
    c.spreader.antiIce.presets[1] = 60;
    c.spreader.antiIce.presets[2] = 40;
    c.runtime.hasFeature = {true, true, true};

    // Builds a body with the same flows and calibrations for all types. Only name, type, pre-wet
    // mode and cal[1][0] vary.
    auto body = [](const char *name, Body::BODY_TYPE t, Body::PREWET_TYPE pw) {
        Body b;
        b.name = name;
        b.type = t;
        b.prewet = pw;
        b.fcfg.omap[0][0] = 2;
        b.ucfg.flows[0][0] = 15;
        b.ucfg.flows[0][1] = 85;
        b.ucfg.flows[1][0] = 20;
        b.ucfg.flows[1][1] = 60;
        b.ucfg.flows[2][0] = 10;
        b.ucfg.flows[2][1] = 75;
        b.ucfg.cal[0][0] = 42.7;
        b.ucfg.cal[0][1] = 118.3;
        // A distance spinner gets the whole number 40 here, the other types 35.5.
        b.ucfg.cal[1][0] = t == Body::B_DIST_SPIN ? 40 : 35.5;
        b.ucfg.cal[1][1] = 96.1;
        b.ucfg.cal[3][0] = 6.4;
        b.ucfg.cal[3][1] = 14.2;
        b.ucfg.cloop[0] = true;
        b.ucfg.maxSpinDist = 30;
        b.ucfg.spinHeight = 2;
        return b;
    };
    // The order matters: the dialog shots at the end of the group pick entry 0 (Standard) and
    // entry 6 (Sprayer) by number.
    c.body = {
        body("Standard", Body::B_STANDARD, Body::PW_RATIO),   body("Tow Plow", Body::B_TOW_PLOW, Body::PW_CONTROL),
        body("XZ", Body::B_XZALT, Body::PW_CONTROL),          body("Dist Spin", Body::B_DIST_SPIN, Body::PW_OFF),
        body("FRS", Body::B_FRS, Body::PW_CONTROL),           body("Anti-Ice", Body::B_ANTIICE, Body::PW_OFF),
        body("Sprayer", Body::B_SPRAY, Body::PW_OFF),         body("Hitch Out", Body::B_NOSPREAD, Body::PW_OFF),
    };
    // setBody() follows each change of bodyIndex, so that the core takes up the body just chosen.
    c.spreader.gen.bodyIndex = 0;
    c.setBody();

    // floatType and doubleActEn are derived from what the function allows: flt 2 (Lift) and flt 1
    // (Angle) both give floatType 1, and flt 0 (Tilt) gives 0.
    auto fn = [](const char *name, const char *group, uint8_t flt, bool da, bool flow) {
        Function f;
        f.name = name;
        f.groupName = group;
        f.canSetFloat = flt;
        f.canSetDoubleAct = da;
        f.canSetFlow = flow;
        f.floatType = flt ? 1 : 0;
        f.doubleActEn = da;
        f.rpress = 15;
        f.pfpress = 8;
        f.flow[0] = 20;
        f.flow[1] = 90;
        return f;
    };
    // Emptied first so that only these two groups remain: two functions under "plow" and one under
    // "wing".
    c.cylinders.clear();
    c.cylinders["plow"]["a"] = fn("Lift", "Plow", 2, true, true);
    c.cylinders["plow"]["b"] = fn("Angle", "Plow", 1, true, true);
    c.cylinders["wing"]["a"] = fn("Tilt", "Wing", 0, true, true);
}

// Opens whatever a widget opens when touched. Both ways are synchronous, so with a modal dialog
// this returns only after the dialog has closed, as shootModal() needs.
void tapWidget(QWidget *w)
{
    if (QAbstractButton *b = qobject_cast<QAbstractButton *>(w)) {
        b->click();
        return;
    }
    // Text entries open their keyboard on a press.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Turns a body name into part of a file name: "Tow Plow" becomes "tow-plow". Each character that
// is no letter or digit gives its own dash, so "A&B" and "A B" end up the same. The cast is needed
// because isalnum() and tolower() are undefined for negative char values.
QString slug(const std::string &name)
{
    QString s;
    for (char ch : name)
        s += std::isalnum(static_cast<unsigned char>(ch)) ? QChar(std::tolower(static_cast<unsigned char>(ch))) : QChar('-');
    return s;
}
} // namespace

// Takes the fixed pages first, then their dialogs, then two pages for each body, and last the
// generated pages. The body pages follow the core's current body, so each switch goes through
// bodyIndex, setBody() and updateBody() in that order before a page is shown.
TV_SCREENS(configIIScreens)
{
    tvCore &c = *s.core();
    fillConfigValues(c);
    s.finishFill();
    ConfigManager *mgr = new ConfigManager(QApplication::instance(), s.core(), s.host());
    mgr->load();
    mgr->show();

    const char *fixedPages[] = {"cfg-07-hydraulic",    "cfg-08-temperatures", "cfg-09-spreader",
                                "cfg-10-product",      "cfg-11-fixed-presets", "cfg-12-alternates",
                                "cfg-13-liquid",       "cfg-14-anti-ice",     "cfg-15-aux-equipment"};
    // Page positions count from 0 and file names from 1: i = 0 shows position 6 as cfg-07, i = 8
    // shows position 14 as cfg-15.
    for (int i = 0; i < 9; ++i) {
        mgr->showPage(6 + i);
        s.shoot(fixedPages[i], mgr);
    }
    // Fixed preset mode hides the range rows; ranged anti-ice hides its third.
    c.spreader.auger.preset.fixedMode = 1;
    // The page is shown again after the mode was changed in the core, so that the picture has the
    // new layout.
    mgr->showPage(9);
    s.shoot("cfg-10-product-fixed-mode", mgr);
    c.spreader.auger.preset.fixedMode = 0;
    c.spreader.antiIce.fixedMode = true;
    mgr->showPage(13);
    s.shoot("cfg-14-anti-ice-fixed", mgr);

    // Dialogs the pages open.
    auto modal = [&](const char *name, int pageIndex, const char *key) {
        // The page must be current before the lookup, which searches only that page. When it has
        // no widget with this key, no picture is made.
        mgr->showPage(pageIndex);
        if (QWidget *w = mgr->currentPage()->findNamed(key))
            s.shootModal(name, [w] { tapWidget(w); });
    };
    modal("cfg-08-air-alert-dialog", 7, "atalert");
    modal("cfg-10-ground-speed-keyboard", 9, "gscal");
    modal("cfg-13-liquid-weight-keyboard", 12, "pwweight");

    // Each body type's two pages (a skipped page is shot all the same, marked).
    for (size_t i = 0; i < c.body.size(); ++i) {
        c.spreader.gen.bodyIndex = uint8_t(i);
        c.setBody();
        mgr->updateBody();
        for (int pg = 0; pg < 2; ++pg) {
            mgr->showPage(mgr->bodyStart() + pg);
            const cfgFrame *p = mgr->currentPage();
            // For the tow plow this gives "cfg-16-body-tow-plow" and "cfg-17-body-tow-plow", with
            // "-skipped" added when the page is marked so. A slug holds no percent sign, so a body
            // name can't disturb the later arg() calls.
            const QString name = QString("cfg-%1-body-%2%3").arg(16 + pg).arg(slug(c.body[i].name)).arg(
                p && p->skip ? "-skipped" : "");
            s.shoot(name, mgr);
        }
    }
    // The flow dialog of a granular body, the boom dialog of the sprayer and
    // the catch-test dialog.
    c.spreader.gen.bodyIndex = 0;
    c.setBody();
    mgr->updateBody();
    modal("cfg-16-auger-flow-dialog", mgr->bodyStart(), "s1");
    modal("cfg-16-auger-cal-keyboard", mgr->bodyStart(), "cal1_0");
    mgr->showPage(mgr->bodyStart());
    // The calibration is started by a direct call instead of a tap, which needs the page's real
    // type; with another type the shot is left out.
    if (body_c *b = dynamic_cast<body_c *>(mgr->currentPage()))
        s.shootModal("cfg-16-auger-calibration-dialog", [b] { b->runAugerCal(); });
    c.spreader.gen.bodyIndex = 6;
    c.setBody();
    mgr->updateBody();
    modal("cfg-16-sprayer-boom-dialog", mgr->bodyStart(), "s1");

    // The generated function-group pages.
    for (int i = mgr->dynamicStart(); i < mgr->pageCount(); ++i) {
        mgr->showPage(i);
        s.shoot(QString("cfg-%1-function-group").arg(i + 1), mgr);
    }
    modal("cfg-18-function-speed-dialog", mgr->dynamicStart(), "Lift_spd");

    delete mgr;
}
