#include "spreader4_c.h"

#include "SettingRules.h"
#include "SharedTextEntry.h"
#include "SliderButton.h"
#include "TextEntry.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <string>

spreader4_c::spreader4_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    auto &prod = c->spreader.gen.prod;
    QWidget *head = r.headers();
    // The name typed is the row's title. Neither name nor ratio travels in a block.
    for (uint8_t i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i + 1);
        r.sharedText(i, "n" + n, "Enter Alt Name", &prod.pList[i + 1], SettingRules::PRODUCT_NAME_MAX, EDIT_TITLE, head);
        SliderButton *s = r.slider(i, "r" + n, "%d %%", &prod.altRatios[i], SliderDialog::UINT8,
                                   ("cfg.sprd.c" + std::to_string(i + 2)).c_str(), 1, 1, nullptr);
        // A calibration may come from a tablet while the dialog is open.
        s->config.maxNow = [this] { return int32_t(SettingRules::ratioMax(csys->largestAugerCal())); };
    }
}

spreader4_c::~spreader4_c() = default;

void spreader4_c::update() {}

void spreader4_c::updateStatic()
{
    setPageTitle("Granular Ratios Pg. 12");
    for (int i = 1; i <= 5; ++i)
        if (auto *e = dynamic_cast<SharedTextEntry *>(findNamed("n" + std::to_string(i))))
            e->refresh();
    // A ratio goes out times the augers' calibrations: the slider offers
    // only what fits with those held.
    const SettingRules::Range rule = SettingRules::range("cfg.sprd.c2");
    const int most = int(SettingRules::ratioMax(csys->largestAugerCal()));
    for (int i = 1; i <= 5; ++i) {
        if (auto *s = dynamic_cast<SliderButton *>(findNamed("r" + std::to_string(i))))
            s->set1DSlider(int(rule.lo), most, 1, 1);
        processNamed<SliderButton>("r" + std::to_string(i));
    }
}
