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
    p.rotate(rcw);
    p.translate(0, -button->width());
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.rect.setSize(QSize(button->height(), button->width()));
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
