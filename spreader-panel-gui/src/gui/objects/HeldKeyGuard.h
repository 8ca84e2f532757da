#ifndef HELDKEYGUARD_H
#define HELDKEYGUARD_H

#include <QObject>
#include <functional>

class QWidget;

// Ends a held repeating key of a dialog when the dialog can no longer see
// its release: another dialog covers it (an alert popup), it is hidden, or
// it loses the pointer to another window. Without this the key would step
// on until the value's end, storing every step.
class HeldKeyGuard : public QObject
{
    Q_OBJECT

public:
    // `end` stops the repeat if one runs; the dialog's keys are let up first.
    HeldKeyGuard(QWidget *dialog, std::function<void()> end);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *dialog;
    std::function<void()> end;
};

#endif
