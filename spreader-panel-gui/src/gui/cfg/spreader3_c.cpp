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
    // Shown in ranged mode too (the screens program), where a first preset
    // of 0 is harmless and must stay as stored.
    auto &preset = csys->spreader.auger.preset;
    const bool fixed = preset.fixedMode != 0;
    bool rewritten = false;
    if (fixed && preset.fixed[0] == 0) {
        preset.fixed[0] = 5; // as the core corrects it
        rewritten = true;
    }
    for (int i = fixed ? 1 : 2; i <= 6; ++i)
        rewritten |= cfgRows::processSlider(findNamed("p" + std::to_string(i)));
    if (rewritten)
        csys->data_bus.csend_sprd = true;
}
