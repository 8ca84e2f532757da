/*
 * Checks that the values kept by the core reach the operator through the datalog page, both in its
 * texts and in the dialogs its totals open. A test writes into the shared core, calls slowUpdate()
 * to make the page read it, then compares texts found by object name. Nothing on the page changes
 * until that call, so a value set without a refresh proves nothing. The dialogs are modal, so the
 * code that answers them has to be registered before the tap that opens them.
 */
#include "ScreensFixture.h"

#include "datalog.h"
#include "tvDatalog.h"

#include <functional>

namespace {

class DatalogScreen : public ScreensFixture
{
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        host.reset(new QWidget);
        host->resize(480, 272);
        page = new datalog(corePtr, host.get());
        host->show();
    }
    void TearDown() override
    {
        // The calendar may still point at a tm on the finished test's stack, so it is cleared
        // before anything else is torn down.
        setLocalTime(nullptr);
        host.reset();
        ScreensFixture::TearDown();
    }
    void setLocalTime(struct tm *t)
    {
        // The core keeps the pointer, not a copy, so the tm passed in has to outlive its use. The
        // lock is the one the page needs to read the time.
        core->calendar.lTimeLock.lock();
        core->calendar.lTime = t;
        core->calendar.lTimeLock.unlock();
    }

    std::unique_ptr<QWidget> host;
    datalog *page = nullptr;
};

TEST_F(DatalogScreen, TotalsComeFromTheDatalog)
{
    // 200 LBS/mile of product 3 at 36 MPH in automatic mode: 2 LBS a second.
    tvCore &c = *core;
    c.sensors.groundSpeed = 36;
    c.spreader.gen.mainOn = true;
    c.spreader.gen.autoMode = true;
    c.spreader.gen.prod.index = 2;
    c.spreader.auger.isRunning = true;
    c.spreader.auger.actualRate = 200;
    // Differs from actualRate on purpose: counting with 10 would total 0.3 after three seconds
    // instead of 6.
    c.spreader.auger.rate = 10;
    // One call logs one second. 36 MPH is 0.01 mile a second, so 200 LBS/mile gives 2 LBS a call
    // and 6 after three.
    for (int s = 0; s < 3; ++s)
        c.o.datalog->process_data();
    ASSERT_DOUBLE_EQ(c.dataLog.totals.gran[2], 6);

    page->slowUpdate();
    EXPECT_EQ(text(*page, "total_gran"), "0000006");
    // The expected text is built from the stored average, so this checks its display and not how
    // it was computed.
    EXPECT_EQ(text(*page, "avg_gran"), QString::asprintf("%07.0f", double(c.dataLog.avg.product)));
    EXPECT_EQ(text(*page, "avg_speed"), "0000036");
    EXPECT_EQ(text(*page, "speed"), "Speed: 36 MPH");

    c.spreader.gen.prod.index = 0;
    page->slowUpdate();
    EXPECT_EQ(text(*page, "total_gran"), "0000000") << "the total of the product selected";
}

TEST_F(DatalogScreen, ValuesAreFormattedForTheOperator)
{
    struct Case {
        const char *name;
        std::function<void(tvCore &)> set;
        const char *key;
        const char *shown;
    };
    // The rows share one page and one core with no reset between them, so a value set by one row
    // is still there for the next. Seven digits is a minimum width, not a limit: 2346.6 is padded
    // to 0002347, while 23456789 keeps its eight digits. Hours drop their fraction, so 7199
    // seconds, one short of two hours, reads 1 HR.
    const Case cases[] = {
        {"total rounds", [](tvCore &c) { c.dataLog.totals.gran[0] = 2346.6; }, "total_gran", "0002347"},
        {"eight digits", [](tvCore &c) { c.dataLog.totals.gran[0] = 23456789.0; }, "total_gran", "23456789"},
        {"auto miles", [](tvCore &c) { c.dataLog.totals.autoM = 12.4; }, "total_auto", "0000012"},
        {"slow speed", [](tvCore &c) { c.sensors.groundSpeed = 7; }, "speed", "Speed: 07 MPH"},
        {"tank unknown", [](tvCore &c) { c.coreoper.liqTank.fullPercent = 255; }, "tank_vol", "ERR"},
        {"tank level", [](tvCore &c) { c.coreoper.liqTank.fullPercent = 57; }, "tank_vol", "57%"},
        {"hours truncate", [](tvCore &c) { c.dataLog.hourmeter.current = 7199; }, "run_cur", "1 HR"},
        {"whole hours", [](tvCore &c) { c.dataLog.hourmeter.lifetime = 7200; }, "run_total", "2 HR"},
        {"truck", [](tvCore &c) { c.stdConfig.truckId = "T-17"; }, "truckid", "Truck ID: T-17"},
        {"pre-wet under LIQ",
         [](tvCore &c) {
             c.spreader.gen.mode = Body::B_STANDARD;
             // Both totals are filled with different values, so reading the wrong one would show
             // 0000900.
             c.dataLog.totals.prewet = 41;
             c.dataLog.totals.antiIce = 900;
         },
         "total_liq", "0000041"},
        {"anti-ice under LIQ",
         [](tvCore &c) {
             c.spreader.gen.mode = Body::B_ANTIICE;
             c.dataLog.avg.antiIce = 35;
             c.dataLog.avg.prewet = 5;
         },
         "avg_liq", "0000035"},
        {"spray body under LIQ",
         [](tvCore &c) {
             c.spreader.gen.mode = Body::B_SPRAY;
             c.dataLog.totals.prewet = 41;
             c.dataLog.totals.antiIce = 900;
         },
         "total_liq", "0000900"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*core);
        page->slowUpdate();
        EXPECT_EQ(text(*page, c.key), c.shown);
    }
}

TEST_F(DatalogScreen, DateShowsTheCalendarYear)
{
    // Monday 30 December 2024 already belongs to week 1 of 2025.
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0. A format using the year of the ISO week would
    // print 2025 here.
    t.tm_year = 124;
    t.tm_mon = 11;
    t.tm_mday = 30;
    t.tm_wday = 1;
    t.tm_yday = 364;
    t.tm_hour = 15;
    t.tm_min = 7;
    setLocalTime(&t);
    page->slowUpdate();
    EXPECT_EQ(text(*page, "datetime"), "Mon, Dec 30 2024\n 03:07 PM");

    // Held by the core thread: the last text stays.
    core->calendar.lTimeLock.lock();
    // This same thread holds the lock, so slowUpdate() has to give up rather than wait. Minute 07
    // staying on screen shows that it did.
    t.tm_min = 8;
    page->slowUpdate();
    core->calendar.lTimeLock.unlock();
    EXPECT_EQ(text(*page, "datetime"), "Mon, Dec 30 2024\n 03:07 PM");
}

TEST_F(DatalogScreen, HiddenPageKeepsItsTexts)
{
    page->slowUpdate();
    host->hide();
    // On a visible page this value reads ERR, so its absence shows that the refresh was skipped.
    core->coreoper.liqTank.fullPercent = 255;
    page->slowUpdate();
    EXPECT_NE(text(*page, "tank_vol"), "ERR");
}

TEST_F(DatalogScreen, TappingATotalShowsTheTotalsByProduct)
{
    tvCore &c = *core;
    // A name holding a placeholder is shown as typed.
    const char *names[6] = {"Salt", "Sand", "Mix %2", "Brine", "Grit", "Alt"};
    for (int i = 0; i < 6; ++i) {
        c.spreader.gen.prod.pList[i] = names[i];
        // The dialog drops the fraction where the page's own total rounds: 500.9 reads 500.
        c.dataLog.totals.gran[i] = 100 * i + 0.9;
    }
    c.dataLog.totals.prewet = 12.9;
    c.dataLog.totals.antiIce = 3.2;

    auto shown = closeAlerts();
    tap(page->named("total_gran"));
    tap(page->named("total_liq"));
    drivers.clear();
    ASSERT_EQ(shown->size(), 2);
    // Products are laid out in two columns, so product i shares a line with product i + 3.
    EXPECT_EQ((*shown)[0], "Total Salt: 0 LBS        Total Brine: 300 LBS\n"
                           "Total Sand: 100 LBS        Total Grit: 400 LBS\n"
                           "Total Mix %2: 200 LBS        Total Alt: 500 LBS\n");
    EXPECT_EQ((*shown)[1], "Pre-Wet: 12 Gals\nAnti-Ice 3 Gals");
}

TEST_F(DatalogScreen, TotalsDialogsHoldThePageKeys)
{
    for (const char *key : {"total_gran", "total_liq"}) {
        // Starts false, so a dialog that never opens fails the test as well.
        bool heldWhileOpen = false;
        whenModal([&](QWidget *dlg) {
            heldWhileOpen = core->runtime.noPageChange;
            dlg->close();
        });
        tap(page->named(key));
        EXPECT_TRUE(heldWhileOpen) << key;
        EXPECT_FALSE(core->runtime.noPageChange) << key;
    }
}

} // namespace
