/*
 * Taps through the calibration dialog and checks what it writes into the core's calibration
 * records. The dialog is given pointers to the run record, the stored pre-wet record, the run type
 * and a feedback counter, so the tests read results from there and from its labels. A run is
 * started and stopped with one button, then the caught amount is entered with Up and Down and
 * accepted or saved. Runs use real time, so durations are checked against lower bounds.
 */
#include "ScreensFixture.h"

#include <QTest>

#include "CalibrationDialog.h"

#include <QPushButton>

namespace {

class Calibration : public ScreensFixture
{
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        auto &c = core->calibrate;
        c.runType = tvCore::CT_OFF;
        c.runtime = CALIBRATION_ITEM();
        c.preWet = CALIBRATION_ITEM();
        makeDialog();
    }
    void makeDialog()
    {
        auto &c = core->calibrate;
        // The old dialog goes first: destroying one during a run writes the run type, and building
        // one resets the run record, so the two must not overlap.
        dlg.reset();
        dlg.reset(new CalibrationDialog(limits, &c.runtime, &c.preWet, &c.runType, "Pre Wet", nullptr));
        // The value the run type takes while a run is on; stopping puts it back to CT_OFF.
        dlg->setOnVal(tvCore::CT_PREWET);
        dlg->setFeedbackContainer(&feedback);
        dlg->setUnits("Gals");
        QObject::connect(dlg.get(), &CalibrationDialog::onStartStop, [this](bool on) { startStops.push_back(on); });
    }
    void TearDown() override
    {
        // Destroyed while the core is still there, because closing a running dialog writes through
        // the pointers it was given.
        dlg.reset();
        ScreensFixture::TearDown();
    }

    QWidget *btn(const char *name) { return child(dlg.get(), name); }
    QString value()
    {
        // Several labels may share the object name, so the value is told apart by having no word
        // wrap. Without a match the result is an empty string and the comparison fails.
        for (QLabel *l : dlg->findChildren<QLabel *>())
            if (l->objectName() == "header2" && !l->wordWrap())
                return l->text();
        return QString();
    }
    void taps(const char *name, int n)
    {
        for (int i = 0; i < n; ++i)
            tap(btn(name));
    }
    // A run of at least `seconds` whole seconds.
    void run(int seconds)
    {
        tap(btn("startStop"));
        QElapsedTimer t;
        t.start();
        // The extra 100 ms make sure the last whole second is really complete before the stop.
        waitFor([&] { return t.elapsed() > seconds * 1000 + 100; }, seconds * 1000 + 5000);
        tap(btn("startStop"));
    }

    // Lowest and highest level in percent. A new dialog starts halfway: (20 + 80) / 2 = 50.
    uint8_t limits[2] = {20, 80};
    unsigned int feedback = 0;
    std::unique_ptr<CalibrationDialog> dlg;
    std::vector<bool> startStops;
};

TEST_F(Calibration, LevelStartsInTheMiddleAndStaysWithinTheLimits)
{
    core->calibrate.runtime.weight = 9;
    core->calibrate.runtime.time = 9;
    makeDialog(); // a new dialog resets the run record
    dlg->show();
    EXPECT_EQ(core->calibrate.runtime.current, 50u);
    EXPECT_EQ(core->calibrate.runtime.weight, 0u);
    EXPECT_EQ(core->calibrate.runtime.time, 0u);
    EXPECT_EQ(value(), "50 %");
    // Taps move the level by 1, so 40 of them would reach 90 from 50, and the 70 below would reach
    // 10 from 80. Both must stop at the limit.
    taps("up", 40);
    EXPECT_EQ(core->calibrate.runtime.current, 80u);
    taps("down", 70);
    EXPECT_EQ(core->calibrate.runtime.current, 20u);
    EXPECT_EQ(value(), "20 %");
    EXPECT_FALSE(btn("ok")->isEnabled());
}

TEST_F(Calibration, RunsAddUpAndTheCatchIsEntered)
{
    dlg->show();
    dlg->setInc(5);
    tap(btn("startStop"));
    EXPECT_EQ(core->calibrate.runType, tvCore::CT_PREWET);
    for (const char *b : {"saveRecall", "ok", "cancel", "up", "down"})
        EXPECT_FALSE(btn(b)->isEnabled()) << b;
    const uint32_t level = core->calibrate.runtime.current;
    tap(btn("up"));
    EXPECT_EQ(core->calibrate.runtime.current, level) << "only Start/Stop reacts while running";

    // Set while the run is on, since stopping is what brings the counter into the run record.
    feedback = 321;
    QElapsedTimer t;
    t.start();
    waitFor([&] { return t.elapsed() > 1100; });
    tap(btn("startStop"));
    const uint32_t first = core->calibrate.runtime.time;
    EXPECT_GE(first, 1u);
    EXPECT_EQ(core->calibrate.runType, tvCore::CT_OFF);
    EXPECT_EQ(core->calibrate.runtime.feedback, 321u);
    EXPECT_FALSE(btn("ok")->isEnabled()) << "nothing caught entered yet";
    EXPECT_EQ(qobject_cast<QPushButton *>(btn("saveRecall"))->text(), "Save");
    // After a run the label and the Up and Down buttons change over from the level to the caught
    // amount.
    EXPECT_EQ(value(), "0 Gals");

    run(1);
    EXPECT_GE(core->calibrate.runtime.time, first + 1) << "a second run adds to the first";
    EXPECT_EQ(startStops, (std::vector<bool>{true, false, true, false}));

    taps("up", 3);
    EXPECT_EQ(core->calibrate.runtime.weight, 15u);
    EXPECT_EQ(value(), "15 Gals");
    EXPECT_TRUE(btn("ok")->isEnabled());
    // Less than one step of 5, so Down has to be refused outright; the amount is neither cut to 0
    // nor wrapped round.
    core->calibrate.runtime.weight = 3;
    tap(btn("down"));
    EXPECT_EQ(core->calibrate.runtime.weight, 3u) << "no step below zero";

    tap(btn("saveRecall"));
    const auto &saved = core->calibrate.preWet;
    EXPECT_EQ(saved.weight, 3u);
    // The counter stood at 321 through both runs. Unlike the time, it is taken over as it stands
    // and not added up, which would give 642.
    EXPECT_EQ(saved.feedback, 321u);
    EXPECT_EQ(saved.current, level);
    EXPECT_EQ(saved.time, core->calibrate.runtime.time);
}

// The run is timed to the millisecond; one that measured no time, or ran at
// the low limit where nothing flows, cannot be accepted, nor one whose catch
// was never entered.
TEST_F(Calibration, OkOnlyForARunThatMeasuredSomething)
{
    // Levels start at 50, so 30 taps down reach the low limit of 20 and 29 stop one above it.
    struct Row {
        const char *what;
        int downTaps;
        int runMs;
        uint32_t level;
        bool aboveLow;
    } rows[] = {
        {"start and stop at once", 0, 0, 50, true},
        {"at the low limit", 30, 300, 20, false},
        {"a short run", 0, 300, 50, true},
        {"a short run one step above the low limit", 29, 300, 21, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        makeDialog();
        dlg->show();
        taps("down", r.downTaps);
        QElapsedTimer t;
        tap(btn("startStop"));
        t.start();
        if (r.runMs > 0)
            waitFor([&] { return t.elapsed() >= r.runMs; }, r.runMs + 5000);
        tap(btn("startStop"));
        const auto &run = core->calibrate.runtime;
        if (r.runMs > 0) {
            // Two clocks read to the millisecond: one apart at most.
            EXPECT_GE(run.timeMs + 1, uint32_t(r.runMs));
            // A run of 300 ms rounds to 0 whole seconds, so acceptance has to go by the
            // milliseconds or the short runs below would be refused.
            EXPECT_EQ(run.time, (run.timeMs + 500) / 1000) << "whole seconds for the settings file";
        }
        EXPECT_EQ(run.current, r.level);
        EXPECT_FALSE(btn("ok")->isEnabled()) << "no amount entered";
        tap(btn("up"));
        // The row without a wait may measure 0 ms or a little more, so the expectation follows the
        // time actually recorded.
        EXPECT_EQ(btn("ok")->isEnabled(), r.aboveLow && run.timeMs > 0) << "an amount entered";
        tap(btn("down"));
        EXPECT_FALSE(btn("ok")->isEnabled()) << "the amount back to 0";
    }
}

TEST_F(Calibration, RecallTakesTheStoredResultOnlyWhenThereIsOne)
{
    dlg->show();
    tap(btn("saveRecall"));
    EXPECT_EQ(qobject_cast<QPushButton *>(btn("saveRecall"))->text(), "Recall") << "nothing stored";
    EXPECT_EQ(core->calibrate.runtime.current, 50u);

    // The second number is the level and the fourth the weight, as the checks below read them
    // back.
    core->calibrate.preWet = {150, 40, 30, 12};
    tap(btn("saveRecall"));
    EXPECT_EQ(core->calibrate.runtime.weight, 12u);
    EXPECT_EQ(core->calibrate.runtime.current, 40u);
    EXPECT_EQ(value(), "12 Gals");
    EXPECT_EQ(qobject_cast<QPushButton *>(btn("saveRecall"))->text(), "Save");
    EXPECT_FALSE(btn("ok")->isEnabled()) << "a recall is no finished run";

    // A weight past the signed range reads as stored, and Up stops at the top.
    makeDialog();
    dlg->show();
    // Above 2147483647, so a signed conversion on the way to the label would show a negative
    // amount.
    core->calibrate.preWet = {150, 40, 30, 3000000000u};
    tap(btn("saveRecall"));
    EXPECT_EQ(value(), "3000000000 Gals");
    core->calibrate.runtime.weight = UINT32_MAX;
    // Held down instead of tapped, so that repeated steps also stop at 4294967295 and do not wrap
    // to 0.
    QTest::mousePress(btn("up"), Qt::LeftButton);
    QTest::qWait(400);
    QTest::mouseRelease(btn("up"), Qt::LeftButton);
    EXPECT_EQ(value(), "4294967295 Gals");
}

TEST_F(Calibration, ClosingNeverLeavesTheOutputRunning)
{
    struct Case {
        const char *name;
        std::function<void(QWidget *)> close;
        int result;
    };
    const Case cases[] = {
        {"Cancel after a run", [this](QWidget *) { tap(btn("startStop")); tap(btn("startStop")); tap(btn("cancel")); },
         QDialog::Rejected},
        {"Ok after a run",
         [this](QWidget *) {
             tap(btn("startStop"));
             // Gives the run a measurable time; Ok stays disabled after a run of 0 ms.
             QTest::qWait(20);
             tap(btn("startStop"));
             tap(btn("up")); // the amount caught
             tap(btn("ok"));
         },
         QDialog::Accepted},
        {"Escape while running", [this](QWidget *d) { tap(btn("startStop")); key(d, Qt::Key_Escape); },
         QDialog::Rejected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeDialog();
        startStops.clear();
        feedback = 77;
        // exec() blocks until the dialog closes, so the closing steps have to be registered
        // beforehand.
        onEachModal("CalibrationDialog", c.close);
        EXPECT_EQ(dlg->exec(), c.result);
        // Removed so that the steps of this case do not act on the next dialog.
        drivers.clear();
        EXPECT_EQ(core->calibrate.runType, tvCore::CT_OFF);
        EXPECT_EQ(core->calibrate.runtime.feedback, 77u) << "the run record keeps what was measured";
        // One start and one stop in each case. With Escape nobody taps Stop, so the dialog has to
        // report it itself.
        EXPECT_EQ(startStops, (std::vector<bool>{true, false}));
    }

    // Destroyed while running, as when its page goes away.
    makeDialog();
    dlg->show();
    tap(btn("startStop"));
    ASSERT_EQ(core->calibrate.runType, tvCore::CT_PREWET);
    dlg.reset();
    EXPECT_EQ(core->calibrate.runType, tvCore::CT_OFF);
}

} // namespace
