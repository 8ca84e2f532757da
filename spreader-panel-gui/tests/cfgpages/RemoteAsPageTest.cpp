/*
 * Compares two ways of changing a setting: a direct write to the core, standing in for the page,
 * and a JSON reply handed to the tablet link. A table gives each item its id, an accepted and a
 * refused value, a reader and a page writer. For each row the test records the blocks after the
 * page's write, puts the old value back, then sends the refused and the accepted value and
 * compares the blocks again. All rows share one core, so each must leave it as it found it.
 */
#include "PageFixture.h"

#include "logger.h"
#include "tvWifi.h"

#include <map>

// Every remote item that travels in a configuration block, set once as its
// page sets it and once from afar: the controller ends up holding the same
// blocks. A value beyond the item's rule is refused, named in the log, and
// the controller's blocks stay as they were.
class RemoteAsPage : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        Body b;
        // Its pages show every body row the replies below set, spinner distance and height too.
        b.name = "FRS";
        b.type = Body::B_FRS;
        // Distance and height start away from the 36 and 4 sent later, because a row whose value
        // is already in place proves nothing.
        b.ucfg.maxSpinDist = 20;
        b.ucfg.spinHeight = 1;
        core->body = {b};
        core->spreader.gen.bodyIndex = 0;
        Function lift;
        lift.name = "Lift";
        lift.index = 1;
        lift.canSetDoubleAct = lift.canSetFlow = true;
        // Option 2 offers power float, which the float type 2 and the power float pressure rows
        // both need.
        lift.canSetFloat = 2;
        core->cylinders["Plow"]["Lift"] = lift;
        auto &p = core->spreader.auger.preset;
        // Fixed mode makes all six presets settable, and 5 differs from the 30 each of them is
        // given.
        p.fixedMode = 1;
        for (auto &f : p.fixed)
            f = 5;
        core->spreader.antiIce.fixedMode = true;
        // Its pages show every row the replies set.
        auto &has = core->runtime.hasFeature;
        has.antiIce = has.dspin = has.pwratio = true;
        // The body is applied and bounded before any row reads its old value, since that value is
        // what the row later writes back.
        core->setBody();
        core->checkBounds();
    }
};

TEST_F(RemoteAsPage, ControllerHoldsWhatThePageWouldHaveSent)
{
    struct Row {
        // Both values are raw JSON text pasted into the reply, so inner quotes send a string and
        // brackets send a pair.
        std::string id, good, bad;
        std::function<double(tvCore &)> get;
        std::function<void(tvCore &, double)> page; // what the page's entry writes
    };
    // A pair travels as low * 1000 + high.
    auto pairOf = [](double v, auto *dst, auto *mirror) {
        // For example, [99,100] travels as 99100: 99100 / 1000 is 99 and 99100 % 1000 is 100. This
        // holds because a flow end stays below 1000.
        dst[0] = mirror[0] = uint8_t(int(v) / 1000);
        dst[1] = mirror[1] = uint8_t(int(v) % 1000);
    };
// Expands to two lambdas, filling a row's reader and page writer at once; the writer converts the
// double to the field's own type.
#define FIELD(expr) [](tvCore &c) { return double(c.expr); }, [](tvCore &c, double v) { c.expr = decltype(c.expr)(v); }
// A body setting lives in the body's record and again in the spreader's working state. The writer
// sets both, while the reader looks at the record only.
#define BODY(field, mirror)                                                                                          \
    [](tvCore &c) { return double(c.body[0].ucfg.field); },                                                        \
        [](tvCore &c, double v) { c.body[0].ucfg.field = c.spreader.mirror = decltype(c.spreader.mirror)(v); }
#define FN(field) FIELD(cylinders["Plow"]["Lift"].field)
    // A refused value is often the first step past the accepted end, such as 65536 after 65535 or
    // 25.6 after 25.5; others have the wrong form, such as a fraction or a quoted string.
    std::vector<Row> rows = {
        {"cfg.glo.pt", "2", "3", FIELD(coreoper.unldmain.pumpType)},
        {"cfg.glo.f1", "30", "31", FIELD(coreoper.pwmFreqG1)},
        {"cfg.glo.f2", "30", "4", FIELD(coreoper.pwmFreqG2)},
        {"cfg.glo.fm", "17", "65536", FIELD(coreoper.pwmFreqMotor)},
        {"cfg.glo.rp", "60", "-1", FIELD(coreoper.unldmain.cfg_press)},
        {"cfg.glo.rt", "10", "0", FIELD(coreoper.unldmain.cfg_rampDuration)},
        {"cfg.sprd.gsc", "65535", "65536", FIELD(sensors.groundSpeedCal)},
        {"cfg.sprd.zsp", "1", "1.5", FIELD(spreader.gen.spin0MPHDis)},
        {"cfg.sprd.rt", "1", "\"on\"", FIELD(spreader.gen.retainSettings)},
        {"cfg.sprd.pm", "0", "2", FIELD(spreader.auger.preset.fixedMode)},
        {"cfg.sprd.blv", "100", "101", FIELD(spreader.gen.blastLvl)},
        {"cfg.sprd.blt", "201", "202", FIELD(spreader.gen.blastTime)},
        {"cfg.sprd.ztm", "50", "51", FIELD(spreader.gen.takeOffTimer)},
        {"cfg.aux.dsm", "1", "\"x\"", FIELD(spreader.spinner.directional.laneMode)},
        {"cfg.aux.lw", "17", "18", FIELD(spreader.spinner.directional.laneWidth)},
        {"cfg.liq.rat", "5", "51", FIELD(spreader.preWet.ratio)},
        {"cfg.liq.wgt", "25.5", "25.6", FIELD(spreader.preWet.lbsToGals)},
        {"cfg.liq.pm", "0", "\"\"", FIELD(spreader.antiIce.fixedMode)},
        {"bd.0.cl0", "1", "\"x\"", BODY(cloop[0], gen.cLoop)},
        {"bd.0.cl1", "1", "0.5", BODY(cloop[1], preWet.cLoop)},
        {"bd.0.dsd", "36", "37", BODY(maxSpinDist, spinner.directional.maxDist)},
        {"bd.0.dsh", "4", "5", BODY(spinHeight, spinner.directional.height)},
        {"fn.Plow.Lift.da", "1", "\"1\"", FN(doubleActEn)},
        {"fn.Plow.Lift.p", "20", "21", FN(rpress)},
        {"fn.Plow.Lift.fl", "2", "3", FN(floatType)},
        {"fn.Plow.Lift.pfp", "20", "-20", FN(pfpress)},
    };
    // The presets page shows six fixed presets.
    for (int k = 0; k < 6; ++k)
        rows.push_back({"cfg.sprd.ps." + std::to_string(k), "30", "31",
                        [k](tvCore &c) { return double(c.spreader.auger.preset.fixed[k]); },
                        [k](tvCore &c, double v) {
                            auto &p = c.spreader.auger.preset;
                            p.fixed[k] = uint8_t(v);
                            // The first two presets are held as the range ends too, so a page's
                            // write has to reach both arrays.
                            if (k < 2)
                                p.range[k] = uint8_t(v);
                        }});
    // Anti-ice presets have a single array for both modes, so no second copy is written.
    for (int k = 0; k < 3; ++k)
        rows.push_back({"cfg.liq.ps." + std::to_string(k), "199", "201",
                        [k](tvCore &c) { return double(c.spreader.antiIce.presets[k]); },
                        [k](tvCore &c, double v) { c.spreader.antiIce.presets[k] = uint8_t(v); }});
    const std::pair<int, const char *> flows[] = {{0, "auger"}, {1, "spinner"}, {3, "preWet"}};
    for (const auto &f : flows) {
        const int k = f.first;
        // 100 is accepted as the high end but not as the low one, so the refused pair differs from
        // the good one in its low end alone.
        rows.push_back({"bd.0.f" + std::to_string(k), "[99,100]", "[100,100]",
                        [k](tvCore &c) { return c.body[0].ucfg.flows[k][0] * 1000.0 + c.body[0].ucfg.flows[k][1]; },
                        [k, pairOf](tvCore &c, double v) {
                            auto &sp = c.spreader;
                            Shared<uint8_t> *mirror = k == 0 ? sp.auger.flow : k == 1 ? sp.spinner.flow : sp.preWet.flow;
                            pairOf(v, c.body[0].ucfg.flows[k], mirror);
                        }});
    }
    rows.push_back({"fn.Plow.Lift.f", "[0,100]", "[20,101]",
                    [](tvCore &c) {
                        const Function &f = c.cylinders["Plow"]["Lift"];
                        return f.flow[0] * 1000.0 + f.flow[1];
                    },
                    [pairOf](tvCore &c, double v) {
                        auto *flow = c.cylinders["Plow"]["Lift"].flow;
                        // A function keeps its flow in one place, so the same array serves as
                        // target and mirror.
                        pairOf(v, flow, flow);
                    }});
#undef FIELD
#undef BODY
#undef FN

    auto remote = [&](const std::string &id, const std::string &val) {
        // Flags left by an earlier reply would otherwise pass for this one's.
        clearPushFlags();
        core->o.wifi->processRx(R"({"server":{"id":")" + id + R"(","val":)" + val + "}}");
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id + " " + r.good);
        const double old = r.get(*core);
        // stoi stops at the first character that is no digit, so "99,100]" gives 99 and "100]"
        // gives 100, joined to 99100 as the pair writers expect.
        const double good = r.good[0] == '[' ? std::stoi(r.good.substr(1)) * 1000.0 +
                                                   std::stoi(r.good.substr(r.good.find(',') + 1))
                                             : std::stod(r.good);
        if (old == good) {
            ADD_FAILURE() << "the row must change something";
            // Only this row is given up; the rest of the table still runs.
            continue;
        }
        r.page(*core, good);
        const Blocks byPage = allBlocks();
        // The old value goes back before the reference blocks are taken, so the tablet starts from
        // the same state as the page did.
        r.page(*core, old);
        const Blocks before = allBlocks();
        // Without this difference the block comparisons below would hold even for an item that no
        // block carries.
        EXPECT_NE(byPage, before) << "the item travels in a block";

        // Refusals add up in the log, so the count is compared with the one just before the reply.
        const size_t lines = refusals(r.id);
        // The refused value is sent while the old one is held, so a wrongly accepted value shows
        // in both the field and the blocks.
        remote(r.id, r.bad);
        EXPECT_EQ(refusals(r.id), lines + 1) << "the refusal names the item";
        EXPECT_FALSE(anyPushFlag());
        EXPECT_EQ(r.get(*core), old);
        EXPECT_EQ(allBlocks(), before);

        remote(r.id, r.good);
        EXPECT_TRUE(anyPushFlag());
        EXPECT_EQ(r.get(*core), good);
        EXPECT_EQ(allBlocks(), byPage);
        // Later rows depend on the starting state: a preset mode left at 0 by its own row would
        // change which presets may be set.
        r.page(*core, old);
    }
}
