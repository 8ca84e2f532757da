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
    ListButton *mode = r.list(3, "pmode", &preset.fixedMode, ListButton::UINT8, {"Ranged", "Fixed"}, sprd);
    // The presets are made right for the new mode before it is stored: no
    // block goes out with the new mode over presets it can't take.
    mode->setBeforeStore([c](uint8_t next) { c->orderPresetsFor(next, c->spreader.antiIce.fixedMode); });
    connect(mode, &ListButton::clicked, this, &spreader2_c::presetModeChanged);
    // Each step stores the pair whole with the other end pulled along, so no
    // crossed range is ever pushed, also while a key is held.
    const char *keys[2] = {"pl", "ph"};
    for (uint8_t k = 0; k < 2; ++k) {
        r.title(uint8_t(4 + k), k == 0 ? "Preset Low" : "Preset High", std::string("lbl-") + keys[k]);
        SliderButton *s = r.slider(uint8_t(4 + k), keys[k], "%d Lbs/MI", &preset.range[k], SliderDialog::UINT8,
                                   k == 0 ? "cfg.sprd.ps.0" : "cfg.sprd.ps.1", 1, 50, sprd);
        s->keepPairOrdered(int8_t(k));
        s->connectOnStep(this, &spreader2_c::rangeStepped);
    }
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

// The other end may have been pulled along: both faces show the pair.
void spreader2_c::rangeStepped()
{
    processNamed<SliderButton>("pl");
    processNamed<SliderButton>("ph");
}
