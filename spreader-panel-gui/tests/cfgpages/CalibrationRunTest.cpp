#include "PageFixture.h"

#include "CalibrationDialog.h"
#include "TextEntry.h"
#include "body_c.h"
#include "spreader2_c.h"

#include <QElapsedTimer>
#include <QLabel>

using Sim = SimController;

// A catch test from the body page to the simulated controller and back.
class CalibrationRun : public PageFixture
{
protected:
    body_c *page = nullptr;

    void openPage(Body::BODY_TYPE type, uint8_t pg, uint8_t preWetType = 0)
    {
        Body b;
        b.name = "Cal";
        b.type = type;
        b.fcfg.type = preWetType;
        b.ucfg.flows[0][0] = 20;
        b.ucfg.flows[0][1] = 80;
        b.ucfg.flows[3][0] = 10;
        b.ucfg.flows[3][1] = 40;
        b.ucfg.cal[0][0] = 11;
        b.ucfg.cal[0][1] = 22;
        core->body = {b};
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        page = showPage<body_c>(&core->body[0], pg);
    }
    // The calibration part of the last test-run message: run type and demand.
    std::pair<int, int> calibrationDemand()
    {
        sim->clear();
        link()->queue_tx(Sim::ID_TEST_RUN);
        Sim::Frame f;
        if (!sim->waitFrames(Sim::ID_TEST_RUN, 1, 5000, &f) || f.data.size() < 12) {
            ADD_FAILURE() << "no test-run message";
            return {-1, -1};
        }
        return {f.data[11] & 0x0F, f.data[9] | f.data[10] << 8};
    }
    static QString shown(QWidget *dialog)
    {
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->text().contains('%') || l->text().contains("LBS") || l->text().contains("Gals"))
                return l->text();
        return QString();
    }
    // Runs the output for at least a second of the dialog's clock.
    static void runFor(QWidget *dialog, int ms)
    {
        tap(dialog, "startStop");
        QElapsedTimer t;
        t.start();
        waitFor([&] { return t.elapsed() > ms; }, ms + 5000);
        tap(dialog, "startStop");
    }
};

TEST_F(CalibrationRun, AugerCatchTestStoresTheCalibration)
{
    openPage(Body::B_STANDARD, 0);
    core->spreader.auger.maxCurrent = 120;
    core->dataLog.curDriver = 2;
    core->dataLog.drivers[2] = "JO";
    Sim::MainStatus st;
    st.augerFb = 300;
    ASSERT_TRUE(sim->sendMainStatus(st));
    ASSERT_TRUE(waitFor([&] { return core->spreader.auger.feedback == 300; }));

    std::pair<int, int> running, stopped;
    QString level, amount;
    bool held = false;
    tapWith(named(page, "cal1_run"), [&](QWidget *d) {
        held = core->runtime.noPageChange;
        level = shown(d);
        tap(d, "startStop");
        running = calibrationDemand();
        QElapsedTimer t;
        t.start();
        waitFor([&] { return t.elapsed() > 1100; }, 6000);
        tap(d, "startStop");
        stopped = calibrationDemand();
        tap(d, "up", 5);
        amount = shown(d);
        tap(d, "ok");
    });
    EXPECT_TRUE(held);
    EXPECT_EQ(level, "50 %") << "the middle of the flow limits";
    EXPECT_EQ(running, std::make_pair(int(tvCore::CT_AUGER), 120 * 50 / 100)) << "the output runs at 50 %";
    EXPECT_EQ(stopped, std::make_pair(0, 0)) << "stopped at the controller";
    EXPECT_EQ(amount, "50 LBS");

    const CALIBRATION_ITEM &run = core->calibrate.runtime;
    ASSERT_GE(run.timeMs, 1100u);
    EXPECT_EQ(run.feedback, 300u);
    EXPECT_EQ(run.weight, 50u);
    // The run as measured, not cut to whole seconds.
    const double seconds = run.timeMs / 1000.0;
    const double ol = (50.0 - 20) * 120 / 100 * seconds / 60 * 100 / 50;
    const double cl = seconds * 300 / 50;
    const Body &b = core->body[0];
    EXPECT_DOUBLE_EQ(b.ucfg.cal[0][0], ol);
    EXPECT_DOUBLE_EQ(b.ucfg.cal[0][1], cl);
    EXPECT_DOUBLE_EQ(core->spreader.auger.calOL, ol);
    EXPECT_DOUBLE_EQ(core->spreader.auger.calCL, cl);
    EXPECT_EQ(named<TextEntry>(page, "cal1_0")->valueText(), QString::asprintf("%.1f", ol));
    EXPECT_EQ(named<TextEntry>(page, "cal1_1")->valueText(), QString::asprintf("%.1f", cl));
    EXPECT_EQ(root->readFile("/trelvan/config/lastcal"), "JO");
    EXPECT_EQ(core->calibrate.auger.current, 0u) << "the saved run is cleared";
    EXPECT_FALSE(core->runtime.noPageChange);
    EXPECT_EQ(core->calibrate.runType, tvCore::CT_OFF);
}

// The core thread bounds, applies and saves the body and the saved runs
// every minute; a catch test ending meanwhile keeps its calibration.
TEST_F(CalibrationRun, CatchTestBesideTheCoreKeepsItsCalibration)
{
    openPage(Body::B_STANDARD, 0);
    core->spreader.auger.maxCurrent = 120;
    CoreBeside beside(corePtr, [this] {
        core->checkBounds();
        core->setBody();
    });
    tapWith(named(page, "cal1_run"), [&](QWidget *d) {
        runFor(d, 1100);
        tap(d, "saveRecall");
        tap(d, "up", 4);
        tap(d, "ok");
    });
    const CALIBRATION_ITEM run = core->calibrate.runtime;
    ASSERT_GE(run.timeMs, 1100u);
    const double ol = run.timeMs / 1000.0 * ((50.0 - 20) * 120 / 100) / 60 * 100 / 40;
    EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][0], ol);
    EXPECT_DOUBLE_EQ(core->spreader.auger.calOL, ol);
}

// Cancel, an amount of 0, or a dialog closed while the output runs: the
// calibration stays and nothing runs on at the controller.
TEST_F(CalibrationRun, UnfinishedRunsChangeNothingAndStopTheOutput)
{
    struct Case {
        const char *what;
        std::function<void(QWidget *)> drive;
    } cases[] = {
        {"cancel after a run", [](QWidget *d) { runFor(d, 1100), tap(d, "up", 3), tap(d, "cancel"); }},
        {"ok with nothing caught",
         [](QWidget *d) {
             runFor(d, 1100);
             EXPECT_FALSE(key(d, "ok")->isEnabled()) << "no amount entered";
             tap(d, "ok");
         }},
        {"closed while running", [](QWidget *d) { tap(d, "startStop"), d->close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        openPage(Body::B_STANDARD, 0);
        tapWith(named(page, "cal1_run"), c.drive);
        EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][0], 11);
        EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][1], 22);
        EXPECT_EQ(calibrationDemand(), std::make_pair(0, 0));
        EXPECT_EQ(testLevels(), std::vector<int>(6, 0));
        EXPECT_FALSE(core->runtime.noPageChange);
        delete page;
    }
}

TEST_F(CalibrationRun, PreWetRunTakesTheAugerAlongWhenItNeedsIt)
{
    openPage(Body::B_STANDARD, 1, 1);
    ASSERT_EQ(core->spreader.preWet.oType, 1);
    std::vector<int> during, after;
    std::pair<int, int> demand;
    tapWith(named(page, "cal4_run"), [&](QWidget *d) {
        EXPECT_EQ(shown(d), "25 %");
        tap(d, "startStop");
        page->update(); // the page's second tick while the run lasts
        during = testLevels();
        demand = calibrationDemand();
        tap(d, "startStop");
        after = testLevels();
        tap(d, "up", 5);
        EXPECT_EQ(shown(d), "5 Gals");
        tap(d, "cancel");
    });
    ASSERT_EQ(during.size(), 6u);
    EXPECT_EQ(during[0], 80) << "the auger at its high limit";
    EXPECT_EQ(demand.first, int(tvCore::CT_PREWET));
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0], 0);
}

TEST_F(CalibrationRun, SprayerCalibratesAsTheAntiIceOutput)
{
    openPage(Body::B_SPRAY, 0);
    std::pair<int, int> demand;
    QString text;
    tapWith(named(page, "cal4_run"), [&](QWidget *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->text().startsWith("Run "))
                text = l->text();
        tap(d, "startStop");
        demand = calibrationDemand();
        tap(d, "startStop");
        tap(d, "up", 2);
        EXPECT_EQ(shown(d), "2 Gals");
        tap(d, "cancel");
    });
    EXPECT_TRUE(text.startsWith("Run Anti-Ice for")) << text.toStdString();
    EXPECT_EQ(demand.first, int(tvCore::CT_AICE));
}

// A calibration is never negative: a run saved under a lower flow limit is
// not recalled once the limit was raised, and the core refuses a run below
// the low limit however it got there.
TEST_F(CalibrationRun, RunsBelowTheFlowLimitNeverStoreANegativeCalibration)
{
    openPage(Body::B_STANDARD, 0);
    core->spreader.auger.maxCurrent = 120;
    CALIBRATION_ITEM saved;
    saved.current = 30; // saved while the low limit was 20
    saved.time = 60;
    saved.weight = 40;
    core->calibrate.auger = saved;
    core->body[0].ucfg.flows[0][0] = 50;
    core->spreader.auger.flow[0] = 50;
    QString recalled;
    tapWith(named(page, "cal1_run"), [&](QWidget *d) {
        tap(d, "saveRecall");
        recalled = shown(d);
        runFor(d, 1100);
        tap(d, "up", 2);
        tap(d, "ok");
    });
    EXPECT_EQ(recalled, "65 %") << "the middle of the limits as they are now";
    EXPECT_GT(core->body[0].ucfg.cal[0][0], 0);
    EXPECT_GT(core->spreader.auger.calOL, 0);

    struct Case {
        uint32_t current;
        bool stored;
        uint32_t time = 30, feedback = 0, weight = 20;
        double cl = 12; // the closed loop calibration after
        uint8_t ratio = 100; // the largest alternate product ratio set
    } cases[] = {
        // At the low limit nothing flows; a run of no time measured nothing.
        {49, false}, {0, false}, {50, false}, {51, true}, {80, true}, {80, false, 0}, {80, false, 0, 200},
        // Results past what the controller is sent are refused, not wrapped.
        {100, false, 36000, 0, 1}, {80, false, 36000, 200000, 20},
        // An auger's is sent times the largest product ratio set: taken only where that fits.
        {80, false, 30, 40000, 20, 12, 200},
        {80, true, 30, 40000, 20, 60000, 150},
        {80, true, 30, 40000, 20, 60000},
        // Counts past 32 bits.
        {80, true, 36000, 200000, 200000, 36000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        core->body[0].ucfg.cal[0][0] = 11;
        core->body[0].ucfg.cal[0][1] = 12;
        core->calibrate.runtime = {c.feedback, c.current, c.time, c.weight};
        core->spreader.gen.prod.altRatios[0] = c.ratio;
        core->runCalibration(0);
        core->spreader.gen.prod.altRatios[0] = 100;
        EXPECT_GE(core->body[0].ucfg.cal[0][0], 0);
        EXPECT_EQ(core->body[0].ucfg.cal[0][0] != 11, c.stored);
        EXPECT_EQ(core->body[0].ucfg.cal[0][1], c.cl);
    }
}

// A calibration the core refuses is told on the panel, not only in the log:
// the page shows why, and the stored calibration stays.
TEST_F(CalibrationRun, RefusedCalibrationsAreShownOnThePanel)
{
    struct Row {
        const char *what;
        std::function<void()> run; // the operator's taps
        const char *shown;
        std::function<bool()> unchanged;
    };
    auto augerCalUnchanged = [this] { return core->body[0].ucfg.cal[0][0] == 11 && core->body[0].ucfg.cal[0][1] == 22; };
    std::unique_ptr<MessageWatch> told;
    // A catch test to Ok; `meanwhile` runs after the amount was entered.
    auto catchTest = [&](std::function<void()> meanwhile) {
        return [&, meanwhile] {
            tapWith(named(page, "cal1_run"), [&](QWidget *d) {
                runFor(d, 300);
                tap(d, "up", 2);
                meanwhile();
                told.reset(new MessageWatch); // the message comes once the dialog closed
                tap(d, "ok");
            });
        };
    };
    auto gsRun = [&] {
        told.reset(new MessageWatch);
        QTest::mouseClick(named(showPage<spreader2_c>(), "gsrun"), Qt::LeftButton);
    };
    std::atomic<bool> letGo{false};
    std::unique_ptr<std::thread> holder;
    const uint32_t gsCal = 1234;
    const Row rows[] = {
        {"ground speed without pulses",
         [&] {
             core->master.pwm[0].freq = 0;
             gsRun();
         },
         "Ground Speed Calibration Refused: No Ground Speed Pulses",
         [&] { return core->sensors.groundSpeedCal == gsCal; }},
        {"ground speed past the main block's field",
         [&] {
             core->master.pwm[0].freq = 60000;
             gsRun();
         },
         "Ground Speed Calibration Refused: Result Too Large",
         [&] { return core->sensors.groundSpeedCal == gsCal; }},
        {"flow limit raised past the run's level",
         catchTest([&] { core->spreader.auger.flow[0] = 60; }),
         "Calibration Run For Auger Refused: Below The Flow Limit", augerCalUnchanged},
        {"result past what the controller is sent",
         [&] {
             core->spreader.auger.feedback = 2000000000u; // counts read when the run stops
             catchTest([] {})();
         },
         "Calibration Run For Auger Refused: Result Too Large", augerCalUnchanged},
        {"body list held by a load",
         catchTest([&] {
             std::atomic<bool> held{false};
             holder.reset(new std::thread([&] {
                 core->listLock.lock();
                 held = true;
                 while (!letGo)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 core->listLock.unlock();
             }));
             while (!held)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }),
         "Calibration Run For Auger Not Stored: Body List Busy", augerCalUnchanged},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        openPage(Body::B_STANDARD, 0);
        core->sensors.groundSpeedCal = gsCal;
        core->gps.valid = false;
        letGo = false;
        r.run();
        letGo = true;
        if (holder) {
            holder->join();
            holder.reset();
        }
        ASSERT_TRUE(told);
        EXPECT_EQ(told->shown, std::vector<std::string>{r.shown});
        told.reset();
        EXPECT_TRUE(r.unchanged());
        EXPECT_FALSE(core->runtime.noPageChange);
        delete page;
    }
}
