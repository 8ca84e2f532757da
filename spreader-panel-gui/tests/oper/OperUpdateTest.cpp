/*
 * Feeds controller readings, body modes and button flags into the core and checks the texts,
 * visibility and stored values on the operator page. A page is built with makePage() and laid out
 * with showPage(), so the mode is set before them or followed by updateStatic(). seconds() lets
 * the once-a-second refresh run, while the joystick and arrow texts are also pushed by direct
 * fastUpdate() calls. Readings come in pairs, with the live value at index 0 and the last shown
 * copy at index 1, and several tests rest on the difference between them.
 */
#include "OperFixture.h"

#include "ListButton.h"
#include "OperText.h"
#include "TextArrow.h"
#include "tvAlertsController.h"

#include <QPushButton>

namespace {

class OperUpdateTest : public OperFixture
{
protected:
    // The mode goes in before the page is built, so the first layout is already the standard one.
    // Anything else that layout should see must be set before this call too.
    void standardPage()
    {
        core->spreader.gen.mode = Body::B_STANDARD;
        makePage();
        showPage();
    }

    // The controller's readings and the texts the page shows for them.
    struct Readings
    {
        // Temperatures are in Celsius here, while the expected texts are in Fahrenheit: 20.0 is
        // shown as 68.
        double air, road, oilT;
        uint8_t level;
        uint32_t pump, load;
        // Kept in the order of the keys in expectShown(): air, road, oil temperature, oil level,
        // pump, load. Reordering one without the other compares the wrong labels.
        const char *texts[6];
    };
    // Writes the live values alone. The copies at index 1 are left for the page to update, which
    // lets a test see whether a refresh took place.
    void setReadings(const Readings &r)
    {
        core->sensors.airTemp[0] = r.air;
        core->sensors.roadTemp[0] = r.road;
        core->coreoper.sysSense.oilTemp[0] = r.oilT;
        core->coreoper.sysSense.oilLevel[0] = r.level;
        core->sensors.pumpPres[0] = r.pump;
        core->sensors.loadPres[0] = r.load;
    }
    void expectShown(const Readings &r, const char *when)
    {
        const char *keys[] = {"airt", "roadt", "oilt", "oill", "pumpp", "loadp"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(text(keys[i]).toStdString(), r.texts[i]) << when << " " << keys[i];
    }
};

TEST(OperText, FormatsAndNoReadingValues)
{
    // Each row names its own no-reading value, and a match with that one gives an empty text. So
    // 4095 is blank for a sensor that uses 4095, but is converted where the mark is 65535: 4095 *
    // 9 / 5 + 32 = 7403. Near zero, -17.0 C is 1.4 F and shows as 01, while -18.1 C is -0.58 F and
    // rounds to -1.
    struct { double c, none; const char *shown; } temps[] = {
        {20.0, 4095, "68"}, {-40.0, 4095, "-40"}, {0.0, 4095, "32"}, {-17.0, 4095, "01"},
        {4095, 4095, ""}, {65535, 65535, ""}, {4095, 65535, "7403"}, {90.0, 65535, "194"},
        // Just below 0 F rounds to 0 F, never "-0".
        {-17.8, 4095, "00"}, {-18.0, 4095, "00"}, {-18.1, 4095, "-1"}};
    for (const auto &t : temps)
        EXPECT_EQ(OperText::temperature(t.c, t.none).toStdString(), t.shown) << t.c;
    // 255 is the oil level's no-reading value. Other levels are padded to two digits and may grow
    // to three.
    EXPECT_EQ(OperText::oilLevel(255), "");
    EXPECT_EQ(OperText::oilLevel(7), "07");
    EXPECT_EQ(OperText::oilLevel(100), "100");
    EXPECT_EQ(OperText::pressure(35), "0035");
    EXPECT_EQ(OperText::pressure(6375), "6375");
    EXPECT_EQ(OperText::total(0), "0000000");
    // Totals are rounded to the nearest whole number, not cut off, and padded to seven digits.
    EXPECT_EQ(OperText::total(1234.6), "0001235");
}

TEST(OperText, LaneCountNeverDividesByZeroAndShowsALane)
{
    // Whole lanes are counted by dropping the remainder, so 40 / 12 gives 3. A result of zero, as
    // in 5 / 12, is raised to 1, and a lane width of 0 gives 1 without dividing.
    struct { uint8_t maxDist, laneWidth; int lanes; } cases[] = {
        {36, 12, 3}, {40, 12, 3}, {36, 0, 1}, {5, 12, 1}, {0, 12, 1}, {0, 0, 1}, {255, 5, 51}};
    // The casts make the message print numbers; a uint8_t would be streamed as a character.
    for (const auto &c : cases)
        EXPECT_EQ(OperText::laneCount(c.maxDist, c.laneWidth), c.lanes) << int(c.maxDist) << "/" << int(c.laneWidth);
}

TEST_F(OperUpdateTest, ReadingsShowOnlyWhenChangedWithTheirFormatsAndEmptyForNoReading)
{
    standardPage();
    auto &s = core->sensors;
    auto &ss = core->coreoper.sysSense;
    // Every field changes from one step to the next, so a label that stopped updating is noticed.
    // The third step gives the oil temperature 4095, which blanks air and road but is an ordinary
    // value for oil and shows 7403.
    const Readings steps[] = {
        {20.0, -40.0, 50.0, 7, 35, 900, {"68", "-40", "122", "07", "0035", "0900"}},
        {4095, 4095, 65535, 255, 0, 6375, {"", "", "", "", "0000", "6375"}},
        {-3.5, 1.0, 4095, 80, 1500, 25, {"26", "34", "7403", "80", "1500", "0025"}},
    };
    for (const auto &st : steps) {
        setReadings(st);
        seconds(1);
        expectShown(st, "");
        EXPECT_EQ(s.airTemp[1], st.air) << "last shown copy follows the live value";
        EXPECT_EQ(ss.oilLevel[1], st.level);
    }
    // An unchanged value is not shown again: a label changed by hand stays.
    as<QLabel>("pumpp")->setText("x");
    // The live pump pressure is still 1500 and equals its copy, so the refresh has no reason to
    // write the label and the marker text survives.
    seconds(1);
    EXPECT_EQ(text("pumpp"), "x");
}

// A reading equal to the core's starting copy (0 C, oil level 0) shows from
// the first frame, and a page built later shows what an earlier one showed.
TEST_F(OperUpdateTest, EveryReadingShowsOnAPagesFirstSecond)
{
    const Readings rows[] = {
        // Freezing from the start: each equals the core's starting copy.
        {0.0, 0.0, 0.0, 0, 0, 0, {"32", "32", "32", "00", "0000", "0000"}},
        {20.0, -40.0, 50.0, 7, 35, 900, {"68", "-40", "122", "07", "0035", "0900"}},
    };
    // The core is kept from row to row, so the second row starts with copies left by the first.
    for (const auto &r : rows) {
        setReadings(r);
        makePage();
        showPage();
        seconds(1);
        expectShown(r, "first page");
        // A page built later, when the copies already match the live values.
        makePage();
        showPage();
        seconds(1);
        // Live values and copies are equal by now, so a page that relied on that comparison alone
        // would leave its new labels unwritten.
        expectShown(r, "page built later");
    }
}

TEST_F(OperUpdateTest, HiddenPageRefreshesNothingAndCatchesUpWhenShown)
{
    standardPage();
    host->hide();
    core->sensors.pumpPres[0] = 1200;
    core->dataLog.totals.granularMainPage = 42;
    seconds(2);
    // The copy must stay old while the page is hidden. If it were updated here, the values would
    // match on showing and the label would keep its stale text.
    EXPECT_EQ(core->sensors.pumpPres[1], 0u);
    host->show();
    seconds(1);
    EXPECT_EQ(text("pumpp"), "1200");
    EXPECT_EQ(text("totalg"), "0000042");
}

TEST_F(OperUpdateTest, TotalsShowEverySecondAndATapRestartsThemFromZero)
{
    standardPage();
    auto &t = core->dataLog.totals;
    t.granularMainPage = 12345.4;
    t.liquidMainPage = 678.4;
    t.gran[0] = 99;
    seconds(1);
    EXPECT_EQ(text("totalg"), "0012345");
    EXPECT_EQ(text("totall"), "0000678");
    // The tap zeroes the stored total itself; the label is checked after the next second. Each
    // label clears its own total, so the liquid one still holds 678.4 after the first tap.
    tap(w("totalg"));
    EXPECT_EQ(t.granularMainPage, 0.0);
    EXPECT_EQ(t.liquidMainPage, 678.4);
    tap(w("totall"));
    EXPECT_EQ(t.liquidMainPage, 0.0);
    EXPECT_EQ(t.gran[0], 99.0) << "the other totals are not touched";
    seconds(1);
    EXPECT_EQ(text("totalg"), "0000000");
    EXPECT_EQ(text("totall"), "0000000");
}

TEST_F(OperUpdateTest, JoystickTextFollowsTheActiveJoystickAndMode)
{
    // The joysticks are filled in before the page is built, because the text is expected straight
    // after the layout, with no second passed.
    core->joysticks.resize(2);
    core->joysticks[1].abbr[0] = "DUMP";
    core->joysticks[1].abbr[2] = "WING";
    core->joyActive.number[0] = 1;
    core->joyActive.mode[0] = 2;
    standardPage();
    EXPECT_EQ(text("joy"), "WING");
    // The text is also published in the shared runtime strings, which have to agree with the
    // label.
    EXPECT_EQ(core->runtime.rstrings.joystick, "WING");
    // The number indexes the joystick list directly, so 2 is one past the last of two entries and
    // must give an empty text. Joystick 0 exists but was given no abbreviations. The last row
    // returns to a valid pair to show that the text recovers from empty.
    struct { uint8_t number, mode; const char *shown; } cases[] = {
        {1, 0, "DUMP"}, {2, 0, ""}, {1, 3, ""}, {0, 1, ""}, {1, 2, "WING"}};
    for (const auto &c : cases) {
        core->joyActive.number[0] = c.number;
        core->joyActive.mode[0] = c.mode;
        // Called directly, so the joystick text has to follow without waiting for the
        // once-a-second refresh.
        page->fastUpdate();
        EXPECT_EQ(text("joy").toStdString(), c.shown) << int(c.number) << "/" << int(c.mode);
        EXPECT_EQ(core->runtime.rstrings.joystick, c.shown);
    }
}

TEST_F(OperUpdateTest, ManAutoLocksAboveSevenMphUnlessManualModeIsEnabled)
{
    standardPage();
    // Two separate checks instead of one and its negation: if only one of the two buttons were
    // locked, both would be false and the row would fail either way.
    auto enabled = [&] { return w("mode1")->isEnabled() && w("mode3")->isEnabled(); };
    auto disabled = [&] { return !w("mode1")->isEnabled() && !w("mode3")->isEnabled(); };
    // The limit itself is still allowed: 7 leaves the buttons enabled and 8 locks them. Some
    // neighbouring rows keep the speed and change only the manual flag, as from 60 locked to 60
    // enabled, so the refresh has to react to either input.
    struct { uint32_t mph; bool manEnabled; bool enabled; } steps[] = {
        {8, false, false}, {7, false, true}, {0, false, true}, {60, false, false},
        {60, true, true}, {8, true, true}, {8, false, false}, {7, true, true}};
    for (const auto &st : steps) {
        core->sensors.groundSpeed = st.mph;
        core->spreader.gen.manModeEnabled = st.manEnabled;
        seconds(1);
        EXPECT_TRUE(st.enabled ? enabled() : disabled()) << st.mph << " MPH, manual mode " << st.manEnabled;
    }
}

TEST_F(OperUpdateTest, ManAutoTapTogglesTheAutoFlagAndDirectionalBodiesRelayoutAtOnce)
{
    core->spreader.gen.mode = Body::B_XZALT;
    core->spreader.gen.autoMode = false;
    makePage();
    showPage();
    EXPECT_TRUE(w("ctrl2frm")->isVisible());
    tap(w("mode1"));
    EXPECT_TRUE(core->spreader.gen.autoMode);
    EXPECT_EQ(text("mode1"), "AUTO");
    EXPECT_FALSE(w("ctrl2frm")->isVisible()) << "lane arrows replace read-outs 2 and 3 at once";
    EXPECT_TRUE(w("arrow1")->isVisible());

    // A change made elsewhere shows at the next second, with the relayout.
    core->spreader.gen.autoMode = false;
    seconds(1);
    EXPECT_EQ(text("mode1"), "MAN");
    EXPECT_EQ(text("mode3"), "MAN");
    EXPECT_TRUE(w("ctrl2frm")->isVisible());
    EXPECT_FALSE(w("arrow1")->isVisible());

    // A standard body does not rerun the pass on a tap or on a change made elsewhere.
    core->spreader.gen.mode = Body::B_STANDARD;
    page->updateStatic();
    // A marker for the layout pass: the new name would appear on hb1 only if the pass ran again.
    // The old caption at the end proves that neither the tap nor the outside change caused one.
    core->hotButtons.name1 = "SAND";
    tap(w("mode1"));
    EXPECT_TRUE(core->spreader.gen.autoMode);
    core->spreader.gen.autoMode = false;
    seconds(1);
    EXPECT_EQ(text("mode1"), "MAN");
    EXPECT_EQ(text("hb1"), "DUMP");
}

TEST_F(OperUpdateTest, BuiltWithEveryStackOnPageZeroAndNothingLaidOut)
{
    core->spreader.gen.mode = Body::B_ANTIICE;
    // showPage() is left out on purpose of the check: the page is built but the anti-ice mode is
    // not yet applied, so the boom button is still hidden.
    makePage();
    for (const char *key : {"totalg", "airt", "ctrl1frm", "ctrl2frm", "ctrl3frm", "hb1", "hb2"})
        EXPECT_TRUE(w(key)->isVisible()) << key;
    for (const char *key : {"ctrl4", "oilt", "arrow1", "arrow2", "booml", "nosprd_frm"})
        EXPECT_FALSE(w(key)->isVisible()) << key;
    // The product list is filled by the layout pass, so it is empty until then. The hot buttons
    // likewise carry their built-in captions.
    EXPECT_EQ(as<ListButton>("prod1")->itemCount(), 0);
    EXPECT_EQ(text("hb1"), "ONE");
    EXPECT_EQ(text("hb2"), "TWO");
}

TEST_F(OperUpdateTest, BodyChangeLeavesTheSharedCaptionsOnWhatTheScreenShows)
{
    standardPage();
    // Held by reference, so each check below reads the group as it stands at that moment.
    const auto &c2 = core->runtime.rstrings.c2;
    ASSERT_EQ(c2.units, "GAL/TON");
    // Anti-ice in manual: its read-out shares group 2 with the pre-wet read-out.
    core->spreader.gen.mode = Body::B_ANTIICE;
    core->spreader.gen.activeAntiIce = true;
    page->updateStatic();
    seconds(1);
    EXPECT_EQ(readout("ctrl4")->unitsText(), "Anti-Ice %");
    EXPECT_EQ(c2.units, "Anti-Ice %");
    EXPECT_EQ(c2.rate, "055");
    core->spreader.gen.mode = Body::B_STANDARD;
    core->spreader.gen.activeAntiIce = false;
    // The pre-wet read-out returns with the same 033 it had before. Writing the captions only when
    // its own value changes would leave the anti-ice text in the shared group.
    page->updateStatic();
    seconds(1);
    EXPECT_EQ(c2.units, "GAL/TON");
    EXPECT_EQ(c2.rate, "033");
}

TEST_F(OperUpdateTest, ZeroSpeedFlashBlinksTheAugerInAutoOnly)
{
    core->spreader.gen.autoMode = true;
    standardPage();
    core->sensors.groundSpeed = 0;
    ControlText *r = readout("ctrl1");
    QStringList seen, seen2;
    // Four seconds in a row are sampled because the test does not fix which half of the blink
    // comes first. It asks that neighbouring samples differ and that both the blank and the value
    // turn up.
    for (int i = 0; i < 4; ++i) {
        seconds(1);
        seen << r->valueText();
        seen2 << readout("ctrl2")->valueText();
    }
    EXPECT_TRUE(seen.contains("")) << seen.join(',').toStdString();
    EXPECT_TRUE(seen.contains("0550")) << seen.join(',').toStdString();
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    // Read-out 2 blinks with them while the main output runs.
    EXPECT_TRUE(seen2.contains("") && seen2.contains("033")) << seen2.join(',').toStdString();
    EXPECT_NE(seen2[0], seen2[1]);
    EXPECT_NE(seen2[1], seen2[2]);

    // The main output stopped: read-out 2 (running on the secondary flag) stays steady.
    core->spreader.gen.mainOn = false;
    // The samples from the running output are dropped, since the next check compares the whole
    // list.
    seen2.clear();
    for (int i = 0; i < 3; ++i) {
        seconds(1);
        seen2 << readout("ctrl2")->valueText();
    }
    EXPECT_EQ(seen2, QStringList({"033", "033", "033"}));
    // Switched back on so that the speed is the one thing that ends the flash in the next step.
    core->spreader.gen.mainOn = true;

    core->sensors.groundSpeed = 3; // moving ends the flash
    seconds(2);
    EXPECT_EQ(r->valueText(), "0550");
    core->sensors.groundSpeed = 0;
    core->spreader.gen.autoMode = false;
    seconds(3);
    // Manual mode shows another value on the same read-out, 011 in place of 0550, and standing
    // still must not leave it blank.
    EXPECT_EQ(r->valueText(), "011");
}

TEST_F(OperUpdateTest, HotButtonLampsAndBoomLampsFollowTheController)
{
    standardPage();
    core->hotButtons.led1 = true;
    seconds(1);
    // The lamp is the button's style sheet: a background colour when lit and an empty string when
    // off, so switching off must clear it.
    EXPECT_EQ(w("hb1")->styleSheet(), "background: #B82500;");
    EXPECT_EQ(w("hb2")->styleSheet(), "");
    core->hotButtons.led1 = false;
    core->hotButtons.led2 = true;
    seconds(1);
    EXPECT_EQ(w("hb1")->styleSheet(), "");
    EXPECT_EQ(w("hb2")->styleSheet(), "background: #B82500;");

    core->spreader.gen.mode = Body::B_ANTIICE;
    page->updateStatic();
    // The three boom buttons use the same lamp flags as the hot buttons, in order left, centre,
    // right. The second lamp is still on from the step above, so centre and right light up while
    // left stays plain.
    core->hotButtons.led3 = true;
    seconds(1);
    EXPECT_EQ(w("booml")->styleSheet(), "");
    EXPECT_EQ(w("boomc")->styleSheet(), "background: #B82500;");
    EXPECT_EQ(w("boomr")->styleSheet(), "background: #B82500;");
}

TEST_F(OperUpdateTest, HeldButtonsSetTheirFlagAndAreReleasedWhenHidden)
{
    core->spreader.gen.mode = Body::B_ANTIICE;
    core->spreader.antiIce.boomText[1] = "MID";
    makePage();
    showPage();
    auto &hb = core->hotButtons;
    // Pointers into the core, so each row reads the live flag after every press, release and hide.
    struct { const char *key; MomentaryFlag *flag; } buttons[] = {
        {"booml", &hb.triggered1}, {"boomc", &hb.triggered2}, {"boomr", &hb.triggered3}};
    for (const auto &b : buttons) {
        press(w(b.key));
        EXPECT_TRUE(*b.flag) << b.key;
        release(w(b.key));
        EXPECT_FALSE(*b.flag) << b.key;
    }
    // Held while the page goes away (a page key): released, not left pressed.
    for (const auto &b : buttons) {
        press(w(b.key));
        ASSERT_TRUE(*b.flag) << b.key;
        // No mouse release follows when the page disappears under a finger, so hiding has to clear
        // both the flag and the pressed look. Otherwise the controller would go on seeing the
        // button as held.
        page->hide();
        EXPECT_FALSE(*b.flag) << b.key;
        EXPECT_FALSE(as<QPushButton>(b.key)->isDown()) << b.key;
        page->show();
    }

    // A flag this page does not hold is left alone.
    page->show();
    // Raised here without pressing a button. Hiding may only clear flags whose button is held on
    // this page.
    hb.triggered2 = true;
    page->hide();
    EXPECT_TRUE(hb.triggered2);

    // Hot buttons: held while a relayout hides them.
    page->show();
    core->spreader.gen.mode = Body::B_STANDARD;
    page->updateStatic();
    press(w("hb2"));
    EXPECT_TRUE(hb.triggered2);
    // A hot button without a name is taken off the page by the layout pass. It is still pressed at
    // that moment, so the pass has to release it, just as hiding the page does.
    core->hotButtons.name2.clear();
    page->updateStatic();
    EXPECT_FALSE(w("hb2")->isVisible());
    EXPECT_FALSE(hb.triggered2);
}

TEST_F(OperUpdateTest, ProductListSkipsUnusedAlternatesAndStoresTheProductNumber)
{
    auto &prod = core->spreader.gen.prod;
    const std::string names[6] = {"SALT", "SAND", "MIX", "GRIT", "ALT4", "ALT5"};
    for (int i = 0; i < 6; ++i)
        prod.pList[i] = names[i];
    // A ratio belongs to the product one place further on, and 100 marks an alternate as unused.
    // Here 120 keeps SAND and 150 keeps GRIT, while MIX, ALT4 and ALT5 drop out, so with SALT
    // three items remain.
    const uint8_t ratios[5] = {120, 100, 150, 100, 100};
    std::copy(ratios, ratios + 5, prod.altRatios);
    prod.index = 0;
    standardPage();
    auto *b = as<ListButton>("prod1");
    EXPECT_EQ(b->itemCount(), 3);
    EXPECT_EQ(text("prod1"), "SALT");
    // The stored number is the product's place among all six names, not its place in the shortened
    // list: GRIT is the third item shown but is stored as 3. The fourth tap follows the wrap back
    // to SALT.
    struct { const char *shown; uint8_t stored; } taps[] = {{"SAND", 1}, {"GRIT", 3}, {"SALT", 0}, {"SAND", 1}};
    for (const auto &t : taps) {
        tap(b);
        EXPECT_EQ(text("prod1").toStdString(), t.shown);
        EXPECT_EQ(prod.index, t.stored);
    }
    // Set elsewhere (a remote setting): shown at its list position.
    prod.index = 3;
    seconds(1);
    EXPECT_EQ(text("prod1"), "GRIT");
    // Its alternate switched off: still shown by name; a tap goes to the main product.
    prod.altRatios[2] = 100;
    page->updateStatic();
    EXPECT_EQ(b->itemCount(), 2);
    EXPECT_EQ(text("prod1"), "GRIT");
    EXPECT_EQ(prod.index, 3);
    tap(b);
    EXPECT_EQ(text("prod1"), "SALT");
    EXPECT_EQ(prod.index, 0);
}

TEST_F(OperUpdateTest, DefaultProductsOfferOnlyTheMainProduct)
{
    standardPage();
    EXPECT_EQ(as<ListButton>("prod1")->itemCount(), 1);
    // Compared with the core's own name, so the test does not depend on what the default product
    // is called.
    EXPECT_EQ(text("prod1").toStdString(), core->spreader.gen.prod.pList[0]);
}

TEST_F(OperUpdateTest, LaneArrowsCountLanesOrFeet)
{
    auto &dir = core->spreader.spinner.directional;
    core->spreader.gen.mode = Body::B_XZALT;
    core->spreader.gen.autoMode = true;
    dir.left = 2;
    dir.right = 3;
    // fullAt is the distance at which the bar is full: 36 / 12 = 3 lanes in lane mode, or 36 feet
    // otherwise. A width of 0, or a distance of 8 below one lane of 12, still gives one lane. Lane
    // texts add a half to the setting, so 2 reads 2.5 Ln, while feet are shown as set.
    struct { bool laneMode; uint8_t maxDist, laneWidth; const char *left, *right; int fullAt; } cases[] = {
        {true, 36, 12, "2.5 Ln", "3.5 Ln", 3},
        {false, 36, 12, "2 Ft", "3 Ft", 36},
        {true, 36, 0, "2.5 Ln", "3.5 Ln", 1},
        {true, 8, 12, "2.5 Ln", "3.5 Ln", 1},
    };
    makePage();
    for (const auto &c : cases) {
        dir.laneMode = c.laneMode;
        dir.maxDist = c.maxDist;
        dir.laneWidth = c.laneWidth;
        // The same page is laid out again for each row, which is when the arrows take over the new
        // scale.
        showPage();
        auto *a1 = as<TextArrow>("arrow1");
        EXPECT_EQ(a1->valueText(2).toStdString(), c.left);
        EXPECT_EQ(as<TextArrow>("arrow2")->valueText(3).toStdString(), c.right);
        EXPECT_NEAR(a1->barLength(c.fullAt), a1->width() - 40, 1) << "full length at " << c.fullAt;
        EXPECT_LT(a1->barLength(0), a1->barLength(c.fullAt));
        a1->grab(); // paints: publishes the text shown
        as<TextArrow>("arrow2")->grab();
        // Must come after both arrows have painted, because it passes on the texts that the
        // painting published.
        page->fastUpdate();
        EXPECT_EQ(core->runtime.rstrings.c2.rate, c.left);
        EXPECT_EQ(core->runtime.rstrings.c3.rate, c.right);
    }
}

TEST_F(OperUpdateTest, SprayMixerShowsForFiveSecondsUnlessTheAntiIceRateChanges)
{
    core->spreader.gen.mode = Body::B_SPRAY;
    makePage();
    showPage();
    ControlText *r = readout("ctrl4");
    EXPECT_EQ(r->valueText(), "055");
    core->spreader.mixer.rate = 66;
    seconds(2);
    EXPECT_EQ(r->valueText(), "066");
    EXPECT_EQ(r->unitsText(), "MIXER %");
    // With the two seconds above this makes six since the mixer changed, past the five-second
    // display.
    seconds(4);
    EXPECT_EQ(r->valueText(), "055") << "mixer shown for 5 seconds";
    EXPECT_EQ(r->unitsText(), "Anti-Ice %");

    core->spreader.mixer.rate = 70;
    seconds(1);
    EXPECT_EQ(r->valueText(), "070");
    // Changed one second into a new mixer display, so the anti-ice value can only appear next if
    // the change cuts that display short.
    core->spreader.antiIce.rate = 40;
    seconds(1);
    EXPECT_EQ(r->valueText(), "040") << "an anti-ice change ends the mixer display at once";
}

TEST_F(OperUpdateTest, TemperatureBoxRotatesToOilEveryFourSecondsWhenSensorsAreFitted)
{
    standardPage();
    // Longer than one four-second turn, so a rotation that ignored the missing sensor would show
    // up here.
    seconds(6);
    EXPECT_TRUE(w("airt")->isVisible()) << "no oil sensor: stays on air and road";

    core->coreoper.sysSense.analogOilSensor = true;
    std::vector<int> oilShown;
    for (int s = 1; s <= 13; ++s) {
        seconds(1);
        if (w("oilt")->isVisible())
            oilShown.push_back(s);
    }
    // The oil page comes up on the fifth second and the box changes every four.
    EXPECT_EQ(oilShown, (std::vector<int>{5, 6, 7, 8, 13}));
}

// A standing icon alert (the oil alert itself among them) shares the
// temperature box only with active anti-ice: on other bodies the oil page
// still comes up.
TEST_F(OperUpdateTest, StandingIconAlertLeavesTheOilPageOnOtherBodies)
{
    tvAlertsController *ac = core->o.alertsController;
    ASSERT_NE(ac, nullptr);
    for (Body::BODY_TYPE body : {Body::B_NOSPREAD, Body::B_STANDARD, Body::B_TOW_PLOW, Body::B_XZALT,
                                 Body::B_DIST_SPIN, Body::B_FRS})
    for (const char *icon : {"oil", "hydlvl"}) {
        SCOPED_TRACE(std::string(icon) + " on body " + std::to_string(int(body)));
        // The previous page goes before the mode changes, so each round starts its rotation on a
        // newly built page.
        host.reset();
        core->spreader.gen.mode = body;
        makePage();
        showPage();
        core->coreoper.sysSense.analogOilSensor = true;
        emit ac->triggerAlertIcon(icon, "oil.png");
        int oilSeconds = 0;
        for (int s = 0; s < 12; ++s) {
            seconds(1);
            oilSeconds += w("oilt")->isVisible() ? 1 : 0;
        }
        // Twelve seconds hold one full oil turn of four seconds, so fewer would mean that the
        // alert had held the box.
        EXPECT_GE(oilSeconds, 4);
        // Ended under the same key it was raised with, so that it does not stand over into the
        // next round.
        emit ac->alertOff(icon);
    }
}

TEST_F(OperUpdateTest, AlertIconsTakeTheTopBoxOrShareTheTemperatureBox)
{
    standardPage();
    tvAlertsController *ac = core->o.alertsController;
    ASSERT_NE(ac, nullptr);
    emit ac->triggerAlertIcon("oil", "oil.png");
    seconds(1);
    EXPECT_FALSE(w("totalg")->isVisible()) << "primary icons replace the totals";
    EXPECT_TRUE(w("airt")->isVisible()) << "without active anti-ice the temperatures stay";
    // Further seconds show that the totals stay replaced for as long as the alert stands, instead
    // of taking turns with it.
    seconds(2);
    EXPECT_FALSE(w("totalg")->isVisible());
    emit ac->alertOff("oil");
    seconds(1);
    EXPECT_TRUE(w("totalg")->isVisible());
    EXPECT_TRUE(w("airt")->isVisible());

    // With active anti-ice the temperature box alternates with the icons.
    core->spreader.gen.activeAntiIce = true;
    emit ac->triggerAlertIcon("oil", "oil.png");
    std::vector<bool> temps;
    // Only the change from second to second is required; whether the temperatures or the icons
    // come first is left open.
    for (int i = 0; i < 4; ++i) {
        seconds(1);
        temps.push_back(w("airt")->isVisible());
    }
    EXPECT_NE(temps[0], temps[1]);
    EXPECT_NE(temps[1], temps[2]);
    EXPECT_NE(temps[2], temps[3]);
}

} // namespace
