// A remote item is taken only for a row a page of this truck shows: the
// same conditions build the rows and judge the items, so a tablet sets
// nothing the operator can't see on the panel.
#include "PageFixture.h"

#include "ListButton.h"
#include "RangeEntry.h"
#include "SliderButton.h"
#include "auxspread_c.h"
#include "dynamic_c.h"
#include "liquid_c.h"
#include "tvWifi.h"

#include <functional>

namespace {

class HiddenRows : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // A plow whose "up" function is carried by the rows of its opposite.
        Function up, down;
        up.name = "Up";
        down.name = "Down";
        for (Function *f : {&up, &down}) {
            f->canSetDoubleAct = f->canSetFlow = true;
            f->groupWithOpposite = true;
        }
        up.opposite_idS = "down";
        down.opposite_idS = "up";
        core->cylinders["Plow"]["up"] = up;
        core->cylinders["Plow"]["down"] = down;
    }
    void apply(const std::string &item) { core->o.wifi->processRx(R"({"server":[)" + item + "]}"); }
};

TEST_F(HiddenRows, RemoteItemsFollowTheRowsThePagesShow)
{
    auto &has = core->runtime.hasFeature;
    struct Row {
        const char *id;
        std::string value;
        std::function<void(bool shown)> truck; // the truck with the row shown or not
        std::function<bool()> rowShown;        // on the page; null where the page is left out whole
        std::function<double()> field;
        double taken;
    };
    auto pageRow = [this](std::function<cfgFrame *()> make, const char *key) {
        return [this, make, key] {
            cfgFrame *p = make();
            const bool shown = p->findNamed(key)->isVisible();
            delete p;
            return shown;
        };
    };
    auto aux = [this] { return showPage<auxspread_c>(); };
    auto liquid = [this] { return showPage<liquid_c>(); };
    auto plowUpRows = [this] {
        dynamic_c *p = showPage<dynamic_c>(&core->cylinders["Plow"], uint8_t(0), uint8_t(18));
        const bool shown = p->findNamed("Up_da") != nullptr;
        delete p;
        return shown;
    };
    auto &up = core->cylinders["Plow"]["up"];
    auto &down = core->cylinders["Plow"]["down"];
    const Row rows[] = {
        {"cfg.aux.dsm", "1", [&](bool s) { has.dspin = s; }, pageRow(aux, "xmode"),
         [&] { return double(core->spreader.spinner.directional.laneMode); }, 1},
        {"cfg.aux.lw", "15", [&](bool s) { has.dspin = s; }, pageRow(aux, "xlwidth"),
         [&] { return double(core->spreader.spinner.directional.laneWidth); }, 15},
        {"cfg.liq.rat", "40", [&](bool s) { has.pwratio = s; }, pageRow(liquid, "pwratio"),
         [&] { return double(core->spreader.preWet.ratio); }, 40},
        {"cfg.liq.wgt", "9.5", [&](bool s) { has.pwratio = s; }, pageRow(liquid, "pwweight"),
         [&] { return double(core->spreader.preWet.lbsToGals); }, 9.5},
        // The anti-ice page is left out of the pages of a truck without anti-ice.
        {"cfg.liq.pm", "1", [&](bool s) { has.antiIce = s; }, nullptr,
         [&] { return double(core->spreader.antiIce.fixedMode); }, 1},
        {"cfg.liq.ps.2", "120", [&](bool s) { has.antiIce = s; }, nullptr,
         [&] { return double(core->spreader.antiIce.presets[2]); }, 120},
        {"fn.Plow.up.p", "12", [&](bool s) { down.drawn = s ? false : true; }, plowUpRows,
         [&] { return double(up.rpress); }, 12},
        {"fn.Plow.up.f", "[10,60]", [&](bool s) { down.drawn = s ? false : true; }, plowUpRows,
         [&] { return double(up.flow[1]); }, 60},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        for (bool shown : {false, true}) {
            r.truck(shown);
            if (r.rowShown) {
                EXPECT_EQ(r.rowShown(), shown) << "the page";
            }
            const double before = r.field();
            const size_t refused = refusals(r.id);
            apply(R"({"id":")" + std::string(r.id) + R"(","val":)" + r.value + "}");
            if (shown) {
                EXPECT_EQ(r.field(), r.taken) << "taken where the row is shown";
                EXPECT_EQ(refusals(r.id), refused);
            } else {
                EXPECT_EQ(r.field(), before) << "refused where no row is shown";
                EXPECT_EQ(refusals(r.id), refused + 1);
            }
        }
    }
}

// The tank's size from afar is one the page offers, 0 (no tank) included;
// a tank of no size has no level, so never a low one.
TEST_F(HiddenRows, TankSizeFromAfarIsOneThePageOffers)
{
    liquid_c *p = showPage<liquid_c>();
    auto *slider = named<SliderButton>(p, "liqtank");
    EXPECT_EQ(slider->config.min, 0) << "the page offers 0";
    auto &tank = core->coreoper.liqTank;
    tank.lowThreshold = 20;
    const struct {
        int value;
        int kept;
        double volume;
        bool low;
    } rows[] = {{201, 4, 200, false}, {1, 1, 50, false}, {200, 200, 100, true}, {0, 0, 0, false}, {0, 0, 120, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        tank.maxVolume = 4;
        apply(R"({"id":"cfg.liq.tvl","val":)" + std::to_string(r.value) + "}");
        EXPECT_EQ(tank.maxVolume, r.kept);
        tank.curVolume = r.volume;
        core->tickSecond();
        EXPECT_EQ(tank.lowLevelCalc, r.low);
    }
}

} // namespace
