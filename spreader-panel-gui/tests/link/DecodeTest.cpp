/*
 * Sends frames from a simulated controller to the link thread and checks what it has made of them
 * in the shared core: scaled values, flags, log lines and signals. A test first puts the settings
 * or marker values it needs into the core, then sends, waits for the frames to be handled, usually
 * with sync(), and compares. Many checks are about what must stay untouched, such as fields that a
 * short frame or a busy list lock may not change.
 */
#include "LinkFixture.h"

#include <atomic>
#include <cmath>

using Sim = SimController;

class Decode : public LinkFixture
{
protected:
    // Counted from before the link thread starts: a connection made while
    // it runs is ordered only inside Qt, where the sanitizer cannot see it.
    std::atomic<int> next{0}, prev{0}, quits{0};

    // The link object has to exist before it can be connected to, and its thread may start only
    // after the connections, so startLink() comes last.
    void SetUp() override
    {
        LinkFixture::SetUp();
        // A direct connection runs the lambda on the emitting thread, so no event loop is needed
        // to deliver the count. The counters are atomic because the test thread reads them.
        QObject::connect(link(), &ProcBusThread::nextPage, link(), [this] { ++next; }, Qt::DirectConnection);
        QObject::connect(link(), &ProcBusThread::prevPage, link(), [this] { ++prev; }, Qt::DirectConnection);
        QObject::connect(link(), &ProcBusThread::quitApp, link(), [this] { ++quits; }, Qt::DirectConnection);
        startLink();
    }

    // The link thread walks the joystick list under its lock.
    void joysticks(size_t n)
    {
        // Resizing may move the elements, so the link thread must not be using them. The lock is
        // released on return, and frames sent afterwards can be taken.
        QMutexLocker hold(&core->listLock);
        core->joysticks.resize(n);
    }
};

TEST_F(Decode, MainStatusFillsRatesFeedbackAndFlags)
{
    Sim::MainStatus m;
    // The actual rates need more than one byte: a decoder that dropped the high bits of 0x3A5
    // would give 0xA5. They differ from field to field, so swapped fields show as well.
    m.augerRate = 12, m.augerActual = 0x3A5;
    m.auger2Rate = 7, m.auger2Actual = 0x201;
    m.spinnerRate = 9, m.spinnerActual = 0xF10;
    m.preWetRate = 4, m.preWetActual = 0x123;
    m.antiIceRate = 33, m.antiIceActual = 44;
    m.mixerRate = 5;
    m.rawLeft = 2, m.rawRight = 6;
    m.pumpPres = 1500, m.loadPres = 250;
    m.groundSpeed = 31;
    m.augerFb = 0x456, m.auger2Fb = 0x789, m.spinnerFb = 0xABC, m.liquidFb = 0xDEF;
    m.running = {true, false, true, false, true, false};
    m.dualControlAlt = true;
    m.secOn = true, m.blasting = true, m.beep = true, m.avlIsInit = true;
    m.leds = {false, true, true};
    sim.sendMainStatus(m);
    sync();

    const auto &sp = core->spreader;
    EXPECT_EQ(sp.auger.rate, 12);
    EXPECT_EQ(sp.auger.actualRate, 0x3A5);
    EXPECT_EQ(sp.auger2.actualRate, 0x201);
    EXPECT_EQ(sp.spinner.rate, 9);
    EXPECT_EQ(sp.spinner.actualRate, 0xF10);
    EXPECT_EQ(sp.preWet.actualRate, 0x123);
    EXPECT_EQ(sp.antiIce.rate, 33);
    EXPECT_EQ(sp.antiIce.actualRate, 44);
    EXPECT_EQ(sp.mixer.rate, 5);
    EXPECT_EQ(sp.spinner.directional.rawLeft, 2);
    EXPECT_EQ(sp.spinner.directional.rawRight, 6);
    // The raw steps become 2 * raw + 3: 2 * 2 + 3 = 7 on the left and 2 * 6 + 3 = 15 on the right.
    EXPECT_EQ(sp.spinner.directional.left, 7);
    EXPECT_EQ(sp.spinner.directional.right, 15);
    EXPECT_EQ(core->sensors.pumpPres[0], 1500u);
    EXPECT_EQ(core->sensors.loadPres[0], 250u);
    EXPECT_EQ(core->sensors.groundSpeed, 31u);
    EXPECT_EQ(sp.auger.feedback, 0x456u);
    EXPECT_EQ(sp.auger2.feedback, 0x789u);
    EXPECT_EQ(sp.spinner.feedback, 0xABCu);
    EXPECT_EQ(sp.preWet.feedback, 0xDEFu); // granular body: the liquid feedback is the pre-wet's
    EXPECT_TRUE(sp.auger.isRunning && sp.spinner.isRunning && sp.antiIce.isRunning);
    EXPECT_FALSE(sp.auger2.isRunning || sp.preWet.isRunning || sp.mixer.isRunning);
    EXPECT_FALSE(sp.gen.dualControlEn);
    EXPECT_TRUE(sp.gen.dualControlAlt);
    EXPECT_FALSE(sp.gen.mainOn);
    EXPECT_TRUE(sp.gen.secOn);
    EXPECT_FALSE(sp.gen.paused);
    EXPECT_TRUE(sp.gen.blasting);
    EXPECT_TRUE(core->runtime.beep);
    EXPECT_TRUE(core->coreoper.avlIsInit);
    EXPECT_FALSE(core->hotButtons.led1);
    EXPECT_TRUE(core->hotButtons.led2 && core->hotButtons.led3);

    // A clear beep bit leaves the request; an anti-ice body takes the liquid feedback.
    core->spreader.gen.mode = Body::B_ANTIICE;
    m.beep = false;
    m.liquidFb = 0x321;
    sim.sendMainStatus(m);
    sync();
    EXPECT_TRUE(core->runtime.beep);
    EXPECT_EQ(sp.antiIce.feedback, 0x321u);
    // Still the value of the first frame, so the new liquid feedback went to the anti-ice alone.
    EXPECT_EQ(sp.preWet.feedback, 0xDEFu);
}

TEST_F(Decode, LaneAndDistanceStepsNeverDivideByZero)
{
    struct Case {
        const char *name;
        bool laneMode;
        uint8_t laneWidth;
        Body::BODY_TYPE mode;
        uint8_t distanceCal;
        int rawLeft, rawRight, spinnerRate;
        uint8_t left, right;
        int rate;
    };
    // Raw 3 and 1 give 2 * 3 + 3 = 9 and 2 * 1 + 3 = 5. Lane mode divides these by the lane width
    // in whole numbers: 9 / 4 = 2 and 5 / 4 = 1. The distance spinner divides the rate by
    // distanceCal and rounds up, so 61 / 30 gives 3 and 60 / 20 stays 3. A divisor of 0 skips the
    // division.
    const Case cases[] = {
        {"feet", false, 9, Body::B_STANDARD, 30, 3, 1, 50, 9, 5, 50},
        {"lanes", true, 4, Body::B_STANDARD, 30, 3, 1, 50, 2, 1, 50},
        {"lane width 0 keeps raw", true, 0, Body::B_STANDARD, 30, 3, 1, 50, 9, 5, 50},
        {"distance spinner rounds up", false, 9, Body::B_DIST_SPIN, 30, 0, 0, 61, 3, 3, 3},
        {"distance spinner exact", false, 9, Body::B_DIST_SPIN, 20, 0, 0, 60, 3, 3, 3},
        {"distance cal 0 keeps raw", false, 9, Body::B_DIST_SPIN, 0, 0, 0, 61, 3, 3, 61},
    };
    for (const Case &c : cases) {
        auto &sp = core->spreader;
        // Set before the frame is sent, because the conversion is done with the settings in force
        // when the frame is decoded.
        sp.spinner.directional.laneMode = c.laneMode;
        sp.spinner.directional.laneWidth = c.laneWidth;
        sp.gen.mode = c.mode;
        sp.spinner.distanceCal = c.distanceCal;
        Sim::MainStatus m;
        m.rawLeft = c.rawLeft, m.rawRight = c.rawRight, m.spinnerRate = c.spinnerRate;
        sim.sendMainStatus(m);
        sync();
        EXPECT_EQ(sp.spinner.directional.left, c.left) << c.name;
        EXPECT_EQ(sp.spinner.directional.right, c.right) << c.name;
        EXPECT_EQ(sp.spinner.rate, c.rate) << c.name;
    }
}

TEST_F(Decode, KeyCodesNeedTwoInARowForHaltAndRestart)
{
    auto keys = [&](std::initializer_list<int> codes) {
        for (int c : codes)
            sim.sendKeyCode(c);
        sync();
    };

    // The 0x00 breaks the pair, but the last 0x1F still counts as a first one. The state carries
    // over between calls, so the single 0x1F that follows completes it.
    keys({0x1F, 0x00, 0x1F});
    EXPECT_EQ(quits, 0) << "halt interrupted by another code";
    keys({0x1F});
    EXPECT_EQ(quits, 1) << "halt twice in a row";
    EXPECT_FALSE(core->runtime.reboot);

    // Unlike the 0x00 above, the 0x0C, 0x0B and 0x4E codes do not break the pair of 0x20. The two
    // 0x4E take autoMode to true and back. quits is a running total, hence 2.
    keys({0x00, 0x20, 0x0C, 0x0B, 0x4E, 0x4E, 0x20});
    EXPECT_EQ(quits, 2) << "restart, with page and mode keys between";
    EXPECT_TRUE(core->runtime.reboot);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(prev, 1);
    EXPECT_FALSE(core->spreader.gen.autoMode) << "two toggles";

    keys({0x4E});
    EXPECT_TRUE(core->spreader.gen.autoMode);
    EXPECT_FALSE(core->runtime.cal);
    keys({0x3D});
    EXPECT_EQ(quits, 3) << "recalibration acts at once";
    EXPECT_TRUE(core->runtime.cal);
}

// A short frame must not re-run what an earlier frame left in the record.
TEST_F(Decode, ShortFramesAreIgnored)
{
    // This whole frame leaves key 0x3D and rate 40 behind. Were a short frame to run the record
    // again, the key would act once more and quits would reach 2.
    Sim::MainStatus m;
    m.augerRate = 40;
    sim.sendKeyCode(0x3D, m);
    sync();
    ASSERT_EQ(quits, 1);
    const std::vector<std::pair<uint8_t, size_t>> shortFrames = {
        {Sim::ID_MAIN_STATUS, 3}, {Sim::ID_MAIN_STATUS, 26}, {Sim::ID_ALARMS, 16}, {Sim::ID_MODULE_STATUS, 8},
        {Sim::ID_MODULE_INFO, 10}, {Sim::ID_GPS, 11}, {Sim::ID_OUT_S1, 32}, {Sim::ID_IN_MASTER, 13},
        {Sim::ID_JOYSTICK, 11}, {Sim::ID_PANEL_INPUTS, 4}, {Sim::ID_CFG_HASHES, 31}};
    // Marker values, set by hand so that anything decoded from the 0xFF bytes would show as a
    // change.
    core->sensors.airTemp[0] = 1.5;
    core->gps.valid = true;
    for (auto [id, len] : shortFrames)
        sim.send(id, std::vector<uint8_t>(len, 0xFF));
    sync();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(core->spreader.auger.rate, 40);
    EXPECT_EQ(core->sensors.airTemp[0], 1.5);
    EXPECT_TRUE(core->gps.valid);
    EXPECT_FALSE(core->master.c.available);
}

// A controller that sends an id short at its frame rate gives one line for
// it, not one a frame; a whole frame of that id ends the outage.
TEST_F(Decode, ShortFramesAreLoggedOncePerIdUntilAWholeOne)
{
    // The status id is listed twice, so 50 rounds send 100 short ones: the first is logged and 99
    // are counted. Five entries cover four ids, hence four lines, and the status line names 0
    // bytes because that length came first.
    const std::vector<std::pair<uint8_t, size_t>> shortFrames = {
        {Sim::ID_MAIN_STATUS, 0}, {Sim::ID_MAIN_STATUS, 26}, {Sim::ID_ALARMS, 16}, {Sim::ID_GPS, 11},
        {Sim::ID_CFG_HASHES, 31}};
    for (int round = 0; round < 50; ++round)
        for (auto [id, len] : shortFrames)
            sim.send(id, std::vector<uint8_t>(len, 0xFF));
    sync();
    EXPECT_EQ(4, logCount("ignored"));
    EXPECT_EQ(1, logCount("RevadOzu: message 34 with 0 data bytes ignored, needs 27"));

    // The whole status ends its outage and brings out the count of 99. The short one after it
    // starts a new outage with a fifth line, while the alarms, with no whole frame between, stay
    // silent.
    sim.sendMainStatus({});
    sim.send(Sim::ID_MAIN_STATUS, std::vector<uint8_t>(26, 0xFF));
    sim.send(Sim::ID_ALARMS, std::vector<uint8_t>(16, 0xFF));
    sync();
    EXPECT_EQ(5, logCount("ignored")) << "again for the status after its whole frame, not for the alarms";
    EXPECT_EQ(1, logCount("with 26 data bytes ignored"));
    EXPECT_EQ(1, logCount("RevadOzu: short message 34 repeated 99 times")) << "the outage's count, at its end";
    EXPECT_EQ(0, logCount("short message 35 repeated")) << "the alarms are still short";
}

TEST_F(Decode, ModuleStatusRuleAndJoysticks)
{
    joysticks(10);
    // Both start true because codes 15 and 1 each change one flag and leave the other; from false,
    // a flag left alone would look the same as one cleared.
    core->master.c.available = true;
    core->motor.c.lostCom = true;
    Sim::ModuleStatus st;
    // cy1..cy4, master, motor, s1..s4, mf1..mf3
    st.state = {6, 0, 2, 2, 15, 1, 2, 2, 2, 2, 2, 2, 4};
    // 0x02FF sets bits 0 to 7 and bit 9. Bit 8 is clear, so the ninth joystick is the absent one.
    st.joysticks = 0x02FF;
    sim.sendModuleStatus(st);
    sync();
    EXPECT_TRUE(core->master.c.lostCom) << "15: lost";
    EXPECT_TRUE(core->master.c.available) << "15 leaves available";
    EXPECT_FALSE(core->motor.c.available) << "1: absent";
    EXPECT_TRUE(core->motor.c.lostCom) << "1 leaves lostCom";
    // The mode is half the code: 6 gives 3, 0 gives 0 and 4 gives 2.
    EXPECT_EQ(core->cy1.c.mode, 3);
    EXPECT_TRUE(core->cy1.c.available);
    EXPECT_EQ(core->cy2.c.mode, 0);
    EXPECT_TRUE(core->cy2.c.available);
    EXPECT_EQ(core->mf3.c.mode, 2);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(core->joysticks[size_t(i)].available, i != 8) << "joystick " << i + 1;

    MOD_CORE c;
    c.lostCom = true;
    // Called directly, without a frame: code 0 sets available and also clears lostCom, which code
    // 1 leaves alone.
    ProcBusThread::moduleStatusEval(0, &c);
    EXPECT_TRUE(c.available);
    EXPECT_FALSE(c.lostCom);
}

TEST_F(Decode, ModuleInformation)
{
    Sim::ModuleInfo mi;
    mi.module = 7;
    mi.serial = {0x00, 0x1D, 0xC9, 0x12, 0xAB, 0xFF};
    mi.version = {1, 2, 3};
    mi.error = 9;
    sim.sendModuleInfo(mi);
    mi.module = 50;
    sim.sendModuleInfo(mi);
    mi.module = 3;
    // Set from the third message on, so cy1 gets 4 while the master, sent earlier, keeps 0.
    mi.hwRev = 4;
    sim.sendModuleInfo(mi);
    for (int unknown : {16, 49}) {
        mi.module = unknown;
        sim.sendModuleInfo(mi);
    }
    sim.sendControllerInfo({5, 6, 7}, 2);
    sync();
    // Each byte becomes two lowercase hex digits with leading zeros kept, 0x00 as 00 and 0x1D as
    // 1d, so six bytes give twelve characters.
    EXPECT_EQ(tvCore::textCopy(core->master.c.serial), "001dc912abff");
    EXPECT_EQ(core->master.c.swVersion[0], 1);
    EXPECT_EQ(core->master.c.swVersion[2], 3);
    EXPECT_EQ(core->master.c.error, 9);
    EXPECT_TRUE(core->master.c.available);
    EXPECT_TRUE(core->wxsn.available);
    EXPECT_EQ(tvCore::textCopy(core->wxsn.serial), "001dc912abff");
    EXPECT_EQ(core->cy1.c.hwRev, 4);
    EXPECT_EQ(core->master.c.hwRev, 0);
    EXPECT_EQ(core->sp.c.swVersion[0], 5);
    EXPECT_EQ(core->sp.c.swVersion[2], 7);
    EXPECT_EQ(core->sp.c.error, 2);
    EXPECT_FALSE(core->sp.c.available);
    EXPECT_FALSE(core->s4.c.available);
    EXPECT_FALSE(core->data_bus.gotInitial) << "set by the main status, not the controller's version";
}

TEST_F(Decode, AlarmsAndSensors)
{
    core->sensors.tempOffset = 9;
    Sim::Alarms a;
    // 0x2BC is 700, the same raw value as the road's, yet the results are 10.0 and 15.0: air and
    // road are converted differently.
    a.airRaw = 0x2BC;
    a.roadRaw = 700;
    a.humidityRaw = 0x321;
    a.pressure = 0xABC;
    a.oilLevel = 77;
    a.oilTempRaw = 6550; // 25.5 degrees
    a.tankPercent = 64;
    a.joyNumber = 3, a.joyMode = 2;
    a.flags = 0b1010101;
    a.errCodes = {1, 2, 3, 4, 5, 6};
    a.levels = 0b11000011;
    a.errorNum = 200;
    sim.sendAlarms(a);
    sync();
    const auto &s = core->sensors;
    const auto &co = core->coreoper;
    EXPECT_DOUBLE_EQ(s.airTemp[0], 10.0);
    EXPECT_DOUBLE_EQ(s.roadTemp[0], 15.0);
    EXPECT_DOUBLE_EQ(s.humidity[0], 80.1);
    EXPECT_DOUBLE_EQ(s.pressure[0], 0xABC);
    // The raw bytes are kept as well: the low byte of each temperature, 0xBC both times, then one
    // byte with the two high nibbles, 2 and 2, as 0x22.
    EXPECT_EQ(s.rawWXSNData[0], 0xBC);
    EXPECT_EQ(s.rawWXSNData[1], 700 & 0xFF);
    EXPECT_EQ(s.rawWXSNData[2], 0x22);
    EXPECT_EQ(co.sysSense.oilLevel[0], 77);
    EXPECT_DOUBLE_EQ(co.sysSense.oilTemp[0], 25.5);
    EXPECT_EQ(co.liqTank.senFullPercent, 64);
    EXPECT_EQ(core->joyActive.number[0], 3);
    EXPECT_EQ(core->joyActive.mode[0], 2);
    EXPECT_TRUE(co.eretract.eng && co.lockout.engaged && co.sysSense.lowTempTriggered &&
                co.sysSense.lowOilTriggered);
    EXPECT_FALSE(co.isPowerFloating || co.lockout.bypass || co.sysSense.highTempTriggered);
    EXPECT_EQ(core->spreader.auger.errCode, 1);
    EXPECT_EQ(core->spreader.mixer.errCode, 6);
    EXPECT_TRUE(co.liqTank.lowLevel && core->spreader.auger.clError && co.estop.eng &&
                core->sensors.requestSimSpeedOff);
    EXPECT_FALSE(core->spreader.auger2.clError);
    EXPECT_EQ(core->runtime.errorNum, 200);

    // With all bits set the readings are passed on as they are, 4095 and 65535, with no scaling or
    // offset, so they stay apart from real temperatures.
    a.airRaw = a.roadRaw = 0xFFF;
    a.oilTempRaw = 65535;
    sim.sendAlarms(a);
    sync();
    EXPECT_EQ(s.airTemp[0], 4095.0);
    EXPECT_EQ(s.roadTemp[0], 4095.0);
    EXPECT_EQ(co.sysSense.oilTemp[0], 65535.0);
}

TEST_F(Decode, GpsPosition)
{
    Sim::Gps g;
    // Minutes and hundredths become a fraction of a degree: 45 + 30.50 / 60 = 45.50833. The
    // longitude is 93 + 15 / 60 = 93.25, made negative by west.
    g.latDeg = 45, g.latMin = 30, g.latHundredths = 50;
    g.lngDeg = 93, g.lngMin = 15, g.lngHundredths = 0;
    g.speedMPH = 42, g.voltage = 13, g.lcdTemp = -5;
    g.west = true;
    sim.sendGps(g);
    sync();
    EXPECT_NEAR(core->gps.lat, 45.50833, 1e-4);
    EXPECT_NEAR(core->gps.lng, -93.25, 1e-9);
    EXPECT_EQ(core->gps.speedMPH, 42u);
    EXPECT_TRUE(core->gps.connected && core->gps.valid);
    EXPECT_EQ(core->sp.sysVoltage, 13);
    EXPECT_EQ(core->sp.lcdTemp, -5);

    g.north = false, g.west = false;
    sim.sendGps(g);
    sync();
    EXPECT_LT(core->gps.lat, 0);
    EXPECT_GT(core->gps.lng, 0);

    // Without a valid fix the position and speed go to 0, but the voltage and display temperature
    // in the same frame are still taken, so both get new values here.
    g.valid = false;
    g.voltage = 12, g.lcdTemp = 20;
    sim.sendGps(g);
    sync();
    EXPECT_EQ(core->gps.lat, 0);
    EXPECT_EQ(core->gps.lng, 0);
    EXPECT_EQ(core->gps.speedMPH, 0u);
    EXPECT_EQ(core->sp.sysVoltage, 12);
    EXPECT_EQ(core->sp.lcdTemp, 20);
}

// Every layout of the output and input messages, against the peer's own encoding.
TEST_F(Decode, OutputAndInputStatus)
{
    Sim::OutStatus o;
    // Each field has a pattern of its own, so a wrong offset or a swapped field shows. The modes
    // stay within 0 to 3 and the faults run from 15 down to 4.
    for (int i = 0; i < 12; ++i) {
        o.request[size_t(i)] = uint8_t(10 + i);
        o.current[size_t(i)] = uint8_t(100 + i);
        o.modes[size_t(i)] = uint8_t(i % 4);
        o.fault[size_t(i)] = uint8_t(15 - i);
    }
    struct Out {
        uint8_t id;
        IO_MODULE *m;
        int outputs;
    };
    for (Out c : {Out{0x30, &core->master, 6}, Out{0x35, &core->motor, 7}, Out{0x33, &core->s3, 12}}) {
        sim.sendOutStatus(c.id, o);
        sync();
        for (int i = 0; i < c.outputs; ++i) {
            EXPECT_EQ(c.m->request[i], 10 + i) << int(c.id) << " output " << i;
            EXPECT_EQ(c.m->current[i], 100 + i) << int(c.id) << " output " << i;
            EXPECT_EQ(c.m->fault[i], 15 - i) << int(c.id) << " output " << i;
            if (!(c.id == 0x30 && i == 4)) {
                EXPECT_EQ(c.m->outModes[i], i % 4) << int(c.id) << " output " << i;
            }
        }
    }
    EXPECT_EQ(core->master.outModes[4], 0) << "not carried for the primary module";

    Sim::InStatus in;
    for (int i = 0; i < 10; ++i)
        in.analog[size_t(i)] = uint8_t(200 + i);
    in.freq = {0x123, 0xABC, 0x1FFF & 0xFFF, 0x456};
    in.dc = {11, 12, 13, 14};
    in.dc2 = {0, 22, 0, 24};
    in.digital = {true, false, true, true};
    sim.sendInStatus(Sim::ID_IN_MASTER, in);
    sim.sendInStatus(Sim::ID_IN_MOTOR, in);
    // Two past the first id of the group is mf3. The last check makes sure that mf1 was not
    // written instead.
    sim.sendInStatus(Sim::ID_IN_MF1 + 2, in);
    sync();
    const IO_MODULE &ma = core->master, &mo = core->motor;
    EXPECT_EQ(ma.analog[3], 203);
    EXPECT_EQ(ma.pwm[0].freq, 0x123u);
    EXPECT_EQ(ma.pwm[1].freq, 0xABCu);
    EXPECT_EQ(ma.pwm[2].freq, 0xFFFu);
    EXPECT_EQ(ma.pwm[0].dc, 11);
    EXPECT_EQ(ma.pwm[1].dc2, 22);
    EXPECT_EQ(ma.pwm[2].dc, 13);
    EXPECT_TRUE(ma.digital[0] && !ma.digital[1] && ma.digital[3]);
    EXPECT_EQ(mo.analog[1], 201);
    EXPECT_EQ(mo.pwm[3].freq, 0x456u);
    EXPECT_EQ(mo.pwm[3].dc, 14);
    EXPECT_EQ(mo.pwm[3].dc2, 24);
    EXPECT_TRUE(mo.digital[2]);
    EXPECT_EQ(core->mf3.analog[9], 209);
    EXPECT_TRUE(core->mf3.digital[3]);
    EXPECT_FALSE(core->mf1.digital[0]);
}

TEST_F(Decode, PanelInputsAndJoysticks)
{
    joysticks(2);
    // -100 would read as 156 if the sign were lost, and 127 is the top of the range. They sit in
    // the first and last places to cover both ends of the frame.
    std::array<int8_t, 10> axis{-100, 0, 5, 0, 0, 0, 0, 0, 0, 127};
    sim.sendJoystick(1, axis, 0b100001);
    sim.sendJoystick(7, axis, 0xFF); // past the list
    sim.sendPanelInputs({0x81, 0, 0, 0}, 0b1010);
    // Waits on a value from the last frame sent. Frames are handled in order, so both joystick
    // frames, including the one past the list, are done by then.
    ASSERT_TRUE(waitFor([&] { return core->sp.heaterRunning; }));
    EXPECT_TRUE(core->cy1.inputs[0] && core->cy1.inputs[7] && !core->cy1.inputs[1]);
    EXPECT_TRUE(core->sp.inputs[1] && !core->sp.inputs[0]);
    EXPECT_TRUE(core->sp.heaterRunning);
    EXPECT_EQ(core->joysticks[1].axis[0], -100);
    EXPECT_EQ(core->joysticks[1].axis[9], 127);
    EXPECT_TRUE(core->joysticks[1].buttons[0] && core->joysticks[1].buttons[5]);
    EXPECT_FALSE(core->joysticks[0].buttons[0]);
}

// A configuration load swaps the joystick list under the list lock; the link
// thread writes joysticks only while it holds that lock.
TEST_F(Decode, JoystickStateWaitsForTheListLock)
{
    joysticks(2);
    std::array<int8_t, 10> axis{};
    axis[0] = 55;
    Sim::ModuleStatus st;
    st.joysticks = 0x0003;
    // Waits at most 1000 ms, so a lock that is never given back fails the test instead of hanging
    // it.
    ASSERT_TRUE(core->listLock.tryLock(1000));
    sim.sendJoystick(1, axis, 0x01);
    sim.sendModuleStatus(st);
    // Has to return while this thread still holds the lock, which means the link thread skips the
    // joystick state and does not block on it.
    sync();
    core->listLock.unlock();
    EXPECT_EQ(core->joysticks[1].axis[0], 0) << "written while the list was locked";
    EXPECT_FALSE(core->joysticks[0].available || core->joysticks[1].available);
    // Told once, however many frames wait; their count once they are taken again.
    EXPECT_EQ(logCount("configuration lists busy"), 1);

    // Both frames are sent again because the first two were dropped, not kept for later. Those two
    // gave one busy line and one repeat, hence "repeated 1 times".
    sim.sendJoystick(1, axis, 0x01);
    sim.sendModuleStatus(st);
    sync();
    EXPECT_EQ(logCount("RevadOzu: joystick state not taken repeated 1 times"), 1);
    EXPECT_EQ(core->joysticks[1].axis[0], 55);
    EXPECT_TRUE(core->joysticks[1].buttons[0]);
    EXPECT_TRUE(core->joysticks[0].available && core->joysticks[1].available);
}

TEST_F(Decode, FirstMainStatusLogsInitialisationOnce)
{
    sim.sendMainStatus({});
    // The second frame finds gotInitial already set and must not log the line again.
    sim.sendMainStatus({});
    sync();
    EXPECT_TRUE(core->data_bus.gotInitial);
    EXPECT_EQ(logCount("Bus Initialization Done"), 1);
}
