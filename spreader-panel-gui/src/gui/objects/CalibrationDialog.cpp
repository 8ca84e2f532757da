/*
 * Runs an output at a chosen level, times it, and takes the amount it dumped. Until the first
 * start, Up and Down set the level in `runtime`; after a run or a recall they set the weight
 * instead. The list button flips `running`, and startStopAction then switches the output through
 * `trig` and does the timing. A run ends by a second tap, by closing the dialog or in the
 * destructor, and each of them sets the output to CT_OFF. The caller's records and limits are used
 * through pointers and must outlive the dialog.
 */
#include "CalibrationDialog.h"

#include "HeldKeyGuard.h"
#include "ListButton.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {
QPushButton *button(const char *text, const char *name, QWidget *box, int x, int y)
{
    QPushButton *b = new QPushButton(text, box);
    b->setObjectName(name);
    b->setGeometry(x, y, 120, 40);
    return b;
}
}

CalibrationDialog::CalibrationDialog(const uint8_t *limits, CALIBRATION_ITEM *run, CALIBRATION_ITEM *save,
                                     Shared<CAL_TYPE> *trigger, QString type, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), running(false), hasBeenRun(false), stoppedRun(false),
      isUp(false),
      startMs(0), onValue(tvCore::CT_OFF), feedbackContainer(nullptr), runtime(run), saved(save), trig(trigger),
      limits(limits), incriment(1)
{
    runtime->weight = 0;
    runtime->time = 0;
    runtime->timeMs = 0;
    runtime->feedback = 0;
    // Starts halfway between the limits: 20 and 81 give 20 + 61 / 2 = 50.
    runtime->current = sharedLoad(limits) + (sharedLoad(limits + 1) - sharedLoad(limits)) / 2;

    setFixedSize(480, 272);
    setAttribute(Qt::WA_TranslucentBackground);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(10, 10, 460, 252);

    QLabel *info = new QLabel("Run " + type +
                                  " for desired length of time then hit the stop button and enter the amount dumped",
                              box);
    info->setObjectName("header2");
    info->setGeometry(5, 5, 450, 100);
    info->setAlignment(Qt::AlignCenter);
    info->setWordWrap(true);

    startStopGui = new ListButton(box);
    startStopGui->setObjectName("startStop");
    startStopGui->setGeometry(105, 100, 120, 40);
    // The button toggles this member itself; "Start" is the label for false, "Stop" for true.
    startStopGui->setContainer(&running, ListButton::BOOL, 0);
    startStopGui->addItem("Start");
    startStopGui->addItem("Stop");
    // The button's own toggle is connected first, so this sees the new state.
    connect(startStopGui, &QPushButton::clicked, this, &CalibrationDialog::startStopAction);

    saveGui = button("Recall", "saveRecall", box, 235, 100);
    downGui = button("Down", "down", box, 10, 150);
    upGui = button("Up", "up", box, 330, 150);
    okGui = button("Ok", "ok", box, 105, 200);
    cancelGui = button("Cancel", "cancel", box, 235, 200);
    okGui->setEnabled(false);

    valueGui = new QLabel(box);
    valueGui->setObjectName("header2");
    valueGui->setGeometry(130, 150, 200, 40);
    valueGui->setAlignment(Qt::AlignCenter);

    tmr = new QTimer(this);
    tmr->setInterval(150);
    connect(tmr.data(), &QTimer::timeout, this, &CalibrationDialog::timerAction);
    holdGuard = new HeldKeyGuard(this);
    holdGuard->watch(downGui);
    holdGuard->watch(upGui);

    connect(saveGui, &QPushButton::clicked, this, &CalibrationDialog::saveRecallAction);
    connect(downGui, &QPushButton::pressed, this, &CalibrationDialog::downAction);
    connect(downGui, &QPushButton::released, this, &CalibrationDialog::releaseBtn);
    connect(upGui, &QPushButton::pressed, this, &CalibrationDialog::upAction);
    connect(upGui, &QPushButton::released, this, &CalibrationDialog::releaseBtn);
    connect(okGui, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelGui, &QPushButton::clicked, this, &QDialog::reject);

    showLevel();
}

CalibrationDialog::~CalibrationDialog()
{
    // The base class hides the dialog after these members are gone.
    delete holdGuard;
    if (tmr)
        tmr->stop();
    delete tmr.data();
    // The output must not keep running behind a dialog that is gone.
    if (running && trig)
        *trig = tvCore::CT_OFF;
}

void CalibrationDialog::setOnVal(CAL_TYPE onVal)
{
    // Needed before the first start: the initial value is CT_OFF, with which a run would be timed
    // but the output left off.
    onValue = onVal;
}

void CalibrationDialog::setFeedbackContainer(const uint32_t *fb)
{
    // Read once each time a run stops, so it must stay valid until then; with null, the feedback
    // in `runtime` is left as it is.
    feedbackContainer = fb;
}

void CalibrationDialog::setUnits(QString u)
{
    units = u;
}

void CalibrationDialog::setInc(u_int8_t inc)
{
    incriment = inc;
}

void CalibrationDialog::setOnStartStop(const QObject *reciever, const char *method)
{
    // Connected by name at run time: `method` has to come from the SLOT or SIGNAL macro, and its
    // arguments must fit onStartStop(bool).
    connect(this, SIGNAL(onStartStop(bool)), reciever, method);
}

uint64_t CalibrationDialog::nowMs()
{
    // Monotonic: a clock set during a run must not bend the measured time.
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool CalibrationDialog::runCounts() const
{
    // At the low limit the output gives no flow: the open-loop result is 0.
    return runtime->runMs() > 0 && runtime->current > sharedLoad(limits);
}

void CalibrationDialog::showLevel()
{
    valueGui->setText(QString::asprintf("%u %%", unsigned(runtime->current)));
}

void CalibrationDialog::showWeight()
{
    valueGui->setText(QString::asprintf("%u ", unsigned(runtime->weight)) + units);
}

void CalibrationDialog::press(bool up)
{
    if (running)
        return;
    isUp = up;
    // The first step comes with the press itself, the next ones each 150 ms while the key is held.
    timerAction();
    tmr->start();
}

void CalibrationDialog::upAction()
{
    press(true);
}

void CalibrationDialog::downAction()
{
    press(false);
}

void CalibrationDialog::releaseBtn()
{
    // The destructor deletes the timer before the buttons; a release that comes after that finds
    // null here.
    if (tmr)
        tmr->stop();
}

void CalibrationDialog::timerAction()
{
    // Stops a repeat still going when a run starts, so neither level nor weight changes during it.
    if (running) {
        tmr->stop();
        return;
    }
    // The level can be changed only before the first start. Later starts thus run at the same
    // level, and their times can be added up.
    if (!hasBeenRun) {
        if (isUp && runtime->current < sharedLoad(limits + 1))
            ++runtime->current;
        else if (!isUp && runtime->current > sharedLoad(limits))
            --runtime->current;
        showLevel();
        return;
    }
    if (isUp) {
        // A step that would pass either end is left out, not shortened: with a step of 5, a weight
        // of 3 stays 3 on Down, and near UINT32_MAX the sum can't wrap.
        if (runtime->weight <= UINT32_MAX - incriment)
            runtime->weight += incriment;
    } else if (runtime->weight >= incriment)
        runtime->weight -= incriment;
    showWeight();
    showOk();
}

void CalibrationDialog::showOk()
{
    // Ok stores a calibration: only for a run stopped here, with an amount.
    okGui->setEnabled(!running && stoppedRun && runCounts() && runtime->weight > 0);
}

void CalibrationDialog::startStopAction()
{
    hasBeenRun = true;
    // `running` already holds the new state here. While the output runs, the other buttons are
    // off; after a stop, showOk decides again about Ok.
    const bool enable = !running;
    for (QPushButton *b : {saveGui, okGui, cancelGui, upGui, downGui})
        b->setEnabled(enable);
    if (running) {
        tmr->stop();
        *trig = onValue;
        startMs = nowMs();
        emit onStartStop(true);
        return;
    }
    stopRun();
    // Set before showOk, which needs it. A recalled run alone does not set it, so Ok stays off
    // until a run has been stopped in this dialog.
    stoppedRun = true;
    showOk();
    saveGui->setText("Save");
    showWeight();
    emit onStartStop(false);
}

void CalibrationDialog::stopRun()
{
    // The counter is read before the output is switched off.
    if (feedbackContainer)
        runtime->feedback = sharedLoad(feedbackContainer);
    *trig = tvCore::CT_OFF;
    // Adds this run to the time already in `runtime`, whether from earlier starts or a recall:
    // 4000 ms and then 3600 ms give 7600, stored as (7600 + 500) / 1000 = 8 seconds. The sum is
    // capped to fit 32 bits.
    const uint64_t ms = std::min<uint64_t>(runtime->runMs() + (nowMs() - startMs), UINT32_MAX);
    runtime->timeMs = uint32_t(ms);
    runtime->time = uint32_t((ms + 500) / 1000);
}

// One button with two jobs: before any run it recalls the saved record, afterwards it saves the
// current one. A recall counts as a run, so the button turns to "Save" and Up and Down change the
// recalled weight. A saved level of 0 is not recalled.
void CalibrationDialog::saveRecallAction()
{
    if (hasBeenRun) {
        *saved = *runtime;
        return;
    }
    // A run saved under other flow limits does not belong to this output as
    // it is set now: its level would run outside them and its result go negative.
    if (saved->current == 0 || saved->current < sharedLoad(limits) || saved->current > sharedLoad(limits + 1))
        return;
    *runtime = *saved;
    hasBeenRun = true;
    saveGui->setText("Save");
    showWeight();
}

void CalibrationDialog::done(int result)
{
    // Ok, Cancel and the Escape key all end here. Cancel is disabled during a run but Escape is
    // not, so the run is stopped first, the button is put back to "Start", and listeners get the
    // matching onStartStop(false).
    if (running) {
        running = false;
        startStopGui->process();
        stopRun();
        emit onStartStop(false);
    }
    QDialog::done(result);
}

void CalibrationDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 130));
    // Dims the whole panel around the box; it relies on the translucent background set in the
    // constructor.
    p.drawRect(rect());
}
