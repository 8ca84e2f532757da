#include "antiice_c.h"

#include "ListButton.h"
#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <QLabel>
#include <utility>

antiice_c::antiice_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent), lastState(false)
{
    tvCore *c = csys;
    // The rate dialogs open without a parent window, below the rows they edit.
    cfgRows r(this, namedObjects, nullptr, c);
    auto &ai = c->spreader.antiIce;
    std::atomic<bool> *pwai = &c->data_bus.csend_pwai;

    r.title(0, "Preset Mode");
    r.title(1, "Range Low", "lbl1");
    r.title(2, "Range High", "lbl2");
    r.title(3, "Preset 3", "lbl3");
    ListButton *mode = r.list(0, "pmode", &ai.fixedMode, ListButton::UINT8, {"Ranged", "Fixed"}, pwai);
    // Fixed presets may be in any order: back to ranged they are put in
    // order before the mode is stored, so no block carries a crossed range.
    mode->setBeforeStore([c](uint8_t next) { c->orderPresetsFor(c->spreader.auger.preset.fixedMode, next != 0); });
    connect(mode, &ListButton::clicked, this, &antiice_c::modeChanged);
    const char *keys[3] = {"p1", "p2", "p3"};
    SliderButton *s[3];
    for (uint8_t i = 0; i < 3; ++i) {
        r.setDialogRow(3 + i);
        s[i] = r.slider(uint8_t(1 + i), keys[i], "%d Gal/Mi", &ai.presets[i], SliderDialog::UINT8,
                        ("cfg.liq.ps." + std::to_string(i)).c_str(), 1, 1, pwai);
    }
    // In ranged mode each step stores the range whole with the other end
    // pulled along, so no crossed range is ever pushed, also while a key is held.
    for (int8_t k = 0; k < 2; ++k) {
        s[k]->keepPairOrdered(k, [c] { return !c->spreader.antiIce.fixedMode; });
        s[k]->connectOnStep(this, &antiice_c::rangeStepped);
    }
}

antiice_c::~antiice_c() = default;

void antiice_c::layoutRows()
{
    const bool fixed = csys->spreader.antiIce.fixedMode;
    if (QLabel *l = qobject_cast<QLabel *>(findNamed("lbl1")))
        l->setText(fixed ? "Preset 1" : "Range Low");
    if (QLabel *l = qobject_cast<QLabel *>(findNamed("lbl2")))
        l->setText(fixed ? "Preset 2" : "Range High");
    for (const char *k : {"lbl3", "p3"})
        if (QWidget *w = findNamed(k))
            w->setVisible(fixed);
}

void antiice_c::update()
{
    const bool fixed = csys->spreader.antiIce.fixedMode;
    if (fixed == lastState)
        return;
    lastState = fixed;
    layoutRows();
}

void antiice_c::updateStatic()
{
    setPageTitle("Anti-Ice Control Settings Pg. 14");
    processNamed<ListButton>("pmode");
    for (const char *k : {"p1", "p2", "p3"})
        processNamed<SliderButton>(k);
    lastState = csys->spreader.antiIce.fixedMode;
    layoutRows();
}

// The controller refuses a range whose low is above its high: the page
// never leaves one behind.
void antiice_c::modeChanged()
{
    if (csys->orderPresets()) {
        processNamed<SliderButton>("p1");
        processNamed<SliderButton>("p2");
    }
    update();
}

// The other end may have been pulled along: both faces show the pair.
void antiice_c::rangeStepped()
{
    processNamed<SliderButton>("p1");
    processNamed<SliderButton>("p2");
}
