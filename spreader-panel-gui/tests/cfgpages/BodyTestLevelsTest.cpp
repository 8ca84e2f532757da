#include "PageFixture.h"

#include "ConfigManager.h"
#include "SliderButton.h"
#include "body_c.h"
#include "tvConfigLoader.h"

// The body pages in the real configuration screen, against the simulated
// controller: an output runs at the flow limit being set, and only while
// its dialog is open.
class BodyTestLevels : public PageFixture
{
protected:
    ConfigManager *mgr = nullptr;

    void SetUp() override
    {
        PageFixture::SetUp();
        mgr = new ConfigManager(QApplication::instance(), corePtr, host.get());
    }

    void openBodyPage(std::vector<Body> bodies, uint8_t pg)
    {
        core->body = bodies;
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        if (mgr->isLoaded())
            mgr->updateBody(); // the pages must not keep the old list's bodies
        mgr->load();
        mgr->show();
        mgr->showPage(mgr->bodyStart() + pg);
        ASSERT_EQ(mgr->currentIndex(), mgr->bodyStart() + pg);
    }
    QWidget *widget(const std::string &key) { return named(mgr->currentPage(), key); }
    QAbstractButton *firstUp(QWidget *dialog) { return key(dialog, "Up", 0); }

    // Opens the flow dialog and moves the value one step up: held, then released.
    void stepUp(const std::string &key, std::function<void()> whileHeld = nullptr,
                std::function<void()> afterRelease = nullptr)
    {
        tapWith(widget(key), [&](QWidget *d) {
            QTest::mousePress(firstUp(d), Qt::LeftButton);
            if (whileHeld)
                whileHeld();
            QTest::mouseRelease(firstUp(d), Qt::LeftButton);
            if (afterRelease)
                afterRelease();
        });
    }
    static Body body(Body::BODY_TYPE type, Body::PREWET_TYPE pw = Body::PW_CONTROL)
    {
        Body b;
        b.name = "B";
        b.type = type;
        b.prewet = pw;
        b.fcfg.omap[0][0] = 3;
        return b;
    }
};

TEST_F(BodyTestLevels, FlowRowsRunTheirOutputOnlyWhileAdjusted)
{
    enum { AUGER, AUGER2, SPINNER, PREWET, ANTIICE, MIXER };
    struct Case {
        const char *what;
        Body body;
        uint8_t page;
        const char *key;
        int output, level;          // the output run and its level after one step up
        int alsoOutput, alsoLevel;  // another output run on release (-1: none)
    };
    Body towPlow = body(Body::B_TOW_PLOW);
    towPlow.ucfg.flows[2][0] = 10;
    towPlow.ucfg.flows[2][1] = 60;
    Body preWetOne = body(Body::B_STANDARD);
    preWetOne.fcfg.type = 1; // the auger runs with the pre-wet
    Body spray = body(Body::B_SPRAY);
    spray.ucfg.flows[1][0] = 40;
    spray.ucfg.flows[1][1] = 70;
    Body lane = body(Body::B_DIST_SPIN);
    lane.ucfg.cal[1][0] = 40;
    const Case cases[] = {
        {"auger", body(Body::B_STANDARD), 0, "s1", AUGER, 31, -1, 0},
        {"spinner", body(Body::B_STANDARD), 0, "s2", SPINNER, 31, -1, 0},
        {"second auger", towPlow, 0, "s3", AUGER2, 11, -1, 0},
        {"pre-wet", body(Body::B_STANDARD), 1, "s4", PREWET, 31, -1, 0},
        {"pre-wet with auger", preWetOne, 1, "s4", PREWET, 31, AUGER, 50},
        {"anti-ice", body(Body::B_ANTIICE), 0, "s1", ANTIICE, 31, -1, 0},
        {"sprayer", spray, 0, "s1", ANTIICE, 31, -1, 0},
        {"mixer", spray, 0, "s2", MIXER, 41, -1, 0},
        {"no-spread output", body(Body::B_NOSPREAD), 0, "s1", ANTIICE, 51, -1, 0},
        {"spinner lane calibration", lane, 0, "spincal", SPINNER, 41, AUGER, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mgr->hide();
        openBodyPage({c.body}, c.page);
        ASSERT_FALSE(mgr->currentPage()->skip);
        core->calibrate.caltimer = 0;

        std::vector<int> held, released;
        stepUp(
            c.key,
            [&] {
                // A second of the core's clock passes while the first step is held.
                core->tickSecond();
                held = testLevels();
            },
            [&] { released = testLevels(); });
        ASSERT_EQ(held.size(), 6u);
        EXPECT_EQ(held[size_t(c.output)], c.level) << "the held first step drives the output without a gap";
        ASSERT_EQ(released.size(), 6u);
        EXPECT_EQ(released[size_t(c.output)], c.level);
        if (c.alsoOutput >= 0) {
            EXPECT_EQ(released[size_t(c.alsoOutput)], c.alsoLevel);
        }
        EXPECT_GT(core->calibrate.caltimer, 0u) << "the test timer runs on after the release";

        // Dialog closed: the next tick of the screen stops it.
        EXPECT_EQ(testLevels()[size_t(c.output)], c.level);
        mgr->slowUpdate();
        EXPECT_EQ(testLevels(), std::vector<int>(6, 0)) << "runs on after its dialog closed";
    }
}

// Leaving the page or configuration stops a running test at once, without
// waiting for the screen's tick or the 30 seconds.
TEST_F(BodyTestLevels, LeavingThePageOrConfigurationStopsTheOutput)
{
    struct Case {
        const char *what;
        std::function<void(ConfigManager *)> leave;
    } cases[] = {
        {"next page", [](ConfigManager *m) { m->nextPage(); }},
        {"previous page", [](ConfigManager *m) { m->prevPage(); }},
        {"configuration left", [](ConfigManager *m) { m->hide(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        openBodyPage({body(Body::B_STANDARD)}, 0);
        stepUp("s1");
        ASSERT_EQ(testLevels()[0], 31);
        c.leave(mgr);
        EXPECT_EQ(testLevels(), std::vector<int>(6, 0));
        EXPECT_EQ(core->calibrate.caltimer, 0u);
    }
}

TEST_F(BodyTestLevels, MixerFlowIsKeptAcrossBodySwitchAndRestart)
{
    Body spray = body(Body::B_SPRAY);
    spray.name = "Spray";
    spray.ucfg.flows[1][0] = 40;
    spray.ucfg.flows[1][1] = 70;
    Body standard = body(Body::B_STANDARD);
    openBodyPage({spray, standard}, 0);
    tapWith(widget("s2"), [&](QWidget *d) {
        tap(d, "Up", 1, 0);
        tap(d, "Up", 1, 1);
    });
    EXPECT_EQ(core->spreader.mixer.flow[0], 41);
    EXPECT_EQ(core->spreader.mixer.flow[1], 71);
    mgr->hide();

    core->spreader.gen.bodyIndex = 1;
    core->setBody();
    core->spreader.gen.bodyIndex = 0;
    core->setBody();
    EXPECT_EQ(core->spreader.mixer.flow[0], 41) << "body switch";
    EXPECT_EQ(core->spreader.mixer.flow[1], 71);

    ASSERT_TRUE(core->o.sysConfig->save(0));
    core->spreader.mixer.flow[0] = 0;
    core->spreader.mixer.flow[1] = 1;
    ASSERT_TRUE(core->o.sysConfig->load(0));
    EXPECT_EQ(core->spreader.mixer.flow[0], 41) << "restart";
    EXPECT_EQ(core->spreader.mixer.flow[1], 71);
    core->data_bus.csend_pwai = true;
    const std::vector<uint8_t> d = pushed(0xA3);
    ASSERT_GE(d.size(), 6u);
    EXPECT_EQ(d[4], 41);
    EXPECT_EQ(d[5], 71);
}

// A tap on the body choice switches the body pages at once; the core then
// takes the new body from the flag.
TEST_F(BodyTestLevels, BodyChoiceRebuildsTheBodyPages)
{
    Body a = body(Body::B_STANDARD), b = body(Body::B_ANTIICE), c = body(Body::B_TOW_PLOW);
    a.name = "A";
    b.name = "B";
    c.name = "C";
    openBodyPage({a, b, c}, 0);
    mgr->showPage(14); // auxiliary equipment
    QWidget *choice = widget("body");
    ASSERT_TRUE(choice);
    clearPushFlags();
    QTest::mouseClick(choice, Qt::LeftButton);
    EXPECT_EQ(core->spreader.gen.bodyIndex, 1);
    EXPECT_TRUE(core->spreader.gen.bodyChanged);
    body_c *first = dynamic_cast<body_c *>(mgr->page(mgr->bodyStart()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleText(), "Body B Settings Pg. 16");
    EXPECT_TRUE(first->findNamed("cl1")) << "the anti-ice body's rows";
    EXPECT_TRUE(mgr->page(mgr->bodyStart() + 1)->skip);

    core->tickSecond();
    EXPECT_TRUE(core->spreader.gen.activeAntiIce);
    EXPECT_TRUE(core->data_bus.csend_pwai);
}
