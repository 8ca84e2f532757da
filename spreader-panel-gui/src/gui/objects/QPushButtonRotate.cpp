/*
 * Paints a push button turned about its centre through the current style, for this class and for
 * other buttons that call paintRotated() from their own paint event. At 0 degrees the ordinary
 * painting is used.
 */
#include "QPushButtonRotate.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QPushButtonRotate::QPushButtonRotate(QString text, int rotateCW, QWidget *parent)
    : QPushButton(text, parent), rcw(rotateCW)
{
}

QPushButtonRotate::~QPushButtonRotate() = default;

void QPushButtonRotate::paintRotated(QPushButton *button, int rcw)
{
    QStylePainter p(button);
    // Turned about the centre, so any angle stays inside the button; a
    // quarter turn fills it with the width and height exchanged.
    const int W = button->width(), H = button->height();
    // Adding 180 brings negative angles into range, so -90, 90 and 270 all count as a quarter
    // turn. A button of 100 by 40 is then laid out as 40 by 100 around the origin, and the turn
    // makes it fill 100 by 40 again.
    const bool across = (((rcw % 180) + 180) % 180) == 90;
    const int w = across ? H : W, h = across ? W : H;
    p.translate(W / 2.0, H / 2.0);
    p.rotate(rcw);
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.rect = QRect(-w / 2, -h / 2, w, h);
    opt.text = button->text();
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    opt.features = QStyleOptionButton::None;
    if (button->isDown())
        opt.state |= QStyle::State_Sunken;
    else
        opt.state |= QStyle::State_Raised;
    if (button->isChecked())
        opt.state |= QStyle::State_On;
    p.drawControl(QStyle::CE_PushButton, opt);
}

void QPushButtonRotate::paintEvent(QPaintEvent *event)
{
    if (rcw == 0) {
        QPushButton::paintEvent(event);
        return;
    }
    paintRotated(this, rcw);
}
