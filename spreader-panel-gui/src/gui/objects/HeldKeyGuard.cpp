#include "HeldKeyGuard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>

HeldKeyGuard::HeldKeyGuard(QObject *parent) : QObject(parent) {}

void HeldKeyGuard::watch(QAbstractButton *button)
{
    buttons.append(button);
    button->installEventFilter(this);
    connect(button, &QAbstractButton::pressed, this, [this, button] { held(button); });
}

// The window is looked up at the press: a page may be moved to another one.
void HeldKeyGuard::held(QAbstractButton *button)
{
    QWidget *w = button->window();
    for (const QPointer<QWidget> &known : windows)
        if (known == w)
            return;
    windows.append(w);
    w->installEventFilter(this);
}

void HeldKeyGuard::letGo(QAbstractButton *button)
{
    if (button && button->isDown()) {
        button->setDown(false);
        emit button->released();
    }
}

bool HeldKeyGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowBlocked:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // A button hidden lets only itself go: another one may still be held.
        if (auto *b = qobject_cast<QAbstractButton *>(watched); b && buttons.contains(b))
            letGo(b);
        else
            for (const QPointer<QAbstractButton> &b : buttons)
                if (b && b->window() == watched)
                    letGo(b);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
