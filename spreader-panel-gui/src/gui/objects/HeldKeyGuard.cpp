#include "HeldKeyGuard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>

HeldKeyGuard::HeldKeyGuard(QWidget *d, std::function<void()> e) : QObject(d), dialog(d), end(std::move(e))
{
    dialog->installEventFilter(this);
}

bool HeldKeyGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == dialog) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
            // The release will not come: let the key up so that a late one
            // does not count as a second release.
            for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
                if (b->isDown() && !b->isCheckable())
                    b->setDown(false);
            if (end)
                end();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
