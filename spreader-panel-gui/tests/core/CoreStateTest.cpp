/*
 * Checks how a tvCore sets up, bounds, ticks and stops its state, with its files kept in the
 * throw-away root that CoreFixture builds. Most tests set public fields by hand, call one step
 * such as checkBounds, tickSecond or setBody on the test's own thread, and read the result from
 * the fields, the root's files or guiLog(). No clock runs in those tests, so one call is exactly
 * one pass. Only the init and stuck-clock tests run the core's thread, so they wait for results or
 * sleep before they look.
 */
#include "ChildProcess.h"
#include "CoreFixture.h"

#include "functs.h"
#include "logger.h"
#include "FolderHolder.h"
#include "tvDatalog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

TEST_F(CoreFixture, ResetGivesDocumentedDefaults)
{
    tvCore &c = *core;
    // The fresh core has been through one reset, and that reset appended this single default body.
    EXPECT_EQ(c.body.size(), 1u);
    EXPECT_EQ(c.body[0].name, "default");
    EXPECT_EQ(c.body[0].ucfg.flows[2][1], 0);
    EXPECT_EQ(c.body[0].ucfg.cal[3][0], 20.0);
    EXPECT_EQ(c.data_bus.hashes.functs, 65535u);
    EXPECT_EQ(c.data_bus.hashes.joystick, 65535u);
    EXPECT_EQ(c.data_bus.hashes.main, 0u);
    EXPECT_EQ(c.calendar.sunRise, 360u);
    EXPECT_EQ(c.calendar.sunSet, 1080u);
    EXPECT_EQ(c.calendar.lTime, nullptr);
    EXPECT_EQ(c.runtime.serial, "??:??:??");
    EXPECT_EQ(c.runtime.rstrings.dnames[19], "MF3 Digital 4");
    EXPECT_EQ(c.runtime.rstrings.pnames[0], "Speed");
    EXPECT_EQ(c.spreader.gen.prod.pList[5], "ALT5");
    EXPECT_EQ(c.spreader.ioMap.oRightBoom[1], 4);
    EXPECT_EQ(c.master.ref, 255);
    EXPECT_EQ(c.joyActive.number[1], 99);
    EXPECT_EQ(c.coreoper.sysSense.oilTemp[0], 65535.0);
    EXPECT_EQ(c.dataLog.timeInterval, 30);
    EXPECT_EQ(c.stdConfig.profileName, "Custom");
    // Access codes come from the settings file.
    EXPECT_EQ(c.stdConfig.techKey, "4082");
    EXPECT_EQ(c.stdConfig.dataKey, "4082");

    // A second reset keeps module serials and appends without emptying.
    c.master.c.serial = "0123456789ab";
    // Set to true first, so that the reset clearing it can be told apart from a flag that was
    // never set.
    c.master.c.available = true;
    c.var_reset();
    EXPECT_EQ(c.master.c.serial, "0123456789ab");
    EXPECT_FALSE(c.master.c.available);
    // The reset appended a second default body to the one already there, so calling it again on a
    // live core makes the list grow.
    EXPECT_EQ(c.body.size(), 2u);
}

TEST_F(CoreFixture, FirstBoundsCheckRaisesResetValues)
{
    // Nothing is set by hand before this call, so the values below are what one bounds pass makes
    // of freshly reset state.
    core->checkBounds();
    EXPECT_EQ(core->coreoper.unldmain.cfg_press, 30);
    EXPECT_EQ(core->coreoper.unldmain.cfg_rampDuration, 1);
    for (auto *mc : {&core->spreader.auger.maxCurrent, &core->spreader.mixer.maxCurrent})
        EXPECT_EQ(*mc, 50);
    EXPECT_EQ(core->spreader.preWet.maxCurrent, 50u);
}

TEST_F(CoreFixture, BoundsTable)
{
    tvCore &c = *core;
    // The low end must stay at least one below the high end, and the high end stops at 100. For
    // {120, 90} the low end is cut to 99 to leave room, then the high end is pushed up to 100. For
    // {40, 40} only the high end moves, to 41.
    const struct { uint8_t lo, hi, wantLo, wantHi; } flows[] = {
        {40, 40, 40, 41}, {120, 90, 99, 100}, {100, 100, 99, 100}, {10, 200, 10, 100}, {30, 70, 30, 70}};
    for (auto f : flows) {
        // Both ends are written again for each row, because the pass before has changed them in
        // place.
        c.spreader.mixer.flow[0] = f.lo;
        c.spreader.mixer.flow[1] = f.hi;
        c.checkBounds();
        // The casts to int make a failure print numbers, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(int(c.spreader.mixer.flow[0]), int(f.wantLo)) << int(f.lo) << "," << int(f.hi);
        EXPECT_EQ(int(c.spreader.mixer.flow[1]), int(f.wantHi)) << int(f.lo) << "," << int(f.hi);
    }
    // Distances end up even and within 6 to 36. An odd value goes up, so 7 becomes 8 and 35
    // becomes 36, while 4 is raised to the lowest value and 40 is cut to the highest.
    const struct { uint8_t in, out; } dists[] = {{35, 36}, {4, 6}, {20, 20}, {40, 36}, {6, 6}, {7, 8}, {11, 12}};
    for (auto d : dists) {
        c.spreader.spinner.directional.maxDist = d.in;
        c.checkBounds();
        EXPECT_EQ(int(c.spreader.spinner.directional.maxDist), int(d.out)) << int(d.in);
    }

    // From here several fields are put out of range together and one pass has to correct them all.
    c.dataLog.timeIntervalPtr = 9;
    c.runtime.back_ts = 0;
    c.sensors.tempOffset = -11;
    c.spreader.gen.prod.altRatios[3] = 201;
    // The 5 to 30 limits expected of the fixed presets below are checked with this mode on.
    c.spreader.auger.preset.fixedMode = 1;
    c.spreader.auger.preset.fixed[0] = 0;
    c.spreader.auger.preset.fixed[5] = 31;
    // A crossed pair here must come out swapped, unlike the mixer flow above, where {120, 90} is
    // pushed apart to {99, 100} instead of being turned round.
    c.spreader.antiIce.presets[0] = 9;
    c.spreader.antiIce.presets[1] = 3;
    // One count of maxVolume stands for 50 units of curVolume, so 2 allows 100 and the 150 set
    // next is cut to that.
    c.coreoper.liqTank.maxVolume = 2;
    c.coreoper.liqTank.curVolume = 150;
    c.spreader.auger.calOL = 250000.0;
    c.spreader.preWet.calCL = 1e12;
    c.body.resize(1);
    // Ten times 104857.5 is 1048575, the largest number 20 bits can hold. This value is one tenth
    // above it and must be cut, while the 104857.5 on the next line must pass unchanged.
    c.body[0].ucfg.cal[3][1] = 104857.6;
    c.body[0].ucfg.cal[0][0] = 104857.5;
    c.body[0].ucfg.cal[1][1] = 52428.7;
    c.checkBounds();
    // Every calibration keeps within the 20 bits; an auger's held whole, the
    // ratio comes down to what it carries.
    EXPECT_EQ(c.spreader.auger.calOL, tvCore::CAL_MAX);
    EXPECT_EQ(c.spreader.preWet.calCL, tvCore::CAL_MAX);
    EXPECT_EQ(c.body[0].ucfg.cal[3][1], tvCore::CAL_MAX);
    EXPECT_EQ(c.body[0].ucfg.cal[0][0], 104857.5);
    EXPECT_EQ(c.body[0].ucfg.cal[1][1], 52428.7);
    EXPECT_EQ(int(c.dataLog.timeIntervalPtr), 4);
    EXPECT_EQ(int(c.runtime.back_ts), 10);
    EXPECT_EQ(c.sensors.tempOffset, -10);
    EXPECT_EQ(int(c.spreader.gen.prod.altRatios[3]), 100);
    EXPECT_EQ(int(c.spreader.auger.preset.fixed[0]), 5);
    EXPECT_EQ(int(c.spreader.auger.preset.fixed[5]), 30);
    // A crossed range is turned round, as the page's pair dialog does.
    EXPECT_EQ(int(c.spreader.antiIce.presets[0]), 3);
    EXPECT_EQ(int(c.spreader.antiIce.presets[1]), 9);
    EXPECT_EQ(c.coreoper.liqTank.curVolume, 100.0);
}

TEST_F(CoreFixture, BoundsKeepListIndexesInsideTheirLists)
{
    // An index past its list goes back to the first entry, not to the last one. The body index
    // behaves differently: with three bodies, 7 becomes 2 in the second's work.
    core->dataLog.curRoute = 5;
    core->dataLog.curDriver = 200;
    core->spreader.gen.prod.index = 6;
    core->checkBounds();
    EXPECT_EQ(core->dataLog.curRoute, 0);
    EXPECT_EQ(core->dataLog.curDriver, 0);
    EXPECT_EQ(core->spreader.gen.prod.index, 0);
}

TEST_F(CoreFixture, TestRunsIncludingMixerStopOutsideConfigurationAndOnTimer)
{
    // Gives every run a nonzero value, so that one the stop forgets is still at 40 afterwards.
    auto arm = [this] {
        for (Shared<uint8_t> *r : {&core->spreader.auger.run, &core->spreader.spinner.runWifi, &core->spreader.mixer.run,
                           &core->spreader.mixer.runWifi, &core->spreader.antiIce.run})
            *r = 40;
    };
    auto allStopped = [this] {
        return core->spreader.auger.run == 0 && core->spreader.spinner.runWifi == 0 &&
               core->spreader.mixer.run == 0 && core->spreader.mixer.runWifi == 0 && core->spreader.antiIce.run == 0;
    };
    // The core is not in configuration mode yet, so a single bounds pass has to clear the runs and
    // put runType back to CT_OFF.
    arm();
    core->calibrate.runType = tvCore::CT_AUGER;
    core->checkBounds();
    EXPECT_TRUE(allStopped());
    EXPECT_EQ(core->calibrate.runType, tvCore::CT_OFF);

    // In configuration a timer of 5 lets the run last five passes.
    core->runtime.cfgMode = true;
    arm();
    // Ticks one to four leave the runs at 40 and the fifth clears them. A timer that stopped one
    // pass early would fail inside the loop.
    core->calibrate.caltimer = 5;
    for (int pass = 1; pass <= 4; ++pass) {
        core->tickSecond();
        EXPECT_EQ(core->spreader.mixer.run, 40) << "pass " << pass;
    }
    core->tickSecond();
    EXPECT_TRUE(allStopped());
}

TEST_F(CoreFixture, TankLevel)
{
    auto &t = core->coreoper.liqTank;
    // The percentage is curVolume over maxVolume times 50: 250 of 500 gives 50, and 501 of 500 is
    // held at 100. A maxVolume of 0 must give 0 whatever the volume, with no division by it.
    const struct { uint8_t maxVol; double cur; uint8_t want; } cases[] = {
        {0, 0, 0}, {0, 300, 0}, {10, 250, 50}, {10, 501, 100}, {10, 0, 0}};
    for (auto c : cases) {
        // All the inputs are set again for each row, since bounding may have cut curVolume in the
        // row before.
        t.maxVolume = c.maxVol;
        t.curVolume = c.cur;
        t.lowThreshold = 20;
        core->tickSecond();
        EXPECT_EQ(t.fullPercent, c.want) << int(c.maxVol) << "/" << c.cur;
        // The low flag is set strictly below the threshold of 20, so the rows that give 0 percent
        // raise it and those at 50 and 100 do not.
        EXPECT_EQ(t.lowLevelCalc, c.want < 20);
    }
    // With a sensor fitted its own percentage is used as it is. The last row left the volume at 0,
    // so 77 can only come from the sensor.
    t.hasAnaSensor = true;
    t.senFullPercent = 77;
    core->tickSecond();
    EXPECT_EQ(t.fullPercent, 77);
}

TEST_F(CoreFixture, SecondWorkActsOnSpeedBodyAndSimulation)
{
    core->sensors.groundSpeed = 8;
    core->sensors.requestSimSpeedOff = true;
    core->sensors.simSpeed = 12;
    core->body.resize(3);
    core->body[2].name = "Third";
    // Past the end of the three bodies, so the change must land on the last one, index 2, and log
    // that body's name.
    core->spreader.gen.bodyIndex = 7;
    core->spreader.gen.bodyChanged = true;
    // The interval is derived from this index during the tick: 2 gives 60 here, and index 0 gives
    // 10 in the init test.
    core->dataLog.timeIntervalPtr = 2;
    core->tickSecond();
    EXPECT_TRUE(core->spreader.gen.autoMode);
    EXPECT_EQ(core->sensors.simSpeed, 0u);
    // The request outlives the tick that acted on it, so it must not be taken as cleared once
    // simSpeed is 0.
    EXPECT_TRUE(core->sensors.requestSimSpeedOff);
    EXPECT_FALSE(core->spreader.gen.bodyChanged);
    EXPECT_EQ(core->spreader.gen.bodyIndex, 2);
    EXPECT_EQ(core->dataLog.timeInterval, 60);
    EXPECT_EQ(core->dataLog.hourmeter.lifetime, 1u);
    // Fetched once for the three searches below, as every call to guiLog() may wait for the
    // logger's writer.
    const std::string log = guiLog();
    EXPECT_NE(log.find("Switch spreader to Auto Mode due to groundspeed"), std::string::npos);
    EXPECT_NE(log.find("SIM Speed turned off due to truck movement"), std::string::npos);
    EXPECT_NE(log.find("Changing To Body: Third"), std::string::npos);

    // Manual mode allowed at speed: no switch.
    core->spreader.gen.autoMode = false;
    core->spreader.gen.manModeEnabled = true;
    core->tickSecond();
    EXPECT_FALSE(core->spreader.gen.autoMode);
}

TEST_F(CoreFixture, HeartbeatAlternatesStartingLow)
{
    const std::string gpio = "/sys/class/gpio/gpio22/value";
    std::string seen;
    for (int i = 0; i < 4; ++i) {
        core->tickSecond();
        // Each tick replaces the file's content, so every read adds one character and four ticks
        // spell out the whole sequence.
        seen += root->readFile(gpio);
    }
    EXPECT_EQ(seen, "0101");
}

TEST_F(CoreFixture, SetBodyCopiesByType)
{
    // The values are all different, so a setting copied to the wrong place shows up. For this type
    // flow row 0 feeds antiIce, output map row 4 feeds oMixer, and the two current limits go to
    // antiIce and mixer in that order.
    Body anti;
    anti.name = "Tank";
    anti.type = Body::B_ANTIICE;
    anti.ucfg.flows[0][0] = 11;
    anti.ucfg.flows[0][1] = 88;
    anti.fcfg.omap[4][0] = 7;
    anti.fcfg.maxCurrent[0] = 20;
    anti.fcfg.maxCurrent[1] = 120;
    anti.fcfg.text[1] = "MID";
    core->body = {Body(), anti};
    // Selects the second body, so a copy taken from the default one in front of it would fail the
    // checks.
    core->spreader.gen.bodyIndex = 1;
    core->hotButtons.triggered2 = true;
    core->hotButtons.triggered2 = false; // a tap no frame carried yet
    // Cleared so that the true seen after setBody() can only be the block request made by that
    // call.
    core->data_bus.csend_sprd = false;
    core->setBody();
    EXPECT_EQ(core->spreader.gen.mode, Body::B_ANTIICE);
    EXPECT_TRUE(core->spreader.gen.activeAntiIce);
    EXPECT_EQ(core->spreader.antiIce.flow[1], 88);
    EXPECT_EQ(core->spreader.ioMap.oMixer[0], 7);
    EXPECT_EQ(core->spreader.antiIce.maxCurrent, 50); // raised to the floor
    EXPECT_EQ(core->spreader.mixer.maxCurrent, 120);
    EXPECT_FALSE(core->spreader.antiIce.disableBooms);
    EXPECT_FALSE(core->hotButtons.triggered2.take()) << "a tap meant for the old body is not sent";
    EXPECT_TRUE(core->data_bus.csend_sprd && core->data_bus.csend_pwai && core->data_bus.csend_iomap);

    Body dist;
    dist.type = Body::B_DIST_SPIN;
    dist.ucfg.cal[1][0] = 1e9; // nonsense calibration must not overflow the byte
    // The body index was last set to 1, which is past the end of this one-entry list, so the call
    // has to cope with that as well.
    core->body = {dist};
    core->data_bus.csend_sprd = false;
    core->setBody();
    EXPECT_EQ(core->spreader.spinner.distanceCal, 1) << "bounded before the block is asked for";
    EXPECT_TRUE(core->data_bus.csend_sprd);
}

TEST_F(CoreFixture, CalibrationRun)
{
    // A reference into the core: each brace list assigned to it replaces all the inputs of the
    // next run, in the order feedback, current, time, weight.
    auto &run = core->calibrate.runtime;
    core->spreader.auger.flow[0] = 30;
    core->spreader.auger.maxCurrent = 200;
    core->dataLog.drivers[3] = "Kim";
    core->dataLog.curDriver = 3;
    // A leftover weight that a completed run has to clear to 0.
    core->calibrate.auger.weight = 9;

    run = {0, 50, 60, 0}; // weight 0: ignored
    core->runCalibration(0);
    // The missing file shows that the ignored run ended before it recorded a driver. Dividing by
    // its weight of 0 would have had no usable result.
    EXPECT_FALSE(root->exists("/trelvan/config/lastcal"));

    run = {100, 50, 60, 40}; // feedback, current, time, weight
    core->runCalibration(0);
    // A = (50 - 30) * 200 / 100 = 40; OL = 40 * 60 / 60 * 100 / 40 = 100; CL = 60 * 100 / 40
    EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][0], 100.0);
    EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][1], 150.0);
    // A result goes to two places, the body's stored calibration and the live spreader values, and
    // the two must agree.
    EXPECT_DOUBLE_EQ(core->spreader.auger.calOL, 100.0);
    EXPECT_DOUBLE_EQ(core->spreader.auger.calCL, 150.0);
    EXPECT_EQ(core->calibrate.auger.weight, 0u);
    EXPECT_EQ(root->readFile("/trelvan/config/lastcal"), "Kim");
    EXPECT_NE(guiLog().find("Calibration Run For Auger"), std::string::npos);

    // Without feedback the stored closed-loop value stays.
    core->spreader.preWet.flow[0] = 0;
    core->spreader.preWet.maxCurrent = 100;
    core->body[0].ucfg.cal[3][1] = 7.5;
    // With a low flow of 0 and a limit of 100 the current term is 50, so the open-loop result is
    // 50 * 30 / 60 * 100 / 25 = 100. A feedback of 0 gives nothing to work out a closed-loop value
    // from.
    run = {0, 50, 30, 25};
    core->runCalibration(2);
    EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[3][0], 50.0 * 30 / 60 * 100 / 25);
    // The live value is filled from the 7.5 stored in the body, even though this run did not
    // compute it.
    EXPECT_DOUBLE_EQ(core->spreader.preWet.calCL, 7.5);
}

TEST_F(CoreFixture, GroundSpeedCalibration)
{
    // The result is freq * 3600 / speed, so 3 * 3600 / 10 = 1080. Without a valid GPS, or at a GPS
    // speed of 0, a speed of 20 is used instead: 3 * 3600 / 20 = 540 and 2 * 3600 / 20 = 360. A
    // freq of 0 yields 0.
    const struct { bool valid; uint32_t mph; uint32_t freq; uint32_t want; } cases[] = {
        {true, 10, 3, 1080}, {false, 10, 3, 540}, {true, 0, 2, 360}, {true, 10, 0, 0}, {false, 0, 0, 0}};
    for (auto c : cases) {
        core->gps.valid = c.valid;
        core->gps.speedMPH = c.mph;
        core->master.pwm[0].freq = c.freq;
        // Restored for every row, so a refused calibration can be recognised by this value still
        // standing.
        core->sensors.groundSpeedCal = 3960;
        core->data_bus.csend_main = false;
        core->gsCalibration();
        // 0: refused, the old value kept and nothing sent.
        EXPECT_EQ(core->sensors.groundSpeedCal, c.want ? c.want : 3960u);
        EXPECT_EQ(bool(core->data_bus.csend_main), c.want != 0);
    }
}

TEST_F(CoreFixture, ErrorListKeepsItsFormWhateverTheMessage)
{
    core->addStringErrorMsg("a", "x");
    EXPECT_EQ(core->errorListCopy(), ",a||x,");
    // A key already in the list keeps its first message, and the second one is dropped.
    core->addStringErrorMsg("a", "other");
    EXPECT_EQ(core->errorListCopy(), ",a||x,");
    core->delStringErrorMsg("a");
    // Removing the last entry leaves an empty string, without a stray comma.
    EXPECT_EQ(core->errorListCopy(), "");

    // The message holds the list's own separators, a comma and a double bar. Deleting it must
    // still take out the whole entry, with no piece left in front of q.
    core->addStringErrorMsg("p", "low, very low || now");
    core->addStringErrorMsg("q", "y");
    core->delStringErrorMsg("p");
    EXPECT_EQ(core->errorListCopy(), ",q||y,");
    core->delStringErrorMsg("missing");
    EXPECT_EQ(core->errorListCopy(), ",q||y,");
}

TEST_F(CoreFixture, BacklightAndDayNight)
{
    // The file gets the level divided by 5 and rounded down: 47 gives 9, and 4 gives 0.
    const struct { uint8_t level; const char *text; } cases[] = {{100, "20"}, {47, "9"}, {4, "0"}};
    for (auto c : cases) {
        core->runtime.back_ts = c.level;
        core->setBacklight();
        EXPECT_EQ(root->readFile("/sys/class/backlight/backlight/brightness"), c.text);
    }

    // Both saved levels are out of range, so the switch has to bound them as it loads them: 0
    // becomes 10 and 150 becomes 100.
    core->runtime.back_ts_save[1] = 0;
    core->runtime.back_btn_save[1] = 150;
    core->runtime.dayNightChange = true;
    core->runtime.lockDayNightChange = true;
    core->changeDayNight();
    EXPECT_FALSE(core->runtime.day);
    core->runtime.lockDayNightChange = false;
    // The change was not asked for again, so the request made before the lock must have survived
    // the locked call.
    core->changeDayNight();
    EXPECT_TRUE(core->runtime.day);
    EXPECT_EQ(core->runtime.back_ts, 10);
    EXPECT_EQ(core->runtime.back_btn, 100);
    // The bounded level of 10 divided by 5. The switch writes the brightness itself, with no
    // separate setBacklight() call here.
    EXPECT_EQ(root->readFile("/sys/class/backlight/backlight/brightness"), "2");
}

TEST_F(CoreFixture, AutomaticDayNightSwitch)
{
    // lTime is null after a reset, so this has to run before the test can write an hour and minute
    // through it.
    core->tickMinute(); // takes the local-time snapshot
    ASSERT_NE(core->calendar.lTime, nullptr);
    // A fixed local time: the switch reads the snapshot, not the clock.
    core->calendar.lTime->tm_hour = 12;
    core->calendar.lTime->tm_min = 0;
    const int m = 12 * 60;
    // With no valid GPS the sunrise and sunset set by hand below are the ones the tick compares
    // against.
    core->gps.valid = false;

    // m equal to sunrise: nothing.
    core->calendar.sunRise = m;
    core->calendar.sunSet = m + 1;
    core->tickFiveMinutes();
    EXPECT_FALSE(core->calendar.hasChangedDay || core->calendar.hasChangedNight);

    // m equal to sunset: day.
    core->calendar.sunRise = m - 1;
    core->calendar.sunSet = m;
    core->tickFiveMinutes();
    EXPECT_TRUE(core->calendar.hasChangedDay);
    EXPECT_TRUE(core->runtime.day);
    EXPECT_NE(guiLog().find("System changed to Day mode"), std::string::npos);

    // Locked: nothing changes and nothing is logged.
    core->calendar.sunRise = m + 1;
    core->calendar.sunSet = m + 2;
    core->runtime.lockDayNightChange = true;
    core->tickFiveMinutes();
    EXPECT_FALSE(core->calendar.hasChangedNight);
    EXPECT_EQ(guiLog().find("Night mode"), std::string::npos);
    core->runtime.lockDayNightChange = false;
    // The same times switch once the lock is off, so the locked tick did not use up the change.
    core->tickFiveMinutes();
    EXPECT_TRUE(core->calendar.hasChangedNight);
    EXPECT_FALSE(core->runtime.day);
}

// Far north in summer the sun sets after midnight: the hours before that
// sunset are day, the ones after it night until sunrise.
TEST_F(CoreFixture, SunsetAfterMidnightKeepsTheEarlyHoursDay)
{
    core->tickMinute();
    ASSERT_NE(core->calendar.lTime, nullptr);
    core->gps.valid = false;
    // The local time the switch reads, sunrise and sunset in minutes after
    // midnight (past 1440: after the next midnight).
    struct Row {
        int hour, minute, rise, set;
        bool day;
    };
    // A sunset of 1470 is minute 30 of the next day. Minute 5 is before it and counts as day,
    // minute 31 is past it and stays night until sunrise at 420. A sunset of 1439 does not reach
    // past midnight, so 0:00 is night.
    const Row rows[] = {
        {0, 5, 420, 1440 + 30, true},    // before a sunset that comes after midnight
        {0, 29, 420, 1440 + 30, true},
        {0, 31, 420, 1440 + 30, false},  // between that sunset and sunrise
        {6, 59, 420, 1440 + 30, false},
        {7, 1, 420, 1440 + 30, true},
        {23, 59, 420, 1440 + 30, true},
        {23, 50, 420, 1439, true},       // the sun sets at the day's end
        {0, 0, 420, 1439, false},
        {3, 0, 420, 1200, false},        // a sunset before midnight
        {12, 0, 420, 1200, true},
        {20, 1, 420, 1200, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.hour) + ":" + std::to_string(r.minute) + ", " + std::to_string(r.rise) + " / " +
                     std::to_string(r.set));
        core->calendar.lTime->tm_hour = r.hour;
        core->calendar.lTime->tm_min = r.minute;
        core->calendar.sunRise = uint32_t(r.rise);
        core->calendar.sunSet = uint32_t(r.set);
        // Cleared so that each row proves its own result. Neighbouring rows may expect the same
        // mode, so the tick must raise its flag even where the mode does not differ from the row
        // before.
        core->calendar.hasChangedDay = core->calendar.hasChangedNight = false;
        core->tickFiveMinutes();
        EXPECT_EQ(core->calendar.hasChangedDay, r.day);
        EXPECT_EQ(core->calendar.hasChangedNight, !r.day);
    }
}

TEST_F(CoreFixture, MinuteWorkFlagsAvailabilityChecksAtMinuteThree)
{
    // No check is flagged with 2 here, so the counter is compared as it stands when the tick
    // begins.
    core->runtime.minCtr = 2;
    core->tickMinute();
    EXPECT_FALSE(core->coreoper.canCheckAvl);
    core->runtime.minCtr = 3;
    core->tickMinute();
    EXPECT_TRUE(core->coreoper.canCheckAvl);
    EXPECT_NE(core->calendar.unixTS, 0u);
}

TEST_F(CoreFixture, UsbStickDetectionAndRelease)
{
    core->checkUSB();
    EXPECT_FALSE(core->runtime.usbConnected); // no mounts file
    // The mount table names the plain /mnt/usb, although the unmount command is given the path
    // inside the root.
    root->writeFile("/proc/mounts", "proc /proc proc rw 0 0\n/dev/sda1 /mnt/usb vfat rw 0 0\n");
    core->checkUSB();
    EXPECT_TRUE(core->runtime.usbConnected);

    setenv("TV_STUB_RC_umount", "1", 1);
    core->umountFlashDrive();
    unsetenv("TV_STUB_RC_umount");
    // After a failed unmount the stick still counts as connected, so the release can be tried
    // again.
    EXPECT_TRUE(core->runtime.usbConnected);
    EXPECT_NE(guiLog().find("Could not unmount flash drive"), std::string::npos);

    core->umountFlashDrive();
    // The mount table still lists the stick and checkUSB() was not called again, so it is the
    // successful unmount that clears the flag.
    EXPECT_FALSE(core->runtime.usbConnected);
    auto calls = root->stubCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "umount " + root->path("/mnt/usb"));
}

TEST(CoreModule, InArray)
{
    // The length argument decides what is searched, not the array's size: 12 is at index 2,
    // outside a length of 2. A length of -1 must find nothing rather than wrap to a huge count.
    const uint16_t v[] = {4, 9, 12};
    EXPECT_TRUE(tvCore::in_array(9, v, 3));
    EXPECT_FALSE(tvCore::in_array(12, v, 2));
    EXPECT_FALSE(tvCore::in_array(4, v, 0));
    EXPECT_FALSE(tvCore::in_array(4, v, -1));
}

TEST_F(CoreFixture, SettingsFileKeys)
{
    // The settings are read while a core is being built, so the fixture's core is dropped and each
    // row builds a new one after its key is written.
    core.reset();
    const struct { const char *key, *value; uint32_t wantSize; } sizes[] = {
        {"log_max_size", "70000", 70000}, {"log_max_size", "0", 1000000}, {"log_max_size", "-5", 1000000},
        // Below the floor a cut-back datalog would be too small for the upload.
        {"log_max_size", "700", 10000}};
    // The rows below must get their sizes from log_max_size alone, untouched by this other key.
    root->setConfigKey("dl_max_size", "500");
    for (auto s : sizes) {
        root->setConfigKey(s.key, s.value);
        tvCore c;
        EXPECT_EQ(c.runtime.maxLogFileSize, s.wantSize) << s.value;
    }
    root->setConfigKey("ub_mbus", "9600");
    root->setConfigKey("tech_key", "1357");
    tvCore c;
    EXPECT_EQ(c.data_bus.mbusBaud, 9600);
    EXPECT_EQ(c.stdConfig.techKey, "1357");
    EXPECT_EQ(c.data_bus.mbusPort, root->path("/dev/no-controller"));
}

// Start, thread restart and stop of a core with no configuration yet.
TEST_F(CoreFixture, InitRestartAndStop)
{
    core->init();
    EXPECT_EQ(core->dataLog.timeInterval, 10); // derived from index 0, not the reset's 30
    EXPECT_NE(guiLog().find("No Profile Loaded"), std::string::npos);
    const std::string beat = "/sys/class/gpio/gpio22/value";
    // The heartbeat starts low, so a 1 means the clock has ticked at least twice since init().
    ASSERT_TRUE(waitFor([&] { return root->readFile(beat) == "1"; }, 20000));

    core->restartThreads();
    EXPECT_NE(guiLog().find("Restarting Helper Threads"), std::string::npos);
    EXPECT_TRUE(core->isRunning());
    EXPECT_FALSE(core->haltThread);
    // The restarted clock ticks on.
    const uint32_t before = core->dataLog.hourmeter.lifetime;
    // Two more seconds are asked for, so one tick already under way when the count was read is not
    // enough.
    EXPECT_TRUE(waitFor([&] { return core->dataLog.hourmeter.lifetime >= before + 2; }, 20000));

    // sendStop() comes before checkStop(), and the state below, with the thread ended and the log
    // object gone, holds once both have returned.
    core->sendStop();
    core->checkStop();
    EXPECT_FALSE(core->isRunning());
    EXPECT_FALSE(core->isStuck());
    EXPECT_EQ(root->readFile("/sys/class/gpio/gpio21/value"), "0");
    EXPECT_EQ(core->o.log, nullptr);
    EXPECT_TRUE(core->o.procBus.isNull() && core->o.alertsController.isNull());
    // The store saved once more and the log writer moved its lines into the log folder.
    EXPECT_TRUE(root->exists("/trelvan/config/system.cfg"));
    // Read straight from the folder, because the core no longer has a log object to wait on.
    EXPECT_NE(root->readFile("/trelvan/logs/GUI.log").find("Restarting Helper Threads"), std::string::npos);
}

// Without a dir key the default root gives the doubled slash before logs.
TEST_F(CoreFixture, DefaultRootFolder)
{
    core.reset();
    // Replaces the settings SetUp wrote, so the dir key is really gone and not just empty.
    root->writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + root->path("/dev/no-controller") +
                                                   "\nub_mbus=115200\ndebug=0\nEndConfigFile\n");
    core.reset(new tvCore());
    EXPECT_EQ(core->runtime.rootPath, root->path("/trelvan/"));
    EXPECT_EQ(core->runtime.maxLogFileSize, 1000000u);
    EXPECT_FALSE(core->runtime.debug);
    core->logNotice("into the default folder");
    // Destroying the core brings the staged line into the log folder, so the file can be read
    // right after.
    core.reset();
    EXPECT_TRUE(root->exists("/trelvan//logs/GUI.log"));
    EXPECT_NE(root->readFile("/trelvan/logs/GUI.log").find("into the default folder"), std::string::npos);
}

// A board without the folders the panel writes into gets them at start, so
// its log lands in the log folder instead of staying in /tmp.
TEST_F(CoreFixture, StartMakesTheFoldersItWritesInto)
{
    core.reset();
    // The folders are removed while no core exists, so the next constructor has to create them,
    // without any call to init().
    std::system(("rm -rf '" + root->path("/trelvan/logs") + "' '" + root->path("/trelvan/backup") + "'").c_str());
    core.reset(new tvCore());
    functs f;
    for (const char *d : {"/trelvan/logs", "/trelvan/backup"})
        EXPECT_TRUE(f.isDirectory(root->path(d))) << d;
    core->logNotice("lands in the folder");
    // Moves the staged lines over now, in this thread, so the next read does not depend on timing.
    core->o.log->log_file_process();
    EXPECT_NE(root->readFile("/trelvan/logs/GUI.log").find("lands in the folder"), std::string::npos);
}

// A slow stick takes longer than the usual command time-out to unmount; the
// unmount is waited for, not killed and reported as failed.
TEST_F(CoreFixture, SlowUnmountIsWaitedFor)
{
    std::system(("mkdir -p '" + root->path("/slowbin") + "'").c_str());
    // The script records its call after the sleep of 7 seconds. If it were killed on the way, no
    // entry would be left for the last check to find.
    root->writeFile("/slowbin/umount", "#!/bin/sh\nsleep 7\necho \"umount $*\" >> \"$TV_STUB_LOG\"\n");
    std::system(("chmod +x '" + root->path("/slowbin/umount") + "'").c_str());
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (root->path("/slowbin") + ":" + oldPath).c_str(), 1);
    core->runtime.usbConnected = true;
    core->umountFlashDrive();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(core->runtime.usbConnected);
    EXPECT_EQ(guiLog().find("Could not unmount flash drive"), std::string::npos);
    auto calls = root->stubCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "umount " + root->path("/mnt/usb"));
}

// A stop that finds the clock stuck in a tick still puts the staged log
// lines into the log folder before the halt: /tmp does not outlive it.
TEST_F(CoreFixture, StopWithTheClockStuckKeepsStagedLines)
{
    // The core has threads, so the child process starts the test program afresh instead of going
    // on from a fork of a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child hands the clock a 25 second sleep but waits just 10 ms for it, then gives it 200
    // ms to get into that sleep before stopping. It exits with 2 if the clock never took work and
    // 1 if a check failed. _exit skips the destructors while the thread is still busy.
    EXPECT_EXIT(
        {
            if (!startCoreClock(*core))
                _exit(2);
            core->logNotice("line staged before the stop");
            core->onCoreThread([] { std::this_thread::sleep_for(std::chrono::seconds(25)); }, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            core->sendStop();
            core->checkStop();
            const bool kept = root->readFile("/trelvan/logs/GUI.log").find("line staged before the stop") != std::string::npos;
            std::fprintf(stderr, "stuck=%d kept=%d\n", int(core->isStuck()), int(kept));
            std::fflush(stderr);
            _exit(kept && core->isStuck() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "stuck=1 kept=1");
}

// A USB transfer holds the log folder while it copies a file to a slow stick:
// the core's periodic flush leaves its lines staged instead of stopping the clock.
TEST_F(CoreFixture, FiveMinuteFlushDoesNotWaitForABusyLogFolder)
{
    core->logNotice("Logged before the transfer");
    FolderHolder holder(root->path("/trelvan/logs/"));
    ASSERT_TRUE(holder.held);
    core->tickFiveMinutes();
    // Still unreleased means the tick came back while the folder was held.
    EXPECT_FALSE(holder.released) << "the flush waited for the transfer";
    // Looks at the staging file alone, since guiLog() would also accept a line that had already
    // reached the log folder.
    EXPECT_NE(stagedGuiLog().find("Logged before the transfer"), std::string::npos) << "the line waits staged";
    // Must come before the waits below, as the writers cannot finish while the folder is held.
    holder.free();
    ASSERT_TRUE(core->o.log->waitFlushed(20000) && core->o.datalog->waitFlushed(20000));
    EXPECT_NE(root->readFile("/trelvan/logs/GUI.log").find("Logged before the transfer"), std::string::npos);
    // rfind with position 0 matches at the very start only, so this asks whether the file begins
    // with the header.
    EXPECT_EQ(root->readFile("/trelvan/logs/data.log").rfind("-uid=", 0), 0u) << "the owed header leads data.log";
}

// An upload's end while its put-back still holds the log folder: the clock's
// second goes on, and the new data.log's header follows once the folder is free.
TEST_F(CoreFixture, UploadEndDoesNotWaitForABusyLogFolder)
{
    core->runtime.hasCheckedHeader = true;
    core->wifi_ctrl.dataLogTransfer = true;
    // This tick sees the transfer running. Without it the later false would not be a change, and
    // the end of the upload would go unnoticed.
    core->tickSecond();
    core->wifi_ctrl.dataLogTransfer = false;
    std::remove(root->path("/trelvan/logs/data.log").c_str()); // the upload took it
    FolderHolder holder(root->path("/trelvan/logs/"));
    ASSERT_TRUE(holder.held);
    core->tickSecond();
    EXPECT_FALSE(holder.released) << "the second waited for the folder";
    holder.free();
    // The header is written by the datalog's own writer after the tick has returned, so the file
    // is read once that writer is done.
    ASSERT_TRUE(core->o.datalog->waitFlushed(20000));
    EXPECT_EQ(root->readFile("/trelvan/logs/data.log").rfind("-uid=", 0), 0u);
}
