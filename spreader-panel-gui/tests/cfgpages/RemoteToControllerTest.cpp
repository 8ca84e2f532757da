#include "PageFixture.h"

#include "logger.h"
#include "tvWifi.h"

// Remote body and function items go to the controller only as the core
// keeps them: the blocks asked for right after a reply are already bounded.
class RemoteToController : public PageFixture
{
protected:
    // A truck whose pages show every row the replies here set.
    void SetUp() override
    {
        PageFixture::SetUp();
        auto &has = core->runtime.hasFeature;
        has.antiIce = has.dspin = has.pwratio = true;
    }
    static constexpr uint8_t SPRD = 0xA2, PWAI = 0xA3;

    void apply(const std::string &json) { core->o.wifi->processRx(json); }
    // An XZ body whose record says open loop, as an older file may hold it.
    void xzBody()
    {
        Body b;
        b.name = "XZ";
        b.type = Body::B_XZALT;
        b.ucfg.cloop[0] = b.ucfg.cloop[1] = false;
        b.ucfg.flows[0][0] = 10;
        b.ucfg.flows[0][1] = 90;
        core->body = {b};
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        core->checkBounds();
        clearPushFlags();
    }
};

TEST_F(RemoteToController, AnyBodyItemOnAnXzTruckKeepsClosedLoop)
{
    for (const char *json : {R"({"server":{"id":"bd.0.dsd","val":20}})", R"({"server":{"id":"bd.0.f1","val":[20,60]}})",
                             R"({"server":{"id":"bd.0.zz","val":1}})", R"({"server":{"id":"bd.0.f0","val":[20,70]}})"}) {
        SCOPED_TRACE(json);
        xzBody();
        apply(json);
        ASSERT_TRUE(core->data_bus.csend_sprd);
        const std::vector<uint8_t> sprd = pushed(SPRD);
        ASSERT_GE(sprd.size(), 22u);
        EXPECT_TRUE(sprd[21] & 2) << "open loop reached the controller";
        clearPushFlags();
        core->data_bus.csend_pwai = true;
        const std::vector<uint8_t> pwai = pushed(PWAI);
        ASSERT_GE(pwai.size(), 13u);
        EXPECT_TRUE(pwai[12] & 4) << "pre-wet open loop reached the controller";
    }
    // Open loop itself is refused for this body.
    const size_t before = refusals("bd.0.cl0");
    apply(R"({"server":{"id":"bd.0.cl0","val":0}})");
    EXPECT_EQ(refusals("bd.0.cl0"), before + 1);
    EXPECT_FALSE(anyPushFlag());
}

// A crossed or half-new flow pair never leaves: the pair is written whole or not at all.
TEST_F(RemoteToController, FlowPairsReachTheControllerOnlyInOrder)
{
    xzBody();
    for (const char *json : {R"({"id":"bd.0.f0","val":[100,100]})", R"({"id":"bd.0.f0","val":[95]})",
                             R"({"id":"bd.0.f0","val":[50,40]})", R"({"id":"bd.0.f0","val":[20,101]})"}) {
        SCOPED_TRACE(json);
        const size_t before = refusals("bd.0.f0");
        apply(json);
        EXPECT_EQ(refusals("bd.0.f0"), before + 1);
        EXPECT_FALSE(anyPushFlag());
        EXPECT_EQ(core->body[0].ucfg.flows[0][0], 10);
        EXPECT_EQ(core->body[0].ucfg.flows[0][1], 90);
    }
    apply(R"({"id":"bd.0.f0","val":[95,100]})");
    const std::vector<uint8_t> sprd = pushed(SPRD);
    ASSERT_GE(sprd.size(), 2u);
    EXPECT_EQ(sprd[0], 95);
    EXPECT_EQ(sprd[1], 100);
}

// What no page can choose is corrected by the bounds check and pushed: a
// spinner height past its labels, a float type the function can't do.
TEST_F(RemoteToController, BoundsCheckCorrectsHeightAndFloatTypeAndPushesThem)
{
    Body b;
    b.type = Body::B_XZALT;
    b.ucfg.spinHeight = 7;
    core->body = {b};
    Function f;
    f.name = "Lift";
    f.canSetFloat = 1;
    f.floatType = 2;
    core->cylinders["Plow"]["Lift"] = f;
    Function none = f;
    none.canSetFloat = 0;
    none.floatType = 1;
    core->cylinders["Plow"]["Hold"] = none;
    core->setBody();
    core->checkBounds();
    EXPECT_LT(core->body[0].ucfg.spinHeight, 5);
    EXPECT_EQ(core->cylinders["Plow"]["Lift"].floatType, 1);
    EXPECT_EQ(core->cylinders["Plow"]["Hold"].floatType, 0);
    EXPECT_TRUE(core->data_bus.csend_fconfig);
    const std::vector<uint8_t> sprd = pushed(SPRD);
    ASSERT_GE(sprd.size(), 21u);
    EXPECT_LT(sprd[20], 5) << "the controller got a height no label shows";

    // A remote height beyond the labels is refused.
    clearPushFlags();
    core->o.wifi->processRx(R"({"id":"bd.0.dsh","val":7})");
    EXPECT_LT(core->body[0].ucfg.spinHeight, 5);
    EXPECT_FALSE(anyPushFlag());
}

// A remote switch to ranged presets sends the range as the page's switch
// leaves it: a crossed pair turned round, never sent crossed.
TEST_F(RemoteToController, PresetModeSwitchSendsTheRangeInOrder)
{
    auto &p = core->spreader.auger.preset;
    auto &ai = core->spreader.antiIce;
    p.fixedMode = 1;
    p.range[0] = 30;
    p.range[1] = 2;
    ai.fixedMode = true;
    ai.presets[0] = 150;
    ai.presets[1] = 10;
    clearPushFlags();
    apply(R"({"server":[{"id":"cfg.sprd.pm","val":0},{"id":"cfg.liq.pm","val":0}]})");
    const std::vector<uint8_t> sprd = pushed(SPRD);
    ASSERT_GE(sprd.size(), 12u);
    EXPECT_EQ(sprd[9], 0);
    EXPECT_EQ(sprd[10], 2);
    EXPECT_EQ(sprd[11], 30);
    core->data_bus.csend_pwai = true;
    const std::vector<uint8_t> pwai = pushed(PWAI);
    ASSERT_GE(pwai.size(), 9u);
    EXPECT_EQ(pwai[6], 0);
    EXPECT_EQ(pwai[7], 10);
    EXPECT_EQ(pwai[8], 150);
}
