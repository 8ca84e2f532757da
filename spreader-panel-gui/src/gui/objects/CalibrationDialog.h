#ifndef CALIBRATIONDIALOG_H
#define CALIBRATIONDIALOG_H

#include "CALIBRATION_ITEM.h"
#include "tvCore.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <sys/types.h>

class ListButton;
class QLabel;
class QPushButton;
class QTimer;
class HeldKeyGuard;

// Catch test of one spreading output: pick the level, run the output into a
// container, stop it and enter the amount caught. Ok, offered once a run
// stopped here measured something and an amount is entered, accepts the run
// record as a finished calibration; Cancel rejects. The run type handed in is never
// left on once the dialog has closed.
class CalibrationDialog : public QDialog
{
    Q_OBJECT

public:
    typedef tvCore::CAL_TYPE CAL_TYPE;

    CalibrationDialog(const uint8_t *limits, CALIBRATION_ITEM *run, CALIBRATION_ITEM *save, Shared<CAL_TYPE> *trigger, QString type,
                      QWidget *parent);
    ~CalibrationDialog() override;

    void setOnVal(CAL_TYPE onVal);
    void setFeedbackContainer(const uint32_t *fb);
    void setUnits(QString units);
    void setInc(u_int8_t inc);
    void setOnStartStop(const QObject *reciever, const char *method);

    bool isRunning() const { return running; }

public slots:
    // Closing while the output runs stops it first.
    void done(int result) override;

signals:
    void onStartStop(bool running);

protected slots:
    void startStopAction();
    void saveRecallAction();
    void upAction();
    void downAction();
    void timerAction();
    void releaseBtn();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static uint64_t nowMs();
    // A stopped run that can give a calibration: it ran, above the low limit.
    bool runCounts() const;
    void stopRun();
    void showLevel();
    void showWeight();
    void showOk();
    void press(bool up);

    bool running;
    bool hasBeenRun;
    bool stoppedRun; // a run was stopped in this dialog (a recall is none)
    bool isUp;
    uint64_t startMs;
    QPushButton *saveGui, *okGui, *cancelGui, *upGui, *downGui;
    ListButton *startStopGui;
    QLabel *valueGui;
    QPointer<QTimer> tmr;
    CAL_TYPE onValue;
    const uint32_t *feedbackContainer; // read through sharedLoad
    CALIBRATION_ITEM *runtime;
    CALIBRATION_ITEM *saved;
    Shared<CAL_TYPE> *trig;
    const uint8_t *limits; // [0] low, [1] high; read through sharedLoad
    u_int8_t incriment;
    QString units;
    HeldKeyGuard *holdGuard;
};

#endif
