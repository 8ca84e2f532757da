/*
 * Binds the hydraulic settings to list and slider rows and shows the live pump and load pressures.
 * The bound rows share csend_main as their trigger, so a change to one raises the same flag as a
 * change to another. updateStatic() polls those rows and then calls update(), which only rewrites
 * the pressure text.
 */
#include "global1_c.h"

#include "ListButton.h"
#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <QLabel>

global1_c::global1_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    auto &main = c->coreoper.unldmain;
    std::atomic<bool> *push = &c->data_bus.csend_main;

    r.title(0, "Pump Type");
    r.list(0, "ptype", &main.pumpType, ListButton::UINT8, {"Piston Pump", "Gear Pump", "Disabled"}, push);
    r.title(1, "PWM Freq G1");
    // A byte cannot hold more than 255, so the frequency is stored scaled by the last number: a
    // stored 20 reads as 200 Hz.
    r.slider(1, "pwm1", "%d Hz", &c->coreoper.pwmFreqG1, SliderDialog::UINT8, "cfg.glo.f1", 1, 10, push);
    r.title(2, "PWM Freq G2");
    r.slider(2, "pwm2", "%d Hz", &c->coreoper.pwmFreqG2, SliderDialog::UINT8, "cfg.glo.f2", 1, 10, push);
    r.title(3, "Main Relief Press");
    r.slider(3, "rel", "%d PSI", &main.cfg_press, SliderDialog::UINT8, "cfg.glo.rp", 2, 50, push);
    r.title(4, "Tranducer");
    r.label(4, "press", "Pump: 0000 PSI / Load: 0000 PSI");
    r.title(5, "Main Relief Ramp");
    // The controller takes no ramp of 0: the slider starts at one step.
    r.slider(5, "ramp", "%.2f Sec", &main.cfg_rampDuration, SliderDialog::UINT8, "cfg.glo.rt", 1, 0.05, push);
}

global1_c::~global1_c() = default;

void global1_c::update()
{
    // Pressures are shown as whole numbers padded to four digits, so 85 appears as 0085.
    if (QLabel *l = qobject_cast<QLabel *>(findNamed("press")))
        l->setText(QString::asprintf("Pump: %04d PSI / Load: %04d PSI", int(csys->sensors.pumpPres[0]),
                                     int(csys->sensors.loadPres[0])));
}

void global1_c::updateStatic()
{
    setPageTitle("Global Settings Pg. 7");
    processNamed<ListButton>("ptype");
    for (const char *k : {"pwm1", "pwm2", "rel", "ramp"})
        processNamed<SliderButton>(k);
    update();
}
