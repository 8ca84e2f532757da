/*
 * Checks the slider from its arithmetic up to the open dialog. SliderValue works on a
 * SLIDER_CONFIG alone: step() applies one key, normalize() brings a stored value into range and
 * text() formats it, so those tests need no widgets. A SliderButton opens a modal SliderDialog
 * when clicked, and the click does not return until the dialog is gone; the work inside is
 * therefore handed to whenModal() or thenClose() beforehand. Container 0 is the value being edited
 * and the later ones are copies, all bound by address, so the variables must outlive their slider.
 */
#include "WidgetFixture.h"

#include "SliderBtnDialog.h"
#include "SliderButton.h"
#include "SliderValue.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

typedef SliderDialog SD;

// The pointer carries no type, so t has to match the variable behind v; with the wrong kind a step
// would read and write the wrong number of bytes. The other container slots keep their defaults.
SD::SLIDER_CONFIG single(void *v, SD::TYPE t, int min, int max, unsigned inc, const char *fmt = "%d")
{
    SD::SLIDER_CONFIG c;
    c.containers[0] = v;
    c.cType[0] = t;
    c.min = min;
    c.max = max;
    c.inc = inc;
    c.format = fmt;
    return c;
}

// p must point to two bytes, the low end first and the high end second. The doubled percent signs
// in the format print as one.
SD::SLIDER_CONFIG pair(uint8_t *p, int min = 0, int max = 100, unsigned inc = 1)
{
    SD::SLIDER_CONFIG c = single(p, SD::UINT8_ARR, min, max, inc, "Min: %d%% / Max: %d%%");
    c.is2DSlider = true;
    return c;
}

} // namespace

// A step never leaves [min, max], whatever grid the value is on.
TEST(SliderValueTest, SingleStepsClampToTheRange)
{
    struct Case { int min, max; unsigned inc; int start; uint32_t key; int expect; };
    // The bound is applied before the value is stored: 250 + 10 is 260, which a byte would keep as
    // 4, and the result must be 255. Steps count from the value and not from min, so with a range
    // starting at 5 and a step of 10, 50 goes to 60 and not to 55. A value found outside lands on
    // the bound itself, 250 on 100 even for a down step.
    const Case cases[] = {
        {0, 100, 5, 98, SD::BTN_UP1, 100},    // past max: held at max
        {0, 100, 5, 100, SD::BTN_UP1, 100},   // at max: no change
        {0, 100, 5, 3, SD::BTN_DOWN1, 0},     // past min: held at min
        {0, 100, 5, 0, SD::BTN_DOWN1, 0},     // at min: no change
        {5, 100, 10, 50, SD::BTN_UP1, 60},
        {5, 100, 10, 50, SD::BTN_DOWN1, 40},
        {0, 100, 1, 250, SD::BTN_UP1, 100},   // found above the range: the nearest bound
        {0, 100, 1, 250, SD::BTN_DOWN1, 100},
        {10, 100, 1, 2, SD::BTN_DOWN1, 10},   // found below the range
        {0, 255, 10, 250, SD::BTN_UP1, 255},  // no 8-bit wrap
    };
    for (const Case &k : cases) {
        uint8_t v = uint8_t(k.start);
        SD::SLIDER_CONFIG c = single(&v, SD::UINT8, k.min, k.max, k.inc);
        SliderValue::step(c, k.key);
        EXPECT_EQ(k.expect, v) << "range " << k.min << ".." << k.max << " step " << k.inc << " from " << k.start
                               << " key " << k.key;
    }
}

TEST(SliderValueTest, SignedAndWideKindsStepWholeFields)
{
    // Alert threshold: -11 means disabled; the whole signed word is written.
    int32_t alert = 20;
    SD::SLIDER_CONFIG a = single(&alert, SD::INT32, -11, 60, 1, "%d F");
    a.minText = "Disabled";
    a.maxText = "60 F";
    a.minMaxAltText = true;
    // From 20 it takes 31 steps to reach -11; the other nine must leave it there.
    for (int i = 0; i < 40; ++i)
        SliderValue::step(a, SD::BTN_DOWN1);
    EXPECT_EQ(-11, alert);
    EXPECT_EQ("Disabled", SliderValue::text(a));
    SliderValue::step(a, SD::BTN_UP1);
    EXPECT_EQ(-10, alert);
    EXPECT_EQ("-10 F", SliderValue::text(a));

    // -100 - 50 is -150, below what a signed byte can hold, so the step has to be worked out in a
    // wider type and held at -120. The next step counts from that bound: -120 + 50 = -70.
    int8_t s8 = -100;
    SD::SLIDER_CONFIG b = single(&s8, SD::INT8, -120, 120, 50);
    SliderValue::step(b, SD::BTN_DOWN1);
    EXPECT_EQ(-120, s8);
    SliderValue::step(b, SD::BTN_UP1);
    EXPECT_EQ(-70, s8);

    // This number is too large for a signed 32-bit integer. Read as signed it would be negative
    // and end at 0; read correctly it lies above the range and ends at 60.
    uint32_t speed = 3000000000u;
    SD::SLIDER_CONFIG w = single(&speed, SD::UINT32, 0, 60, 1);
    SliderValue::step(w, SD::BTN_DOWN1);
    EXPECT_EQ(60u, speed);

    // Lane calibration kept as a whole number in a double.
    double cal = 40.0;
    SD::SLIDER_CONFIG d = single(&cal, SD::DOUBLE, 1, 100, 1, "%d %");
    SliderValue::step(d, SD::BTN_UP1);
    EXPECT_DOUBLE_EQ(41.0, cal);
    EXPECT_EQ("41 %", SliderValue::text(d));
}

TEST(SliderValueTest, MirrorsTakeTheValueWithinTheirOwnWidth)
{
    // 250 + 50 = 300 fits the value but not the byte mirrors. Cut to its low eight bits it would
    // be 44, so each mirror is held at its own largest value instead.
    uint32_t live = 250;
    uint8_t m8 = 0;
    int8_t ms8 = 0;
    uint32_t m32 = 0;
    double md = 0;
    uint8_t arr[2] = {7, 9};
    SD::SLIDER_CONFIG c = single(&live, SD::UINT32, 0, 1000, 50);
    c.containers[1] = &m8;
    c.cType[1] = SD::UINT8;
    c.containers[2] = &ms8;
    c.cType[2] = SD::INT8;
    c.containers[3] = &m32;
    c.cType[3] = SD::UINT32;
    c.containers[4] = arr;
    c.cType[4] = SD::UINT8_ARR;
    SliderValue::step(c, SD::BTN_UP1);
    EXPECT_EQ(300u, live);
    EXPECT_EQ(255, m8);    // held to the byte, not its low bits
    EXPECT_EQ(127, ms8);
    EXPECT_EQ(300u, m32);
    EXPECT_EQ(7, arr[0]);  // a pair mirror of a single value is never written
    EXPECT_EQ(9, arr[1]);

    // A 32-bit mirror of a byte value reads no bytes past the byte.
    struct { uint8_t v; uint8_t neighbours[3]; } rec = {10, {0xAA, 0xBB, 0xCC}};
    SD::SLIDER_CONFIG b = single(&rec.v, SD::UINT8, 0, 100, 1);
    b.containers[1] = &m32;
    b.cType[1] = SD::UINT32;
    b.containers[2] = &md;
    b.cType[2] = SD::DOUBLE;
    // m32 still holds 300 from the first part, so 11 has to be a fresh copy. A 32-bit read at
    // rec.v would have mixed the neighbours into it.
    SliderValue::step(b, SD::BTN_UP1);
    EXPECT_EQ(11u, m32);
    EXPECT_DOUBLE_EQ(11.0, md);
    // The write has to stay within one byte as well; a wider store would have run over this
    // neighbour.
    EXPECT_EQ(0xAA, rec.neighbours[0]);
}

TEST(SliderValueTest, PairStepsKeepLowBelowHighWithinTheRange)
{
    struct Case { uint8_t lo, hi; int min, max; unsigned inc; uint32_t key; uint8_t elo, ehi; };
    // The keys ending in 1 move the low end and those ending in 2 the high end. Each end stops one
    // short of the other: with 30/33 and a step of 5 the high end would drop to 28, below the low
    // one, and is held at 31.
    const Case cases[] = {
        {49, 50, 0, 100, 1, SD::BTN_UP1, 49, 50},     // low may not reach high
        {40, 50, 0, 100, 5, SD::BTN_UP1, 45, 50},
        {0, 50, 0, 100, 1, SD::BTN_DOWN1, 0, 50},     // low at min stays
        {3, 50, 0, 100, 5, SD::BTN_DOWN1, 0, 50},
        {30, 50, 20, 100, 15, SD::BTN_DOWN1, 20, 50}, // down to min, not below
        {30, 98, 0, 100, 5, SD::BTN_UP2, 30, 100},    // high held at max
        {0, 1, 0, 100, 1, SD::BTN_DOWN2, 0, 1},       // high stays above low
        {30, 33, 0, 100, 5, SD::BTN_DOWN2, 30, 31},
        {30, 60, 0, 100, 5, SD::BTN_DOWN2, 30, 55},
    };
    for (const Case &k : cases) {
        uint8_t p[2] = {k.lo, k.hi};
        SD::SLIDER_CONFIG c = pair(p, k.min, k.max, k.inc);
        SliderValue::step(c, k.key);
        EXPECT_EQ(k.elo, p[0]) << int(k.lo) << "/" << int(k.hi) << " key " << k.key;
        EXPECT_EQ(k.ehi, p[1]) << int(k.lo) << "/" << int(k.hi) << " key " << k.key;
    }
}

TEST(SliderValueTest, PairMirrorsTakeTheEndBeingMoved)
{
    uint8_t p[2] = {20, 80};
    uint8_t run = 0;
    // Both copies start at zero, so an end that was copied without having moved would be seen:
    // after the first step flow[1] must still be 0.
    uint8_t flow[2] = {0, 0};
    SD::SLIDER_CONFIG c = pair(p);
    c.containers[1] = flow;
    c.cType[1] = SD::UINT8_ARR;
    c.containers[2] = &run;
    c.cType[2] = SD::UINT8;
    SliderValue::step(c, SD::BTN_UP1);
    EXPECT_EQ(21, run);
    EXPECT_EQ(21, flow[0]);
    EXPECT_EQ(0, flow[1]);
    SliderValue::step(c, SD::BTN_DOWN2);
    // A single-byte mirror has room for one end and follows the one moved last, so it jumps from
    // 21 to 79 here.
    EXPECT_EQ(79, run);
    EXPECT_EQ(79, flow[1]);
    EXPECT_EQ(21, flow[0]);
}

// The poll holds a value found outside its range at the nearest bound.
TEST(SliderValueTest, RangeCheckClampsToTheNearestBound)
{
    struct Case { int min, max, start, expect; };
    for (const Case &k : {Case{5, 100, 0, 5}, Case{5, 100, 120, 100}, Case{5, 100, 50, 50}, Case{0, 201, 255, 201}}) {
        uint8_t v = uint8_t(k.start);
        SD::SLIDER_CONFIG c = single(&v, SD::UINT8, k.min, k.max, 1);
        SliderValue::normalize(c);
        EXPECT_EQ(k.expect, v) << k.min << ".." << k.max << " from " << k.start;
    }
    int32_t alert = -40;
    SD::SLIDER_CONFIG a = single(&alert, SD::INT32, -11, 60, 1);
    SliderValue::normalize(a);
    EXPECT_EQ(-11, alert);

    // Equal ends are pushed apart: 30/30 becomes 30/31, but 100/100 has no room above, so the low
    // end drops to 99. 150/160 becomes 0/100, as the low end goes to the minimum and the high end
    // is held at the maximum.
    struct PairCase { uint8_t lo, hi, elo, ehi; };
    // A low above the range is corrupt and becomes the minimum; the high
    // keeps what it holds within the range.
    for (const PairCase &k : {PairCase{30, 30, 30, 31}, PairCase{10, 200, 10, 100}, PairCase{150, 160, 0, 100},
                              PairCase{150, 50, 0, 50}, PairCase{100, 100, 99, 100}, PairCase{20, 70, 20, 70}}) {
        uint8_t p[2] = {k.lo, k.hi};
        SD::SLIDER_CONFIG c = pair(p);
        SliderValue::normalize(c);
        EXPECT_EQ(k.elo, p[0]) << int(k.lo) << "/" << int(k.hi);
        EXPECT_EQ(k.ehi, p[1]) << int(k.lo) << "/" << int(k.hi);
    }
}

TEST(SliderValueTest, FaceTexts)
{
    uint8_t v = 25;
    SD::SLIDER_CONFIG c = single(&v, SD::UINT8, 0, 100, 1, "%d Hz");
    // The factor scales the text and leaves the stored value alone: 25 reads as 50 here and as 2.5
    // with a factor of 0.1 below.
    c.multi = 2.0;
    EXPECT_EQ("50 Hz", SliderValue::text(c));
    c.multi = 0.1;
    // isDecimal has to agree with the format: it goes with "%.1f" here, and is switched off again
    // before the "%d" formats.
    c.isDecimal = true;
    c.format = "%.1f Sec";
    EXPECT_EQ("2.5 Sec", SliderValue::text(c));
    c.isDecimal = false;
    c.multi = 1;
    c.format = "%d %";  // a lone percent sign prints as itself
    EXPECT_EQ("25 %", SliderValue::text(c));
    c.format = "%s %n %d";  // conversions that would misread the value print as text
    EXPECT_EQ("%s %n 25", SliderValue::text(c));
    c.minMaxAltText = true;
    c.minText = "Momentary";
    c.maxText = "Latching";
    c.min = c.max = 25;
    EXPECT_EQ("Momentary", SliderValue::text(c));  // min wins when min equals max

    uint8_t p[2] = {10, 90};
    EXPECT_EQ("Min: 10% / Max: 90%", SliderValue::text(pair(p)));
    // With no value bound there is nothing to format, and the text is empty.
    SD::SLIDER_CONFIG unbound;
    EXPECT_EQ("", SliderValue::text(unbound));
}

class SliderButtonTest : public WidgetFixture
{
};

TEST_F(SliderButtonTest, DialogStepsLandInTheBoundFieldsWithLockTriggerAndMirrors)
{
    Shared<uint8_t> &bright = core->runtime.back_ts;
    bright = 50;
    uint8_t mirror = 0;
    core->runtime.noPageChange = false;
    core->data_bus.csend_sprd = false;
    SliderButton b("%d%%", 60, host.get(), host.get());
    b.setContainer(&bright, SD::UINT8, 0);
    b.setContainer(&mirror, SD::UINT8, 1);
    b.setContainer(&mirror, SD::UINT8, 5);  // ignored
    b.set1DSlider(10, 100, 5, 1.0);
    b.setLock(&core->runtime.noPageChange);
    b.setTrigger(&core->data_bus.csend_sprd);
    int changes = 0;
    QObject::connect(&b, &SliderButton::changed, [&] { ++changes; });

    bool lockedInside = false;
    QString label;
    int boxY = -1;
    // Set up before the click, which blocks until the dialog closes. The lambda writes to the
    // locals by reference, and they are checked once the click has returned.
    auto d = whenModal([&](QWidget *m) {
        lockedInside = core->runtime.noPageChange;
        boxY = m->findChild<QFrame *>("blkBox")->y();
        // 50 + 3 * 5 - 5 = 60, over four releases, hence the four changed() signals counted below.
        tap(m, "sliderUp1", 3);
        tap(m, "sliderDown1");
        label = m->findChild<QLabel *>("header3")->text();
        tap(m, "sliderClose");
    });
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_TRUE(lockedInside);
    EXPECT_EQ(100, boxY);  // top 60 + 40
    EXPECT_EQ(60, bright);
    EXPECT_EQ(60, mirror);
    EXPECT_EQ("60%", label);
    EXPECT_EQ("60%", b.valueText());
    EXPECT_EQ(4, changes);  // one per release
    // The lock was raised while the dialog was open and is lowered again on closing; it started
    // out false.
    EXPECT_FALSE(core->runtime.noPageChange);
    EXPECT_TRUE(core->data_bus.csend_sprd);

    // Closing without a step still raises the trigger.
    core->data_bus.csend_sprd = false;
    // thenClose() shuts the dialog after the lambda, so an empty one opens and closes it without a
    // step.
    auto d2 = thenClose([](QWidget *) {});
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d2->ran);
    EXPECT_TRUE(core->data_bus.csend_sprd);
    EXPECT_EQ(60, bright);
}

TEST_F(SliderButtonTest, LockReturnsToWhatItWasBeforeTheDialog)
{
    uint8_t v = 5;
    bool lock = true;  // held by a dialog below this one
    SliderButton b("%d", 200, host.get(), host.get());
    b.setContainer(&v, SD::UINT8, 0);
    b.set1DSlider(0, 10, 1, 1);
    b.setLock(&lock);
    int boxY = -1;
    auto d = thenClose([&](QWidget *m) { boxY = m->findChild<QFrame *>("blkBox")->y(); });
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    // A top of 60 also gave 100, by opening the box 40 below it; for a top of 200 the box opens
    // 100 above.
    EXPECT_EQ(100, boxY);  // top 200 - 100
    EXPECT_TRUE(lock);
}

TEST_F(SliderButtonTest, ProcessShowsAndStoresOutsideValuesAtTheNearestBound)
{
    uint8_t v = 0;
    SliderButton b("%d", 60, host.get(), host.get());
    b.setContainer(&v, SD::UINT8, 0);
    b.set1DSlider(5, 100, 1, 1);
    EXPECT_EQ("5", b.valueText()) << "shown clamped before the poll stores it";
    b.process();
    EXPECT_EQ(5, v);
    v = 120;
    EXPECT_EQ("100", b.valueText());
    b.process();
    EXPECT_EQ(100, v);
    EXPECT_EQ("100", b.valueText());

    // The rules for a pair hold on the face too: equal ends show as 30 and 31 before process()
    // stores them.
    uint8_t p[2] = {30, 30};
    SliderButton r("Min: %d%% / Max: %d%%", 60, host.get(), host.get());
    r.setContainer(p, SD::UINT8_ARR, 0);
    r.set2DSlider(0, 100, 1);
    EXPECT_EQ("Min: 30% / Max: 31%", r.valueText());
    r.process();
    EXPECT_EQ(30, p[0]);
    EXPECT_EQ(31, p[1]);
}

// A value the poll brings into range came from elsewhere: it is pushed like
// an edit (trigger set) and reaches the copy the core sends, not the test level.
TEST_F(SliderButtonTest, ProcessPushesWhatItCorrectsThroughThePollMirror)
{
    struct Case {
        double stored;
        std::string shown;
        uint8_t sent;
        bool pushed;
    } cases[] = {{0, "1 %", 1, true}, {140, "100 %", 100, true}, {40.6, "40 %", 40, false}, {40, "40 %", 40, false}};
    // 0 and 140 are out of range and get corrected, so process() returns true and raises the
    // trigger. 40.6 is within 1..100: it shows without its fraction as 40, but nothing is
    // corrected, so nothing is pushed.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.stored);
        double lane = k.stored;
        // The copy starts at 77 where a correction must overwrite it, and at its expected 40 where
        // nothing is corrected.
        uint8_t sent = k.sent == 40 ? 40 : 77, level = 9;
        bool trigger = false;
        SliderButton b("%d %%", 60, host.get(), host.get());
        b.setContainer(&lane, SD::DOUBLE, 0);
        b.setContainer(&sent, SD::UINT8, 1);
        b.setContainer(&level, SD::UINT8, 2);
        b.set1DSlider(1, 100, 1, 1);
        // Names the one mirror that process() writes. Container 2 is bound as well and must keep
        // its 9, although a step in the dialog would write to it.
        b.setPollMirror(1);
        b.setTrigger(&trigger);
        EXPECT_EQ(k.pushed, b.process());
        EXPECT_EQ(k.shown, b.valueText().toStdString());
        EXPECT_EQ(k.pushed, trigger);
        EXPECT_EQ(k.sent, sent);
        EXPECT_EQ(9, level) << "a test level is never started by the poll";
    }

    // The low end of 150 is above the range and goes to 0, while the high end of 50 is fine and
    // stays. The pair mirror starts with the same bad low end and must follow.
    uint8_t flow[2] = {150, 50}, mirror[2] = {150, 50};
    bool trigger = false;
    SliderButton r("Min: %d%% / Max: %d%%", 60, host.get(), host.get());
    r.setContainer(flow, SD::UINT8_ARR, 0);
    r.setContainer(mirror, SD::UINT8_ARR, 1);
    r.set2DSlider(0, 100, 1);
    r.setPollMirror(1);
    r.setTrigger(&trigger);
    EXPECT_EQ("Min: 0% / Max: 50%", r.valueText());
    EXPECT_TRUE(r.process());
    EXPECT_TRUE(trigger);
    EXPECT_EQ(0, mirror[0]);
    EXPECT_EQ(50, mirror[1]);
}

TEST_F(SliderButtonTest, PairDialogMovesEachEnd)
{
    uint8_t flow[2] = {20, 80};
    uint8_t run = 0;
    SliderButton b("Min: %d%% / Max: %d%%", 60, host.get(), host.get());
    b.setContainer(flow, SD::UINT8_ARR, 0);
    // Container 1 is left unbound on purpose of the setup here: a gap in the slots must not keep
    // this copy from being written.
    b.setContainer(&run, SD::UINT8, 2);
    b.set2DSlider(0, 100, 1);
    auto d = thenClose([&](QWidget *m) {
        // 20 + 2 = 22 for the low end and 80 - 3 = 77 for the high end. run is read after each,
        // since it holds just the end moved last.
        tap(m, "sliderUp1", 2);
        EXPECT_EQ(22, run);
        tap(m, "sliderDown2", 3);
        EXPECT_EQ(77, run);
        // Each half of the pair on a line of its own in the dialog.
        EXPECT_EQ("Min: 22%\nMax: 77%", m->findChild<QLabel *>("header3")->text());
    });
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_EQ(22, flow[0]);
    EXPECT_EQ(77, flow[1]);
    EXPECT_EQ("Min: 22% / Max: 77%", b.valueText());
}

TEST_F(SliderButtonTest, BoomDialogTogglesFlagsOnlyWhileOpen)
{
    uint8_t flow[2] = {20, 80};
    SliderButton b("Min: %d%% / Max: %d%%", 60, host.get(), host.get());
    b.setContainer(flow, SD::UINT8_ARR, 0);
    b.set2DSlider(0, 100, 1);
    b.setButtonDialog(true, &core->hotButtons.triggered1, &core->hotButtons.triggered2, &core->hotButtons.triggered3);
    // left and centre start at the opposite of what they must read, so a lambda that did not reach
    // the flags would be noticed.
    bool left = false, centre = true, right = false;
    int boxY = -1;
    QStringList captions;
    auto d = thenClose([&](QWidget *m) {
        boxY = m->findChild<QFrame *>("blkBox")->y();
        for (QPushButton *btn : m->findChildren<QPushButton *>("btnCtrl"))
            captions << btn->text();
        tap(m, "boomLeft");
        // Two taps switch the flag on and off again, so the right boom must read false while the
        // left, tapped once, reads true.
        tap(m, "boomRight", 2);
        left = core->hotButtons.triggered1;
        centre = core->hotButtons.triggered2;
        right = core->hotButtons.triggered3;
    });
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    // For the same top of 60 the box opens at 50 when the boom keys are shown, instead of at 100.
    EXPECT_EQ(50, boxY);
    EXPECT_EQ(QStringList({"LEFT\r\nBOOM", "CENTER\r\nBOOM", "RIGHT\r\nBOOM"}), captions);
    EXPECT_TRUE(left);
    EXPECT_FALSE(centre);
    EXPECT_FALSE(right);
    // This flag was still on when the dialog shut, so closing has to clear it.
    EXPECT_FALSE(core->hotButtons.triggered1);
    EXPECT_FALSE(core->hotButtons.triggered2);
    EXPECT_FALSE(core->hotButtons.triggered3);
}

TEST_F(SliderButtonTest, HeldKeyRepeatsAndStopsOnReleaseAndOnClose)
{
    // A 32-bit value with a range up to 100000 leaves room for a long hold. A number that stands
    // still then means that the repeat has stopped, not that the maximum was reached.
    uint32_t v = 0;
    SliderButton b("%d", 60, host.get(), host.get());
    b.setContainer(&v, SD::UINT32, 0);
    b.set1DSlider(0, 100000, 1, 1);

    uint32_t atRelease = 0, atClose = 0;
    bool repeated = false, repeatedAgain = false;
    auto d = whenModal([&](QWidget *m) {
        QAbstractButton *up = key(m, "sliderUp1");
        QTest::mousePress(up, Qt::LeftButton);
        repeated = waitFor([&] { return v >= 4; });
        QTest::mouseRelease(up, Qt::LeftButton);
        atRelease = v;
        // Waits longer than two slow repeat intervals of 150 ms, so a timer left running would
        // have added a step.
        QTest::qWait(400);
        EXPECT_EQ(atRelease, v) << "steps after release";

        // Held again, then the dialog ends without a release.
        QTest::mousePress(up, Qt::LeftButton);
        repeatedAgain = waitFor([&] { return v >= atRelease + 3; });
        // No release event comes before this, so the closing itself has to stop the repeat.
        m->close();
        atClose = v;
    });
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_TRUE(repeated);
    EXPECT_TRUE(repeatedAgain);
    QTest::qWait(400);
    EXPECT_EQ(atClose, v) << "steps after the dialog closed";
}

// A held key steps every 150 ms; the 21st step of a single value turns that
// into 50 ms, a pair never speeds up, and a new press starts slow again.
TEST_F(SliderButtonTest, HoldSpeedsUpAfterTwentyStepsOfASingleValueOnly)
{
    uint32_t v = 0;
    // The high end sits at 255 to keep it out of the way of the low end, which climbs to 22.
    uint8_t p[2] = {0, 255};
    SD::SLIDER_CONFIG one = single(&v, SD::UINT32, 0, 100000, 1);
    SD::SLIDER_CONFIG two = pair(p, 0, 255, 1);
    struct Case { SD::SLIDER_CONFIG *c; int intervalAfter21; };
    for (const Case &k : {Case{&one, SD::FAST_REPEAT_MS}, Case{&two, SD::REPEAT_MS}}) {
        SliderDialog d(60, k.c, host.get());
        QTimer *t = d.findChild<QTimer *>();
        ASSERT_NE(nullptr, t);
        // The press and each run() are called directly, so the steps can be counted exactly and
        // without waiting. No event loop runs in between, and the timer itself therefore adds no
        // steps.
        d.up1Press();  // the first step comes with the press
        EXPECT_TRUE(t->isActive());
        // The press was step 1, so the loop covers steps 2 to 21. The interval is still slow
        // before the 21st step and may change just after it.
        for (int step = 2; step <= 21; ++step) {
            EXPECT_EQ(SD::REPEAT_MS, t->interval()) << "before step " << step;
            d.run();
        }
        EXPECT_EQ(k.intervalAfter21, t->interval());
        d.release();
        EXPECT_FALSE(t->isActive());
        d.up1Press();
        EXPECT_EQ(SD::REPEAT_MS, t->interval()) << "a new press starts slow";
        d.release();
    }
    EXPECT_EQ(22u, v);  // 21 held steps and one more press
    EXPECT_EQ(22, p[0]);
}

TEST_F(SliderButtonTest, ButtonDeletedWhileItsDialogIsOpenReleasesTheLock)
{
    uint8_t v = 10;
    core->runtime.noPageChange = false;
    // The guarded pointer turns null when the button is deleted, which lets the test ask about it
    // afterwards without touching freed memory.
    QPointer<SliderButton> b = new SliderButton("%d", 60, host.get(), host.get());
    b->setContainer(&v, SD::UINT8, 0);
    b->set1DSlider(0, 100, 1, 1);
    b->setLock(&core->runtime.noPageChange);
    b->setTrigger(&core->data_bus.csend_main);
    core->data_bus.csend_main = false;
    auto d = whenModal([&](QWidget *m) {
        tap(m, "sliderUp1");
        delete b.data();  // a page rebuilt under the dialog
        // Deleting the button has to take its dialog down at once, since the dialog edits through
        // what the button bound.
        EXPECT_FALSE(m->isVisible());
    });
    b->buttonClick();  // the tap, without a press event left to finish on a deleted button
    ASSERT_TRUE(d->ran);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(11, v);
    // The deletion has to finish what a normal close does: the lock goes back to false and the
    // trigger is raised, so the step to 11 is still pushed.
    EXPECT_FALSE(core->runtime.noPageChange);
    EXPECT_TRUE(core->data_bus.csend_main);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
}

TEST_F(SliderButtonTest, SignedAlertSliderWritesTheWholeField)
{
    core->sensors.atAlert = 20;
    SliderButton b("%d F", 60, host.get(), host.get());
    b.setContainer(&core->sensors.atAlert, SD::INT32, 0);
    b.set1DSlider(-11, 60, 1, 1);
    b.setMinMaxText("Disabled", "60 F");
    auto d = thenClose([&](QWidget *m) {
        QAbstractButton *down = key(m, "sliderDown1");
        // 20 - 31 = -11, exactly the lower bound, where the text changes to "Disabled".
        for (int i = 0; i < 31; ++i)
            QTest::mouseClick(down, Qt::LeftButton);
    });
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    // Writing just the low byte of -11 over the old 20 would leave 245 in the field, so this
    // checks that all four bytes are stored.
    EXPECT_EQ(-11, core->sensors.atAlert);
    EXPECT_EQ("Disabled", b.valueText());
}
