#ifndef SETTINGSSAVE_H
#define SETTINGSSAVE_H

class ConfirmDialog;
class QWidget;
class tvCore;

// The screens' save of the configuration. When system.cfg can't be written
// the operator is told and may try again, or go on with the settings held
// in memory only; a run of failing saves of the core thread's own is told
// once.
class SettingsSave
{
public:
    enum Reason {
        LEAVING,    // a page that saves on leaving
        STOPPING,   // the panel is about to stop (halt, restart, update)
        BACKGROUND  // the core thread's own save failed
    };

    SettingsSave(tvCore *core, QWidget *screen);
    SettingsSave(const SettingsSave &) = delete;
    SettingsSave &operator=(const SettingsSave &) = delete;

    // True when saved; false when the operator went on without.
    bool save(Reason why);
    // On the slow tick: asks once about a failing save of the core thread.
    void checkBackground();

    // The question asked after a failed save.
    static ConfirmDialog *question(Reason why, QWidget *parent);
    // Nobody may be at the panel when the controller stops it: the stop goes on.
    static constexpr int STOP_ANSWER_MS = 30000;
    // The time the stop's question waits for an answer (shortened where
    // nobody would wait that long: a bench, a test).
    void setStopAnswerMs(int ms) { stopAnswerMs = ms; }

private:
    bool askRetry(Reason why);
    // The answer time ran out: whatever opened above the question closes
    // with it, so that the stop goes on.
    static void endQuestion(QWidget *question);

    tvCore *csys;
    QWidget *screen;
    unsigned toldRun = 0; // the run of failed saves the operator was asked about
    bool asking = false;
    int stopAnswerMs = STOP_ANSWER_MS;
};

#endif
