/*
 * Checks what the configuration pages display: label texts, visible rows and enabled entries. Each
 * test puts a state into the shared core, directly or through a message from the simulated
 * controller, builds a page with showPage and reads its widgets by key. A page that is already
 * built follows a later change only after a refresh, so the tests call update for live values and
 * updateStatic for feature rows, while a click on a mode button takes effect at once. Body pages
 * are built afresh for every case, and their row titles are compared in screen order.
 */
#include "PageFixture.h"

#include "antiice_c.h"
#include "auxspread_c.h"
#include "body_c.h"
#include "global1_c.h"
#include "global2_c.h"
#include "liquid_c.h"
#include "spreader2_c.h"

#include <QLabel>
#include <algorithm>

using Sim = SimController;

class Readouts : public PageFixture
{
protected:
    // A key without a label gives an empty string, so the caller's comparison fails with both
    // texts shown instead of dereferencing null.
    static std::string text(cfgFrame *p, const std::string &key)
    {
        QLabel *l = named<QLabel>(p, key);
        return l ? l->text().toStdString() : std::string();
    }
};

// Pressures and temperatures as the controller reports them.
TEST_F(Readouts, LiveValuesFromTheController)
{
    global1_c *g1 = showPage<global1_c>();
    global2_c *g2 = showPage<global2_c>();
    // Before any status message both pressures read zero, padded to four digits like the values
    // that follow.
    EXPECT_EQ(text(g1, "press"), "Pump: 0000 PSI / Load: 0000 PSI");

    Sim::MainStatus st;
    st.pumpPres = 2500;
    st.loadPres = 125;
    ASSERT_TRUE(sim->sendMainStatus(st));
    // The message reaches the core asynchronously, so the page is refreshed only once the pump
    // pressure has arrived; an earlier update could still show the zeros.
    ASSERT_TRUE(waitFor([&] { return core->sensors.pumpPres[0] == 2500; }));
    g1->update();
    EXPECT_EQ(text(g1, "press"), "Pump: 2500 PSI / Load: 0125 PSI");

    // The readings lie on one line of 0.18 degrees F a count, with 600 at freezing: 700 gives 32 +
    // 100 * 0.18 = 50.0 and 400 gives 32 - 200 * 0.18 = -4.0. The raw value 0xFFF means no sensor
    // on either input, and the road line still shows its offset then.
    struct Case {
        int airRaw, roadRaw, offset;
        const char *air, *road;
    } cases[] = {
        {400, 700, 0, "-4.0 Deg F", "50.0 Deg F / Offset: 0"},
        {0xFFF, 0xFFF, 3, "No Sensor", "No Sensor / Offset: 3"},
        {600, 0xFFF, -10, "32.0 Deg F", "No Sensor / Offset: -10"},
    };
    for (const Case &c : cases) {
        // The offset belongs to the panel: it is set in the core and is no part of the simulated
        // alarm message.
        core->sensors.tempOffset = c.offset;
        Sim::Alarms a;
        a.airRaw = c.airRaw;
        a.roadRaw = c.roadRaw;
        ASSERT_TRUE(sim->sendAlarms(a));
        sync();
        g2->update();
        EXPECT_EQ(text(g2, "air"), c.air);
        EXPECT_EQ(text(g2, "road"), c.road);
    }
}

TEST_F(Readouts, TemperatureOffsetButtonsStayWithinTen)
{
    global2_c *p = showPage<global2_c>();
    // Starting one below the limit makes the three clicks up run into it. From 10, the 25 clicks
    // down are more than the 20 degrees to -10 even at one degree a click, so both ends are
    // pressed beyond.
    core->sensors.tempOffset = 9;
    QAbstractButton *up = named<QAbstractButton>(p, "up");
    QAbstractButton *down = named<QAbstractButton>(p, "down");
    ASSERT_TRUE(up && down);
    // Cleared just before the clicks, so that the last check sees only what the buttons raise.
    clearPushFlags();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(core->sensors.tempOffset, 10);
    EXPECT_NE(text(p, "road").find("Offset: 10"), std::string::npos);
    for (int i = 0; i < 25; ++i)
        QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(core->sensors.tempOffset, -10);
    EXPECT_FALSE(anyPushFlag()) << "the offset stays in the panel";
}

// Rows of features the truck lacks are hidden; the preset rows follow the mode.
TEST_F(Readouts, RowsFollowFeaturesAndModes)
{
    // Both features are off before the pages are built, which tests the hiding done while a page
    // comes up; the later updateStatic calls test the same rows on pages that already exist.
    core->runtime.hasFeature.pwratio = false;
    core->runtime.hasFeature.dspin = false;
    liquid_c *l = showPage<liquid_c>();
    auxspread_c *a = showPage<auxspread_c>();
    for (const char *k : {"pwratio", "pwweight", "lbl2", "lbl3"})
        EXPECT_FALSE(named(l, k)->isVisible()) << k;
    for (const char *k : {"xmode", "xlwidth", "lbl2", "lbl3"})
        EXPECT_FALSE(named(a, k)->isVisible()) << k;
    // This row needs neither feature. Qt reports a child of a hidden window as not visible, so
    // without this check the liquid rows above could pass merely because the page itself was not
    // showing.
    EXPECT_TRUE(named(l, "liqtank")->isVisible());
    core->runtime.hasFeature.pwratio = true;
    core->runtime.hasFeature.dspin = true;
    l->updateStatic();
    a->updateStatic();
    for (const char *k : {"pwratio", "pwweight", "lbl2", "lbl3"})
        EXPECT_TRUE(named(l, k)->isVisible()) << k;
    for (const char *k : {"xmode", "xlwidth", "lbl2", "lbl3"})
        EXPECT_TRUE(named(a, k)->isVisible()) << k;

    // In fixed mode the two range rows and their labels are hidden. The click on the mode button
    // must bring them back by itself, as no refresh is called in between.
    core->spreader.auger.preset.fixedMode = 1;
    spreader2_c *s = showPage<spreader2_c>();
    for (const char *k : {"pl", "ph", "lbl-pl", "lbl-ph"})
        EXPECT_FALSE(named(s, k)->isVisible()) << k;
    QTest::mouseClick(named(s, "pmode"), Qt::LeftButton);
    for (const char *k : {"pl", "ph", "lbl-pl", "lbl-ph"})
        EXPECT_TRUE(named(s, k)->isVisible()) << k;

    // The anti-ice page uses its first two rows in both modes and only changes their labels,
    // whereas the third preset exists in fixed mode alone.
    core->spreader.antiIce.fixedMode = false;
    antiice_c *ai = showPage<antiice_c>();
    EXPECT_EQ(named<QLabel>(ai, "lbl1")->text(), "Range Low");
    EXPECT_FALSE(named(ai, "p3")->isVisible());
    QTest::mouseClick(named(ai, "pmode"), Qt::LeftButton);
    EXPECT_EQ(named<QLabel>(ai, "lbl1")->text(), "Preset 1");
    EXPECT_EQ(named<QLabel>(ai, "lbl2")->text(), "Preset 2");
    EXPECT_TRUE(named(ai, "p3")->isVisible());
    // Changed elsewhere: the page follows at its next tick.
    core->spreader.antiIce.fixedMode = false;
    ai->update();
    EXPECT_FALSE(named(ai, "p3")->isVisible());
}

// Each body type gets its rows on its two pages; a page with nothing for its
// body is passed over, and the XZ body's auger and pre-wet calibration is
// shown but not editable.
TEST_F(Readouts, BodyPagesFollowTheBodyType)
{
    struct Case {
        Body::BODY_TYPE type;
        Body::PREWET_TYPE prewet;
        // Goes into the body's first output map entry. It decides the no-spread cases: 2 gives the
        // Output Flow row, 0 leaves the page with nothing to show.
        uint8_t omap;
        uint8_t pg;
        // Listed from top to bottom, since the order is compared as well as the texts.
        std::vector<std::string> titles; // empty: skipped
    } cases[] = {
        {Body::B_STANDARD, Body::PW_CONTROL, 1, 0,
         {"Auger Flow", "Spinner Flow", "Closed Loop", "Auger Cal (OL / CL)", "Run Auger Cal"}},
        {Body::B_STANDARD, Body::PW_RATIO, 1, 1,
         {"Pre-Wet Flow", "Pre-Wet Closed Loop", "Pre-Wet Cal (OL / CL)", "Run Pre-Wet Cal"}},
        {Body::B_STANDARD, Body::PW_OFF, 1, 1, {}},
        {Body::B_TOW_PLOW, Body::PW_CONTROL, 1, 0,
         {"Auger Flow", "Auger 2 Flow", "Spinner Flow", "Closed Loop", "Auger Cal (OL / CL)", "Run Auger Cal"}},
        {Body::B_TOW_PLOW, Body::PW_OFF, 1, 1, {"Auger 2 Cal (OL / CL)", "Run Auger 2 Cal"}},
        {Body::B_TOW_PLOW, Body::PW_CONTROL, 1, 1,
         {"Auger 2 Cal (OL / CL)", "Run Auger 2 Cal", "Pre-Wet Flow", "Pre-Wet Closed Loop", "Pre-Wet Cal (OL / CL)",
          "Run Pre-Wet Cal"}},
        {Body::B_XZALT, Body::PW_CONTROL, 1, 0,
         {"Auger Flow", "Spinner Flow", "Closed Loop", "Auger Cal (OL / CL)", "Run Auger Cal", "Max Spinner Dist"}},
        {Body::B_XZALT, Body::PW_CONTROL, 1, 1,
         {"Pre-Wet Flow", "Pre-Wet Closed Loop", "Pre-Wet Cal (OL / CL)", "Run Pre-Wet Cal"}},
        {Body::B_DIST_SPIN, Body::PW_CONTROL, 1, 0,
         {"Auger Flow", "Spinner Flow", "Closed Loop", "Auger Cal (OL / CL)", "Run Auger Cal", "Spinner Lane Cal"}},
        {Body::B_FRS, Body::PW_OFF, 1, 1, {"Spinner Height"}},
        {Body::B_FRS, Body::PW_CONTROL, 1, 1,
         {"Spinner Height", "Pre-Wet Flow", "Pre-Wet Closed Loop", "Pre-Wet Cal (OL / CL)", "Run Pre-Wet Cal"}},
        {Body::B_ANTIICE, Body::PW_CONTROL, 1, 0,
         {"Anti-Ice Flow", "Anti-Ice Closed Loop", "Anti-Ice Cal (OL / CL)", "Run Anti-Ice Cal"}},
        {Body::B_ANTIICE, Body::PW_CONTROL, 1, 1, {}},
        {Body::B_SPRAY, Body::PW_RATIO, 1, 0,
         {"Sprayer Flow", "Mixer Flow", "Sprayer Closed Loop", "Sprayer Cal (OL / CL)", "Run Sprayer Cal"}},
        {Body::B_SPRAY, Body::PW_RATIO, 1, 1, {}},
        {Body::B_NOSPREAD, Body::PW_CONTROL, 2, 0, {"Output Flow"}},
        {Body::B_NOSPREAD, Body::PW_CONTROL, 0, 0, {}},
        {Body::B_NOSPREAD, Body::PW_CONTROL, 2, 1, {}},
        {Body::BODY_TYPE(7), Body::PW_CONTROL, 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " prewet " + std::to_string(int(c.prewet)) + " page " +
                     std::to_string(c.pg));
        // A fresh record for every case keeps settings of the previous body type from leaking into
        // the next page.
        Body b;
        b.name = "T";
        b.type = c.type;
        b.prewet = c.prewet;
        b.fcfg.omap[0][0] = c.omap;
        core->body = {b};
        body_c *p = showPage<body_c>(&core->body[0], c.pg);
        EXPECT_EQ(p->skip, c.titles.empty());
        QFrame *head = p->findChild<QFrame *>("cfgheaders");
        ASSERT_TRUE(head);
        QList<QLabel *> labels = head->findChildren<QLabel *>();
        // findChildren follows the object tree, not the layout, so the labels are sorted by height
        // to get the order a user reads.
        std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
        std::vector<std::string> titles;
        for (QLabel *l : labels)
            titles.push_back(l->text().toStdString());
        EXPECT_EQ(titles, c.titles);
        // The two pages of a body are numbered 16 and 17, and a skipped page carries its title
        // too.
        EXPECT_EQ(p->titleText().toStdString(), "Body T Settings Pg. " + std::to_string(16 + c.pg));

        const bool editable = c.type != Body::B_XZALT;
        // Not every page builds these entries, so an absent one is passed over here; that the rows
        // exist is proved by the titles above.
        for (const char *k : {"cal1_0", "cal1_1", "cal1_run", "cal4_0", "cal4_1", "cal4_run"})
            if (QWidget *w = p->findNamed(k)) {
                EXPECT_EQ(w->isEnabled(), editable) << k;
            }
        // These entries stay enabled whatever the body type, so they are kept out of the XZ rule.
        for (const char *k : {"cal2_0", "cal2_1", "cal2_run"})
            if (QWidget *w = p->findNamed(k)) {
                EXPECT_TRUE(w->isEnabled()) << k;
            }
        // The page was given a pointer into core->body, which the next round replaces, so it is
        // deleted first.
        delete p;
    }
    // With no body at all the page must still be constructed, and is passed over like an empty
    // one.
    body_c *none = showPage<body_c>(static_cast<Body *>(nullptr), uint8_t(0));
    EXPECT_TRUE(none->skip);
}
