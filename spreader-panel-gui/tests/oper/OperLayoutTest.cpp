/*
 * Runs one test for each row of a table that pairs a body type, auto flag and pre-wet mode with
 * the screen expected for them. The row goes into the core before the page is built, so the layout
 * is that of a fresh page. Visibility is compared first, then frame positions, then the read-outs'
 * texts together with the captions the core keeps for them. The expected texts rest on the rates
 * set by the fixture's fillCore, so a change there changes this table too.
 */
#include "OperFixture.h"

#include <QStringList>
#include <QRect>

namespace {

struct LayoutCase {
    const char *name;
    Body::BODY_TYPE mode;
    bool autoMode;
    Body::PREWET_TYPE prewet;
    uint8_t antiIceOut;
    // Pages shown: top (0 totals, 1 anti-ice, 2 icons), temperature (0 air/road), bottom (0 read-outs, 1 booms, 2 none).
    int top, bottom;
    // Compared as one string with the joined list of visible keys, so the names need single spaces
    // between them and the order of BOTTOM_KEYS.
    const char *visible; // the bottom widgets shown, in key order below
    QRect ctrl1frm, ctrl2frm, ctrl3frm;
    // value text / units text of each read-out that is shown ("" for not checked)
    const char *c1, *u1, *c2, *u2, *c3, *u3, *c4, *u4;
};

const char *const BOTTOM_KEYS[] = {"ctrl1frm", "ctrl2frm", "ctrl3frm", "hbfrm", "hb1", "hb2", "arrow1", "arrow2",
                                   "booml", "boomc", "boomr", "nosprd_frm"};

// ANY is a default QRect, which is null and so differs from each named position; it marks a frame
// whose place is not checked.
const QRect LEFT(5, 5, 160, 100), MIDDLE(160, 5, 160, 100), SECOND(170, 5, 105, 100), THIRD(370, 5, 105, 100),
    SECOND_LEFT(5, 5, 105, 100), ANY;

// Rates: auger 11, second auger 22, pre-wet 33, spinner 4, anti-ice 55; the
// pre-wet second value is enabled wherever it is bound.
const LayoutCase CASES[] = {
    {"standard manual", Body::B_STANDARD, false, Body::PW_CONTROL, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm hbfrm hb1 hb2", LEFT, SECOND, THIRD,
     "011", "AUGER %", "033", "GAL/TON", "004", "SPINNER %", "", ""},
    {"standard auto", Body::B_STANDARD, true, Body::PW_RATIO, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm hbfrm hb1 hb2", LEFT, SECOND, THIRD,
     "0550", "LBS/MI", "033", "GAL/TON", "004", "SPINNER %", "", ""},
    {"tow plow manual, pre-wet off", Body::B_TOW_PLOW, false, Body::PW_OFF, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm hbfrm hb1 hb2", LEFT, SECOND, THIRD,
     "011", "AUGER %", "022", "AUGER %", "004", "SPINNER %", "", ""},
    {"tow plow auto, pre-wet ratio", Body::B_TOW_PLOW, true, Body::PW_RATIO, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm hbfrm hb1 hb2", LEFT, SECOND, THIRD,
     "0550", "LBS/MI", "1100", "LBS/MI", "004", "SPINNER %", "", ""},
    {"tow plow auto, pre-wet control as second value", Body::B_TOW_PLOW, true, Body::PW_CONTROL, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm hbfrm hb1 hb2", LEFT, SECOND, THIRD,
     "0550", "LBS/MI", "033", "GAL/TON", "004", "SPINNER %", "", ""},
    {"distance spinner", Body::B_DIST_SPIN, false, Body::PW_CONTROL, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm hbfrm hb1 hb2", LEFT, SECOND, THIRD,
     "011", "AUGER %", "033", "GAL/TON", "4", "Lanes", "", ""},
    {"directional auto, pre-wet control", Body::B_XZALT, true, Body::PW_CONTROL, 0, 0, 0,
     "ctrl1frm arrow1 arrow2", MIDDLE, ANY, ANY,
     "033", "GAL/TON", "", "", "", "", "", ""},
    {"directional auto, pre-wet ratio", Body::B_XZALT, true, Body::PW_RATIO, 0, 0, 0,
     "ctrl1frm arrow1 arrow2", MIDDLE, ANY, ANY,
     "0550", "LBS/MI", "", "", "", "", "", ""},
    {"directional manual", Body::B_XZALT, false, Body::PW_CONTROL, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm", MIDDLE, SECOND_LEFT, THIRD,
     "011", "AUGER %", "033", "LIQUID %", "004", "SPINNER %", "", ""},
    {"front spinner auto", Body::B_FRS, true, Body::PW_OFF, 0, 0, 0,
     "ctrl1frm arrow1 arrow2", MIDDLE, ANY, ANY,
     "0550", "LBS/MI", "", "", "", "", "", ""},
    {"front spinner manual", Body::B_FRS, false, Body::PW_RATIO, 0, 0, 0,
     "ctrl1frm ctrl2frm ctrl3frm", MIDDLE, SECOND_LEFT, THIRD,
     "011", "AUGER %", "033", "LIQUID %", "004", "SPINNER %", "", ""},
    {"anti-ice auto", Body::B_ANTIICE, true, Body::PW_CONTROL, 0, 1, 1, "booml boomr", ANY, ANY, ANY,
     "", "", "", "", "", "", "055", "GAL/MI"},
    {"anti-ice manual", Body::B_ANTIICE, false, Body::PW_CONTROL, 0, 1, 1, "booml boomr", ANY, ANY, ANY,
     "", "", "", "", "", "", "055", "Anti-Ice %"},
    {"spray manual", Body::B_SPRAY, false, Body::PW_OFF, 0, 1, 1, "booml boomr", ANY, ANY, ANY,
     "", "", "", "", "", "", "055", "Anti-Ice %"},
    {"spray auto", Body::B_SPRAY, true, Body::PW_CONTROL, 0, 1, 1, "booml boomr", ANY, ANY, ANY,
     "", "", "", "", "", "", "055", "GAL/MI"},
    {"no spread, anti-ice output mapped", Body::B_NOSPREAD, false, Body::PW_CONTROL, 3, 0, 2, "nosprd_frm", ANY, ANY,
     ANY, "", "", "", "", "", "", "", ""},
    {"no spread, nothing mapped", Body::B_NOSPREAD, true, Body::PW_CONTROL, 0, 0, 2, "", ANY, ANY, ANY,
     "", "", "", "", "", "", "", ""},
};

// The parameter comes in through WithParamInterface because the fixture already brings
// ::testing::Test; TestWithParam would add a second copy of that base.
class OperLayoutTest : public OperFixture, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(OperLayoutTest, PagesFramesReadoutsAndCaptions)
{
    const LayoutCase &c = GetParam();
    auto &gen = core->spreader.gen;
    gen.mode = c.mode;
    gen.autoMode = c.autoMode;
    gen.prewetMode = c.prewet;
    // With a no-spread body, 3 here brings up nosprd_frm, while 0 leaves the bottom page empty.
    core->spreader.ioMap.oAntiIce[0] = c.antiIceOut;
    makePage();
    showPage();

    // Stack pages, seen through the page each key lives on.
    EXPECT_EQ(w("totalg")->isVisible(), c.top == 0);
    // isVisible() needs the ancestors visible too, so a widget on a stack page that is not the
    // current one reads as hidden.
    EXPECT_EQ(w("ctrl4")->isVisible(), c.top == 1);
    EXPECT_TRUE(w("airt")->isVisible()) << "temperature box shows air and road";
    EXPECT_FALSE(w("oilt")->isVisible());
    // The read-out sits in a frame, so its stack page is two parents up; booml and nosprd_frm are
    // one level below theirs.
    EXPECT_EQ(w("ctrl1")->parentWidget()->parentWidget()->isVisible(), c.bottom == 0);
    EXPECT_EQ(w("booml")->parentWidget()->isVisible(), c.bottom == 1);
    // Asked of the parent because nosprd_frm can be hidden while its page is shown: the row with
    // nothing mapped expects page 2 and no widgets.
    EXPECT_EQ(w("nosprd_frm")->parentWidget()->isVisible(), c.bottom == 2);

    QStringList shown;
    for (const char *key : BOTTOM_KEYS)
        if (w(key)->isVisible())
            shown << key;
    EXPECT_EQ(shown.join(' ').toStdString(), c.visible);

    if (c.ctrl1frm != ANY) {
        EXPECT_EQ(w("ctrl1frm")->geometry(), c.ctrl1frm);
    }
    if (c.ctrl2frm != ANY) {
        EXPECT_EQ(w("ctrl2frm")->geometry(), c.ctrl2frm);
    }
    if (c.ctrl3frm != ANY) {
        EXPECT_EQ(w("ctrl3frm")->geometry(), c.ctrl3frm);
    }

    const auto &rs = core->runtime.rstrings;
    // ctrl4 shares caption group c2 with ctrl2. They do not clash, as the rows that give ctrl4 a
    // value leave ctrl2's empty.
    struct { const char *key, *value, *units; const tvCore::CONTROL_GROUP *group; } readouts[] = {
        {"ctrl1", c.c1, c.u1, &rs.c1}, {"ctrl2", c.c2, c.u2, &rs.c2},
        {"ctrl3", c.c3, c.u3, &rs.c3}, {"ctrl4", c.c4, c.u4, &rs.c2}};
    for (const auto &r : readouts) {
        // An empty value skips the units and the core's captions as well.
        if (!*r.value)
            continue;
        SCOPED_TRACE(r.key);
        // An auger rate of 11 reads 011 in manual and 0550 in LBS/MI; the second auger's 22 reads
        // 1100, so both scale by 50.
        EXPECT_EQ(readout(r.key)->valueText().toStdString(), r.value);
        EXPECT_EQ(readout(r.key)->unitsText().toStdString(), r.units);
        // The core's captions hold what the screen shows.
        EXPECT_EQ(r.group->rate, r.value);
        EXPECT_EQ(r.group->units, r.units);
    }

    // Directional and front spinner bodies use this same bottom page without hot buttons, so the
    // page number alone is not enough.
    if (c.bottom == 0 && w("hb1")->isVisible()) {
        EXPECT_EQ(text("hb1"), "DUMP");
        EXPECT_EQ(text("hb2"), "PLOW");
    }
    if (c.bottom == 1) {
        EXPECT_EQ(text("booml"), "WEST");
        EXPECT_EQ(text("boomr"), "EAST");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBody, OperLayoutTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<LayoutCase> &i) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique. "tow plow manual, pre-wet off" becomes
                             // tow_plow_manual__pre_wet_off, so two rows must not differ in
                             // punctuation alone.
                             std::string n;
                             for (const char *p = i.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

} // namespace
