#include "PageFixture.h"

#include "ListButton.h"
#include "antiice_c.h"
#include "body_c.h"
#include "dynamic_c.h"
#include "spreader2_c.h"
#include "tvWifi.h"

// The preset pages, the body pages and the function pages against the
// remote replies, the settings file and the minute check.
class PresetAndBodyRules : public PageFixture
{
protected:
    // A truck whose pages show every row the replies here set.
    void SetUp() override
    {
        PageFixture::SetUp();
        auto &has = core->runtime.hasFeature;
        has.antiIce = has.dspin = has.pwratio = true;
    }
    void apply(const std::string &json) { core->o.wifi->processRx(json); }
    void oneBody(Body::BODY_TYPE type, Body::PREWET_TYPE prewet = Body::PW_CONTROL)
    {
        Body b;
        b.name = "Test";
        b.type = type;
        b.prewet = prewet;
        b.fcfg.omap[0][0] = 1; // a no-spread body has its output
        core->body = {b};
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        core->checkBounds();
        clearPushFlags();
    }
};

// A no-spread body's one output flow is the high byte of its record's pair;
// the low byte (30 in a new record) is no end of a range on any road.
TEST_F(PresetAndBodyRules, NoSpreadOutputFlowStaysWhereEachRoadSetIt)
{
    const struct Road {
        const char *what;
        std::function<void()> set;
    } roads[] = {
        {"tablet, the pair as shown", [this] { apply(R"({"server":[{"id":"bd.0.f0","val":[30,20]}]})"); }},
        {"settings file",
         [this] {
             core->body[0].ucfg.flows[0][1] = 20;
             ASSERT_TRUE(core->o.sysConfig->save(0));
             core->body[0].ucfg.flows[0][1] = 50;
             ASSERT_TRUE(core->o.sysConfig->load(0));
         }},
        {"page",
         [this] {
             body_c *page = showPage<body_c>(&core->body[0], uint8_t(0));
             ASSERT_NE(page, nullptr);
             tapWith(named(page, "s1"), [](QWidget *d) { tap(d, "Down", 30); }); // 50 -> 20
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.what);
        oneBody(Body::B_NOSPREAD);
        ASSERT_EQ(int(core->body[0].ucfg.flows[0][0]), 30);
        const size_t refused = refusals("bd.0.f0");
        road.set();
        core->setBody();
        core->checkBounds(); // the minute check
        EXPECT_EQ(int(core->body[0].ucfg.flows[0][0]), 30);
        EXPECT_EQ(int(core->body[0].ucfg.flows[0][1]), 20);
        EXPECT_EQ(int(core->spreader.antiIce.flow[1]), 20);
        core->data_bus.csend_pwai = true;
        const std::vector<uint8_t> block = pushed(0xA3);
        ASSERT_GE(block.size(), 4u);
        EXPECT_EQ(int(block[3]), 20);
        EXPECT_EQ(refusals("bd.0.f0"), refused);
    }
    // Out of its rule from the tablet: refused, the flow kept.
    oneBody(Body::B_NOSPREAD);
    const size_t refused = refusals("bd.0.f0");
    for (const char *bad : {"[30,0]", "[30,101]", "[30]", "\"20\""})
        apply(std::string(R"({"server":[{"id":"bd.0.f0","val":)") + bad + "}]}");
    EXPECT_EQ(int(core->body[0].ucfg.flows[0][1]), 50);
    EXPECT_EQ(refusals("bd.0.f0") - refused, 4u);
}

// Stepping one end of a ranged preset pair past the other pulls the other
// along at every step: no crossed range is pushed while the dialog is open,
// and the minute check meeting the open dialog moves nothing.
TEST_F(PresetAndBodyRules, PresetStepsNeverCrossTheRange)
{
    const struct Case {
        bool antiIce;
        const char *key, *dir;
        int lo, hi, steps, wantLo, wantHi;
    } cases[] = {
        {false, "ph", "Down", 10, 20, 15, 5, 5},   {false, "pl", "Up", 10, 20, 15, 25, 25},
        {true, "p2", "Down", 100, 110, 15, 95, 95}, {true, "p1", "Up", 100, 110, 15, 115, 115},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.dir);
        auto &p = core->spreader.auger.preset;
        auto &ai = core->spreader.antiIce;
        p.fixedMode = 0;
        ai.fixedMode = false;
        Shared<uint8_t> *ends = c.antiIce ? ai.presets : p.range;
        ends[0] = uint8_t(c.lo);
        ends[1] = uint8_t(c.hi);
        cfgFrame *page = c.antiIce ? static_cast<cfgFrame *>(showPage<antiice_c>()) : showPage<spreader2_c>();
        clearPushFlags();
        const uint8_t id = c.antiIce ? 0xA3 : 0xA2;
        const size_t at = c.antiIce ? 7 : 10;
        std::vector<uint8_t> during;
        int checkedLo = -1, checkedHi = -1;
        tapWith(named(page, c.key), [&](QWidget *d) {
            tap(d, c.dir, c.steps);
            (c.antiIce ? core->data_bus.csend_pwai : core->data_bus.csend_sprd) = true;
            during = pushed(id);
            core->checkBounds();
            checkedLo = ends[0];
            checkedHi = ends[1];
            tap(d, c.dir, 1);
        });
        ASSERT_GT(during.size(), at + 1);
        EXPECT_EQ(int(during[at]), c.wantLo) << "pushed while the dialog was open";
        EXPECT_EQ(int(during[at + 1]), c.wantHi) << "pushed while the dialog was open";
        EXPECT_EQ(checkedLo, c.wantLo) << "after the minute check";
        EXPECT_EQ(checkedHi, c.wantHi) << "after the minute check";
        const int last = c.dir[0] == 'D' ? c.wantLo - 1 : c.wantLo + 1;
        EXPECT_EQ(int(ends[0]), last);
        EXPECT_EQ(int(ends[1]), last);
    }
}

// A reply moving a whole range ends the same whatever the order of its items,
// and a reply leaving a crossed range takes neither end.
TEST_F(PresetAndBodyRules, RemotePresetRangeIsCheckedAsTheReplyLeavesIt)
{
    const struct Case {
        const char *what, *json;
        bool antiIce;
        int lo, hi;
        size_t refused;
    } cases[] = {
        {"granular, low first", R"([{"id":"cfg.sprd.ps.0","val":20},{"id":"cfg.sprd.ps.1","val":30}])", false, 20, 30, 0},
        {"granular, high first", R"([{"id":"cfg.sprd.ps.1","val":30},{"id":"cfg.sprd.ps.0","val":20}])", false, 20, 30, 0},
        {"granular, down", R"([{"id":"cfg.sprd.ps.1","val":1},{"id":"cfg.sprd.ps.0","val":0}])", false, 0, 1, 0},
        {"granular, crossed", R"([{"id":"cfg.sprd.ps.0","val":20},{"id":"cfg.sprd.ps.1","val":15}])", false, 2, 10, 2},
        {"granular, low past the high held", R"([{"id":"cfg.sprd.ps.0","val":11}])", false, 2, 10, 1},
        {"anti-ice, low first", R"([{"id":"cfg.liq.ps.0","val":100},{"id":"cfg.liq.ps.1","val":150}])", true, 100, 150, 0},
        {"anti-ice, high first", R"([{"id":"cfg.liq.ps.1","val":150},{"id":"cfg.liq.ps.0","val":100}])", true, 100, 150, 0},
        {"anti-ice, crossed", R"([{"id":"cfg.liq.ps.1","val":5},{"id":"cfg.liq.ps.0","val":100}])", true, 10, 50, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto &p = core->spreader.auger.preset;
        auto &ai = core->spreader.antiIce;
        p.fixedMode = 0;
        p.range[0] = p.fixed[0] = 2;
        p.range[1] = p.fixed[1] = 10;
        ai.fixedMode = false;
        ai.presets[0] = 10;
        ai.presets[1] = 50;
        clearPushFlags();
        const std::string prefix = c.antiIce ? "cfg.liq.ps." : "cfg.sprd.ps.";
        const size_t refusedBefore = refusals(prefix + "0") + refusals(prefix + "1");
        apply(std::string(R"({"server":)") + c.json + "}");
        Shared<uint8_t> *ends = c.antiIce ? ai.presets : p.range;
        EXPECT_EQ(int(ends[0]), c.lo);
        EXPECT_EQ(int(ends[1]), c.hi);
        EXPECT_EQ(refusals(prefix + "0") + refusals(prefix + "1") - refusedBefore, c.refused);
        if (c.refused == 0) {
            EXPECT_TRUE(c.antiIce ? core->data_bus.csend_pwai : core->data_bus.csend_sprd);
        }
    }
    // Fixed mode: the ends are two presets of their own; the first is never 0.
    core->spreader.auger.preset.fixedMode = 1;
    apply(R"({"server":[{"id":"cfg.sprd.ps.1","val":1},{"id":"cfg.sprd.ps.0","val":25}]})");
    EXPECT_EQ(int(core->spreader.auger.preset.fixed[0]), 25);
    EXPECT_EQ(int(core->spreader.auger.preset.fixed[1]), 1);
    apply(R"({"server":[{"id":"cfg.sprd.ps.0","val":0}]})");
    EXPECT_EQ(int(core->spreader.auger.preset.fixed[0]), 25);
}

// Any panel dialog may be open when the tablet switches the preset mode: the
// ends must still be put in order and the first fixed preset kept from 0.
TEST_F(PresetAndBodyRules, ModeSwitchFromTabletWhileADialogIsOpen)
{
    auto &p = core->spreader.auger.preset;
    auto &ai = core->spreader.antiIce;
    const struct Case {
        bool antiIce;
        bool fromFixed;
        const char *ends; // sent in the mode held before
        const char *mode; // then sent with a dialog open
    } cases[] = {
        {false, true, R"([{"id":"cfg.sprd.ps.1","val":1},{"id":"cfg.sprd.ps.0","val":25}])", R"([{"id":"cfg.sprd.pm","val":0}])"},
        {false, false, R"([{"id":"cfg.sprd.ps.1","val":1},{"id":"cfg.sprd.ps.0","val":0}])", R"([{"id":"cfg.sprd.pm","val":1}])"},
        {true, true, R"([{"id":"cfg.liq.ps.1","val":10},{"id":"cfg.liq.ps.0","val":150}])", R"([{"id":"cfg.liq.pm","val":0}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        core->runtime.noPageChange = false;
        p.fixedMode = c.fromFixed ? 1 : 0;
        p.range[0] = p.fixed[0] = 2;
        p.range[1] = p.fixed[1] = 10;
        ai.fixedMode = c.fromFixed;
        ai.presets[0] = 10;
        ai.presets[1] = 50;
        apply(std::string(R"({"server":)") + c.ends + "}");
        core->runtime.noPageChange = true; // a keyboard or calibration dialog
        clearPushFlags();
        apply(std::string(R"({"server":)") + c.mode + "}");
        if (c.antiIce) {
            EXPECT_LE(int(ai.presets[0]), int(ai.presets[1]));
        } else if (c.fromFixed) {
            EXPECT_LE(int(p.range[0]), int(p.range[1]));
            const std::vector<uint8_t> block = pushed(0xA2);
            ASSERT_GT(block.size(), 11u);
            EXPECT_LE(int(block[10]), int(block[11]));
        } else {
            EXPECT_NE(int(p.fixed[0]), 0);
        }
    }
    core->runtime.noPageChange = false;
}

// A remote body item is taken only for a row the body's pages build.
TEST_F(PresetAndBodyRules, RemoteBodyItemsOnlyForRowsThePagesShow)
{
    const struct Case {
        Body::BODY_TYPE type;
        Body::PREWET_TYPE prewet;
        const char *id, *val;
        bool taken;
    } cases[] = {
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.dsd", "10", false},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.dsh", "1", false},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.cal3.0", "55", false},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.f3", "[20,60]", false},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.cl1", "1", false},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.f2", "[20,60]", false},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.cal1.0", "55", false},
        {Body::B_STANDARD, Body::PW_CONTROL, "bd.0.cal3.0", "55", true},
        {Body::B_STANDARD, Body::PW_OFF, "bd.0.f1", "[20,60]", true},
        {Body::B_FRS, Body::PW_OFF, "bd.0.dsh", "1", true},
        {Body::B_FRS, Body::PW_OFF, "bd.0.dsd", "10", true},
        {Body::B_DIST_SPIN, Body::PW_OFF, "bd.0.dsd", "10", false},
        {Body::B_DIST_SPIN, Body::PW_OFF, "bd.0.cal1.0", "55", true},
        {Body::B_TOW_PLOW, Body::PW_OFF, "bd.0.f2", "[20,60]", true},
        {Body::B_ANTIICE, Body::PW_OFF, "bd.0.f1", "[20,60]", false},
        {Body::B_SPRAY, Body::PW_OFF, "bd.0.f1", "[20,60]", true},
        {Body::B_XZALT, Body::PW_CONTROL, "bd.0.cal0.0", "55", false}, // shown, set by the body itself
        {Body::B_XZALT, Body::PW_CONTROL, "bd.0.cal3.1", "55", false},
        {Body::B_XZALT, Body::PW_CONTROL, "bd.0.dsd", "10", true},
        {Body::B_NOSPREAD, Body::PW_OFF, "bd.0.cal0.0", "55", false},
        {Body::B_NOSPREAD, Body::PW_OFF, "bd.0.cl0", "1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " on body type " + std::to_string(int(c.type)));
        oneBody(c.type, c.prewet);
        const Body before = core->body[0];
        const size_t refusedBefore = refusals(c.id);
        apply(std::string(R"({"server":[{"id":")") + c.id + R"(","val":)" + c.val + "}]}");
        const Body &now = core->body[0];
        bool changed = now.ucfg.maxSpinDist != before.ucfg.maxSpinDist || now.ucfg.spinHeight != before.ucfg.spinHeight;
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 2; ++j)
                changed |= now.ucfg.cal[k][j] != before.ucfg.cal[k][j] || now.ucfg.flows[k][j] != before.ucfg.flows[k][j];
        for (int k = 0; k < 2; ++k)
            changed |= now.ucfg.cloop[k] != before.ucfg.cloop[k];
        EXPECT_EQ(changed, c.taken);
        EXPECT_EQ(refusals(c.id) - refusedBefore, c.taken ? 0u : 1u);
    }
}

// A function whose float option is 3 (any but 0 and 2) offers float only:
// no power float from the tablet, the bounds check or the page.
TEST_F(PresetAndBodyRules, FloatOptionThreeOffersNoPowerFloat)
{
    Function f;
    f.name = "Wing";
    f.groupName = "Plow";
    f.index = 1;
    f.canSetFloat = 3;
    core->cylinders["Plow"]["wing"] = f;
    Function &fn = core->cylinders["Plow"]["wing"];
    apply(R"({"server":[{"id":"fn.Plow.wing.fl","val":2},{"id":"fn.Plow.wing.pfp","val":5}]})");
    EXPECT_EQ(int(fn.floatType), 0) << "remote";
    EXPECT_EQ(refusals("fn.Plow.wing.fl") + refusals("fn.Plow.wing.pfp"), 2u);
    fn.floatType = 2; // as a file may hold it
    core->checkBounds();
    EXPECT_EQ(int(fn.floatType), 1) << "bounds check";
    fn.floatType = 0;
    dynamic_c *page = showPage<dynamic_c>(&core->cylinders["Plow"], uint8_t(0), uint8_t(18));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findNamed("Wing_pfp"), nullptr);
    auto *list = dynamic_cast<ListButton *>(page->findNamed("Wing_flt"));
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 3; ++i) {
        list->click();
        EXPECT_LE(int(fn.floatType), 1) << "page";
    }
}
