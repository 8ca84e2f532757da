#ifndef HELDKEYGUARD_H
#define HELDKEYGUARD_H

#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;
class QWidget;

// Lets a held button go when it can no longer see its release: its window
// is blocked by another (an alert popup takes the release), hidden or
// deactivated, or the button itself is hidden. The button is let up and its
// released() is emitted, so whatever the release does (a flag the
// controller reads, the end of a repeat) happens as for a lifted finger; a
// late release then finds the button up and counts for nothing.
class HeldKeyGuard : public QObject
{
    Q_OBJECT

public:
    explicit HeldKeyGuard(QObject *parent);

    // Guards a press-and-hold button (its window is watched while it is held).
    void watch(QAbstractButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void held(QAbstractButton *button);
    static void letGo(QAbstractButton *button);

    QList<QPointer<QAbstractButton>> buttons;
    QList<QPointer<QWidget>> windows;
};

#endif
