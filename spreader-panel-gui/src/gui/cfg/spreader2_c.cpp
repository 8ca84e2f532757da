#include "spreader2_c.h"

#include "ListButton.h"
#include "RangeEntry.h"
#include "SharedTextEntry.h"
#include "SliderButton.h"
#include "TextEntry.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <QLabel>
#include <QPushButton>
#include <utility>

spreader2_c::spreader2_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent), lastMode(false)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    auto &preset = c->spreader.auger.preset;
    std::atomic<bool> *sprd = &c->data_bus.csend_sprd;

    r.title(0, "Product Name");
    r.sharedText(0, "name", "Enter Product Name", &c->spreader.gen.prod.pList[0],
                 SettingRules::PRODUCT_NAME_MAX);
    r.title(1, "Ground Speed Cal");
    // The main block carries the calibration in 16 bits; 0 is no calibration.
    r.range(1, "gscal", "Enter Groundspeed Cal", &c->data_bus.csend_main)
        ->bindUInt(&c->sensors.groundSpeedCal, 1, tvCore::GS_CAL_MAX);
    r.title(2, "Run Ground Speed Cal");
    connect(r.button(2, "gsrun", "Calibrate", HALF_ROW_1), &QPushButton::clicked, this, &spreader2_c::gsCalibration);
    r.label(2, "speed", "00 MPH", HALF_ROW_2);
    r.title(3, "Preset Mode");
    connect(r.list(3, "pmode", &preset.fixedMode, ListButton::UINT8, {"Ranged", "Fixed"}, sprd),
            &ListButton::clicked, this, &spreader2_c::presetModeChanged);
    r.title(4, "Preset Low", "lbl-pl");
    // The pair stays in order at every step, so no crossed range is ever pushed.
    r.slider(4, "pl", "%d Lbs/MI", &preset.range[0], SliderDialog::UINT8, "cfg.sprd.ps.0", 1, 50, sprd)
        ->connectOnStep(this, &spreader2_c::lowChanged);
    r.title(5, "Preset High", "lbl-ph");
    r.slider(5, "ph", "%d Lbs/MI", &preset.range[1], SliderDialog::UINT8, "cfg.sprd.ps.1", 1, 50, sprd)
        ->connectOnStep(this, &spreader2_c::highChanged);
}

spreader2_c::~spreader2_c() = default;

void spreader2_c::update()
{
    const bool fixed = csys->spreader.auger.preset.fixedMode != 0;
    if (fixed != lastMode) {
        lastMode = fixed;
        for (const char *k : {"lbl-pl", "lbl-ph", "pl", "ph"})
            if (QWidget *w = findNamed(k))
                w->setVisible(!fixed);
    }
    if (QLabel *l = qobject_cast<QLabel *>(findNamed("speed")))
        l->setText(QString("%1 MPH").arg(csys->sensors.groundSpeed, 2, 10, QChar('0')));
}

void spreader2_c::updateStatic()
{
    setPageTitle("Spreader Settings Pg. 10");
    if (auto *e = dynamic_cast<SharedTextEntry *>(findNamed("name")))
        e->refresh();
    processNamed<RangeEntry>("gscal");
    processNamed<ListButton>("pmode");
    processNamed<SliderButton>("pl");
    processNamed<SliderButton>("ph");
    update();
}

void spreader2_c::gsCalibration()
{
    const std::string refused = csys->gsCalibration();
    processNamed<RangeEntry>("gscal");
    if (!refused.empty())
        showMessage(QString::fromStdString(refused));
}

// The controller refuses a range whose high is below its low, and a first
// fixed preset of 0: the page never leaves either behind.
void spreader2_c::presetModeChanged()
{
    csys->orderPresets();
    processNamed<SliderButton>("pl");
    processNamed<SliderButton>("ph");
    update();
}

void spreader2_c::lowChanged()
{
    auto &range = csys->spreader.auger.preset.range;
    if (range[0] > range[1]) {
        range[1] = range[0];
        csys->data_bus.csend_sprd = true;
        processNamed<SliderButton>("ph");
    }
}

void spreader2_c::highChanged()
{
    auto &range = csys->spreader.auger.preset.range;
    if (range[1] < range[0]) {
        range[0] = range[1];
        csys->data_bus.csend_sprd = true;
        processNamed<SliderButton>("pl");
    }
}
