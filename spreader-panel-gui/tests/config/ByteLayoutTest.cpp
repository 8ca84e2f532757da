#include "ConfigFixture.h"
#include "ConfigPush.h"
#include "ProcBusThread.h"

#include <functional>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

// Every message the panel sends and every configuration block, built from
// values that differ in each byte, against the layout the controller reads.
// A round trip through the panel's own encoder and CRC cannot see two fields
// swapped or a field moved; these byte lists can. The flags are built in three
// patterns: flag k of a byte is set in pattern p when bit p of its code is,
// and the codes within one byte all differ, so no two flags trade places unseen.
namespace {
using Bytes = std::vector<uint8_t>;

template <class T> void setPair(T (&p)[2], uint8_t first, uint8_t second)
{
    p[0] = first;
    p[1] = second;
}

// Every field of every layout, each to a value of its own; flags by pattern.
void distinct(tvCore &c, int pattern, Body::BODY_TYPE mode)
{
    auto F = [pattern](int code) { return bool((code >> pattern) & 1); };
    auto &sp = c.spreader;
    // identity
    c.runtime.serial = "0A1B2C3D4E5F";
    c.dataLog.hourmeter.lifetime = 0x030201 * 3600 + 59;
    c.stdConfig.truckId = "TRK-07";
    // operating state
    sp.gen.mode = mode;
    sp.gen.prewetMode = Body::PW_OFF;
    sp.gen.prod.index = 0;
    sp.auger.calOL = 36960.5;  // x10 = 0x5A3C5
    sp.auger.calCL = 12345.5;  // x10 = 0x1E23F
    sp.auger2.calOL = 24320.5; // x10 = 0x3B605
    sp.auger2.calCL = 45507.5; // x10 = 0x6F1A3
    sp.preWet.calOL = 98665.5; // x10 = 0xF0E1F
    sp.preWet.calCL = 68750.0; // x10 = 0xA7D8C
    sp.antiIce.cal[0] = 1234.5; // x10 = 0x3039
    sp.antiIce.cal[1] = 2345.5; // x10 = 0x5B9F
    c.runtime.back_btn = 0x4D;
    c.sensors.simSpeed = 0x34;
    sp.auger.clOverride = F(1);
    sp.auger2.clOverride = F(2);
    sp.spinner.clOverride = F(3);
    sp.preWet.clOverride = F(4);
    sp.antiIce.clOverride = F(5);
    c.hotButtons.triggered1 = F(1);
    c.hotButtons.triggered2 = F(2);
    c.hotButtons.triggered3 = F(3);
    sp.gen.autoMode = F(4);
    c.wifi_ctrl.dataLogTransfer = F(5);
    sp.gen.bodyHasChanged = F(6);
    // test run
    c.runtime.loading = 0;
    sp.auger.run = 0x11, sp.auger2.run = 0x22, sp.spinner.run = 0x33, sp.preWet.run = 0x44;
    sp.antiIce.run = 0x55, sp.mixer.run = 0x66;
    sp.auger.runWifi = sp.auger2.runWifi = sp.spinner.runWifi = sp.preWet.runWifi = 0;
    sp.antiIce.runWifi = sp.mixer.runWifi = 0;
    c.calibrate.runType = tvCore::CT_PREWET;
    c.calibrate.runtime.current = 77;
    // datalog record
    c.sensors.groundSpeed = 0x47;
    c.sp.sysVoltage = 0x8C;
    c.sensors.rawWXSNData[0] = 0xA1, c.sensors.rawWXSNData[1] = 0xB2, c.sensors.rawWXSNData[2] = 0xC3;
    c.sensors.pumpPres[0] = 25 * 0x13 + 7;
    c.sensors.loadPres[0] = 25 * 0x2B + 3;
    sp.gen.cLoop = F(1);
    sp.preWet.cLoop = F(2);
    sp.gen.paused = F(3);
    sp.gen.blasting = F(5);
    sp.spinner.directional.laneMode = F(6);
    sp.auger.rate = 0x71, sp.auger2.rate = 0x72, sp.spinner.rate = 0x73;
    sp.preWet.rate = 0x74, sp.antiIce.rate = 0x75;
    sp.spinner.directional.rawLeft = 0x6, sp.spinner.directional.rawRight = 0x9;
    c.dataLog.avg.product = 1460;
    c.dataLog.avg.prewet = 46.7;
    c.dataLog.avg.antiIce = 63.9;
    c.dataLog.miles = 1.5625;     // x10000 = 0x3D09
    c.dataLog.milesB = 2.8125;    // x10000 = 0x6DDD
    c.dataLog.prod = 123.0625;    // x10000 = 0x12C721
    c.dataLog.prodB = 456.1875;   // x10000 = 0x459BD3
    c.dataLog.preWet = 3.28125;   // x100000 = 0x0501BD
    c.dataLog.antiIce = 78.4375;  // x10000 = 0x0BF7F7
    c.coreoper.sysSense.oilLevel[0] = 0x58;
    sp.gen.prod.pList[0] = "Brine-X";
    c.dataLog.totals.gran[0] = 0x0A0B0C + 0.75;
    c.coreoper.sysSense.oilTemp[0] = 41.5; // x10 + 600 = 0x03F7
    c.dataLog.routes[3] = "Rt9";
    c.dataLog.curRoute = 3;
    c.dataLog.drivers[8] = "Harriet";
    c.dataLog.curDriver = 8;
    c.coreoper.liqTank.fullPercent = 0x4B;
    c.dataLog.totals.prewet = 0x0D0E0F + 0.5;
    c.dataLog.totals.antiIce = 0x112233 + 0.25;
    sp.gen.bodyIndex = 0x06;
    for (int i = 0; i < 4; ++i) {
        c.master.digital[i] = F(1 + i);
        c.motor.digital[i] = F(5 + i);
        c.mf1.digital[i] = F(1 + i);
        c.mf2.digital[i] = F(5 + i);
        c.mf3.digital[i] = F(1 + i);
    }
    c.coreoper.sysSense.lowTempTriggered = F(1);
    c.coreoper.sysSense.highTempTriggered = F(2);
    c.coreoper.sysSense.lowOilTriggered = F(3);
    c.coreoper.liqTank.lowLevel = F(4);

    // CFG_MAIN
    c.coreoper.pwmFreqG1 = 0x0B, c.coreoper.pwmFreqG2 = 0x0C, c.coreoper.pwmFreqMotor = 0x0D;
    c.coreoper.unldmain.cfg_press = 0x2E;
    c.coreoper.unldmain.cfg_rampDuration = 0x07;
    c.sensors.groundSpeedCal = 0x0001A2B3;
    setPair(c.coreoper.unldsec.ioMap, 0x3, 0x9);
    sp.gen.retainSettings = F(1);
    sp.gen.manModeInc5 = F(2);
    const uint8_t pumpTypes[3] = {0x12, 0x05, 0x0A};
    c.coreoper.unldmain.pumpType = pumpTypes[pattern];
    // CFG_JOY
    JOYSTICK j1, j2;
    j1.type = 3;
    j1.reqTrigger = F(1);
    j2.type = 5;
    j2.reqTrigger = F(2);
    c.joysticks = {j1, j2};
    // CFG_SPRD
    setPair(sp.auger.flow, 0x10, 0x11);
    setPair(sp.auger2.flow, 0x12, 0x13);
    setPair(sp.spinner.flow, 0x14, 0x15);
    sp.gen.blastLvl = 0x5A;
    sp.gen.blastTime = 0x1F;
    sp.gen.takeOffTimer = 0x21;
    sp.auger.preset.fixedMode = pattern == 1 ? 0 : 1;
    for (int i = 0; i < 7; ++i)
        sp.auger.preset.fixed[i] = uint8_t(0x31 + i);
    setPair(sp.auger.preset.range, 0x38, 0x39);
    sp.spinner.distanceCal = 0x41;
    sp.spinner.directional.maxDist = 90; // (90 - 6) / 2 = 0x2A
    sp.spinner.directional.laneWidth = 0x0C;
    sp.spinner.directional.height = 0x0E;
    sp.gen.spin0MPHDis = F(2);
    // CFG_PWAI
    setPair(sp.preWet.flow, 0x20, 0x21);
    setPair(sp.antiIce.flow, 0x22, 0x23);
    setPair(sp.mixer.flow, 0x24, 0x25);
    sp.antiIce.fixedMode = F(1);
    sp.antiIce.presets[0] = 0x27, sp.antiIce.presets[1] = 0x28, sp.antiIce.presets[2] = 0x29;
    sp.preWet.ratio = 0x2A;
    sp.preWet.lbsToGals = 4.5;
    const uint8_t oTypes[3] = {2, 1, 3};
    sp.preWet.oType = oTypes[pattern];
    sp.antiIce.disableBooms = F(1);
    sp.antiIce.cLoop = F(3);
    // CFG_OUT: the secondary module s2 and the primary and motor modules
    for (IO_MODULE *m : {&c.s1, &c.s3, &c.s4})
        m->c.available = false;
    c.s2.c.available = true;
    c.s2.inrush = 0x6;
    const uint8_t s2oc[12] = {1, 2, 3, 0, 1, 2, 2, 3, 0, 1, 1, 3};
    for (int i = 0; i < 12; ++i)
        c.s2.oc[i] = s2oc[i];
    c.master.inrush = 0x7;
    c.motor.inrush = 0x4;
    const uint8_t masterOc[6] = {1, 2, 3, 0, 2, 1};
    const uint8_t motorOc[7] = {3, 1, 0, 3, 2, 1, 2};
    for (int i = 0; i < 6; ++i)
        c.master.oc[i] = masterOc[i];
    for (int i = 0; i < 7; ++i)
        c.motor.oc[i] = motorOc[i];
    c.master.digPol[0] = F(1), c.master.digPol[1] = F(2), c.master.dpwm = F(3);
    c.motor.digPol[0] = F(4), c.motor.digPol[1] = F(5);
    c.mf1.digPol[0] = F(1), c.mf1.digPol[1] = F(2);
    c.mf2.digPol[0] = F(3), c.mf2.digPol[1] = F(4);
    c.mf3.digPol[0] = F(5), c.mf3.digPol[1] = F(6);
    c.master.ref = 0xC8;
    // CFG_PPID
    c.pid.valve = {0x51, 0x52, 0x53};
    c.pid.motor = {0x54, 0x55, 0x56};
    for (int i = 0; i < 4; ++i)
        c.pid.speed[i] = {uint8_t(0x61 + 3 * i), uint8_t(0x62 + 3 * i), uint8_t(0x63 + 3 * i)};
    // CFG_EQUIP
    auto &co = c.coreoper;
    c.sensors.ratSensorType = 2;
    c.sensors.ratSensorPort = 3;
    setPair(co.eretract.engMap, 1, 4);
    setPair(co.estop.engMap, 2, 5);
    setPair(co.rmt.pauseMap, 3, 6);
    setPair(co.rmt.blastMap, 4, 7);
    co.sysSense.tempLimits[0] = -25;
    co.sysSense.tempLimits[1] = 70;
    setPair(co.sysSense.oilLvlCal, 0x1A, 0xE5);
    setPair(co.lockout.engMap, 5, 1);
    setPair(co.lockout.reengMap, 6, 2);
    setPair(co.lockout.dig1Map, 7, 3);
    setPair(co.lockout.dig2Map, 8, 4);
    setPair(co.lockout.dig3Map, 9, 5);
    setPair(co.lockout.dig4Map, 10, 6);
    setPair(co.lockout.outputMap, 11, 7);
    setPair(co.lockout.liqMap, 12, 8);
    setPair(co.liqTank.sensorCal, 0x1C, 0xD3);
    co.liqTank.lowThreshold = 0x19;
    co.sysSense.analogTempSensor = F(1);
    co.lockout.en = F(2);
    co.lockout.highTempEn = F(3);
    co.lockout.lowOilEn = F(4);
    co.lockout.pol = F(5);
    co.liqTank.hasAnaSensor = F(6);
    co.liqTank.invert = F(7);
    co.sysSense.analogOilSensor = F(8);
    // CFG_IOMAP
    sp.auger.maxCurrent = 0xB1;
    sp.auger2.maxCurrent = 0xB2;
    sp.spinner.maxCurrent = 0xB3;
    sp.preWet.maxCurrent = 1840; // / 10 = 0xB8; the calibration current 1840 * 77 / 100 = 0x0588
    sp.antiIce.maxCurrent = 0xB5;
    sp.mixer.maxCurrent = 0xB6;
    auto &io = sp.ioMap;
    setPair(io.oAuger, 1, 2);
    setPair(io.oAuger2, 2, 3);
    setPair(io.oSpinner, 3, 4);
    setPair(io.oPreWet, 4, 5);
    setPair(io.iAntiIcePWM, 5, 6);
    setPair(io.iLeftBoom, 6, 7);
    setPair(io.iCenterBoom, 7, 8);
    setPair(io.iRightBoom, 8, 9);
    setPair(io.oAntiIce, 9, 10);
    setPair(io.oLeftBoom, 10, 11);
    setPair(io.oCenterBoom, 11, 12);
    setPair(io.oRightBoom, 12, 13);
    setPair(io.oMixer, 13, 14);
    // CFG_FINIT and CFG_FCFG: two functions of one group
    Function f;
    f.index = 0x07;
    f.oppositeId = 0x08;
    f.type = Function::F_ONOFF;
    f.button[0] = 0x3, f.button[1] = 0x5;
    f.joystick[0] = 1, f.joystick[1] = 2, f.joystick[2] = 3, f.joystick[3] = 4;
    for (int i = 0; i < 5; ++i)
        setPair(f.output[i], uint8_t(1 + i), uint8_t(9 + i));
    f.mValveReq = 0x6;
    f.reliefProfile = 3;
    f.latch = F(1);
    f.eretract = F(2);
    f.engageMode = F(3);
    f.maxCurrent = 0xC3;
    setPair(f.flow, 0x1E, 0x5F);
    f.rpress = 0x2B;
    f.pfpress = 0x1D;
    f.floatType = 2;
    f.doubleActEn = F(1);
    Function g;
    g.index = 0x09;
    g.type = Function::F_BODY;
    g.bodyType = 0x04;
    g.maxCurrent = 0xC8;
    setPair(g.flow, 0x2A, 0x3B);
    g.rpress = 0x15;
    g.pfpress = 0x22;
    g.floatType = 1;
    g.doubleActEn = F(2);
    c.cylinders.clear();
    c.cylinders["Plow"]["a"] = f;
    c.cylinders["Plow"]["b"] = g;
}

struct Patch {
    size_t msg, byte;
    uint8_t value;
};
std::vector<Bytes> with(std::vector<Bytes> base, std::initializer_list<Patch> patches)
{
    for (const Patch &p : patches)
        base.at(p.msg).at(p.byte) = p.value;
    return base;
}

struct Layout {
    const char *name;
    uint8_t id;
    int pattern;
    Body::BODY_TYPE mode;
    std::vector<Bytes> messages; // in the order they are queued
};

// Pattern 0 of each layout, byte by byte.
const std::vector<Bytes> identity = {{
    0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, // d0 serial number, pair by pair
    10, 10, 3,                          // d6 version 3.10.10, last part first
    0x21, 0x4E,                         // d9 day of the last calibration
    0x01, 0x02, 0x03,                   // d11 lifetime hours
    'T', 'R', 'K', '-', '0', '7'}};     // d14 truck identifier
const std::vector<Bytes> runState = {{
    5, 2,                               // d0 body type, pre-wet mode
    0xC5, 0xA3, 0x3F, 0xE2, 0x15,       // d2 auger A 0x5A3C5, B 0x1E23F
    0x05, 0xB6, 0xA3, 0xF1, 0x63,       // d7 second auger C 0x3B605, D 0x6F1A3
    0x1F, 0x0E, 0x8C, 0x7D, 0xAF,       // d12 pre-wet E 0xF0E1F, F 0xA7D8C
    0x4D,                               // d17 button backlight
    0x34,                               // d18 simulated speed, low byte
    0x2B,                               // d19 1; overrides: auger, spinner, anti-ice
    0x2B}};                             // d20 1; hot buttons 1 and 3, datalog transfer
const std::vector<Bytes> testRun = {{
    5, 2,                                  // d0 body type, pre-wet mode
    0x11, 0x22, 0x33, 0x44, 0, 0x55, 0x66, // d2 auger, auger 2, spinner, pre-wet, 0, anti-ice, mixer
    0x88, 0x05,                            // d9 calibration current
    0xB3}};                                // d11 run type 3; hot buttons 1 and 3, datalog transfer
const std::vector<Bytes> datalog = {{
    0x47,                    // d0 ground speed
    0x8C,                    // d1 system voltage
    0xA1, 0xB2, 0xC3,        // d2 weather sensor bytes
    0x13,                    // d5 pump pressure / 25
    0x2B,                    // d6 load pressure / 25
    0x1A,                    // d7 closed loop, paused, blasting
    5,                       // d8 body type
    0, 0, 0, 0, 0,           // d9 rates: 0 while paused
    29,                      // d14 average product / 50
    46,                      // d15 average pre-wet
    63,                      // d16 average anti-ice
    0x09, 0x3D,              // d17 miles
    0xDD, 0x6D,              // d19 miles B
    0x21, 0xC7, 0x12,        // d21 product
    0xD3, 0x9B, 0x45,        // d24 product B
    0xBD, 0x01, 0x05,        // d27 pre-wet
    2,                       // d30 pre-wet mode
    0x58,                    // d31 oil level
    0xF7, 0xF7, 0x0B,        // d32 anti-ice
    0x0C, 0x0B, 0x0A,        // d35 granular total of the product
    0xF7, 0x03,              // d38 oil temperature x 10 + 600
    'R', 't', '9', 0,        // d40 route
    'H', 'a', 'r', 'r',      // d44 driver
    0x4B,                    // d48 tank level
    0x0F, 0x0E, 0x0D,        // d49 pre-wet total
    0x06,                    // d52 body index
    0x55,                    // d53 primary inputs 1, 3; motor inputs 1, 3
    0x55,                    // d54 mf1 inputs 1, 3; mf2 inputs 1, 3
    0x05,                    // d55 mf3 inputs 1, 3
    0x05,                    // d56 low temperature, low oil
    'B', 'r', 'i', 'n', 'e'}}; // d57 product name, five characters
const std::vector<Bytes> cfgMain = {{
    0x0B, 0x0C, 0x0D,        // d0 PWM frequencies: group 1, group 2, motor
    0x2E,                    // d3 relief pressure
    0x07,                    // d4 ramp duration
    0xFF, 0xFF,              // d5 ground speed calibration, capped at 16 bits
    0x93,                    // d7 secondary unload pair 3, 9
    0xF3}};                  // d8 1, retain settings; pump type capped at its nibble
const std::vector<Bytes> cfgJoy = {{0x83, 0x05}}; // types 3 and 5, the first with its trigger
const std::vector<Bytes> cfgSprd = {{
    0x10, 0x11,              // d0 auger flows
    0x12, 0x13,              // d2 second auger flows
    0x14, 0x15,              // d4 spinner flows
    0x5A, 0x1F, 0x21,        // d6 blast level, blast time, take-off timer
    1,                       // d9 fixed presets
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x41,                    // d17 spinner distance calibration
    0x2A,                    // d18 (maximum distance 90 - 6) / 2
    0x0C, 0x0E,              // d19 lane width, height
    0x03}};                  // d21 1, closed loop
const std::vector<Bytes> cfgPwai = {{
    0x20, 0x21,              // d0 pre-wet flows
    0x22, 0x23,              // d2 anti-ice flows
    0x24, 0x25,              // d4 mixer flows
    1,                       // d6 anti-ice fixed presets
    0x27, 0x28, 0x29,        // d7 anti-ice presets
    0x2A,                    // d10 pre-wet ratio
    45,                      // d11 pounds to gallons x 10
    0x1A}};                  // d12 output type 2; booms disabled, anti-ice closed loop
const std::vector<Bytes> cfgOut = {
    {3,                      // module s2
     0x96,                   // inrush 6; oc 1, 2
     0x93,                   // oc 3, 0, 1, 2
     0x4E,                   // oc 2, 3, 0, 1
     0x0D},                  // oc 1, 3
    {1,                      // primary and motor modules
     0x47,                   // inrush 7 and 4
     0x39,                   // primary oc 1, 2, 3, 0
     0x76,                   // primary oc 2, 1; motor oc 3, 1
     0x6C,                   // motor oc 0, 3, 2, 1
     0xAA,                   // motor oc 2; primary polarity 1, PWM; motor polarity 2
     0x15,                   // polarity 1 of mf1, mf2 and mf3
     0xC8}};                 // primary reference
const std::vector<Bytes> cfgPpid = {{
    0x51, 0x52, 0x53,        // valve kp, ki, kd
    0x54, 0x55, 0x56,        // motor
    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C}}; // speed 0 to 3
const std::vector<Bytes> cfgEquip = {{
    0x32,                    // d0 weather sensor type 2 on port 3
    0x41, 0x52, 0x63, 0x74,  // d1 pairs: e-retract, e-stop, pause, blast
    15, 110,                 // d5 temperature limits -25 and 70, plus 40
    0x1A, 0xE5,              // d7 oil level calibration
    0x15, 0x26, 0x37, 0x48, 0x59, 0x6A, 0x7B, 0x8C, // d9 lockout pairs
    0x1C, 0xD3,              // d17 tank sensor calibration
    0x19,                    // d19 low tank threshold
    0x55}};                  // d20 analog temperature, high temperature lockout, polarity, inverted tank
const std::vector<Bytes> cfgIomap = {{
    0xB1, 0xB2, 0xB3,        // d0 currents: auger, second auger, spinner
    0xB8,                    // d3 pre-wet / 10
    0xB5, 0xB6,              // d4 anti-ice, mixer
    0x21, 0x32, 0x43, 0x54,  // d6 outputs: auger, second auger, spinner, pre-wet
    0x65,                    // d10 anti-ice PWM input
    0x76, 0x87, 0x98,        // d11 boom inputs: left, centre, right
    0xA9,                    // d14 anti-ice output
    0xBA, 0xCB, 0xDC,        // d15 boom outputs: left, centre, right
    0xED}};                  // d18 mixer output
const std::vector<Bytes> cfgFinit = {
    {0},                     // start
    {0x07, 0x08,             // index, opposite
     0x53,                   // buttons 3, 5
     0x21, 0x43,             // joysticks 1, 2, 3, 4
     0x91, 0xA2, 0xB3, 0xC4, 0xD5, // output pairs
     0x36,                   // valve request 6, relief profile 3
     0x51,                   // on/off; latch, engage mode
     0xC3,                   // maximum current
     0x1E, 0x5F,             // flows
     0x6B,                   // pressure 0x2B; pressure bits 01
     0x67},                  // pressure bits 0111, float type 2, double acting
    {0x09, 0,
     0x04,                   // a body function sends its body type
     0, 0, 0, 0, 0, 0, 0, 0,
     0x02,                   // body function
     0xC8, 0x2A, 0x3B,
     0x95,                   // pressure 0x15; pressure bits 10
     0x18}};                 // pressure bits 1000, float type 1
const std::vector<Bytes> cfgFcfg = {{
    0x07, 0x1E, 0x5F, 0x6B, 0x67,   // first function: index, flows, pressure bytes
    0x09, 0x2A, 0x3B, 0x95, 0x18}}; // second function
} // namespace

class ByteLayouts : public ConfigFixture
{
protected:
    std::vector<Bytes> build(uint8_t id)
    {
        std::vector<Bytes> out;
        PROCBUS_MSG m;
        if (core->o.procBus->buildMessage(id, m)) {
            out.push_back(Bytes(m.data, m.data + m.length));
            return out;
        }
        ConfigPush(core.get(), [&](const PROCBUS_MSG &msg) {
            EXPECT_EQ(msg.id, id);
            out.push_back(Bytes(msg.data, msg.data + msg.length));
        }).queue_tx(id);
        return out;
    }
};

TEST_F(ByteLayouts, EveryMessageAndBlockByteByByte)
{
    // The last calibration was on day 20001 (0x4E21) after 1970.
    root->writeFile("/trelvan/config/lastcal", "");
    utimbuf t{};
    t.actime = t.modtime = 20001 * 86400L + 100;
    ASSERT_EQ(utime(root->path("/trelvan/config/lastcal").c_str(), &t), 0);

    const Body::BODY_TYPE FRS = Body::B_FRS, SPRAY = Body::B_SPRAY;
    const Layout layouts[] = {
        {"panel identity", 0x17, 0, FRS, identity},
        {"operating state", 0x20, 0, FRS, runState},
        {"operating state, anti-ice body, pattern 1", 0x20, 1, SPRAY,
         with(runState, {{0, 0, 101},
                         {0, 12, 0x39}, {0, 13, 0x30}, {0, 14, 0x9F}, {0, 15, 0x5B}, {0, 16, 0x00}, // anti-ice 0x3039, 0x5B9F
                         {0, 19, 0x0D},    // 1; second auger, spinner
                         {0, 20, 0x4D}})}, // 1; hot buttons 2 and 3, body changed
        {"operating state, pattern 2", 0x20, 2, FRS,
         with(runState, {{0, 19, 0x31},    // 1; pre-wet, anti-ice
                         {0, 20, 0x71}})}, // 1; auto, datalog transfer, body changed
        {"test run", 0x21, 0, FRS, testRun},
        {"test run, pattern 1", 0x21, 1, FRS, with(testRun, {{0, 11, 0xC3}})}, // hot buttons 2 and 3
        {"test run, pattern 2", 0x21, 2, FRS, with(testRun, {{0, 11, 0x23}})}, // datalog transfer
        {"datalog record", 0x24, 0, FRS, datalog},
        {"datalog record, anti-ice body, pattern 1", 0x24, 1, SPRAY,
         with(datalog, {{0, 7, 0x2C},                              // pre-wet closed loop, paused, lane mode
                        {0, 8, 101},
                        {0, 49, 0x33}, {0, 50, 0x22}, {0, 51, 0x11}, // anti-ice total
                        {0, 53, 0x66}, {0, 54, 0x66},              // inputs 2, 3 of each
                        {0, 55, 0x06}, {0, 56, 0x06}})},           // high temperature, low oil
        {"datalog record, running, pattern 2", 0x24, 2, FRS,
         with(datalog, {{0, 7, 0x31},                              // auto, blasting, lane mode
                        {0, 9, 0x71}, {0, 10, 0x72},               // auger rates
                        {0, 11, 0x96},                             // directional spinner: left 6, right 9
                        {0, 12, 0x74}, {0, 13, 0x75},              // pre-wet, anti-ice rates
                        {0, 53, 0x78}, {0, 54, 0x78},              // input 4 of the first, 1 to 3 of the second
                        {0, 55, 0x08}, {0, 56, 0x08}})},           // input 4; low tank level
        {"CFG_MAIN", 0xA0, 0, FRS, cfgMain},
        {"CFG_MAIN, pattern 1", 0xA0, 1, FRS, with(cfgMain, {{0, 8, 0x55}})}, // steps of 5; pump type 5
        {"CFG_MAIN, pattern 2", 0xA0, 2, FRS, with(cfgMain, {{0, 8, 0xA1}})}, // pump type 0xA
        {"CFG_JOY", 0xA1, 0, FRS, cfgJoy},
        {"CFG_JOY, pattern 1", 0xA1, 1, FRS, {{0x03, 0x85}}},
        {"CFG_SPRD", 0xA2, 0, FRS, cfgSprd},
        {"CFG_SPRD, ranged, pattern 1", 0xA2, 1, FRS,
         with(cfgSprd, {{0, 9, 0},                                   // ranged presets
                        {0, 10, 0x38}, {0, 11, 0x39},              // the range, then five zeros
                        {0, 12, 0}, {0, 13, 0}, {0, 14, 0}, {0, 15, 0}, {0, 16, 0},
                        {0, 21, 0x0D}})},                          // 1; spinner off at 0 MPH, lane mode
        {"CFG_SPRD, pattern 2", 0xA2, 2, FRS, with(cfgSprd, {{0, 21, 0x09}})}, // 1; lane mode
        {"CFG_PWAI", 0xA3, 0, FRS, cfgPwai},
        {"CFG_PWAI, pattern 1", 0xA3, 1, FRS,
         with(cfgPwai, {{0, 6, 0}, {0, 12, 0x15}})},   // output type 1; pre-wet and anti-ice closed loop
        {"CFG_PWAI, pattern 2", 0xA3, 2, FRS,
         with(cfgPwai, {{0, 6, 0}, {0, 12, 0x03}})},   // output type 3
        {"CFG_OUT", 0xA4, 0, FRS, cfgOut},
        {"CFG_OUT, pattern 1", 0xA4, 1, FRS,
         with(cfgOut, {{1, 5, 0x32},                   // primary polarity 2, PWM
                       {1, 6, 0x26}})},                // mf1 polarity 2, mf2 polarity 1, mf3 polarity 2
        {"CFG_OUT, pattern 2", 0xA4, 2, FRS,
         with(cfgOut, {{1, 5, 0xC2},                   // motor polarities 1 and 2
                       {1, 6, 0x38}})},                // mf2 polarity 2, mf3 polarities 1 and 2
        {"CFG_PPID", 0xA5, 0, FRS, cfgPpid},
        {"CFG_EQUIP", 0xA8, 0, FRS, cfgEquip},
        {"CFG_EQUIP, pattern 1", 0xA8, 1, FRS, with(cfgEquip, {{0, 20, 0x66}})}, // lockout, high temp, tank sensor, inverted
        {"CFG_EQUIP, pattern 2", 0xA8, 2, FRS, with(cfgEquip, {{0, 20, 0x78}})}, // low oil, polarity, tank sensor, inverted
        {"CFG_IOMAP", 0xA9, 0, FRS, cfgIomap},
        {"CFG_FINIT", 0xA6, 0, FRS, cfgFinit},
        {"CFG_FINIT, pattern 1", 0xA6, 1, FRS,
         with(cfgFinit, {{1, 11, 0x61},                // on/off; e-retract, engage mode
                         {1, 16, 0x27}, {2, 16, 0x58}})}, // the second function double acting
        {"CFG_FINIT, pattern 2", 0xA6, 2, FRS, with(cfgFinit, {{1, 11, 0x01}, {1, 16, 0x27}})},
        {"CFG_FCFG", 0xA7, 0, FRS, cfgFcfg},
        {"CFG_FCFG, pattern 1", 0xA7, 1, FRS, with(cfgFcfg, {{0, 4, 0x27}, {0, 9, 0x58}})},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.name);
        distinct(*core, l.pattern, l.mode);
        const std::vector<Bytes> got = build(l.id);
        ASSERT_EQ(got.size(), l.messages.size());
        for (size_t m = 0; m < got.size(); ++m) {
            ASSERT_EQ(got[m].size(), l.messages[m].size()) << "message " << m;
            for (size_t i = 0; i < got[m].size(); ++i)
                EXPECT_EQ(int(got[m][i]), int(l.messages[m][i])) << "message " << m << ", d" << i;
        }
    }
}
