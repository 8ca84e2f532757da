/*
 * Binds six spreader settings to list and slider rows in the constructor, each row getting a
 * pointer to its stored value and the flag of the block that carries it; updateStatic then
 * refreshes the buttons by the keys they were registered under.
 */
#include "spreader1_c.h"

#include "ListButton.h"
#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

spreader1_c::spreader1_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    auto &g = c->spreader.gen;
    std::atomic<bool> *sprd = &c->data_bus.csend_sprd;

    r.title(0, "Retain Settings");
    // Takes the main block's flag, where the rows below take the spreader block's.
    r.list(0, "retain", &g.retainSettings, ListButton::BOOL, {"Off", "On"}, &c->data_bus.csend_main);
    r.title(1, "Manual Mode");
    r.list(1, "mmode", &g.manModeEnabled, ListButton::BOOL, {"Manual Disabled", "Manual Enabled"}, sprd);
    r.title(2, "0 MPH Spinner");
    r.list(2, "spin0", &g.spin0MPHDis, ListButton::BOOL, {"Spinner On", "Spinner Off"}, sprd);
    r.title(3, "Blast Level");
    r.slider(3, "blvl", "%d %%", &g.blastLvl, SliderDialog::UINT8, "cfg.sprd.blv", 1, 1, sprd);
    r.title(4, "Blast Duration");
    r.slider(4, "btime", "%d Sec", &g.blastTime, SliderDialog::UINT8, "cfg.sprd.blt", 1, 1, sprd)
        ->setMinMaxText("Momentary", "Latching");
    r.title(5, "Take-Off Timer");
    // The byte holds tenths of a second: a stored 25, scaled by 0.1, reads 2.5 Sec.
    r.slider(5, "tofft", "%.1f Sec", &g.takeOffTimer, SliderDialog::UINT8, "cfg.sprd.ztm", 1, 0.1, sprd);
}

spreader1_c::~spreader1_c() = default;

void spreader1_c::update() {}

void spreader1_c::updateStatic()
{
    setPageTitle("Spreader Settings Pg. 9");
    // Keys must match the constructor's, each with the button type its row was made with.
    for (const char *k : {"retain", "mmode", "spin0"})
        processNamed<ListButton>(k);
    for (const char *k : {"blvl", "btime", "tofft"})
        processNamed<SliderButton>(k);
}
