/*
 * Builds the page for auxiliary equipment and keeps its list of spreader bodies filled. The
 * constructor binds the widgets to fields of the core and registers them by key, so that
 * updateStatic can repaint a control and hide it together with its title. The body list starts
 * empty and gets its labels in updateStatic; when that fill does not succeed, update repeats the
 * whole refresh on later ticks until it does.
 */
#include "auxspread_c.h"

#include "BodyChoice.h"
#include "ConfigManager.h"
#include "ListButton.h"
#include "SettingRows.h"
#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

auxspread_c::auxspread_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    auto &dir = c->spreader.spinner.directional;

    r.title(0, "Spreader Body");
    ListButton *body = r.list(0, "body", &c->spreader.gen.bodyIndex, ListButton::UINT8, {}, &c->spreader.gen.bodyChanged);
    // After the index moved: the body pages follow at once.
    if (cfgMgr)
        connect(body, &ListButton::clicked, cfgMgr, &ConfigManager::updateBody);
    r.title(1, "Groundspeed Warning");
    r.slider(1, "gsalert", "%d MPH", &c->sensors.gsAlert, SliderDialog::UINT8, "cfg.aux.gsa", 1, 1, nullptr);
    r.title(2, "Directional Spin Mode", "lbl2");
    r.list(2, "xmode", &dir.laneMode, ListButton::BOOL, {"Distance Mode", "Lane Mode"}, &c->data_bus.csend_sprd);
    r.title(3, "Lane Width", "lbl3");
    r.slider(3, "xlwidth", "%d Ft", &dir.laneWidth, SliderDialog::UINT8, "cfg.aux.lw", 1, 1, &c->data_bus.csend_sprd);
}

auxspread_c::~auxspread_c() = default;

void auxspread_c::update()
{
    if (bodiesPending)
        updateStatic();
}

void auxspread_c::updateStatic()
{
    setPageTitle("Aux Equipment Pg. 15");
    if (ListButton *b = qobject_cast<ListButton *>(findNamed("body")))
        bodiesPending = !BodyChoice::fill(b, *csys); // a load may hold the list
    processNamed<SliderButton>("gsalert");
    processNamed<ListButton>("xmode");
    processNamed<SliderButton>("xlwidth");
    // The rows a remote item may set are the rows shown.
    const struct { const char *setting, *widget, *title; } rows[] = {{"cfg.aux.dsm", "xmode", "lbl2"},
                                                                     {"cfg.aux.lw", "xlwidth", "lbl3"}};
    // Title and control go together: when "cfg.aux.lw" is not offered, both lbl3 and xlwidth are
    // hidden. The grid position is fixed, so hiding row 2 leaves a gap instead of moving row 3 up.
    for (const auto &r : rows) {
        const bool shown = SettingRows::offered(*csys, r.setting);
        for (const char *k : {r.widget, r.title})
            if (QWidget *w = findNamed(k))
                w->setVisible(shown);
    }
}
