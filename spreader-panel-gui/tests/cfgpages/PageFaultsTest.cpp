/*
 * Works the configuration pages and the core's bounds check with values at or past their limits,
 * then compares the core's fields with the bytes the simulated controller receives. Most tests
 * write a value straight into the core, let a page or checkBounds() act on it, and read the result
 * back through pushed(), which sends the flagged blocks and waits for one by id. The push flags
 * are shared state, so a test clears them before the step whose effect it measures. One test also
 * builds blocks on a second thread while keys are held, to catch a range pair stored half at a
 * time.
 */
#include "PageFixture.h"

#include "KeyboardDialog.h"
#include "ListButton.h"
#include "SliderButton.h"
#include "TextEntry.h"
#include "antiice_c.h"
#include "auxspread_c.h"
#include "body_c.h"
#include "dynamic_c.h"
#include "global1_c.h"
#include "global2_c.h"
#include "liquid_c.h"
#include "spreader1_c.h"
#include "spreader2_c.h"
#include "spreader3_c.h"
#include "spreader4_c.h"
#include "tvConfigLoader.h"

#include <QLabel>
#include <QLineEdit>

using Sim = SimController;

// Helpers for the two ways a page takes a number, the keyboard dialog and the stepping dialog.
// Both go through tapWith(), which clicks the widget, works the dialog that opens, closes it if it
// is still showing, and fails the test if none opened.
class PageFaults : public PageFixture
{
protected:
    void type(QWidget *entry, const QString &text)
    {
        // The text is set whole on the dialog's entry instead of key by key, so the checks made on
        // return are what is tested. The cast must succeed: the widget passed in has to be one
        // that opens a KeyboardDialog.
        tapWith(entry, [&](QWidget *d) {
            qobject_cast<KeyboardDialog *>(d)->entry()->setText(text);
            tap(d, "kbReturn");
        });
    }
    void stepIn(QWidget *slider, const QString &keyName, int times)
    {
        // Each of the taps is a full press and release, which moves the value by one step. Eight
        // "Up" taps on 20 ask for 28.
        tapWith(slider, [&](QWidget *d) { tap(d, keyName, times); });
    }
};

// Values the controller would refuse are corrected by the core's bounds
// check; the block that carries each one then goes out again, so the panel
// and the controller never hold different settings.
TEST_F(PageFaults, CoreCorrectionsArePushedAgain)
{
    // One bad setting, the block that has to go out for it and the bytes expected in it. 16-bit
    // values travel low byte first: a calibration raised from 0 to 1 is sent as 1, 0, and 70000 is
    // held to 65535, sent as 0xFF, 0xFF. Weights travel in tenths, so 30.0 is held to 25.5 and
    // sent as 255.
    struct Case {
        const char *what;
        std::function<void(tvCore &)> spoil;
        uint8_t block;
        std::vector<std::pair<int, int>> bytes; // index, value
    } cases[] = {
        {"ramp 0", [](tvCore &c) { c.coreoper.unldmain.cfg_rampDuration = 0; }, 0xA0, {{4, 1}}},
        {"ground-speed cal 0", [](tvCore &c) { c.sensors.groundSpeedCal = 0; }, 0xA0, {{5, 1}, {6, 0}}},
        {"ground-speed cal past 16 bits", [](tvCore &c) { c.sensors.groundSpeedCal = 70000; }, 0xA0,
         {{5, 0xFF}, {6, 0xFF}}},
        {"preset high below low",
         [](tvCore &c) {
             // The mode is set along with the pair because bytes 10 and 11 carry the range in
             // ranged mode and the first fixed presets in fixed mode. The cases share one core, so
             // a mode left by an earlier row would otherwise decide which is sent.
             c.spreader.auger.preset.fixedMode = 0;
             c.spreader.auger.preset.range[0] = 20;
             c.spreader.auger.preset.range[1] = 10;
         },
         0xA2, {{10, 10}, {11, 20}}},
        {"fixed preset 0",
         [](tvCore &c) {
             c.spreader.auger.preset.fixedMode = 1;
             c.spreader.auger.preset.fixed[0] = 0;
         },
         0xA2, {{10, 5}}},
        {"anti-ice low above high",
         [](tvCore &c) {
             c.spreader.antiIce.fixedMode = false;
             c.spreader.antiIce.presets[0] = 90;
             c.spreader.antiIce.presets[1] = 40;
         },
         0xA3, {{7, 40}, {8, 90}}},
        {"liquid weight past a byte of tenths", [](tvCore &c) { c.spreader.preWet.lbsToGals = 30.0; }, 0xA3,
         {{11, 255}}},
        {"pre-wet ratio", [](tvCore &c) { c.spreader.preWet.ratio = 70; }, 0xA3, {{10, 50}}},
    };
    // The first pass settles whatever the starting configuration needs corrected. With the flags
    // cleared, the second pass must find nothing, so a flag seen in the loop below can be put down
    // to that row's spoiled value.
    core->checkBounds();
    clearPushFlags();
    core->checkBounds();
    EXPECT_FALSE(anyPushFlag()) << "nothing corrected, nothing pushed";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(*core);
        core->checkBounds();
        // Nothing here sets a push flag by hand. If checkBounds() did not flag the block, it never
        // reaches the simulator, and pushed() records a failure and returns an empty vector, which
        // is why the size is tested before each byte is read.
        const std::vector<uint8_t> data = pushed(c.block);
        for (auto [at, value] : c.bytes) {
            if (int(data.size()) > at) {
                EXPECT_EQ(data[size_t(at)], value) << "byte " << at;
            }
        }
        clearPushFlags();
    }
}

// The page refuses or corrects, at once, what the controller would refuse.
TEST_F(PageFaults, PresetRangesNeverCross)
{
    auto &preset = core->spreader.auger.preset;
    preset.fixedMode = 0;
    preset.range[0] = 20;
    preset.range[1] = 25;
    // The page works on the same core fields the test holds by reference, so each step can be
    // checked in the core as soon as the dialog has closed.
    spreader2_c *p = showPage<spreader2_c>();
    stepIn(named(p, "pl"), "Up", 8); // low 28 above high 25: the high follows
    EXPECT_EQ(preset.range[0], 28);
    EXPECT_EQ(preset.range[1], 28);
    stepIn(named(p, "ph"), "Down", 10); // high 18 below low: the low follows
    EXPECT_EQ(preset.range[0], 18);
    EXPECT_EQ(preset.range[1], 18);
    // Byte 9 of this block is the mode, 0 for ranged and 1 for fixed. In ranged mode bytes 10 and
    // 11 are the low and high ends; in fixed mode byte 10 is the first fixed preset, as the second
    // push below checks.
    std::vector<uint8_t> d = pushed(0xA2);
    ASSERT_GE(d.size(), 12u);
    EXPECT_EQ(d[10], 18);
    EXPECT_EQ(d[11], 18);

    // Back to ranged mode with a pair set crosswise elsewhere: swapped.
    preset.fixedMode = 1;
    // Written straight to the core while in fixed mode, where the order of the range does not
    // matter. The click that returns to ranged mode is the moment it starts to matter, so the swap
    // has to happen there.
    preset.range[0] = 30;
    preset.range[1] = 2;
    QTest::mouseClick(named(p, "pmode"), Qt::LeftButton);
    EXPECT_EQ(preset.fixedMode, 0);
    EXPECT_EQ(preset.range[0], 2);
    EXPECT_EQ(preset.range[1], 30);
    // Into fixed mode with a first preset of 0: made the controller's 5.
    preset.fixed[0] = 0;
    QTest::mouseClick(named(p, "pmode"), Qt::LeftButton);
    EXPECT_EQ(preset.fixed[0], 5);
    d = pushed(0xA2);
    ASSERT_GE(d.size(), 11u);
    EXPECT_EQ(d[9], 1);
    EXPECT_EQ(d[10], 5);

    // The first fixed preset never steps down to 0.
    spreader3_c *f = showPage<spreader3_c>();
    // Set after the page is shown, so that the stepping alone is under test. Three steps down from
    // 1 would pass 0.
    preset.fixed[0] = 1;
    stepIn(named(f, "p1"), "Down", 3);
    EXPECT_EQ(preset.fixed[0], 1);
}

TEST_F(PageFaults, AntiIceRangeNeverCrosses)
{
    auto &ai = core->spreader.antiIce;
    ai.fixedMode = false;
    ai.presets[0] = 40;
    ai.presets[1] = 45;
    antiice_c *p = showPage<antiice_c>();
    // Ten steps take the low end from 40 to 50, past the high end of 45, which is drawn along to
    // 50. Twenty steps down then take the high end from 50 to 30, and the low end goes with it.
    stepIn(named(p, "p1"), "Up", 10);
    EXPECT_EQ(ai.presets[0], 50);
    EXPECT_EQ(ai.presets[1], 50);
    stepIn(named(p, "p2"), "Down", 20);
    EXPECT_EQ(ai.presets[0], 30);
    EXPECT_EQ(ai.presets[1], 30);
    const std::vector<uint8_t> d = pushed(0xA3);
    ASSERT_GE(d.size(), 9u);
    EXPECT_EQ(d[7], 30);
    EXPECT_EQ(d[8], 30);

    // Fixed presets may be in any order; back to ranged they are swapped.
    ai.fixedMode = true;
    ai.presets[0] = 150;
    ai.presets[1] = 10;
    // The mode and presets were changed behind the page's back, so it is refreshed before its mode
    // button is clicked.
    p->updateStatic();
    QTest::mouseClick(named(p, "pmode"), Qt::LeftButton);
    EXPECT_FALSE(ai.fixedMode);
    EXPECT_EQ(ai.presets[0], 10);
    EXPECT_EQ(ai.presets[1], 150);
}

// What the controller would get from the core's push while a page works a
// preset range: blocks built over and over on a thread of their own, each
// checked for a crossed range in ranged mode.
class BlockWatch
{
public:
    // The thread starts inside the initialiser list and uses the other members at once. The core
    // pointer must stay valid until stop() has joined the thread. The push object belongs to the
    // thread and hands its blocks to check() instead of the link, so nothing is sent to the
    // controller.
    explicit BlockWatch(tvCore *core)
        : thread([this, core] {
              ConfigPush push(core, [this](const PROCBUS_MSG &m) { check(m); });
              while (!done) {
                  push.queue_tx(ConfigPush::CFG_SPRD);
                  push.queue_tx(ConfigPush::CFG_PWAI);
              }
          })
    {
    }
    ~BlockWatch() { stop(); }
    // May be called more than once: after the first join the thread is no longer joinable. The
    // test calls it to freeze the counts, and the destructor calls it again so that a test leaving
    // early still joins the thread.
    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    // Written by the watching thread and read by the test while that thread still runs, hence
    // atomic.
    std::atomic<int> built{0}, crossed{0};

private:
    void check(const PROCBUS_MSG &m)
    {
        ++built;
        const uint8_t *d = m.data;
        // Equal ends are not crossed, since a pushed end leaves both the same. The mode byte is
        // looked at first because in fixed mode these bytes are separate presets that may stand in
        // any order.
        if (m.id == ConfigPush::CFG_SPRD && d[9] == 0 && d[10] > d[11])
            ++crossed;
        if (m.id == ConfigPush::CFG_PWAI && d[6] == 0 && d[7] > d[8])
            ++crossed;
    }
    // Must be declared before the thread, as the counters are. Members are constructed in the
    // order of declaration, and the thread's first act is to read this flag.
    std::atomic<bool> done{false};
    std::thread thread;
};

// A held key steps a range end many times over; every step and the mode
// buttons store the pair whole, so no block built meanwhile is crossed.
TEST_F(PageFaults, PresetRangesReachTheControllerWholeAtEveryStep)
{
    auto &preset = core->spreader.auger.preset;
    auto &ai = core->spreader.antiIce;
    spreader2_c *granular = showPage<spreader2_c>();
    antiice_c *antiIce = showPage<antiice_c>();
    // Holds the key down until the field reaches the end given.
    auto hold = [&](cfgFrame *page, const char *slider, const char *key, std::function<bool()> reached) {
        // The action is only built here and runs later from the table, after this call has
        // returned. The page, names and condition are therefore captured by copy; only the core's
        // settings, which outlive it, are captured by reference.
        return [=, &preset, &ai] {
            tapWith(named(page, slider), [&](QWidget *d) {
                QAbstractButton *k = PageFixture::key(d, key);
                // Pressed without a release, so the key's own repeat does the stepping while
                // waitFor() waits for the condition. The release below ends it, and a repeat or
                // two past the mark does no harm because the conditions use >= and <=.
                QTest::mousePress(k, Qt::LeftButton);
                EXPECT_TRUE(waitFor(reached, 20000)) << "the hold never got there";
                QTest::mouseRelease(k, Qt::LeftButton);
            });
        };
    };
    // Sets the starting values, does the watched work and then checks how the pair was left.
    struct Row {
        const char *what;
        std::function<void()> start, work;
        std::function<bool()> ordered;
    };
    // The held keys start on the right side of the other end and run well past it. The first row
    // goes from 5 through 10 to at least 25, so the high end must follow on many steps, each a
    // chance for a block to catch the pair half stored. Both ends finish equal.
    const Row rows[] = {
        {"granular low held up past the high",
         [&] { preset.fixedMode = 0, preset.range[0] = 5, preset.range[1] = 10; },
         hold(granular, "pl", "Up", [&] { return preset.range[0] >= 25; }),
         [&] { return preset.range[0] == preset.range[1]; }},
        {"granular high held down past the low",
         [&] { preset.fixedMode = 0, preset.range[0] = 20, preset.range[1] = 25; },
         hold(granular, "ph", "Down", [&] { return preset.range[1] <= 5; }),
         [&] { return preset.range[0] == preset.range[1]; }},
        {"granular back to ranged over a crossed pair",
         [&] { preset.fixedMode = 1, preset.range[0] = 30, preset.range[1] = 2; },
         [&] { QTest::mouseClick(named(granular, "pmode"), Qt::LeftButton); },
         [&] { return preset.fixedMode == 0 && preset.range[0] == 2 && preset.range[1] == 30; }},
        {"anti-ice low held up past the high",
         [&] { ai.fixedMode = false, ai.presets[0] = 40, ai.presets[1] = 45; },
         hold(antiIce, "p1", "Up", [&] { return ai.presets[0] >= 70; }),
         [&] { return ai.presets[0] == ai.presets[1]; }},
        {"anti-ice high held down past the low",
         [&] { ai.fixedMode = false, ai.presets[0] = 40, ai.presets[1] = 45; },
         hold(antiIce, "p2", "Down", [&] { return ai.presets[1] <= 20; }),
         [&] { return ai.presets[0] == ai.presets[1]; }},
        {"anti-ice back to ranged over fixed presets in any order",
         [&] { ai.fixedMode = true, ai.presets[0] = 150, ai.presets[1] = 10; },
         [&] { QTest::mouseClick(named(antiIce, "pmode"), Qt::LeftButton); },
         [&] { return !ai.fixedMode && ai.presets[0] == 10 && ai.presets[1] == 150; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // This writes the fields one by one, with nothing to keep a reader from seeing a
        // half-written set. It has to finish before the watch exists, or the test's own setup
        // could be counted as a crossed block.
        r.start();
        granular->updateStatic();
        antiIce->updateStatic();
        BlockWatch watch(corePtr);
        // Waits until blocks are really being built, so that the work cannot be over before the
        // thread has started and pass unwatched.
        ASSERT_TRUE(waitFor([&] { return watch.built > 100; }));
        r.work();
        // Joins the thread before the counts are read, so the totals no longer change while they
        // are compared and printed.
        watch.stop();
        EXPECT_EQ(watch.crossed, 0) << "of " << watch.built << " blocks";
        EXPECT_TRUE(r.ordered());
    }
    // Fixed presets keep any order: a held key moves one alone.
    ai.fixedMode = true;
    ai.presets[0] = 60;
    ai.presets[1] = 50;
    antiIce->updateStatic();
    // The second pair of parentheses runs the action at once. In ranged mode, stepping the first
    // value up from 60 to 70 would have drawn the 50 along.
    hold(antiIce, "p1", "Up", [&] { return ai.presets[0] >= 70; })();
    EXPECT_EQ(ai.presets[1], 50);
}

// Typed numbers the block cannot carry are refused; the field keeps its value.
TEST_F(PageFaults, TypedNumbersStayWithinTheirBlockFields)
{
    core->runtime.hasFeature.pwratio = true;
    core->sensors.groundSpeedCal = 1234;
    core->spreader.preWet.lbsToGals = 8.5;
    spreader2_c *s = showPage<spreader2_c>();
    liquid_c *l = showPage<liquid_c>();
    // The rows run in order and build on each other: a refused entry must leave what the row
    // before it stored. The calibration has 16 bits, so 65535 is taken and 70000 is not, and 0 is
    // refused as well. The weight is one byte of tenths: 25.5 makes 255 and fits, 25.6 makes 256
    // and does not. 7.46 is rounded to 7.5 when it is stored.
    struct Case {
        QWidget *entry;
        const char *typed;
        double stored;
    } cases[] = {
        {named(s, "gscal"), "70000", 1234}, {named(s, "gscal"), "0", 1234},
        {named(s, "gscal"), "65535", 65535}, {named(l, "pwweight"), "30", 8.5},
        {named(l, "pwweight"), "25.6", 8.5}, {named(l, "pwweight"), "25.5", 25.5},
        {named(l, "pwweight"), "7.46", 7.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        clearPushFlags();
        type(c.entry, c.typed);
        // Both kinds of entry share the table, so the widget decides which core field to read
        // back.
        const double now = c.entry == named(s, "gscal") ? double(core->sensors.groundSpeedCal)
                                                        : double(core->spreader.preWet.lbsToGals);
        EXPECT_DOUBLE_EQ(now, c.stored);
        // A refused number changed nothing: no block goes out for it.
        const bool refused = std::string(c.typed) == "70000" || std::string(c.typed) == "0" ||
                             std::string(c.typed) == "30" || std::string(c.typed) == "25.6";
        EXPECT_EQ(anyPushFlag(), !refused);
        EXPECT_FALSE(core->runtime.noPageChange);
    }
    // The last row stored a weight and its flag has not been cleared since, so this push carries
    // it.
    const std::vector<uint8_t> d = pushed(0xA3);
    ASSERT_GE(d.size(), 12u);
    EXPECT_EQ(d[11], 75) << "shown 7.5, sent 7.5";
    // The flag set when 65535 was accepted has been cleared by later rows, so the main block is
    // asked for by hand to see the stored calibration in it.
    core->data_bus.csend_main = true;
    const std::vector<uint8_t> m = pushed(0xA0);
    ASSERT_GE(m.size(), 7u);
    EXPECT_EQ(m[5] | m[6] << 8, 65535);
}

TEST_F(PageFaults, GroundSpeedCalibrationFitsItsField)
{
    // The results expected below are pulses a second times 3600, divided by the speed. At 20 MPH,
    // 22 Hz gives 22 * 3600 / 20 = 3960. Without a valid GPS speed, or at a speed of 0, the figure
    // is worked out for 20 MPH, so 10 Hz gives 1800. 1 Hz at 7 MPH gives 514 with the fraction
    // dropped.
    spreader2_c *p = showPage<spreader2_c>();
    // The calibration is pulses a mile; a truck of 3960 gives 3960 whatever speed it is made at.
    // A result past the main block's 16 bits, no pulses, or a speed so high the
    // result rounds to 0 is refused and the old value kept (expect 0).
    struct Case {
        // The limits are met from both sides. 1092 Hz at 60 MPH gives 65520 and fits, while 400 Hz
        // at the assumed 20 gives 72000 and does not. 4000000 Hz at 4000000 MPH must still give
        // 3600, although the product on the way, 14400000000, is too large for 32 bits.
        bool gpsValid;
        uint32_t mph, hz, expect;
        const char *why = "";
    } cases[] = {
        {false, 0, 22, 3960},       {true, 20, 22, 3960},  {true, 40, 44, 3960},         {true, 10, 11, 3960},
        {false, 40, 22, 3960},      {true, 0, 10, 1800},   {true, 7, 1, 514},            {false, 0, 0, 0, "No Ground Speed Pulses"},
        {true, 4000000, 1, 0, "No Ground Speed Pulses"},      {true, 60, 1092, 65520}, {true, 4000000, 4000000, 3600},
        {false, 0, 400, 0},         {true, 1, 19, 0},      {true, 60, 4000000, 0},
    };
    for (const Case &c : cases) {
        core->gps.valid = c.gpsValid;
        core->gps.speedMPH = c.mph;
        core->master.pwm[0].freq = c.hz;
        // Put back before each row, so that a refusal shows as 1234 and not as the result of the
        // row before.
        core->sensors.groundSpeedCal = 1234;
        clearPushFlags();
        // Writes out the log lines still waiting, so the text read next is a true starting point.
        // After the click the same is done again, and what lies beyond the old length is what this
        // click logged.
        core->o.log->log_file_process();
        const std::string before = root->readFile("/trelvan/logs/GUI.log");
        // A refusal is also told on the panel.
        MessageWatch told;
        QTest::mouseClick(named(p, "gsrun"), Qt::LeftButton);
        // A calibration that is accepted must put up no message at all; a refused one puts up
        // exactly one.
        ASSERT_EQ(told.shown.size(), c.expect == 0 ? 1u : 0u);
        if (c.expect == 0) {
            EXPECT_NE(told.shown[0].find("Ground Speed Calibration Refused"), std::string::npos) << told.shown[0];
            EXPECT_NE(told.shown[0].find(c.why), std::string::npos) << told.shown[0];
        }
        core->o.log->log_file_process();
        const std::string added = root->readFile("/trelvan/logs/GUI.log").substr(before.size());
        const uint32_t now = c.expect ? c.expect : 1234;
        EXPECT_EQ(core->sensors.groundSpeedCal, now) << c.mph << " MPH, " << c.hz << " Hz";
        // The main block is flagged only when the calibration changed, so a refusal sends nothing.
        EXPECT_EQ(bool(core->data_bus.csend_main), c.expect != 0) << c.mph << " MPH, " << c.hz << " Hz";
        EXPECT_EQ(added.find("Ground Speed Calibrated") != std::string::npos, c.expect != 0) << added;
        EXPECT_EQ(added.find("Ground Speed Calibration Refused") != std::string::npos, c.expect == 0) << added;
        EXPECT_NE(added.find(c.why), std::string::npos) << added;
        EXPECT_EQ(named<TextEntry>(p, "gscal")->valueText().toStdString(), std::to_string(now));
    }
    // The speed is padded to two digits and grows to three when it needs them.
    core->sensors.groundSpeed = 7;
    p->update();
    EXPECT_EQ(named<QLabel>(p, "speed")->text(), "07 MPH");
    core->sensors.groundSpeed = 123;
    p->update();
    EXPECT_EQ(named<QLabel>(p, "speed")->text(), "123 MPH");
}

// A tank size of 0 is no tank: the page offers it, and it raises no low level.
TEST_F(PageFaults, TankSizeOfZeroIsNoTank)
{
    auto &tank = core->coreoper.liqTank;
    tank.maxVolume = 0;
    tank.curVolume = 120;
    tank.lowThreshold = 20;
    liquid_c *p = showPage<liquid_c>();
    // Zero has to survive the page being shown, unlike the out-of-range settings that pages
    // correct on showing.
    EXPECT_EQ(tank.maxVolume, 0) << "showing the page set a size";
    core->tickSecond(); // the level with no size set divides by nothing
    EXPECT_EQ(tank.fullPercent, 0);
    EXPECT_FALSE(tank.lowLevelCalc) << "no tank is never low";
    stepIn(named(p, "liqtank"), "Up", 2);
    EXPECT_EQ(tank.maxVolume, 2);
    // One step more than the way back to 0: the size stops there and does not go negative or wrap
    // round.
    stepIn(named(p, "liqtank"), "Down", 3);
    EXPECT_EQ(tank.maxVolume, 0);
    EXPECT_EQ(named<SliderButton>(p, "liqtank")->valueText(), "0 Gal");
}

// A setting that came from elsewhere (a profile, a remote reply) outside
// what a page offers is brought into range when the page shows it, and the
// block carrying it goes out again: panel and controller agree.
TEST_F(PageFaults, ValuesBroughtIntoRangeByAPageArePushed)
{
    // The function page needs a group with at least one function to show, so one is put in the
    // core for the last row.
    Function f;
    f.name = "Lift";
    f.groupName = "Plow";
    f.index = 1;
    f.canSetDoubleAct = true;
    core->cylinders["Plow"]["lift"] = f;
    // Here checkBounds() is not called: showing the page has to make the correction and raise the
    // flag. The field is read back from the core, then the same number is looked for in the block.
    struct Case {
        const char *what;
        std::function<void(tvCore &)> spoil;
        std::function<cfgFrame *()> show;
        std::function<int(tvCore &)> field;
        int expect;
        uint8_t block;
        // Byte and bits that hold the value. Presets lie one after another, so the fourth fixed
        // preset is at 10 + 3 = 13 and the third anti-ice preset at 7 + 2 = 9. The function's
        // relief fills only the low six bits of its byte, and the mask drops the other two.
        int at, mask;
    } cases[] = {
        {"first fixed preset 0",
         [](tvCore &c) {
             c.spreader.auger.preset.fixedMode = 1;
             c.spreader.auger.preset.fixed[0] = 0;
         },
         [&] { return showPage<spreader3_c>(); }, [](tvCore &c) { return int(c.spreader.auger.preset.fixed[0]); }, 5,
         0xA2, 10, 0xFF},
        {"fixed preset above 1500",
         [](tvCore &c) {
             c.spreader.auger.preset.fixedMode = 1;
             c.spreader.auger.preset.fixed[3] = 40;
         },
         [&] { return showPage<spreader3_c>(); }, [](tvCore &c) { return int(c.spreader.auger.preset.fixed[3]); }, 30,
         0xA2, 13, 0xFF},
        {"preset high above 1500",
         [](tvCore &c) {
             c.spreader.auger.preset.fixedMode = 0;
             c.spreader.auger.preset.range[1] = 40;
         },
         [&] { return showPage<spreader2_c>(); }, [](tvCore &c) { return int(c.spreader.auger.preset.range[1]); }, 30,
         0xA2, 11, 0xFF},
        {"blast past latching", [](tvCore &c) { c.spreader.gen.blastTime = 230; },
         [&] { return showPage<spreader1_c>(); }, [](tvCore &c) { return int(c.spreader.gen.blastTime); }, 201, 0xA2,
         7, 0xFF},
        {"anti-ice preset above 200",
         [](tvCore &c) {
             c.spreader.antiIce.fixedMode = true;
             c.spreader.antiIce.presets[2] = 230;
         },
         [&] { return showPage<antiice_c>(); }, [](tvCore &c) { return int(c.spreader.antiIce.presets[2]); }, 200,
         0xA3, 9, 0xFF},
        {"function relief above 1000 PSI", [](tvCore &c) { c.cylinders["Plow"]["lift"].rpress = 30; },
         [&] { return showPage<dynamic_c>(&core->cylinders["Plow"], uint8_t(0), uint8_t(18)); },
         [](tvCore &c) { return int(c.cylinders["Plow"]["lift"].rpress); }, 20, 0xA7, 3, 0x3F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(*core);
        clearPushFlags();
        // The flags are cleared after spoiling and before this, so any flag found afterwards was
        // raised by showing the page.
        cfgFrame *page = c.show();
        EXPECT_EQ(c.field(*core), c.expect);
        EXPECT_TRUE(anyPushFlag()) << "brought into range, not pushed";
        const std::vector<uint8_t> data = pushed(c.block);
        if (int(data.size()) > c.at) {
            EXPECT_EQ(data[size_t(c.at)] & c.mask, c.expect);
        }
        // Shown again, nothing more to correct.
        clearPushFlags();
        // A page that flagged its block on every refresh would keep sending it, so a second pass
        // over corrected values must be silent.
        page->updateStatic();
        EXPECT_FALSE(anyPushFlag());
        // The host widget would otherwise keep the page as its child until the end of the test,
        // one more for each row.
        delete page;
    }
}

// Every value the core accepts shows unchanged: showing the pages leaves
// the saved configuration byte for byte as it was.
TEST_F(PageFaults, ShowingThePagesRewritesNothing)
{
    auto &c = *core;
    // The bodies must exist before setBody() is called with index 0 below. Many of the values that
    // follow sit right on a limit tested elsewhere in these tests, such as 65535, 201 and 25.5,
    // where a page with a slightly narrower range would change them.
    c.body.assign(2, Body());
    c.body[0].type = Body::B_XZALT;
    c.body[0].ucfg.maxSpinDist = 6;
    c.body[1].type = Body::B_DIST_SPIN;
    c.body[1].ucfg.cal[1][0] = 1;
    c.coreoper.unldmain.cfg_rampDuration = 1;
    c.coreoper.unldmain.cfg_press = 31;
    c.spreader.preWet.ratio = 5;
    c.coreoper.liqTank.maxVolume = 0;
    c.sensors.groundSpeedCal = 65535;
    c.sensors.rtAlert = -11;
    c.sensors.atAlert = 60;
    c.spreader.gen.blastTime = 201;
    c.spreader.preWet.lbsToGals = 25.5;
    c.spreader.auger.preset.fixedMode = 0;
    c.spreader.auger.preset.fixed[0] = 0;
    c.runtime.hasFeature = {true, true, true};
    c.spreader.gen.bodyIndex = 0;
    c.setBody();
    // The first pass may still adjust something; the second must not, which makes any later flag
    // the work of a page.
    c.checkBounds();
    clearPushFlags();
    c.checkBounds();
    ASSERT_FALSE(anyPushFlag()) << "the core itself accepts every value";
    // Saved once without the function group and once with it. The two files must differ, as the
    // last check confirms, or the comparison after showing the pages would say nothing about the
    // functions.
    ASSERT_TRUE(c.o.sysConfig->save(0));
    const std::string before = root->readFile("/trelvan/config/system.cfg");

    Function f;
    f.name = "Lift";
    f.groupName = "Plow";
    f.canSetFloat = 2;
    f.canSetDoubleAct = true;
    f.canSetFlow = true;
    f.rpress = 20;
    c.cylinders["Plow"]["lift"] = f;
    ASSERT_TRUE(c.o.sysConfig->save(0));
    const std::string withGroup = root->readFile("/trelvan/config/system.cfg");

    std::vector<cfgFrame *> pages = {
        showPage<global1_c>(),   showPage<global2_c>(),   showPage<spreader1_c>(), showPage<spreader2_c>(),
        showPage<spreader3_c>(), showPage<spreader4_c>(), showPage<liquid_c>(),    showPage<antiice_c>(),
        showPage<auxspread_c>(),
    };
    // Each body is shown on both of its pages. The pages are handed pointers into the list of
    // bodies, so the list must not be resized while they exist.
    for (Body &b : c.body)
        for (uint8_t pg = 0; pg < 2; ++pg)
            pages.push_back(showPage<body_c>(&b, pg));
    pages.push_back(showPage<dynamic_c>(&c.cylinders["Plow"], uint8_t(0), uint8_t(18)));
    // A second refresh and a periodic update on every page, with all of them alive together, so a
    // page that rewrites a value only after its first showing is caught too.
    for (cfgFrame *p : pages) {
        p->updateStatic();
        p->update();
    }
    // Lets events still queued by the pages run before the flags and the saved file are checked.
    QApplication::processEvents();
    EXPECT_FALSE(anyPushFlag());
    ASSERT_TRUE(c.o.sysConfig->save(0));
    EXPECT_EQ(root->readFile("/trelvan/config/system.cfg"), withGroup);
    EXPECT_NE(before, withGroup);
}
