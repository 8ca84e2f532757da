#include "SettingsSave.h"

#include "ConfirmDialog.h"
#include "DialogHold.h"
#include "tvConfigLoader.h"
#include "tvCore.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

SettingsSave::SettingsSave(tvCore *core, QWidget *screen) : csys(core), screen(screen) {}

ConfirmDialog *SettingsSave::question(Reason why, QWidget *parent)
{
    if (why == STOPPING)
        return new ConfirmDialog("Configuration Save Failed\nChanges since the last save will be lost.", "RETRY",
                                 "CONTINUE", parent);
    return new ConfirmDialog("Configuration Save Failed\nChanges stay until the panel turns off.", "RETRY",
                             why == LEAVING ? "EXIT" : "CLOSE", parent);
}

bool SettingsSave::save(Reason why)
{
    tvConfigLoader *store = csys->o.sysConfig;
    if (!store)
        return false;
    for (;;) {
        if (store->save(0))
            return true;
        // The store has logged why; the operator hears of it here.
        toldRun = store->failedSaveRun();
        if (!askRetry(why))
            return false;
    }
}

void SettingsSave::checkBackground()
{
    tvConfigLoader *store = csys->o.sysConfig;
    if (!store || asking)
        return;
    const unsigned run = store->failedSaveRun();
    // Not over an open dialog: asked once it has closed.
    if (run == 0 || run == toldRun || csys->runtime.noPageChange || csys->runtime.lockDayNightChange)
        return;
    toldRun = run;
    if (askRetry(BACKGROUND))
        save(BACKGROUND);
}

bool SettingsSave::askRetry(Reason why)
{
    asking = true;
    bool retry;
    {
        DialogHold hold(csys->runtime.noPageChange);
        QPointer<ConfirmDialog> dlg = question(why, screen);
        if (why == STOPPING)
            QTimer::singleShot(stopAnswerMs, dlg.data(), [q = dlg.data()] { endQuestion(q); });
        retry = dlg->exec() == QDialog::Accepted;
        delete dlg.data();
    }
    asking = false;
    return retry;
}

void SettingsSave::endQuestion(QWidget *question)
{
    // A dialog opened above the question (an alert popup) runs its own event
    // loop: the question's exec() can only return once that one has ended.
    while (QWidget *top = QApplication::activeModalWidget()) {
        if (top == question)
            break;
        if (QDialog *d = qobject_cast<QDialog *>(top))
            d->reject();
        else
            top->close();
        if (QApplication::activeModalWidget() == top)
            break; // it would not close: the question goes all the same
    }
    if (QDialog *d = qobject_cast<QDialog *>(question))
        d->reject();
}
