#include "spreader3_c.h"

#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <string>

spreader3_c::spreader3_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    for (uint8_t i = 0; i < 6; ++i) {
        r.title(i, QString("Fixed Preset %1").arg(i + 1));
        // The controller takes no first preset of 0.
        r.slider(i, "p" + std::to_string(i + 1), "%d Lbs/MI", &c->spreader.auger.preset.fixed[i],
                 SliderDialog::UINT8, i == 0 ? 1 : 0, 30, 1, 50, &c->data_bus.csend_sprd);
    }
}

spreader3_c::~spreader3_c() = default;

void spreader3_c::update() {}

void spreader3_c::updateStatic()
{
    setPageTitle("Spreader Presets Pg. 11");
    // The controller takes no first preset of 0 in fixed mode. In ranged mode
    // (the screens program shows the page then) the presets are not sent and
    // a first preset of 0 is shown and kept as stored.
    auto &preset = csys->spreader.auger.preset;
    const bool fixed = preset.fixedMode != 0;
    if (fixed && preset.fixed[0] == 0) {
        preset.fixed[0] = 5; // as the core corrects it
        csys->data_bus.csend_sprd = true;
    }
    if (SliderButton *p1 = dynamic_cast<SliderButton *>(findNamed("p1")))
        p1->set1DSlider(fixed ? 1 : 0, 30, 1, 50);
    for (int i = 1; i <= 6; ++i)
        processNamed<SliderButton>("p" + std::to_string(i));
}
