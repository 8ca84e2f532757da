/*
 * Binds a ControlText to fields of the core and checks what it makes of them: its state, the
 * number and units strings it writes back, the font size and the colour. A test changes a bound
 * field, calls updateState() to have the mode flags, fault code and units looked at again, or
 * update(false) to have a new number picked up, and then reads the result. The widget works
 * through the addresses it was given, so a bound variable has to stay alive as long as the widget
 * is polled.
 */
#include "WidgetFixture.h"

#include "ControlText.h"

#include <QImage>
#include <functional>

class ControlTextTest : public WidgetFixture
{
protected:
    // The base runs first because core and host, used below, belong to it. The starting values
    // (on, not paused, manual, no fault) make the first updateState() settle on S_ON, so a test
    // changes just the field it is about.
    void SetUp() override
    {
        WidgetFixture::SetUp();
        core->spreader.gen.mainOn = true;
        core->spreader.gen.paused = false;
        core->spreader.gen.autoMode = false;
        core->spreader.auger.rate = 0;
        core->spreader.auger.errCode = 0;
        ct.reset(new ControlText(90, host.get()));
        ct->setCValue(core->spreader.auger.rate.address());
        ct->setCOn(&core->spreader.gen.mainOn);
        ct->setCPaused(&core->spreader.gen.paused);
        ct->setCAutoMode(&core->spreader.gen.autoMode);
        ct->setCFault(core->spreader.auger.errCode.address());
        // These two strings are outputs: the widget writes the number and the units into them, and
        // the tests read them there.
        ct->setCDValue(&core->runtime.rstrings.c1.rate);
        ct->setCUnits(&core->runtime.rstrings.c1.units);
    }
    void TearDown() override
    {
        // The widget was created with host as its parent, and a Qt parent deletes its children.
        // Resetting first takes the widget off the host; the other way round ct would delete it a
        // second time.
        ct.reset();
        WidgetFixture::TearDown();
    }
    // The number after a rate change and the next fast poll.
    std::string shows(int rate)
    {
        core->spreader.auger.rate = rate;
        ct->update(false);
        // Reads the bound string, not the widget's own text, so the copy into the core is covered
        // by each call.
        return core->runtime.rstrings.c1.rate;
    }
    std::unique_ptr<ControlText> ct;
};

TEST_F(ControlTextTest, NothingHappensUntilFullyBound)
{
    // A value and a string to write to are not enough. With the flags, the fault code and the
    // units string unbound, both polls must leave the widget disabled and the string as it was.
    ControlText partial(90, host.get());
    int rate = 5;
    std::string shown = "untouched";
    partial.setCValue(&rate);
    partial.setCDValue(&shown);
    partial.updateState();
    partial.update(true);
    EXPECT_TRUE(partial.isDisabled());
    EXPECT_EQ("untouched", shown);
}

TEST_F(ControlTextTest, RateFormats)
{
    // The factor of 50 counts in auto mode alone. Manual mode pads the plain rate to three digits,
    // 7 as "007", and 200 reads "MAX".
    ct->setComplexMode(true, 50);
    // The first text is the auto-mode unit and the second the manual one; updateState() picks
    // between them by autoMode.
    ct->setUnits("LBS/MI", "AUGER %");
    ct->updateState();
    EXPECT_EQ(ControlText::S_ON, ct->state());
    EXPECT_EQ("AUGER %", core->runtime.rstrings.c1.units);
    EXPECT_EQ("007", shows(7));
    EXPECT_EQ("MAX", shows(200));

    core->spreader.gen.autoMode = true;
    ct->updateState();
    EXPECT_EQ("LBS/MI", core->runtime.rstrings.c1.units);
    // 199 * 50 = 9950, which fills four digits; 250 would give 12500 and reads "MAX" instead.
    EXPECT_EQ("9950", shows(199));
    EXPECT_EQ("MAX", shows(250));

    // A factor of 1 brings back the three-digit form although auto mode is still on.
    ct->setComplexMode(true, 1);
    EXPECT_EQ("012", shows(12));

    core->spreader.gen.autoMode = false;
    ct->updateState();
    ct->set1DigMode(true);
    EXPECT_EQ("7", shows(7));
}

// A change of format (a body whose read-out counts lanes, and back) shows at
// once, with the value unchanged: nothing else would draw it again.
TEST_F(ControlTextTest, FormatChangeShowsAtOnce)
{
    ct->setUnits("SPINNER %", "SPINNER %");
    ct->updateState();
    EXPECT_EQ("004", shows(4));
    // The read-out starts with three digits, so each pass is a real change. The strings are read
    // before any poll, which means set1DigMode() itself has to redraw them.
    for (bool oneDigit : {true, false, true}) {
        SCOPED_TRACE(oneDigit ? "one digit" : "three digits");
        ct->set1DigMode(oneDigit);
        EXPECT_EQ(oneDigit ? "4" : "004", core->runtime.rstrings.c1.rate);
        EXPECT_EQ(oneDigit ? "4" : "004", ct->valueText().toStdString());
        // The next poll with the same value keeps it.
        ct->update(false);
        EXPECT_EQ(oneDigit ? "4" : "004", core->runtime.rstrings.c1.rate);
    }
}

TEST_F(ControlTextTest, StatesPauseAndFaultColours)
{
    ct->setUnits("A", "M");
    ct->updateState();
    shows(42);

    // Pausing replaces the number with a word and drops the font from 34 to 28 pixels. The rate
    // field keeps its 42, so resuming must bring "042" back without a new rate.
    core->spreader.gen.paused = true;
    ct->updateState();
    EXPECT_EQ(ControlText::S_PAUSED, ct->state());
    EXPECT_EQ("PAUSED", core->runtime.rstrings.c1.rate);
    EXPECT_EQ(28, ct->numberPixelSize());
    core->spreader.gen.paused = false;
    ct->updateState();
    EXPECT_EQ(ControlText::S_ON, ct->state());
    EXPECT_EQ(34, ct->numberPixelSize());
    EXPECT_EQ("042", core->runtime.rstrings.c1.rate);

    struct Case { uint8_t code; const char *colour; };
    // All four codes give S_ERROR and differ in colour. Code 5 has the same white as no fault at
    // all, so the state has to be checked along with the colour.
    for (const Case &k : {Case{2, "#ff8866"}, Case{3, "#77ffff"}, Case{5, "#ffffff"}, Case{6, "#0055ff"}}) {
        core->spreader.auger.errCode = k.code;
        ct->updateState();
        EXPECT_EQ(ControlText::S_ERROR, ct->state()) << int(k.code);
        EXPECT_EQ(k.colour, ct->valueColor().name().toStdString()) << int(k.code);
    }
    core->spreader.auger.errCode = 0;
    ct->updateState();
    EXPECT_EQ(ControlText::S_ON, ct->state());
    EXPECT_EQ("#ffffff", ct->valueColor().name().toStdString());

    // Off puts a word in the number's place. The calculated text reads "0000" here, where no
    // calculated source is bound.
    core->spreader.gen.mainOn = false;
    ct->updateState();
    EXPECT_EQ(ControlText::S_OFF, ct->state());
    EXPECT_EQ("OFF", core->runtime.rstrings.c1.rate);
    EXPECT_EQ("0000", ct->calcText());
}

TEST_F(ControlTextTest, RunningAfterPauseAndOffShowsTheRunningSize)
{
    ct->setUnits("A", "M");
    ct->updateState();
    core->spreader.gen.paused = true;
    ct->updateState();
    ASSERT_EQ(28, ct->numberPixelSize());
    // The off state comes between pause and running, so the 28 pixels were set two states back. A
    // size restored just on a direct step from paused to on would stay small here.
    core->spreader.gen.mainOn = false;
    ct->updateState();
    // Both flags change before one updateState(), so the widget goes straight from off to on and
    // does not see the pause again.
    core->spreader.gen.paused = false;
    core->spreader.gen.mainOn = true;
    ct->updateState();
    EXPECT_EQ(ControlText::S_ON, ct->state());
    EXPECT_EQ(34, ct->numberPixelSize());
}

TEST_F(ControlTextTest, ZeroSpeedFlashBlinksWithTheTick)
{
    uint8_t tick = 0;
    bool canFlash = true;
    // The number is blank while tick is 1 and canFlash is true, and shown otherwise. The widget
    // reads both through their addresses on each updateState().
    ct->setCZeroMPH(&tick, &canFlash);
    ct->setUnits("A", "M");
    ct->updateState();
    shows(15);
    ct->updateState();
    EXPECT_EQ("015", core->runtime.rstrings.c1.rate);
    tick = 1;
    ct->updateState();
    EXPECT_EQ("", core->runtime.rstrings.c1.rate);
    EXPECT_EQ("016", shows(16));  // a rate change shows the number until the next blank
    ct->updateState();
    EXPECT_EQ("", core->runtime.rstrings.c1.rate);
    tick = 0;
    ct->updateState();
    EXPECT_EQ("016", core->runtime.rstrings.c1.rate);
    tick = 1;
    ct->updateState();
    // The tick is still 1 here, so it is the cleared canFlash alone that brings the number back.
    canFlash = false;
    ct->updateState();
    EXPECT_EQ("016", core->runtime.rstrings.c1.rate);
}

TEST_F(ControlTextTest, CalculatedValueAndDualControl)
{
    int calcV = 12;
    ct->setCCalc(&calcV);
    ct->setUnits("A", "M");
    ct->updateState();
    ct->update(false);
    // The calculated value is padded to four digits, one more than the rate.
    EXPECT_EQ("0012", ct->calcText());

    int alt = 33;
    bool dual = false;
    // The flag is still false, so this leaves the first source on show. The texts come in the same
    // order as in setUnits(), auto then manual, which is why manual mode shows "ALT M" below.
    ct->setDualControlMode(&alt, "ALT A", "ALT M", &dual, nullptr, nullptr, 1);
    // The widget prints a line at each switch of source; capturing the output lets the test look
    // for both.
    testing::internal::CaptureStdout();
    dual = true;
    ct->updateState();
    EXPECT_EQ("033", core->runtime.rstrings.c1.rate);
    EXPECT_EQ("ALT M", core->runtime.rstrings.c1.units);
    dual = false;
    ct->updateState();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Dual Control on"));
    EXPECT_NE(std::string::npos, out.find("Dual control off"));
    EXPECT_EQ("M", core->runtime.rstrings.c1.units);
    // The rate is still the 0 from SetUp(), shown padded, so the text is compared as a number:
    // "000" parses to 0.
    EXPECT_EQ(core->spreader.auger.rate, std::stoi(core->runtime.rstrings.c1.rate));

    ct->resize(90, 100);
    // Grabbing makes the widget paint itself at the new size. A non-null image shows that the
    // painting ran, not what was drawn.
    EXPECT_FALSE(ct->grab().toImage().isNull());
}

// A binding changed while dual control shows the second source: the read-out
// follows what its dual-control flag picks now, number and units at once.
TEST_F(ControlTextTest, BindingChangesWhileDualControlIsOnTakeEffectAtOnce)
{
    // Each source has its own number, 11, 33 or 44, so the number shown tells which source was
    // read.
    int alt = 33, other = 44;
    bool dual = true;
    auto &rs = core->runtime.rstrings.c1;
    const struct {
        const char *what;
        std::function<void()> change;
        const char *value, *units;
    } rows[] = {
        {"second source bound while its flag is set", [&] {
             ct->setDualControlMode(&alt, "ALT A", "ALT M", &dual, nullptr, nullptr, 1);
         }, "033", "ALT M"},
        {"switching stopped", [&] { ct->setDualControlMode(nullptr, "", "", nullptr, nullptr, nullptr, 1); },
         "011", "M"},
        {"bound again", [&] { ct->setDualControlMode(&alt, "ALT A", "ALT M", &dual, nullptr, nullptr, 1); },
         "033", "ALT M"},
        {"primary rebound, the flag still set",
         [&] { ct->setCValue(&other); }, "033", "ALT M"},
        {"a second source without its flag", [&] {
             ct->setDualControlMode(&alt, "ALT A", "ALT M", nullptr, nullptr, nullptr, 1);
         }, "044", "M"},
    };
    core->spreader.auger.rate = 11;
    ct->setUnits("A", "M");
    ct->updateState();
    ASSERT_EQ(rs.rate, "011");
    testing::internal::CaptureStdout();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        // The units must follow before any poll. The number is then checked after update(false)
        // and again after updateState(), as both calls have to agree on the source.
        EXPECT_EQ(ct->unitsText().toStdString(), r.units) << "at once";
        EXPECT_EQ(rs.units, r.units) << "at once";
        ct->update(false);
        EXPECT_EQ(rs.rate, r.value);
        ct->updateState();
        EXPECT_EQ(rs.rate, r.value);
        EXPECT_EQ(rs.units, r.units);
    }
    testing::internal::GetCapturedStdout();
}
