/*
 * Shows a bound value on a button and opens a slider dialog to change it. The setters fill one
 * config, which the face, process() and the dialog share; the dialog gets a pointer to it, so the
 * button detaches an open dialog before going away. process() is meant to be called repeatedly: it
 * corrects the value and repaints when it has changed. A tap runs the dialog modally with the lock
 * raised, and raises the trigger when it ends.
 */
#include "SliderButton.h"

#include "SliderBtnDialog.h"
#include "SliderValue.h"
#include "TextFit.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <cmath>
#include <utility>

SliderButton::SliderButton(std::string format, int top, QWidget *parent, QWidget *window)
    : QPushButton(parent), buttonDialog(false), rootWin(window), topPos(top), lastValue1(0), lastValue2(0)
{
    config.format = format;
    connect(this, &QPushButton::clicked, this, &SliderButton::buttonClick);
}

SliderButton::~SliderButton()
{
    // A page rebuilt while the dialog is open: the dialog must not step a
    // record that is going away.
    if (dialog)
        dialog->detach();
}

// Index 0 is the value shown; process() does nothing until it is bound. For a 2D slider it must
// point to two bytes in a row, one for each end.
void SliderButton::setContainer(void *container, SliderDialog::TYPE type, uint8_t index)
{
    if (index >= 5)
        return;
    config.containers[index] = container;
    config.cType[index] = type;
}

void SliderButton::set1DSlider(int min, int max, unsigned int inc, double multi)
{
    config.is2DSlider = false;
    config.min = min;
    config.max = max;
    config.inc = inc;
    config.multi = multi;
    // A multiplier with a fractional part makes the value decimal: 0.1 and 1.5 do, 2.0 does not.
    config.isDecimal = (multi - std::trunc(multi)) > 0;
    fitFace();
    update();
}

void SliderButton::set2DSlider(unsigned int min, unsigned int max, unsigned int inc)
{
    config.is2DSlider = true;
    // Both ends of a 2D slider are single bytes, so a bound of 300 is held at 255.
    config.min = int32_t(std::min(min, 255u));
    config.max = int32_t(std::min(max, 255u));
    config.inc = inc;
    config.isDecimal = false;
    fitFace();
    update();
}

void SliderButton::setMinMaxText(std::string min, std::string max)
{
    config.minText = min;
    config.maxText = max;
    config.minMaxAltText = true;
    fitFace();
    update();
}

void SliderButton::setOffText(std::string text)
{
    config.offText = text;
    config.offBelowMin = true;
    update();
}

void SliderButton::setPollMirror(uint8_t index)
{
    // An index past the five containers falls back to 0.
    config.pollMirror = index < 5 ? index : 0;
}

void SliderButton::keepPairOrdered(int8_t end, std::function<bool()> when)
{
    // Anything but end 0 or 1 is stored as -1.
    config.pairEnd = end == 0 || end == 1 ? end : -1;
    config.pairKept = std::move(when);
}

void SliderButton::setButtonDialog(bool en, BoundFlag t1, BoundFlag t2, BoundFlag t3)
{
    buttonDialog = en;
    hbTrig1 = t1;
    hbTrig2 = t2;
    hbTrig3 = t3;
}

void SliderButton::setLock(BoundFlag lock)
{
    lockCont = lock;
}

void SliderButton::setTrigger(BoundFlag trigger)
{
    c_trigger = trigger;
}

void SliderButton::connectOnChange(const QObject *reciever, const char *method)
{
    // Connected by name, so `method` must come from the SLOT() or SIGNAL() macro and take no
    // arguments that changed() cannot supply.
    connect(this, SIGNAL(changed()), reciever, method);
}

QString SliderButton::valueText() const
{
    return SliderValue::text(config);
}

// Returns true when the bound value had to be corrected, in which case the trigger is raised too.
// The correction comes before the read, so the value compared and remembered is the corrected one.
bool SliderButton::process()
{
    if (!config.containers[0])
        return false;
    const bool corrected = SliderValue::normalize(config);
    if (corrected)
        c_trigger.set(true);
    int v1, v2 = 0;
    if (config.is2DSlider) {
        const uint8_t *p = static_cast<const uint8_t *>(config.containers[0]);
        v1 = sharedLoad(p);
        v2 = sharedLoad(p + 1);
    } else {
        v1 = int(SliderValue::read(config.containers[0], config.cType[0]));
    }
    if (v1 != lastValue1 || v2 != lastValue2) {
        lastValue1 = v1;
        lastValue2 = v2;
        update();
    }
    return corrected;
}

void SliderButton::buttonClick()
{
    if (dialog)
        return;  // already open

    // The dialog is a child of rootWin, not of this button, so either can be destroyed without the
    // other while exec() runs its own event loop.
    QPointer<SliderDialog> dlg;
    if (buttonDialog)
        dlg = new SliderBtnDialog(hbTrig1, hbTrig2, hbTrig3, topPos, &config, rootWin);
    else
        dlg = new SliderDialog(topPos, &config, rootWin);
    dialog = dlg;
    connect(dlg, &SliderDialog::changed, this, &SliderButton::dlgChanged);
    connect(dlg, &SliderDialog::stepped, this, &SliderButton::stepped);

    // Copies: the button may be deleted while the dialog runs.
    const QPointer<SliderButton> self(this);
    const BoundFlag lock = lockCont, trigger = c_trigger;
    const BoundFlag booms[3] = {hbTrig1, hbTrig2, hbTrig3};
    const bool withBooms = buttonDialog;
    // Kept so that a lock already raised by someone else is still raised afterwards.
    const bool lockBefore = lock.get();

    lock.set(true);
    dlg->exec();

    // The booms are dropped first, whatever their toggles were left at, then the lock is put back
    // and the trigger raised last. These steps use the local copies, so they happen even when the
    // button is gone.
    if (withBooms)
        for (const BoundFlag &b : booms)
            b.set(false);
    lock.set(lockBefore);
    trigger.set(true);
    delete dlg.data();
    // From here on members are touched, which is allowed only if the button outlived the dialog.
    if (self) {
        dialog = nullptr;
        update();
    }
}

void SliderButton::dlgChanged()
{
    update();
    emit changed();
}

void SliderButton::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The text is worked out from the bound value at each paint and not kept in the button, so
    // update() is enough to refresh the face.
    opt.text = valueText();
    if (isDown())
        opt.state |= QStyle::State_Sunken;
    if (isChecked())
        opt.state |= QStyle::State_On;
    p.drawControl(QStyle::CE_PushButton, opt);
}

void SliderButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    fitFace();
}

void SliderButton::fitFace()
{
    // Fitted to the extreme texts of the range instead of the current one, so it is redone when
    // the range, its texts or the button's size change, not at each step.
    TextFit::apply(this, SliderValue::extremeTexts(config));
}
