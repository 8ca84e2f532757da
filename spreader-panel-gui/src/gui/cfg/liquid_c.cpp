#include "liquid_c.h"

#include "RangeEntry.h"
#include "SettingRows.h"
#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <QLabel>

liquid_c::liquid_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    auto &pw = c->spreader.preWet;

    r.title(0, "Liquid Tank");
    // A size of 0 is no tank: no level is computed and no low-level alert raised.
    r.slider(0, "liqtank", "%d Gal", &c->coreoper.liqTank.maxVolume, SliderDialog::UINT8, "liq.tank", 1, 50, nullptr);
    r.title(1, "Liquid Ratio", "lbl2");
    r.slider(1, "pwratio", "%d %%", &pw.ratio, SliderDialog::UINT8, "cfg.liq.rat", 1, 1, &c->data_bus.csend_pwai);
    r.title(2, "Liquid Weight", "lbl3");
    // The pre-wet block carries the weight as tenths in one byte.
    r.range(2, "pwweight", "Enter Liquid Lbs/Gal", &c->data_bus.csend_pwai)
        ->bindTenths(&pw.lbsToGals, 0.0, tvCore::LBS_TO_GALS_MAX);
}

liquid_c::~liquid_c() = default;

void liquid_c::update() {}

void liquid_c::updateStatic()
{
    setPageTitle("Liquid Settings Pg. 13");
    processNamed<SliderButton>("liqtank");
    processNamed<SliderButton>("pwratio");
    processNamed<RangeEntry>("pwweight");
    // The rows a remote item may set are the rows shown.
    const struct { const char *setting, *widget, *title; } rows[] = {{"cfg.liq.rat", "pwratio", "lbl2"},
                                                                     {"cfg.liq.wgt", "pwweight", "lbl3"}};
    for (const auto &r : rows) {
        const bool shown = SettingRows::offered(*csys, r.setting);
        for (const char *k : {r.widget, r.title})
            if (QWidget *w = findNamed(k))
                w->setVisible(shown);
    }
}
