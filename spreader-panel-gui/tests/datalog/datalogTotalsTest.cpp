/*
 * Puts spreader state on a core, runs the datalog's one-second step and compares the booked
 * amounts with values worked out by hand. At 36 MPH a second covers 36 / 3600 = 0.01 mile, which
 * keeps the expected numbers short. The first test runs a table of cases on one core, the second
 * runs two seconds in a row to see averages and the tank carry over, and the third clears the
 * totals and reads the next record. The tests call process_data themselves, one call for one
 * second of work.
 */
#include "../alerts/CoreRoot.h"
#include "tvDatalog.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table: set prepares a freshly reset core, check reads it after a single
// process_data. A row must not count on what an earlier row left behind.
struct SecondCase
{
    const char *name;
    std::function<void(tvCore &)> set;
    std::function<void(const tvCore &)> check;
};

// A granular body spreading 200 LBS/mile at 36 MPH: 2 LBS in one second.
void granular(tvCore &c)
{
    c.sensors.groundSpeed = 36;
    c.spreader.gen.mainOn = true;
    c.spreader.gen.autoMode = true;
    c.spreader.gen.prod.index = 2;
    c.spreader.auger.isRunning = true;
    // The amounts come from actualRate and the averages from rate, so the two values differ: 200 x
    // 0.01 mile books 2 LBS, while a rate of 10 is expected back as an average of 500.
    c.spreader.auger.actualRate = 200;
    c.spreader.auger.rate = 10;
}

// Anti-icing at 36 MPH with two boom lights on: 40 per mile x 0.01 mile x 2 booms = 0.8 in one
// second. The commanded 45 differs from the actual 40, so a check shows which of the two was used.
void antiIce(tvCore &c)
{
    c.sensors.groundSpeed = 36;
    c.spreader.gen.mainOn = true;
    c.spreader.gen.mode = Body::B_ANTIICE;
    c.spreader.antiIce.isRunning = true;
    c.spreader.antiIce.actualRate = 40;
    c.spreader.antiIce.rate = 45;
    c.hotButtons.led1 = c.hotButtons.led3 = true;
}

// Adds up pounds, liquid and miles together, so the result means something only when compared with
// zero.
double totalsSum(const tvCore &c)
{
    const auto &t = c.dataLog.totals;
    double s = t.granularMainPage + t.liquidMainPage + t.prewet + t.antiIce + t.autoM + t.manM;
    for (double g : t.gran)
        s += g;
    return s;
}

TEST(DatalogTotals, OneSecondOfWork)
{
    const std::vector<SecondCase> cases = {
        {"driving, nothing running", [](tvCore &c) { c.sensors.groundSpeed = 36; },
         [](const tvCore &c) {
             EXPECT_DOUBLE_EQ(c.dataLog.miles, 0.01);
             EXPECT_EQ(totalsSum(c), 0);
             // Distance counts as soon as the truck moves, but the average speed takes a sample
             // only while something is spreading.
             EXPECT_EQ(c.dataLog.avg.speedCts, 0u);
         }},
        {"paused adds nothing", [](tvCore &c) { granular(c); c.spreader.gen.paused = true; },
         [](const tvCore &c) {
             EXPECT_EQ(c.dataLog.miles, 0);
             EXPECT_EQ(totalsSum(c), 0);
         }},
        {"granular, auto", granular,
         [](const tvCore &c) {
             const auto &d = c.dataLog;
             EXPECT_DOUBLE_EQ(d.miles, 0.01);
             EXPECT_DOUBLE_EQ(d.totals.autoM, 0.01);
             EXPECT_EQ(d.totals.manM, 0);
             // The product index 2 set by granular() selects this entry; the main page total takes
             // the same 2 LBS whatever the product.
             EXPECT_DOUBLE_EQ(d.totals.gran[2], 2);
             EXPECT_DOUBLE_EQ(d.totals.granularMainPage, 2);
             EXPECT_DOUBLE_EQ(d.prod, 2);
             EXPECT_EQ(d.prodB, 0);
             EXPECT_DOUBLE_EQ(d.avg.product, 500);
             EXPECT_EQ(d.avg.prodCts, 1u);
             EXPECT_DOUBLE_EQ(d.avg.speed, 36);
         }},
        {"granular, blasting, manual", [](tvCore &c) { granular(c); c.spreader.gen.blasting = true; c.spreader.gen.autoMode = false; },
         [](const tvCore &c) {
             const auto &d = c.dataLog;
             // While blasting, the second goes to the B sums and prod stays at zero, so the same 2
             // LBS are not booked twice.
             EXPECT_DOUBLE_EQ(d.prodB, 2);
             EXPECT_DOUBLE_EQ(d.milesB, 0.01);
             EXPECT_EQ(d.prod, 0);
             EXPECT_DOUBLE_EQ(d.totals.manM, 0.01);
         }},
        {"pre-wet following the auger", [](tvCore &c) { granular(c); c.spreader.preWet.isRunning = true; c.spreader.preWet.actualRate = 10; c.spreader.preWet.rate = 12; },
         [](const tvCore &c) {
             // Here the liquid follows the granular weight: 10 for 2000 LBS, so 2 LBS take 10 x 2
             // / 2000 = 0.01. In the ratio case below it goes by distance instead: 10 x 0.01 mile
             // = 0.1.
             EXPECT_DOUBLE_EQ(c.dataLog.preWet, 0.01);
             EXPECT_DOUBLE_EQ(c.dataLog.totals.prewet, 0.01);
             EXPECT_DOUBLE_EQ(c.dataLog.totals.liquidMainPage, 0.01);
             EXPECT_DOUBLE_EQ(c.dataLog.avg.prewet, 12);
             // Auger and pre-wet both run, yet the second gives one speed sample; two would weight
             // the average by the number of outputs.
             EXPECT_EQ(c.dataLog.avg.speedCts, 1u);
         }},
        {"pre-wet by ratio", [](tvCore &c) { granular(c); c.spreader.gen.prewetMode = Body::PW_RATIO; c.spreader.preWet.isRunning = true; c.spreader.preWet.actualRate = 10; },
         [](const tvCore &c) { EXPECT_DOUBLE_EQ(c.dataLog.preWet, 0.1); }},
        {"tow plow second auger", [](tvCore &c) { granular(c); c.spreader.gen.mode = Body::B_TOW_PLOW; c.spreader.auger2.isRunning = true; c.spreader.auger2.actualRate = 100; c.spreader.auger2.rate = 4; c.spreader.preWet.isRunning = true; c.spreader.preWet.actualRate = 10; },
         [](const tvCore &c) {
             const auto &d = c.dataLog;
             // The second auger adds 100 x 0.01 = 1 LB to the same product. Both commanded rates
             // enter the average: rate 10 gives 500, rate 4 gives 200, and (500 + 200) / 2 = 350.
             // The pre-wet is 10 x 1 / 2000 = 0.005, from the second auger's pound alone.
             EXPECT_DOUBLE_EQ(d.totals.gran[2], 3);
             EXPECT_DOUBLE_EQ(d.prod, 3);
             EXPECT_DOUBLE_EQ(d.avg.product, 350);
             EXPECT_EQ(d.avg.prodCts, 2u);
             EXPECT_DOUBLE_EQ(d.totals.autoM, 0.01); // miles counted once
             EXPECT_DOUBLE_EQ(d.preWet, 0.005);      // follows the second auger
         }},
        {"anti-ice, two booms", antiIce,
         [](const tvCore &c) {
             // Two lit booms double the 0.4 of a single one. With the booms disabled the lights no
             // longer matter and 0.4 is booked; with booms in use but none lit, nothing is.
             EXPECT_DOUBLE_EQ(c.dataLog.antiIce, 0.8);
             EXPECT_DOUBLE_EQ(c.dataLog.totals.antiIce, 0.8);
             EXPECT_DOUBLE_EQ(c.dataLog.totals.liquidMainPage, 0.8);
             EXPECT_DOUBLE_EQ(c.dataLog.avg.antiIce, 45);
             EXPECT_DOUBLE_EQ(c.dataLog.avg.speed, 36);
         }},
        {"anti-ice, booms disabled", [](tvCore &c) { antiIce(c); c.spreader.antiIce.disableBooms = true; },
         [](const tvCore &c) { EXPECT_DOUBLE_EQ(c.dataLog.antiIce, 0.4); }},
        {"anti-ice, no boom lit", [](tvCore &c) { antiIce(c); c.hotButtons.led1 = c.hotButtons.led3 = false; },
         [](const tvCore &c) {
             EXPECT_EQ(c.dataLog.antiIce, 0);
             EXPECT_EQ(c.dataLog.avg.speedCts, 0u);
         }},
        {"tank goes below zero once", [](tvCore &c) { antiIce(c); c.coreoper.liqTank.curVolume = 0.5; },
         [](const tvCore &c) { EXPECT_NEAR(c.coreoper.liqTank.curVolume, -0.3, 1e-12); }},
        {"product index outside the list", [](tvCore &c) { granular(c); c.spreader.gen.prod.index = 9; },
         [](const tvCore &c) {
             // An index past the list has no entry of its own, but the 2 LBS still reach the main
             // page total. The zero checks show that they did not land in a liquid total instead.
             EXPECT_DOUBLE_EQ(c.dataLog.totals.granularMainPage, 2);
             EXPECT_EQ(c.dataLog.totals.antiIce, 0);
             EXPECT_EQ(c.dataLog.totals.prewet, 0);
             EXPECT_EQ(c.dataLog.totals.liquidMainPage, 0);
         }},
    };
    CoreRoot env;
    tvCore &core = *env.core;
    for (const SecondCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one core, so without the reset the sums, the tank and the switches of one
        // row would carry into the next.
        core.var_reset();
        c.set(core);
        core.o.datalog->process_data();
        c.check(core);
    }
}

TEST(DatalogTotals, TankStopsAtZeroAndAveragesRun)
{
    CoreRoot env;
    tvCore &c = *env.core;
    antiIce(c);
    c.coreoper.liqTank.curVolume = 0.5;
    c.o.datalog->process_data();
    c.sensors.groundSpeed = 18;
    c.spreader.antiIce.rate = 15;
    c.o.datalog->process_data();
    // The first second takes the tank from 0.5 to 0.5 - 0.8 = -0.3. The second one finds it
    // already below zero and takes nothing more.
    EXPECT_NEAR(c.coreoper.liqTank.curVolume, -0.3, 1e-12);
    // Running means over the two seconds: (45 + 15) / 2 = 30 for the rate and (36 + 18) / 2 = 27
    // for the speed.
    EXPECT_DOUBLE_EQ(c.dataLog.avg.antiIce, 30);
    EXPECT_DOUBLE_EQ(c.dataLog.avg.speed, 27);
    EXPECT_EQ(c.dataLog.avg.speedCts, 2u);
}

// clear_totals empties the logged totals, the averages with their counts and the current hour
// meter. The lifetime hours, the main page totals and the sums of the running interval have to
// survive it.
TEST(DatalogTotals, ClearTotalsKeepsScreenTotalsAndIntervalSums)
{
    CoreRoot env;
    tvCore &c = *env.core;
    granular(c);
    c.spreader.preWet.isRunning = true;
    c.spreader.preWet.actualRate = 10;
    c.dataLog.hourmeter.current = 50;
    c.dataLog.hourmeter.lifetime = 90;
    c.o.datalog->process_data();
    c.o.datalog->clear_totals();

    const auto &d = c.dataLog;
    for (double g : d.totals.gran)
        EXPECT_EQ(g, 0);
    EXPECT_EQ(d.totals.prewet + d.totals.antiIce + d.totals.autoM + d.totals.manM, 0);
    EXPECT_EQ(d.avg.product + d.avg.prewet + d.avg.antiIce + d.avg.speed, 0);
    EXPECT_EQ(d.avg.prodCts + d.avg.prewetCts + d.avg.antiIceCts + d.avg.speedCts, 0u);
    EXPECT_EQ(d.hourmeter.current, 0u);
    EXPECT_EQ(d.hourmeter.lifetime, 90u);
    EXPECT_DOUBLE_EQ(d.totals.granularMainPage, 2);
    EXPECT_DOUBLE_EQ(d.totals.liquidMainPage, 0.01);
    EXPECT_DOUBLE_EQ(d.prod, 2);
    EXPECT_DOUBLE_EQ(d.miles, 0.01);

    // The next record carries the cleared totals (granular, pre-wet, anti-ice, auto and manual miles).
    const std::string rec = c.o.datalog->buildRecord();
    // Starts with one empty field and opens another at each comma, so 36 commas make 37 fields and
    // empty ones keep their place.
    std::vector<std::string> f(1);
    for (char ch : rec) {
        if (ch == ',')
            f.emplace_back();
        else
            f.back() += ch;
    }
    ASSERT_EQ(f.size(), 37u);
    // Indexes count from zero, so 23 to 27 are fields 24 to 28. The comparison is on text: a
    // cleared total must be written as a bare 0.
    for (int i = 23; i <= 27; ++i)
        EXPECT_EQ(f[i], "0") << "field " << i + 1;
}

} // namespace
