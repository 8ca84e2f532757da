/*
 * Builds on a core fixture to give configuration tests a store pointer, the paths of its two files
 * and a routine that loads a core with known settings. SetUp lets the base make the core and then
 * borrows the store from it, so the pointer is good just as long as that core lives. fill changes
 * memory and writes no file; a test that wants the values on disk calls the store's save
 * afterwards. Tests also lean on its fixed shape, such as the sprayer being the first body and the
 * functions having the keys raise, lower and tilt.
 */
#ifndef CONFIGFIXTURE_H
#define CONFIGFIXTURE_H

#include "../core/CoreFixture.h"
#include "tvConfigLoader.h"
#include "tvCore.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <string>

// A core (threads not started) in a throw-away root; its store keeps
// system.cfg under the configured root's config and backup folders.
class ConfigFixture : public CoreFixture
{
protected:
    void SetUp() override
    {
        // The base has to run first: it provides the core that the next line reads.
        CoreFixture::SetUp();
        store = core->o.sysConfig;
    }

    std::string mainFile() const { return data("config/system.cfg"); }
    std::string backupFile() const { return data("backup/system.cfg"); }

    // Borrowed from the core and not deleted here; null until SetUp has run.
    tvConfigLoader *store = nullptr;

    // A configuration that differs from the defaults in every section.
    void fill(tvCore &c)
    {
        // The inner double quotes are part of the text, so a saved file has to carry them through
        // to the load.
        c.stdConfig.profileName = "Route \"7\"";
        c.stdConfig.techKey = "9911";
        c.stdConfig.dataKey = "1234";
        c.stdConfig.truckId = "abc9876";
        c.coreoper.unldmain.pumpType = 2;
        c.coreoper.pwmFreqG1 = 7;
        c.coreoper.pwmFreqG2 = 9;
        c.coreoper.pwmFreqMotor = 11;
        c.coreoper.unldmain.cfg_press = 45;
        c.coreoper.unldmain.cfg_rampDuration = 4;
        c.dataLog.logClear = 2;
        c.dataLog.timeIntervalPtr = 3;
        // These three are below zero, so a store that treated them as unsigned would not give them
        // back.
        c.sensors.tempOffset = -7;
        c.sensors.atAlert = -11;
        c.sensors.rtAlert = -3;
        c.wifi_ctrl.setEmail("ops@example.org");
        for (int i = 0; i < 5; ++i)
            c.dataLog.routes[i] = "rt" + std::to_string(i);
        for (int i = 0; i < 10; ++i)
            c.dataLog.drivers[i] = "dv" + std::to_string(i);
        c.spreader.gen.manModeEnabled = true;
        c.spreader.gen.retainSettings = true;
        c.spreader.gen.blastLvl = 80;
        c.spreader.gen.blastTime = 12;
        c.spreader.gen.takeOffTimer = 5;
        c.sensors.groundSpeedCal = 1234;
        for (int i = 0; i < 6; ++i)
            c.spreader.gen.prod.pList[i] = "salt" + std::to_string(i);
        // Gives 60, 70, 80, 90 and 100; the cast narrows an int sum that fits a byte.
        for (int i = 0; i < 5; ++i)
            c.spreader.gen.prod.altRatios[i] = uint8_t(60 + 10 * i);
        c.spreader.auger.preset.fixedMode = 1;
        for (int i = 0; i < 7; ++i)
            c.spreader.auger.preset.fixed[i] = uint8_t(3 + i);
        c.spreader.spinner.directional.laneMode = true;
        c.spreader.spinner.directional.laneWidth = 11;
        c.coreoper.liqTank.maxVolume = 6;
        c.sensors.gsAlert = 3;
        c.spreader.preWet.ratio = 25;
        c.spreader.preWet.lbsToGals = 2.5;
        c.spreader.antiIce.fixedMode = true;
        c.spreader.antiIce.presets[0] = 10;
        c.spreader.antiIce.presets[1] = 20;
        c.spreader.antiIce.presets[2] = 30;

        c.body.clear();
        Body spray;
        spray.name = "Sprayer";
        spray.type = Body::B_SPRAY;
        spray.prewet = Body::PW_RATIO;
        spray.ucfg.cal[0][0] = 12.5;
        spray.ucfg.cloop[1] = true;
        spray.fcfg.imap[1][0] = 6;
        spray.fcfg.imap[1][1] = 2;
        spray.fcfg.omap[4][1] = 3;
        spray.fcfg.maxCurrent[1] = 77;
        spray.fcfg.text[0] = "L";
        spray.fcfg.text[2] = "R";
        spray.fcfg.type = 2;
        Body none;
        none.name = "Plow only";
        none.type = Body::B_NOSPREAD;
        none.prewet = Body::PW_OFF;
        none.fcfg.omap[0][0] = 1;
        none.fcfg.omap[0][1] = 4;
        none.fcfg.maxCurrent[0] = 90;
        Body std_;
        std_.name = "Standard";
        // The order counts: tests index this list and expect body[0] to be the sprayer. The locals
        // are copied in, so later edits must go through the list.
        c.body = {spray, none, std_};

        Function raise;
        raise.name = "Raise";
        raise.groupName = "Plow";
        // The opposite is named by its key inside the group, not by its display name, and lower
        // points back with "raise".
        raise.opposite_idS = "lower";
        raise.opposite_name = "Lower";
        raise.type = Function::F_ONOFF;
        raise.canSetDoubleAct = true;
        raise.doubleActEn = true;
        raise.rpress = 17;
        raise.canSetFloat = 2;
        raise.floatType = 1;
        raise.canSetFlow = true;
        raise.flow[0] = 10;
        raise.flow[1] = 90;
        raise.latch = true;
        raise.button[0] = 5;
        raise.button[1] = 1;
        raise.joystick[0] = 1;
        // Pairs 0 and 4 are filled and 1 to 3 keep their defaults, so a shift by one position
        // would show.
        raise.output[0][0] = 2;
        raise.output[0][1] = 5;
        raise.output[4][0] = 6;
        raise.output[4][1] = 1;
        raise.maxCurrent = 150;
        raise.pfpress = 33;
        Function lower;
        lower.name = "Lower";
        lower.groupName = "Plow";
        lower.opposite_idS = "raise";
        lower.button[0] = 3;
        lower.button[1] = 2;
        Function tilt;
        tilt.name = "Tilt";
        tilt.groupName = "Wing";
        // The first key is the group and the second the function, and the entries are copies of
        // the locals. In key order "lower" comes before "raise", which decides the order in which
        // a push sends them.
        c.cylinders.clear();
        c.cylinders["Plow"]["raise"] = raise;
        c.cylinders["Plow"]["lower"] = lower;
        c.cylinders["Wing"]["tilt"] = tilt;

        // Without the clear, push_back would add to joysticks already there, and index 0 might not
        // be this one.
        c.joysticks.clear();
        JOYSTICK j;
        j.type = 3;
        j.reqTrigger = true;
        j.abbr[0] = "P";
        j.abbr[2] = "W";
        c.joysticks.push_back(j);

        c.wifi_ctrl.wifiAps.clear();
        AP_CFG ap;
        ap.ssid = "Depot";
        ap.key = "secret passphrase";
        ap.sec = 4;
        ap.index = 2;
        ap.hidden = true;
        c.wifi_ctrl.wifiAps.push_back(ap);
        // A fresh object drops the key, sec, index and hidden values of the first entry, which the
        // second would otherwise inherit.
        ap = AP_CFG();
        ap.ssid = "Open";
        c.wifi_ctrl.wifiAps.push_back(ap);

        c.spreader.gen.bodyIndex = 2;
        // Plain numbers, not CRCs of the settings above; a push replaces the fingerprints of the
        // blocks it sends.
        c.data_bus.hashes.main = 1111;
        c.data_bus.hashes.functs = 4444;
        c.s3.c.cfghash = 65000;
        c.mf2.c.cfghash = 77;
        c.runtime.back_btn_save[0] = 20;
        c.runtime.back_btn_save[1] = 90;
        c.runtime.back_ts_save[0] = 30;
        c.runtime.back_ts_save[1] = 80;
        c.runtime.volume = 40;
        c.calendar.timeZone = 5;
        c.spreader.gen.autoMode = true;
        c.spreader.gen.prod.index = 3;
        c.dataLog.totals.gran[5] = 12.0;
        // 0.1 has no exact binary form, so a trip through text gives it back just when enough
        // digits are written.
        c.dataLog.totals.manM = 0.1;
        c.dataLog.avg.antiIce = 3.25;
        c.dataLog.avg.antiIceCts = 12;
        // Above 2147483647 and below 4294967295: it fits an unsigned 32-bit field but not a signed
        // one.
        c.dataLog.avg.speedCts = 4000000000u;
        c.dataLog.hourmeter.lifetime = 99999;
        c.dataLog.curDriver = 7;
        c.coreoper.liqTank.curVolume = 150.5;
        c.calibrate.auger2.weight = 321;

        c.wifi_ctrl.setServer("diag.example.org");
        c.sensors.ratSensorType = 1;
        c.sensors.ratSensorPort = 1;
        c.spreader.gen.manModeInc5 = true;
        c.coreoper.eretract.engMap[0] = 2;
        c.coreoper.eretract.engMap[1] = 3;
        c.coreoper.sysSense.analogTempSensor = true;
        c.coreoper.sysSense.tempLimits[0] = -10;
        c.coreoper.sysSense.tempLimits[1] = 90;
        c.coreoper.liqTank.invert = true;
        c.coreoper.liqTank.sensorCal[1] = 200;
        c.coreoper.lockout.en = true;
        c.coreoper.lockout.pol = true;
        c.coreoper.lockout.dig3Map[1] = 4;
        c.spreader.auger.maxCurrent = 180;
        // Larger than a byte can hold; the push sends it divided by ten, 150 for this value.
        c.spreader.preWet.maxCurrent = 1500;
        c.pid.speed[3].kd = 42;
        c.spreader.ioMap.oSpinner[0] = 6;
        c.coreoper.unldsec.ioMap[1] = 9;
        c.sp.digPol[1] = true;
        c.master.ref = 100;
        c.master.dpwm = true;
        c.master.oc[5] = 3;
        c.motor.oc[6] = 2;
        c.s4.oc[11] = 1;
        c.s2.inrush = 4;
        c.mf3.digPol[0] = true;
        c.hotButtons.name1 = "Hot 1";
        c.hotButtons.name2 = "Hot 2";
    }
};

#endif
