/*
 * Checks, byte by byte, the messages the panel builds for the controller: identity, operating
 * state, test run and datalog record. Most tests set fields of the core and build a message
 * directly, on the test's own thread, so no link thread or queue takes part. The others start the
 * link and look at the frames the simulated controller received, because there the order of
 * queueing, sending and answering is what counts. Building is not a pure read: it takes one-shot
 * flags and copies remote levels into the core, so two builds in a row may differ.
 */
#include "LinkFixture.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

using Sim = SimController;

class Encode : public LinkFixture
{
protected:
    // Builds one message from the core's present state and returns just the bytes its length
    // covers. It can be called before startLink(), since nothing is sent.
    std::vector<uint8_t> build(uint8_t id)
    {
        PROCBUS_MSG m;
        EXPECT_TRUE(link()->buildMessage(id, m));
        EXPECT_EQ(m.id, id);
        return std::vector<uint8_t>(m.data, m.data + m.length);
    }
    // Two 20-bit numbers share five bytes: low and middle byte of X, low and middle byte of Y,
    // then a byte with X's top four bits in its low half and Y's in its high half. The largest
    // value is therefore 0xFFFFF, or 1048575.
    static uint32_t pairX(const std::vector<uint8_t> &d, int at)
    {
        return d[size_t(at)] | d[size_t(at + 1)] << 8 | (d[size_t(at + 4)] & 0x0F) << 16;
    }
    static uint32_t pairY(const std::vector<uint8_t> &d, int at)
    {
        return d[size_t(at + 2)] | d[size_t(at + 3)] << 8 | (d[size_t(at + 4)] >> 4) << 16;
    }
};

TEST_F(Encode, PanelIdentity)
{
    struct Case {
        std::string serial;
        std::vector<uint8_t> bytes;
    };
    // A serial of exactly 12 characters is read as six hex pairs; a pair that is not hex gives 0,
    // as "0G" does, and leaves the other five intact. Any other length here, empty included, gives
    // six 0xFF bytes.
    const Case cases[] = {
        {"00A1B2C3D4E5", {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5}},
        {"001dc912abff", {0x00, 0x1D, 0xC9, 0x12, 0xAB, 0xFF}},
        {"0G1234567890", {0x00, 0x12, 0x34, 0x56, 0x78, 0x90}},
        {"", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"??:??:??", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"00A1B2C3D4E5F", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        core->runtime.serial = c.serial;
        auto d = build(Sim::ID_PANEL_INFO);
        EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 6), c.bytes) << c.serial;
    }

    core->stdConfig.truckId = "abc1234";
    // Seconds are sent as whole hours in three bytes, low byte first: 7200 gives 2, and 3599
    // further down still gives 0.
    core->dataLog.hourmeter.lifetime = 7200;
    auto d = build(Sim::ID_PANEL_INFO);
    // The identifier starts at byte 14 and has no terminator, so its length shows just in the
    // message's: 14 + 7 = 21.
    ASSERT_EQ(d.size(), 21u);
    EXPECT_EQ(d[6], 10);
    EXPECT_EQ(d[7], 10);
    EXPECT_EQ(d[8], 3);
    EXPECT_EQ(d[9], 0) << "no calibration file";
    EXPECT_EQ(d[10], 0);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 11, d.begin() + 14), (std::vector<uint8_t>{2, 0, 0}));
    EXPECT_EQ(std::string(d.begin() + 14, d.end()), "abc1234");

    core->dataLog.hourmeter.lifetime = 3599;
    root.writeFile("/trelvan/config/lastcal", "driver");
    utimbuf t{};
    // The calibration date is the file's modification time in whole days since the epoch. The 5000
    // extra seconds must be dropped, leaving 20000 in bytes 9 and 10.
    t.actime = t.modtime = 20000 * 86400L + 5000;
    ASSERT_EQ(utime(root.path("/trelvan/config/lastcal").c_str(), &t), 0);
    d = build(Sim::ID_PANEL_INFO);
    EXPECT_EQ(d[9] | d[10] << 8, 20000);
    EXPECT_EQ(d[11], 0);
}

// However long the truck identifier, the identity frame stays within the frame buffer.
TEST_F(Encode, LongTruckIdentifierIsCutToFit)
{
    startLink();
    core->stdConfig.truckId = std::string(200, 'T');
    // With the serial marked as known, the answer isn't held back and the wait below measures the
    // sending alone.
    core->data_bus.hasSerial = true;
    sim.sendInfoRequest();
    Sim::Frame f;
    ASSERT_TRUE(sim.waitFrames(Sim::ID_PANEL_INFO, 1, 5000, &f));
    // 70 data bytes is the most a frame carries: 14 fixed bytes leave room for 56 of the 200
    // letters.
    EXPECT_EQ(f.data.size(), 70u);
    EXPECT_EQ(std::string(f.data.begin() + 14, f.data.end()), std::string(56, 'T'));
    EXPECT_EQ(sim.badFrames(), 0u);
}

TEST_F(Encode, IdentityAnswerWaitsForTheSerialOrTwoSeconds)
{
    startLink();
    tvCore::setText(core->runtime.serial, "00A1B2C3D4E5");
    // Two ticks of half a second each. The serial text is already set, but hasSerial is not, and
    // it is the flag that releases the answer.
    for (int i = 0; i < 2; ++i)
        link()->process_slow();
    sim.sendInfoRequest();
    // Makes sure the request has been decoded before the next frame is queued; otherwise the
    // absence of an answer would prove nothing.
    sync();
    link()->queue_tx(Sim::ID_RUN_STATE); // anything queued after the request goes out after its answer
    ASSERT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 5000));
    EXPECT_EQ(sim.count(Sim::ID_PANEL_INFO), 0u) << "1 s after start, no serial yet";

    // Five ticks in all, or 2.5 s, is past the two-second limit, so the request is now answered
    // without a serial.
    for (int i = 0; i < 3; ++i) {
        core->data_bus.mBusTimeOut = 0; // the line counts as alive: no port reopen races the request
        link()->process_slow();
    }
    tvCore::setText(core->runtime.serial, "??:??:??");
    sim.sendInfoRequest();
    Sim::Frame f;
    ASSERT_TRUE(sim.waitFrames(Sim::ID_PANEL_INFO, 1, 5000, &f));
    EXPECT_EQ(std::vector<uint8_t>(f.data.begin(), f.data.begin() + 6), std::vector<uint8_t>(6, 0xFF));

    // Winding the wait back to 0 leaves hasSerial as the one reason for the second answer to go
    // out.
    core->data_bus.serialTimeOut = 0;
    tvCore::setText(core->runtime.serial, "00A1B2C3D4E5");
    core->data_bus.hasSerial = true;
    sim.sendInfoRequest();
    ASSERT_TRUE(sim.waitFrames(Sim::ID_PANEL_INFO, 2, 5000, &f));
    EXPECT_EQ(f.data[1], 0xA1);
}

TEST_F(Encode, RunStateCalibrationPairsAndFlags)
{
    auto &sp = core->spreader;
    struct Case {
        const char *name;
        uint8_t prod;
        uint8_t ratio;
        double calOL, calCL;
        uint32_t a, b;
    };
    // Expected values are calibration * 10 * ratio / 100, cut to a whole number. 12.34 at 100
    // percent gives 123, and 1.5 at 200 percent gives 30. Product 0 is the main product and has no
    // ratio of its own.
    const Case cases[] = {
        {"main product", 0, 100, 12.34, 0.5, 123, 5},
        {"alternate 1 at 50 percent", 1, 50, 10, 10, 50, 50},
        {"alternate 5 at 200 percent", 5, 200, 1.5, 3, 30, 60},
        // Wrapped, it would run the controller at a fraction of the rate.
        {"over 20 bits is sent as the most the field holds", 0, 100, 110000, 0, 0xFFFFF, 0},
        // No road takes a ratio and an auger's calibration whose product the field can't carry.
        {"the greatest ratio at the greatest auger calibration it fits, carried whole", 2, SettingRules::ALT_RATIO_MAX,
         SettingRules::scaledCalMax(SettingRules::ALT_RATIO_MAX), 0, 1048574, 0},
        {"the main product at the greatest calibration, carried whole", 0, 100, SettingRules::CAL_MAX, 0, 0xFFFFF, 0},
        {"negative calibration gives 0", 0, 100, -4, 2, 0, 20},
    };
    for (const Case &c : cases) {
        sp.gen.prod.index = c.prod;
        // Alternates count from 1 while their ratios are stored from 0, so alternate 5 uses
        // altRatios[4].
        if (c.prod)
            sp.gen.prod.altRatios[c.prod - 1] = c.ratio;
        sp.auger.calOL = c.calOL;
        sp.auger.calCL = c.calCL;
        // The second auger gets the same two values swapped, so a mix-up of augers or of open and
        // closed loop shows in the pairs at bytes 2 and 7.
        sp.auger2.calOL = c.calCL;
        sp.auger2.calCL = c.calOL;
        auto d = build(Sim::ID_RUN_STATE);
        ASSERT_EQ(d.size(), 21u);
        EXPECT_EQ(pairX(d, 2), c.a) << c.name;
        EXPECT_EQ(pairY(d, 2), c.b) << c.name;
        EXPECT_EQ(pairX(d, 7), c.b) << c.name;
        EXPECT_EQ(pairY(d, 7), c.a) << c.name;
    }
    // main product 12.34 / 0.5: the exact bytes
    sp.gen.prod.index = 0;
    sp.auger.calOL = 12.34;
    sp.auger.calCL = 0.5;
    auto d = build(Sim::ID_RUN_STATE);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 2, d.begin() + 7), (std::vector<uint8_t>{123, 0, 5, 0, 0}));

    // Pre-wet pair, or the anti-ice pair on anti-ice bodies; neither scaled by the product.
    sp.gen.prod.index = 1;
    // A ratio of 50 percent would halve the values if it were applied here: 2 must still give 20,
    // not 10.
    sp.gen.prod.altRatios[0] = 50;
    sp.preWet.calOL = 2, sp.preWet.calCL = 3;
    sp.antiIce.cal[0] = 4, sp.antiIce.cal[1] = 5;
    d = build(Sim::ID_RUN_STATE);
    EXPECT_EQ(pairX(d, 12), 20u);
    EXPECT_EQ(pairY(d, 12), 30u);
    sp.gen.mode = Body::B_SPRAY;
    sp.gen.prewetMode = Body::PW_RATIO;
    d = build(Sim::ID_RUN_STATE);
    EXPECT_EQ(pairX(d, 12), 40u);
    EXPECT_EQ(pairY(d, 12), 50u);
    EXPECT_EQ(d[0], 101);
    EXPECT_EQ(d[1], 1);

    core->runtime.back_btn = 60;
    core->sensors.simSpeed = 0x1234;
    sp.auger2.clOverride = true;
    sp.antiIce.clOverride = true;
    core->hotButtons.triggered2 = true;
    sp.gen.autoMode = true;
    sp.gen.bodyHasChanged = true;
    // This build takes the body change, bit 0x40 of byte 20, and clears the flag. The other bits
    // of that byte come from state that still holds, so the next build differs in that bit alone.
    d = build(Sim::ID_RUN_STATE);
    EXPECT_EQ(d[17], 60);
    EXPECT_EQ(d[18], 0xFF) << "a speed past the field is sent as its most";
    EXPECT_EQ(d[19], 0b100101);
    EXPECT_EQ(d[20], 0b1010101);
    EXPECT_FALSE(sp.gen.bodyHasChanged);
    d = build(Sim::ID_RUN_STATE);
    EXPECT_EQ(d[20], 0b0010101) << "a body change is reported once";
}

// A body change made (on another thread) while the operating state is built is
// reported in that message or the next one, never lost.
TEST_F(Encode, BodyChangeIsNeverLost)
{
    auto &flag = core->spreader.gen.bodyHasChanged;
    flag = false;
    const int changes = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> reported{0};
    // Stands in for the thread that builds messages. If the flag were read and cleared in two
    // steps, a change set between them would be wiped unseen and the count would end below 20000.
    std::thread clock([&] {
        while (!done) {
            PROCBUS_MSG m;
            link()->buildMessage(Sim::ID_RUN_STATE, m);
            if (m.data[20] & 0x40)
                ++reported;
        }
    });
    for (int i = 0; i < changes; ++i) {
        flag = true;
        // The next change waits until this one was taken.
        while (flag)
            std::this_thread::yield();
    }
    // The last one may still be in the message under way.
    ASSERT_TRUE(waitFor([&] { return reported >= changes; }, 10000)) << reported << " of " << changes;
    done = true;
    clock.join();
    // Equality also rules out a change reported twice.
    EXPECT_EQ(reported, changes);
}

// A tap or body change read into a frame the full queue turns away is owed
// again: the next frame queued carries it.
TEST_F(Encode, ATapInAFrameNotQueuedRidesTheNext)
{
    struct Case {
        uint8_t id;
        int at;
        uint8_t bit;
    };
    // The bit alone does not tell the cases apart: 0x40 is the body change in byte 20 of the run
    // state, but a tap of triggered2 in byte 11 of the test run.
    for (const Case &c : {Case{Sim::ID_RUN_STATE, 20, 0x04}, Case{Sim::ID_RUN_STATE, 20, 0x40},
                          Case{Sim::ID_TEST_RUN, 11, 0x40}}) {
        SCOPED_TRACE(int(c.id));
        SCOPED_TRACE(int(c.bit));
        // The old core must be gone before the new one is made: reset(new tvCore) alone would
        // build the second while the first still existed, both on the same port.
        core.reset();
        core.reset(new tvCore); // its link thread not yet started: nothing drains the queue
        sim.clear();
        core->spreader.gen.bodyHasChanged = false;
        for (int i = 0; i < ProcBusThread::TX_QUEUE_MAX; ++i)
            link()->queue_tx(Sim::ID_PANEL_INFO);
        if (c.bit == 0x40 && c.id == Sim::ID_RUN_STATE)
            core->spreader.gen.bodyHasChanged = true;
        else {
            // Pressed and released before a frame is built, so the press survives just because the
            // flag remembers it.
            core->hotButtons.triggered2 = true;
            core->hotButtons.triggered2 = false;
        }
        link()->queue_tx(c.id); // turned away
        startLink();
        // Queueing again before there is room would have the second frame turned away as well.
        ASSERT_TRUE(waitFor([&] { return link()->queuedCount() == 0; }));
        link()->queue_tx(c.id);
        SimController::Frame f;
        ASSERT_TRUE(sim.waitFrames(c.id, 1, 5000, &f));
        EXPECT_EQ(f.data[size_t(c.at)] & c.bit, c.bit);
    }
}

TEST_F(Encode, TestRunCarriesRemoteLevelsAndCalibrationCurrent)
{
    auto &sp = core->spreader;
    // A level set remotely goes to runWifi; building copies it into run and sends that, as the
    // checks on auger.run show.
    sp.auger.runWifi = 3;
    sp.spinner.run = 7;
    sp.mixer.run = 9;
    core->calibrate.runType = tvCore::CT_PREWET;
    sp.preWet.maxCurrent = 1500;
    core->calibrate.runtime.current = 40;
    core->hotButtons.triggered1 = true;
    core->hotButtons.triggered3 = true;
    auto d = build(Sim::ID_TEST_RUN);
    ASSERT_EQ(d.size(), 12u);
    EXPECT_EQ(d[2], 3);
    EXPECT_EQ(sp.auger.run, 3);
    EXPECT_EQ(sp.auger.runWifi, 3);
    EXPECT_EQ(d[4], 7);
    EXPECT_EQ(d[6], 0);
    EXPECT_EQ(d[8], 9);
    // The current is a percentage of the maximum, low byte first: 40 percent of 1500 is 600, or
    // 0x0258.
    EXPECT_EQ(d[9], 0x58);
    EXPECT_EQ(d[10], 0x02);
    // The low half of the byte is the calibration type. triggered1 and triggered3 account for 0x10
    // and 0x80, and 0x40 belongs to triggered2.
    EXPECT_EQ(d[11], 0x03 | 0x10 | 0x80);

    core->runtime.loading = 2;
    sp.auger2.runWifi = 5;
    d = build(Sim::ID_TEST_RUN);
    // Loading forces the levels in bytes 2 to 8 to 0, although the spinner and mixer are still set
    // to 7 and 9.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 2, d.begin() + 9), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(sp.auger2.run, 0) << "no carry-over while loading";

    struct Cur {
        tvCore::CAL_TYPE type;
        unsigned want;
    };
    // Different maxima at 50 percent give 100, 75 and 50, so a current taken from the wrong device
    // is noticed.
    sp.auger.maxCurrent = 200, sp.auger2.maxCurrent = 150, sp.antiIce.maxCurrent = 100;
    core->calibrate.runtime.current = 50;
    for (Cur c : {Cur{tvCore::CT_OFF, 0}, Cur{tvCore::CT_AUGER, 100}, Cur{tvCore::CT_AUGER2, 75},
                  Cur{tvCore::CT_AICE, 50}}) {
        core->calibrate.runType = c.type;
        d = build(Sim::ID_TEST_RUN);
        EXPECT_EQ(unsigned(d[9] | d[10] << 8), c.want) << int(c.type);
        EXPECT_EQ(d[11] & 0x0F, int(c.type));
    }
}

TEST_F(Encode, DatalogRecord)
{
    auto &sp = core->spreader;
    auto &dl = core->dataLog;
    sp.gen.prod.index = 2;
    sp.gen.prod.pList[2] = "SANDSALT";
    sp.auger.rate = 21, sp.auger2.rate = 22, sp.spinner.rate = 23, sp.preWet.rate = 24, sp.antiIce.rate = 25;
    sp.gen.paused = true;
    core->sensors.groundSpeed = 35;
    core->sensors.pumpPres[0] = 1525;
    dl.routes[1] = "R7";
    dl.curRoute = 1;
    dl.drivers[0] = "JOHNSON";
    dl.miles = 1.5;
    dl.prod = -0.5;
    dl.preWet = 0.125;
    dl.totals.gran[2] = 70000.9;
    core->coreoper.sysSense.oilTemp[0] = 25.5;
    // A different input is set in each group, so exchanged groups would show: input n is bit n,
    // giving 0x02, 0x08 and 0x01.
    core->master.digital[1] = true;
    core->motor.digital[3] = true;
    core->mf3.digital[0] = true;
    core->coreoper.liqTank.lowLevel = true;

    auto d = build(Sim::ID_DATALOG);
    ASSERT_EQ(d.size(), 62u) << "five characters of the product name";
    EXPECT_EQ(std::string(d.begin() + 57, d.end()), "SANDS");
    EXPECT_EQ(d[0], 35);
    // Pressure is sent in steps of 25: 1525 / 25 = 61.
    EXPECT_EQ(d[5], 61);
    EXPECT_EQ(d[7] & 0x08, 0x08);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 9, d.begin() + 14), std::vector<uint8_t>(5, 0)) << "paused";
    EXPECT_EQ(d[17] | d[18] << 8, 15000);
    // -0.5 * 10000 is -5000, which in 24 bits is 0xFFEC78, sent low byte first.
    EXPECT_EQ((std::vector<uint8_t>(d.begin() + 21, d.begin() + 24)), (std::vector<uint8_t>{0x78, 0xEC, 0xFF}))
        << "-5000 in two's complement";
    EXPECT_EQ(d[27] | d[28] << 8 | d[29] << 16, 12500);
    EXPECT_EQ(d[35] | d[36] << 8 | d[37] << 16, 70000);
    EXPECT_EQ(d[38] | d[39] << 8, 855);
    // Route and driver have four bytes each: a short name is filled up with zeros, a long one is
    // cut.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 40, d.begin() + 44), (std::vector<uint8_t>{'R', '7', 0, 0}));
    EXPECT_EQ(std::string(d.begin() + 44, d.begin() + 48), "JOHN");
    EXPECT_EQ(d[53], 0x82);
    EXPECT_EQ(d[55], 0x01);
    EXPECT_EQ(d[56], 0x08);

    sp.gen.paused = false;
    sp.gen.prod.pList[2].clear();
    sp.gen.mode = Body::B_FRS;
    sp.spinner.directional.rawLeft = 3;
    sp.spinner.directional.rawRight = 9;
    d = build(Sim::ID_DATALOG);
    ASSERT_EQ(d.size(), 57u);
    // In this mode the spinner byte holds two raw levels instead of the rate 23: right 9 in the
    // high half, left 3 in the low half.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 9, d.begin() + 14), (std::vector<uint8_t>{21, 22, 0x93, 24, 25}));
}

// A reading or average past its byte is sent as the byte's most, never as its low bits.
TEST_F(Encode, DatalogFieldsPastAByteAreCapped)
{
    auto &sp = core->spreader;
    auto &dl = core->dataLog;
    core->sensors.groundSpeed = 300;
    // Values are divided before they are capped: 25 * 300 gives 300 and is sent as 255, where the
    // low bits would read 44.
    core->sensors.pumpPres[0] = 25 * 300;
    core->sensors.loadPres[0] = 25 * 256;
    sp.auger.rate = 256, sp.auger2.rate = 1000, sp.spinner.rate = -1, sp.preWet.rate = 511, sp.antiIce.rate = 300;
    // The product average is sent in steps of 50, so this one is 260 before the cap.
    dl.avg.product = 50.0 * 260;
    dl.avg.prewet = 256;
    dl.avg.antiIce = 1e6;
    const auto d = build(Sim::ID_DATALOG);
    const std::vector<std::pair<int, uint8_t>> fields = {
        {0, 255}, {5, 255}, {6, 255}, {9, 255}, {10, 255}, {11, 0}, {12, 255}, {13, 255}, {14, 255}, {15, 255}, {16, 255}};
    for (const auto &[at, want] : fields)
        EXPECT_EQ(d[at], want) << "byte " << at;
}

TEST(PackDouble, TruncatesAndWraps)
{
    uint8_t buf[256] = {};
    ProcBusThread::packDouble(1.23456, buf, 10, true, 10000);
    EXPECT_EQ(buf[10] | buf[11] << 8 | buf[12] << 16, 12345);
    // Cut toward zero, -2.5 becomes -2, or 0xFFFE; rounding down would give 0xFD in the first
    // byte.
    ProcBusThread::packDouble(-2.5, buf, 20, false, 1);
    EXPECT_EQ(buf[20], 0xFE);
    EXPECT_EQ(buf[21], 0xFF);
    EXPECT_EQ(buf[22], 0) << "two bytes only";
    ProcBusThread::packDouble(0x10203, buf, 255, true, 1);
    EXPECT_EQ(buf[255], 0x03);
    EXPECT_EQ(buf[0], 0x02) << "positions wrap at 256";
    EXPECT_EQ(buf[1], 0x01);
    ProcBusThread::packDouble(1e300, buf, 30, true, 10000); // out of range: held, not undefined
}
