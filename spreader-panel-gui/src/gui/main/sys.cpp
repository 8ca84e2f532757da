/*
 * Lets the operator set screen and button brightness, volume, day or night period, route and
 * driver, and opens further pages by passcode. The constructor ties each slider and list to a
 * field of the core, so edits go there directly and small slots apply the side effects.
 * updateStatic() ties the brightness sliders to the current period's saved values and refills the
 * name lists; slowUpdate() repeats that when the period changes or a full refresh is requested. A
 * passcode entry ends in checkPasskey(), which emits one signal for the page to open or reports a
 * rejection.
 */
#include "sys.h"

#include "KeyboardDialog.h"
#include "ListButton.h"
#include "OperatorOutcome.h"
#include "SliderButton.h"
#include "tvAlertsController.h"
#include "tvCore.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {
QFrame *box(QWidget *parent, int x, int y, int w, int h, const char *title)
{
    QFrame *f = new QFrame(parent);
    f->setObjectName("blkBox");
    f->setGeometry(x, y, w, h);
    // The title is optional: the route and driver box passes null and places two headings of its
    // own.
    if (title) {
        QLabel *l = new QLabel(title, f);
        l->setGeometry(0, 0, 220, 30);
        l->setAlignment(Qt::AlignCenter);
    }
    return f;
}

SliderButton *percentSlider(QFrame *box, int top, QWidget *window, uint8_t *value, int min, int inc)
{
    SliderButton *s = new SliderButton("%d%%", top, box, window);
    s->setGeometry(35, 30, 150, 45);
    // The slider is told the field is one byte wide, so the pointer must be to a uint8_t. Index 0
    // holds the live value; updateStatic() adds the saved one at index 1.
    s->setContainer(value, SliderDialog::UINT8, 0);
    s->set1DSlider(min, 100, inc, 1.0);
    return s;
}

// Fills a name list, stopping at the first unnamed entry. A choice whose
// name was removed falls back to the first, so no removed name stays shown.
template <size_t N> void fillNames(ListButton *b, const std::string (&names)[N], Shared<uint8_t> &chosen)
{
    if (!b)
        return;
    // Emptied first, because this runs again on each refresh and the names would otherwise pile
    // up.
    b->clearItems();
    // Names may be replaced by a remote change on the core thread.
    QStringList list;
    // The list's size serves as both count and next index, and it is checked against N before the
    // array is read. With "A", "", "C" only A is listed, since the gap ends the loop.
    for (std::string name; size_t(list.size()) < N && !(name = tvCore::textCopy(names[list.size()])).empty();)
        list << QString::fromStdString(name);
    // Guarantees at least one entry, so the fallback choice of 0 below always points at something.
    if (list.isEmpty())
        list << "default";
    // Choices count from 0: with three names, 2 is kept and 3 becomes 0.
    if (chosen >= list.size())
        chosen = 0;
    for (const QString &name : list)
        b->addItem(name);
}
}

sys::sys(tvCore *&tvc, QWidget *parent) : Window(tvc, parent), lastDayNight(false), enterButton(nullptr)
{
    tvCore &c = *csys;

    SliderButton *sb = percentSlider(box(this, 10, 10, 220, 80, "SCREEN BRIGHTNESS"), 40, this, c.runtime.back_ts.address(), 5, 5);
    sb->setLock(&c.runtime.lockDayNightChange);
    sb->connectOnChange(this, &sys::updateBacklight);
    namedObjects["sb"] = sb;

    SliderButton *bb = percentSlider(box(this, 250, 10, 220, 80, "BUTTON BRIGHTNESS"), 40, this, c.runtime.back_btn.address(), 0, 5);
    bb->setLock(&c.runtime.lockDayNightChange);
    namedObjects["bb"] = bb;

    QFrame *period = box(this, 10, 100, 220, 80, "BRIGHTNESS SETTING");
    ListButton *dn = new ListButton(period);
    dn->setGeometry(35, 30, 150, 45);
    dn->setContainer(&c.runtime.dayNightChange, ListButton::BOOL, 0);
    // Order matters: Night is entry 0 and Day entry 1, the same numbering updateStatic() uses for
    // the saved brightness.
    dn->addItem("Night");
    dn->addItem("Day");
    // Connected once filled: building the page must not switch the period.
    connect(dn, SIGNAL(changed()), this, SLOT(updateDayNight()));
    namedObjects["daynight"] = dn;

    SliderButton *vol = percentSlider(box(this, 250, 100, 220, 80, "VOLUME"), 130, this, c.runtime.volume.address(), 0, 1);
    vol->setLock(&c.runtime.noPageChange);
    vol->connectOnChange(this, &sys::updateVolume);
    namedObjects["volume"] = vol;

    QFrame *cfg = box(this, 10, 190, 220, 70, "CONFIGURATION MENU");
    enterButton = new QPushButton("Enter", cfg);
    enterButton->setGeometry(20, 25, 180, 40);
    connect(enterButton, &QPushButton::clicked, this, &sys::configButtonPressed);
    namedObjects["enter"] = enterButton;

    QFrame *log = box(this, 250, 190, 220, 70, nullptr);
    QLabel *route = new QLabel("ROUTE", log);
    route->setGeometry(0, 0, 110, 30);
    route->setAlignment(Qt::AlignCenter);
    QLabel *driver = new QLabel("DRIVER", log);
    driver->setGeometry(110, 0, 110, 30);
    driver->setAlignment(Qt::AlignCenter);
    ListButton *rl = new ListButton(log);
    rl->setGeometry(5, 25, 100, 40);
    rl->setContainer(&c.dataLog.curRoute, ListButton::UINT8, 0);
    // A placeholder until updateStatic() puts the real names in.
    rl->addItem("default");
    namedObjects["route"] = rl;
    ListButton *dl = new ListButton(log);
    dl->setGeometry(115, 25, 100, 40);
    dl->setContainer(&c.dataLog.curDriver, ListButton::UINT8, 0);
    dl->addItem("default");
    namedObjects["driver"] = dl;

}

void sys::fastUpdate() {}

void sys::slowUpdate()
{
    // Returning before the refresh flag is read leaves a request pending until the page is
    // visible.
    if (!isVisible())
        return;
    tvCore &c = *csys;
    // Reads and clears the flag in one step, so a request raised while updateStatic() runs is kept
    // for the next pass.
    if (c.runtime.fullGuiRefresh.exchange(false))
        updateStatic();
    if (c.runtime.day != lastDayNight)
        updateStatic();
    for (const char *k : {"sb", "bb", "volume"})
        if (SliderButton *s = qobject_cast<SliderButton *>(namedObjects[k]))
            s->process();
    for (const char *k : {"daynight", "route", "driver"})
        if (ListButton *b = qobject_cast<ListButton *>(namedObjects[k]))
            b->process();
}

void sys::updateStatic()
{
    tvCore &c = *csys;
    // The period is read once, so both sliders are tied to the same one, and slowUpdate() compares
    // against this copy to notice the next change.
    lastDayNight = c.runtime.day;
    const int period = lastDayNight ? 1 : 0;
    // Each brightness step is also kept as the current period's setting.
    if (SliderButton *sb = qobject_cast<SliderButton *>(namedObjects["sb"])) {
        sb->setContainer(&c.runtime.back_ts_save[period], SliderDialog::UINT8, 1);
        sb->update();
    }
    if (SliderButton *bb = qobject_cast<SliderButton *>(namedObjects["bb"])) {
        bb->setContainer(&c.runtime.back_btn_save[period], SliderDialog::UINT8, 1);
        bb->update();
    }
    fillNames(qobject_cast<ListButton *>(namedObjects["route"]), c.dataLog.routes, c.dataLog.curRoute);
    fillNames(qobject_cast<ListButton *>(namedObjects["driver"]), c.dataLog.drivers, c.dataLog.curDriver);
}

void sys::updateBacklight()
{
    csys->setBacklight();
}

void sys::updateDayNight()
{
    // The switch comes first because updateStatic() picks the saved values from the core's current
    // period.
    csys->changeDayNight();
    updateStatic();
}

void sys::updateVolume()
{
    // The volume is already stored by the slider; without an alerts controller there is nothing
    // more to apply.
    if (csys->o.alertsController)
        csys->o.alertsController->setSound();
}

bool sys::keyMatches(const std::string &entry, const std::string &key)
{
    // An unset key matches nothing; otherwise an empty entry would equal it and open the
    // configuration.
    return !key.empty() && entry == key;
}

sys::PASS_RESULT sys::checkPasskey()
{
    const tvCore &c = *csys;
    // The configured keys are compared before the fixed words, so a key equal to one of those
    // words opens the configuration.
    PASS_RESULT r = PASS_BAD;
    // The technician key may be replaced by a remote change on the core thread.
    if (keyMatches(passkey, tvCore::textCopy(c.stdConfig.techKey)) || keyMatches(passkey, c.stdConfig.serviceKey))
        r = PASS_CONFIG;
    else if (passkey == "wifi")
        r = PASS_WIFI;
    else if (passkey == "sensor")
        r = PASS_SENSOR;

    if (r == PASS_BAD) {
        // The rejected text stays, so the next entry can correct it.
        OperatorOutcome::tell(*csys, "pass_bad", this);
        return r;
    }
    // Cleared before the signal goes out, so the next passcode dialog starts blank.
    passkey.clear();
    if (r == PASS_CONFIG)
        emit enterConfig();
    else if (r == PASS_WIFI)
        emit enterWifiPage();
    else
        emit enterSensorStatus();
    return r;
}

void sys::configButtonPressed()
{
    tvCore &c = *csys;
    // exec() runs its own event loop, so the button is disabled to keep a second press from
    // opening another dialog.
    enterButton->setEnabled(false);
    // Restored rather than cleared: a dialog already open keeps its hold.
    const bool held = c.runtime.noPageChange.exchange(true);
    // The pointer turns null if the dialog is destroyed while exec() runs, and deleting null does
    // nothing, so it is not freed twice.
    QPointer<KeyboardDialog> kb = new KeyboardDialog(false, 0, "Enter Configuration Passcode", &passkey, this);
    kb->setMasked(true);
    kb->exec();
    delete kb.data();
    // Put back before the passcode is checked, so the page signals are emitted after this dialog's
    // own hold has ended.
    c.runtime.noPageChange = held;
    checkPasskey();
    enterButton->setEnabled(true);
}
