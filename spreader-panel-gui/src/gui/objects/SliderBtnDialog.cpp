/*
 * Adds three checkable boom buttons under the slider of the base dialog, each passing its checked
 * state to its own flag. The flags are neither read on opening nor cleared on closing;
 * SliderButton::buttonClick() drops them once the dialog has ended.
 */
#include "SliderBtnDialog.h"

#include <QFrame>
#include <QPainter>
#include <QPushButton>

SliderBtnDialog::SliderBtnDialog(BoundFlag t1, BoundFlag t2, BoundFlag t3, int y, SLIDER_CONFIG *c, QWidget *parent)
    : SliderDialog(y, c, parent), trig1(t1), trig2(t2), trig3(t3)
{
    // The frame is made tall enough for the toggles: they end at 110 + 60 = 170 of its 190, and
    // the last at 290 + 100 = 390 of its 400.
    mainFrm->setGeometry(40, 50, 400, 190);
    const struct { const char *text; const char *name; int x; void (SliderBtnDialog::*slot)(bool); } booms[] = {
        {"LEFT\r\nBOOM", "boomLeft", 10, &SliderBtnDialog::hb1Clicked},
        {"CENTER\r\nBOOM", "boomCenter", 150, &SliderBtnDialog::hb2Clicked},
        {"RIGHT\r\nBOOM", "boomRight", 290, &SliderBtnDialog::hb3Clicked},
    };
    for (const auto &b : booms) {
        QPushButton *btn = new QPushButton(b.text, mainFrm);
        // Styled as a control button; told apart by its accessible name.
        btn->setObjectName("btnCtrl");
        btn->setAccessibleName(b.name);
        btn->setCheckable(true);
        btn->setChecked(false);
        btn->setFocusPolicy(Qt::NoFocus);
        btn->setGeometry(b.x, 110, 100, 60);
        connect(btn, &QPushButton::clicked, this, b.slot);
    }
}

SliderBtnDialog::~SliderBtnDialog() = default;

// clicked() carries the state after the tap, so one tap raises the flag and the next lowers it.
void SliderBtnDialog::hb1Clicked(bool chk) { trig1.set(chk); }
void SliderBtnDialog::hb2Clicked(bool chk) { trig2.set(chk); }
void SliderBtnDialog::hb3Clicked(bool chk) { trig3.set(chk); }

void SliderBtnDialog::paintEvent(QPaintEvent *event)
{
    SliderDialog::paintEvent(event);
}
