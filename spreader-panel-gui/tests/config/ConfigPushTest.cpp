/*
 * Tests how the panel sends its configuration blocks to the controller and decides when to send
 * one again. A push turns settings into messages and keeps CRCs of them in the core; the simulated
 * peer is fed the same messages and reports the CRCs of what it holds. Comparing that report with
 * the kept CRCs raises csend flags once a difference has lasted, and the next process call sends
 * the flagged blocks. The fixture tests capture messages in memory and supply report times from a
 * made-up clock, while the ConfigPushLink tests run the same loop over a serial line with real
 * threads.
 */
#include "ConfigFixture.h"
#include "ConfigPush.h"
#include "ChildProcess.h"
#include "ProcBusThread.h"
#include "SimConfigCrc.h"
#include "SimController.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// A captured message with its own copy of the payload, so it can be checked after the push that
// made it is gone.
struct Sent {
    uint8_t id;
    std::vector<uint8_t> data;
};

// Joins 32 report bytes into 16 values, low byte first: 0x34 then 0x12 gives 0x1234. The report
// must hold at least 32 bytes, since the length is not checked here.
std::array<uint16_t, 16> toValues(const std::vector<uint8_t> &report)
{
    std::array<uint16_t, 16> v{};
    for (int i = 0; i < 16; ++i)
        v[i] = uint16_t(report[2 * i] | report[2 * i + 1] << 8);
    return v;
}
} // namespace

// Plays both ends in one thread: pushes are recorded in sent and fed to peer, and reports go back
// through compareHashes with times from clock. A test that looks at a single later push clears
// sent first, because the list keeps growing.
class ConfigBlocks : public ConfigFixture
{
protected:
    std::vector<Sent> sent;
    // Disagrees with the panel until a first push has fed it the blocks.
    SimConfigCrc peer;

    ConfigPush push()
    {
        // Each call makes a new ConfigPush, so whatever has to last from one call to the next,
        // such as flags, CRCs and the times of differences, lives in the core. The callback
        // records before it feeds, so peer reads the stored copy.
        return ConfigPush(core.get(), [this](const PROCBUS_MSG &m) {
            sent.push_back({m.id, std::vector<uint8_t>(m.data, m.data + m.length)});
            peer.feed(m.id, sent.back().data);
        });
    }
    std::vector<uint8_t> ids() const
    {
        std::vector<uint8_t> v;
        for (const auto &s : sent)
            v.push_back(s.id);
        return v;
    }
    // Finds the earliest message with this id. With none it returns an entry with id 0 and no
    // data, static so that the reference stays good. Otherwise the reference points into sent and
    // must not be used after the next push or clear.
    const Sent &first(uint8_t id) const
    {
        for (const auto &s : sent)
            if (s.id == id)
                return s;
        static Sent none{0, {}};
        return none;
    }
    // Report times, far from any frame the push stamped.
    int64_t clock = int64_t(1) << 40;
    // The controller reports `v` for as long as a difference takes to count.
    void reportLasting(const std::array<uint16_t, 16> &v)
    {
        // The first report starts the count of a difference and the second, exactly PERSIST_MS
        // later, completes it.
        push().compareHashes(v.data(), clock);
        push().compareHashes(v.data(), clock + ConfigPush::PERSIST_MS);
        // Moves past the bound on whole function pushes too, so the next call is not held back by
        // this one.
        clock += ConfigPush::PERSIST_MS + ConfigPush::FULL_PUSH_MIN_MS;
    }
    // csend_all is not looked at; the flags here belong to single blocks.
    bool anyFlag() const
    {
        const auto &b = core->data_bus;
        return b.csend_main || b.csend_joy || b.csend_sprd || b.csend_pwai || b.csend_iomap || b.csend_equip ||
               b.csend_out || b.csend_fsetup || b.csend_fconfig;
    }
    // The controller reports what it holds; returns true when nothing was flagged.
    bool report()
    {
        // Flags raised before the call count as well, so a test pushes what is pending before it
        // expects true.
        reportLasting(toValues(peer.report()));
        return !anyFlag();
    }
    // Maps a message id to the flag that triggers it and returns a reference, so a test can set
    // it. 0xA9 takes the default branch; 0xA5 has no case of its own because it goes out with 0xA4
    // under csend_out.
    std::atomic<bool> &flag(uint8_t id)
    {
        auto &b = core->data_bus;
        switch (id) {
        case 0xA0: return b.csend_main;
        case 0xA1: return b.csend_joy;
        case 0xA2: return b.csend_sprd;
        case 0xA3: return b.csend_pwai;
        case 0xA4: return b.csend_out;
        case 0xA6: return b.csend_fsetup;
        case 0xA7: return b.csend_fconfig;
        case 0xA8: return b.csend_equip;
        default: return b.csend_iomap;
        }
    }
    void threeFunctions()
    {
        // Indices follow the order of group and key: lower is 1, raise 2 and tilt 3. The new tilt
        // entry sets just an index and one flow value, so its bytes are easy to predict.
        fill(*core);
        Function f;
        f.index = 3;
        f.flow[0] = 7;
        core->cylinders["Wing"]["tilt"] = f;
        core->cylinders["Plow"]["raise"].index = 2;
        core->cylinders["Plow"]["lower"].index = 1;
    }
};

TEST_F(ConfigBlocks, SendAllQueuesEveryBlockInOrder)
{
    threeFunctions();
    // An available secondary module adds a 0xA4 message of its own, which is why two are expected.
    core->s2.c.available = true;
    core->data_bus.csend_all = true;
    push().process();
    // Thirteen messages: 0xA6 appears four times, once to open the table and once for each of the
    // three functions.
    const std::vector<uint8_t> expected = {0xA0, 0xA1, 0xA2, 0xA3, 0xA9, 0xA8, 0xA4, 0xA4, 0xA5,
                                           0xA6, 0xA6, 0xA6, 0xA6};
    EXPECT_EQ(expected, ids()) << "no CFG_FCFG after a structure push";
    EXPECT_EQ(3, sent[6].data[0]) << "secondary module s2 first";
    EXPECT_EQ(1, sent[7].data[0]);
    EXPECT_EQ(std::vector<uint8_t>{0}, sent[9].data) << "FINIT start message";
    EXPECT_EQ(1, sent[10].data[0]) << "functions in group then key order";
    EXPECT_FALSE(core->data_bus.csend_all);
    EXPECT_FALSE(core->data_bus.csend_fconfig);

    sent.clear();
    push().process();
    EXPECT_TRUE(sent.empty()) << "flags are cleared by the push";
}

TEST_F(ConfigBlocks, BlockLayouts)
{
    JOYSTICK a, b;
    a.type = 1;
    b.type = 2;
    b.reqTrigger = true;
    core->joysticks = {a, b};
    core->spreader.spinner.directional.maxDist = 26;
    // Limits travel with 40 added, so -30 becomes 10 and 50 becomes 90, and the byte needs no
    // sign.
    core->coreoper.sysSense.tempLimits[0] = -30;
    core->coreoper.sysSense.tempLimits[1] = 50;
    core->coreoper.unldsec.ioMap[0] = 3;
    // The pair shares a byte with the first channel in the low nibble: 3 and 5 give 0x53.
    core->coreoper.unldsec.ioMap[1] = 5;
    // Converting a double beyond the integer's range is undefined in C++, so the factor has to be
    // limited before the cast.
    core->spreader.preWet.lbsToGals = 1e300; // must not overflow the conversion
    for (uint8_t id : {0xA0, 0xA1, 0xA2, 0xA3, 0xA8})
        push().queue_tx(id);

    EXPECT_EQ(0x53, first(0xA0).data[7]) << "channel pair in two nibbles";
    // Type 1 is sent as 0x01, and type 2 with bit 7 set for reqTrigger as 0x82. The closing 0x02
    // is the number of joysticks; it enters the CRC but not the message, as the next check shows.
    const uint8_t joyCrc[] = {0x01, 0x82, 0x02};
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x82}), first(0xA1).data);
    EXPECT_EQ(SimConfigCrc::crc(joyCrc, 3), core->data_bus.hashes.joystick) << "count closes the joystick CRC";
    EXPECT_EQ(10, first(0xA2).data[18]);
    EXPECT_EQ(10, first(0xA8).data[5]);
    EXPECT_EQ(90, first(0xA8).data[6]);
    EXPECT_EQ(SimConfigCrc::crc(first(0xA2).data), core->data_bus.hashes.sprd);

    sent.clear();
    // A small distance must end at zero and not wrap to a large byte: 26 gave 10 above, and 5
    // gives 0.
    core->spreader.spinner.directional.maxDist = 5;
    push().queue_tx(0xA2);
    EXPECT_EQ(0, first(0xA2).data[18]) << "truncation toward zero";

    sent.clear();
    core->joysticks.clear();
    push().queue_tx(0xA1);
    EXPECT_TRUE(first(0xA1).data.empty());

    sent.clear();
    push().queue_tx_functions(true);
    EXPECT_EQ(1u, sent.size()) << "no function: start message only";
    // 0xFFFF is the CRC before any byte has entered it, so an empty table leaves it there. The
    // serial line test waits for this same value.
    EXPECT_EQ(0xFFFFu, core->data_bus.hashes.functs);
}

// Each function takes five bytes that start with its index, so byte 5 is the index of the second
// function in a message. Three functions need two messages: 1 and 2, then 3 with an empty half
// whose index is 0. Real functions therefore count from 1.
TEST_F(ConfigBlocks, FunctionConfigPacksTwoPerMessage)
{
    threeFunctions();
    core->data_bus.csend_fconfig = true;
    push().process();
    ASSERT_EQ((std::vector<uint8_t>{0xA7, 0xA7}), ids());
    EXPECT_EQ(1, sent[0].data[0]);
    EXPECT_EQ(2, sent[0].data[5]);
    EXPECT_EQ(3, sent[1].data[0]) << "third function in the first half";
    EXPECT_EQ(7, sent[1].data[1]);
    EXPECT_EQ(0, sent[1].data[5]) << "empty second half";

    // Both function blocks fingerprint the same bytes.
    const uint32_t fromConfig = core->data_bus.hashes.functs;
    // The structure push computes the CRC anew. As both kinds give the same value, a change sent
    // through either one leaves the controller's report comparable.
    push().queue_tx_functions(true);
    EXPECT_EQ(fromConfig, core->data_bus.hashes.functs);
}

// The panel and the simulated controller agree on every CRC, so after one
// push nothing is sent again; a change or a lost block sends only that block.
TEST_F(ConfigBlocks, ControllerReportsConverge)
{
    threeFunctions();
    // With all modules present an output push makes five 0xA4 messages, one for each of the four
    // secondaries and one shared by the primary and the motor module, followed by 0xA5.
    for (IO_MODULE *m : {&core->master, &core->motor, &core->s1, &core->s2, &core->s3, &core->s4})
        m->c.available = true;
    for (I_MODULE *m : {&core->mf1, &core->mf2, &core->mf3})
        m->c.available = true;
    core->spreader.preWet.oType = 2;

    EXPECT_FALSE(report()) << "nothing pushed yet";
    core->data_bus.csend_all = true;
    push().process();
    ASSERT_TRUE(report()) << "every CRC matches after the first push";

    // A row holds a change and the messages its flag must produce. Output rows list the whole set,
    // since csend_out resends all modules and not just the changed one.
    struct Case {
        const char *name;
        std::function<void(tvCore &)> change;
        std::vector<uint8_t> resent;
    } cases[] = {
        {"blast level", [](tvCore &c) { c.spreader.gen.blastLvl = 95; }, {0xA2}},
        {"pump type", [](tvCore &c) { c.coreoper.unldmain.pumpType = 0; }, {0xA0}},
        {"motor over-current", [](tvCore &c) { c.motor.oc[6] = 1; }, {0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0xA5}},
        {"mf2 polarity", [](tvCore &c) { c.mf2.digPol[1] = true; }, {0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0xA5}},
        {"function flow", [](tvCore &c) { c.cylinders["Wing"]["tilt"].flow[1] = 99; }, {0xA7, 0xA7}},
        {"joystick trigger", [](tvCore &c) { c.joysticks[0].reqTrigger = false; }, {0xA1}},
        {"lane width", [](tvCore &c) { c.spreader.spinner.directional.laneWidth = 13; }, {0xA2}},
        {"boom output", [](tvCore &c) { c.spreader.ioMap.oLeftBoom[1] = 7; }, {0xA9}},
        {"oil sensor", [](tvCore &c) { c.coreoper.sysSense.analogOilSensor = true; }, {0xA8}},
        {"pre-wet ratio", [](tvCore &c) { c.spreader.preWet.ratio = 40; }, {0xA3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Changes pile up from row to row. Each row still starts from agreement, because the one
        // before ended with a push and a matching report.
        c.change(*core);
        // The controller still holds the old block: it reports the old CRC.
        EXPECT_TRUE(report()) << "a change alone is not noticed until it is pushed";
        // The page that changed the field sets the flag of its block.
        sent.clear();
        // The first id of the row selects the flag, so a row must list the id that has a flag of
        // its own first.
        flag(c.resent[0]) = true;
        push().process();
        EXPECT_EQ(c.resent, ids());
        EXPECT_TRUE(report());
    }

    // A block the controller lost is flagged by its report and sent again.
    peer.setValue(SimConfigCrc::EQUIP, 0x1234);
    // setValue replaces a CRC the peer holds without any message, here and in the line above. The
    // console shows the values in decimal: 0x1234 is 4660 and 0x4321 is 17185.
    peer.setValue(SimConfigCrc::S3, 0x4321);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(report());
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.npos, console.find("Equip Hash Mismatch " + std::to_string(core->data_bus.hashes.equip) + " 4660"));
    EXPECT_NE(console.npos, console.find("S3 Hash Mismatch" + std::to_string(core->s3.c.cfghash) + " 17185"));
    sent.clear();
    push().process();
    // One wrong value for S3 brings back the whole output set, and the equipment block goes before
    // it as in a full push.
    EXPECT_EQ((std::vector<uint8_t>{0xA8, 0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0xA5}), ids());
    EXPECT_TRUE(report());

    // A module that is not there is not compared.
    core->s3.c.available = false;
    peer.setValue(SimConfigCrc::S3, 1);
    EXPECT_TRUE(report());
}

// The same road over the real serial line: the link thread sends what the push
// queued, the simulated controller reports its CRCs and the decoder compares.
TEST(ConfigPushLink, PushAndReportOverTheWire)
{
    TempRoot root;
    // The controller's reader thread feeds these until it ends: they outlive it.
    SimConfigCrc peer;
    std::mutex m;
    // Locals end in reverse order: the core goes before the simulator, and the simulator before
    // the mutex and the peer that its callback uses. Moving this line up would break that.
    SimController sim;
    // Written once the simulator has named its end of the line and before the core is built, so
    // the core starts with this port.
    root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + sim.slaveName() + "\nub_mbus=460800\ndir=" +
                                                  root.path("/trelvan/") + "\ndebug=0\nEndConfigFile\n");
    sim.onFrame([&](const SimController::Frame &f) {
        // The callback runs on the simulator's reader thread while the test reads and changes
        // peer, so both sides take the lock.
        std::lock_guard<std::mutex> g(m);
        peer.feed(f.id, f.data);
    });
    std::unique_ptr<tvCore> core(new tvCore);
    ProcBusThread *link = core->o.procBus.data();
    ASSERT_NE(nullptr, link);
    link->start();
    core->master.c.available = true;
    core->motor.c.available = true;
    core->data_bus.csend_all = true;
    // Given the link instead of a callback, the push queues its messages for the link thread to
    // send.
    ConfigPush(core.get(), link).process();
    // The function blocks come last; the peer has seen everything once it holds their CRC.
    ASSERT_TRUE(sim.waitFrames(0xA6, 1, 5000));
    // With no functions configured, 0xFFFF is their expected CRC. Waiting for a 0xA6 frame first
    // keeps a mere starting value from passing.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(m);
        return peer.value(SimConfigCrc::FUNCTS) == 0xFFFF;
    }, 5000));

    // Copies the CRCs under the lock and sends after releasing it, so the receiving callback is
    // not held up by the transmission.
    auto reportNow = [&] {
        std::array<uint16_t, 16> v;
        {
            std::lock_guard<std::mutex> g(m);
            v = toValues(peer.report());
        }
        sim.sendCfgHashes(v);
    };
    reportNow();
    // Frames are decoded in order: once the marker frame is seen, so was the report.
    sim.sendPanelInputs({0, 0, 0, 0x5A}, 0);
    ASSERT_TRUE(waitFor([&] { return core->cy4.inputs[1] && core->cy4.inputs[3]; }, 5000));
    EXPECT_FALSE(core->data_bus.csend_main || core->data_bus.csend_out || core->data_bus.csend_sprd);

    {
        std::lock_guard<std::mutex> g(m);
        // Acts as if the controller had lost the spreader block, while the CRC kept by the panel
        // stays as it was.
        peer.setValue(SimConfigCrc::SPRD, 0);
    }
    // The first push already sent this block, so the wait below has to ask for one more than the
    // count so far.
    const size_t before = sim.count(0xA2);
    // Flagged once the difference has lasted through the reports.
    ASSERT_TRUE(waitFor([&] {
        // A single report cannot raise the flag, so they repeat about every 200 ms until it is up
        // or ten seconds have passed.
        reportNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return core->data_bus.csend_sprd.load();
    }, 10000));
    // Runs one supervision step by hand, which pushes the flagged block; raising the flag sends
    // nothing by itself.
    link->process_slow();
    EXPECT_TRUE(sim.waitFrames(0xA2, before + 1, 5000));
    core.reset();
}

// Bit packing of the blocks: each row is one data byte of one message.
TEST_F(ConfigBlocks, PackedBytes)
{
    tvCore &c = *core;
    c.spreader.gen.retainSettings = true;
    c.spreader.gen.manModeInc5 = true;
    // The pump type has four bits: 0x12 is 18, is held to 15 and gives the high nibble of 0xF7.
    c.coreoper.unldmain.pumpType = 0x12;
    c.sensors.groundSpeedCal = 0x12345;
    c.spreader.auger.preset.fixedMode = 0;
    c.spreader.auger.preset.range[0] = 4;
    c.spreader.auger.preset.range[1] = 9;
    c.spreader.auger.preset.fixed[6] = 77; // not sent in range mode
    c.spreader.gen.cLoop = true;
    c.spreader.spinner.directional.laneMode = true;
    c.spreader.gen.spin0MPHDis = false;
    // Sent in tenths and rounded: 85.7 becomes 86, where cutting off the fraction would give 85.
    c.spreader.preWet.lbsToGals = 8.57;
    c.spreader.preWet.oType = 2;
    c.spreader.preWet.cLoop = true;
    c.spreader.antiIce.disableBooms = false;
    c.spreader.antiIce.cLoop = true;
    c.s1.c.available = true;
    c.s1.inrush = 3;
    // Over-current values take two bits each, after a four-bit inrush in the same byte: 3 + (1 <<
    // 4) + (2 << 6) is 0x93. Entries 10 and 11 share the last byte: 3 + (1 << 2) is 0x07.
    c.s1.oc[0] = 1;
    c.s1.oc[1] = 2;
    c.s1.oc[10] = 3;
    c.s1.oc[11] = 1;
    c.motor.oc[6] = 2;
    c.master.digPol[1] = true;
    c.motor.digPol[0] = true;
    c.mf2.digPol[1] = true;
    c.master.dpwm = false;
    // Cleared by hand because these bits share bytes with the set ones, and a default of true
    // would change the expected numbers. Among the input modules just mf2.digPol[1] stays set, the
    // fourth bit in order, so their byte is 0x08.
    c.master.digPol[0] = c.motor.digPol[1] = false;
    c.mf1.digPol[0] = c.mf1.digPol[1] = c.mf2.digPol[0] = c.mf3.digPol[0] = c.mf3.digPol[1] = false;
    c.pid.speed[2].ki = 61;
    c.spreader.preWet.maxCurrent = 1500;
    c.sensors.ratSensorType = 1;
    c.sensors.ratSensorPort = 2;
    c.coreoper.sysSense.analogTempSensor = true;
    c.coreoper.lockout.pol = true;
    c.coreoper.sysSense.analogOilSensor = true;
    c.coreoper.lockout.en = c.coreoper.lockout.highTempEn = c.coreoper.lockout.lowOilEn = false;
    c.coreoper.liqTank.hasAnaSensor = c.coreoper.liqTank.invert = false;
    c.coreoper.lockout.liqMap[0] = 6;
    c.coreoper.lockout.liqMap[1] = 1;

    Function on;
    on.index = 1;
    on.oppositeId = 2;
    on.type = Function::F_ONOFF;
    on.button[0] = 5;
    on.button[1] = 2;
    for (int i = 0; i < 4; ++i)
        on.joystick[i] = uint8_t(i + 1);
    on.output[4][0] = 6;
    on.output[4][1] = 11;
    on.mValveReq = 0x1F; // capped at its nibble
    on.reliefProfile = 2;
    on.latch = true;
    on.engageMode = true;
    // Pressures have six bits, so the second one is split over two bytes. 0x3F fills the low six
    // bits and the low two of 0x2D add 0x40, giving 0x7F. The other four are 0xB, and with float
    // type 3 from bit 4 and double acting in bit 6 the next byte is 0x7B.
    on.rpress = 0x3F;
    on.pfpress = 0x2D;
    on.floatType = 3;
    on.doubleActEn = true;
    Function body;
    body.index = 2;
    // For a body function byte 2 carries bodyType, where the function above packs its button pair,
    // so the button set here must not show up in that byte.
    body.type = Function::F_BODY;
    body.bodyType = 4;
    body.button[0] = 1;
    c.cylinders.clear();
    c.cylinders["G"]["a"] = on;
    c.cylinders["G"]["b"] = body;

    for (uint8_t id : {0xA0, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA8, 0xA9})
        push().queue_tx(id);
    // Returns a message by id and position, counted from zero. The count drops just on a matching
    // id, because && stops before n-- otherwise. For 0xA6 number 0 opens the table, so the
    // functions start at 1.
    auto nth = [&](uint8_t id, int n) -> const Sent & {
        for (const auto &s : sent)
            if (s.id == id && n-- == 0)
                return s;
        static Sent none{0, {}};
        return none;
    };
    struct Row { const char *what; uint8_t id; int msg; size_t byte; uint8_t expected; } rows[] = {
        {"main flags and pump type capped at its nibble", 0xA0, 0, 8, 0xF7},
        {"ground speed capped at 16 bits", 0xA0, 0, 5, 0xFF},
        {"ground speed high byte", 0xA0, 0, 6, 0xFF},
        {"range preset", 0xA2, 0, 10, 4},
        {"range preset 2", 0xA2, 0, 11, 9},
        {"zeros after the range", 0xA2, 0, 16, 0},
        {"spreader flags", 0xA2, 0, 21, 0x0B},
        {"pre-wet factor in tenths as shown (8.6)", 0xA3, 0, 11, 86},
        {"pre-wet flags", 0xA3, 0, 12, 0x16},
        {"secondary module number", 0xA4, 0, 0, 2},
        {"secondary inrush and oc", 0xA4, 0, 1, 0x93},
        {"secondary last oc", 0xA4, 0, 4, 0x07},
        {"motor oc and polarities", 0xA4, 1, 5, 0x52},
        {"input module polarities", 0xA4, 1, 6, 0x08},
        {"speed PID", 0xA5, 0, 13, 61},
        {"function index", 0xA6, 1, 0, 1},
        {"opposite", 0xA6, 1, 1, 2},
        {"button pair", 0xA6, 1, 2, 0x25},
        {"joysticks 1-2", 0xA6, 1, 3, 0x21},
        {"joysticks 3-4", 0xA6, 1, 4, 0x43},
        {"fifth output pair", 0xA6, 1, 9, 0xB6},
        {"valve and relief", 0xA6, 1, 10, 0x2F},
        {"type and flags", 0xA6, 1, 11, 0x51},
        {"pressures", 0xA6, 1, 15, 0x7F},
        {"pressure, float, double acting", 0xA6, 1, 16, 0x7B},
        {"body function sends its body type", 0xA6, 2, 2, 4},
        {"weather sensor", 0xA8, 0, 0, 0x21},
        {"liquid lockout pair", 0xA8, 0, 16, 0x16},
        {"equipment flags", 0xA8, 0, 20, 0x91},
        {"pre-wet current /10", 0xA9, 0, 3, 150},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Sent &s = nth(r.id, r.msg);
        // Stops before indexing when a message is missing or short; nth returns an empty one if
        // there is no match.
        ASSERT_GT(s.data.size(), r.byte);
        EXPECT_EQ(r.expected, s.data[r.byte]);
    }
    EXPECT_EQ(17u, nth(0xA6, 1).data.size());

    sent.clear();
    // In fixed mode the seven presets fill bytes 10 to 16, the place where range mode put 4, 9 and
    // zeros.
    c.spreader.auger.preset.fixedMode = 1;
    push().queue_tx(0xA2);
    EXPECT_EQ(77, first(0xA2).data[16]) << "fixed mode sends all seven presets";
}

// A value past its field's width goes out as the field's largest value, never
// as its low bits (70 as 6, module 17 as module 1).
TEST_F(ConfigBlocks, FieldsNarrowerThanTheirValueCapIt)
{
    tvCore &c = *core;
    Function f;
    f.index = 1;
    // Six bits hold at most 63, so 70 is sent as 0x3F, where masking would have left 6. Both
    // pressures at 63 and a float type held to 3 give the bytes 0xFF and 0x3F.
    f.rpress = 70;
    f.pfpress = 70;
    f.floatType = 5;
    // Both channels exceed a nibble and become 15, which makes one byte of 0xFF.
    f.output[0][0] = 17;
    f.output[0][1] = 200;
    f.mValveReq = 16;
    c.cylinders.clear();
    c.cylinders["G"]["a"] = f;
    c.spreader.ioMap.oAuger[0] = 17;
    c.spreader.ioMap.oAuger[1] = 3;
    c.sensors.ratSensorType = 16;
    c.sensors.ratSensorPort = 2;
    c.s1.c.available = true;
    c.s1.inrush = 20;
    c.s1.oc[0] = 9;
    JOYSTICK j;
    // The type has seven bits because bit 7 marks the trigger: 200 becomes 127, and without a
    // trigger the byte is 0x7F.
    j.type = 200;
    c.joysticks = {j};
    for (uint8_t id : {0xA1, 0xA4, 0xA6, 0xA8, 0xA9})
        push().queue_tx(id);
    struct Row { const char *what; uint8_t id; size_t byte; uint8_t expected; } rows[] = {
        {"joystick type", 0xA1, 0, 0x7F},
        {"secondary inrush and first oc", 0xA4, 1, 0x3F},
        {"first output pair", 0xA6, 5, 0xFF},
        {"valve and relief profile", 0xA6, 10, 0x0F},
        {"relief pressure and power float's low bits", 0xA6, 15, 0xFF},
        {"power float's high bits and float type", 0xA6, 16, 0x3F},
        {"weather sensor type", 0xA8, 0, 0x2F},
        {"auger output", 0xA9, 6, 0x3F},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The function table's first message only opens it.
        auto s = std::find_if(sent.begin(), sent.end(),
                              [&](const Sent &m) { return m.id == r.id && m.data.size() > r.byte; });
        ASSERT_NE(s, sent.end());
        EXPECT_EQ(r.expected, s->data[r.byte]);
    }
}

// Module values a settings file holds past the frame fields that carry them
// (over-current 0-3, the motor's seventh 0-7, inrush 0-15): the load brings
// them into their fields, so the CRCs the panel keeps are those of what it
// sends. The controller reports after the push, and nothing goes out again.
TEST_F(ConfigBlocks, ModuleValuesPastTheirFieldsFromAFileSettleAfterOnePush)
{
    threeFunctions();
    for (IO_MODULE *m : {&core->master, &core->motor, &core->s1, &core->s2, &core->s3, &core->s4})
        m->c.available = true;
    core->master.inrush = 16;
    core->master.oc[5] = 4;
    core->motor.inrush = 200;
    core->motor.oc[0] = 9;
    core->motor.oc[6] = 8;
    core->s1.inrush = 255;
    core->s2.oc[0] = 4;
    core->s4.oc[11] = 250;
    // The limits are applied by the load, so the oversized values have to pass through a file: an
    // inrush of 16 returns as 15, and an over-current of 4 as 3.
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(store->load(0));
    core->data_bus.csend_all = true;
    push().process();
    // Repeated to show that agreement lasts. Each report also moves the clock past the bound
    // between whole pushes, so that bound cannot hide a repeat.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sent.clear();
        EXPECT_TRUE(report()) << "the controller's CRCs are those the panel keeps";
        push().process();
        EXPECT_EQ(std::vector<uint8_t>(), ids()) << "nothing pushed again";
    }
}

// Every value only a settings file sets whose frame field is narrower than
// its member: after the load the panel holds what the controller is sent.
TEST_F(ConfigBlocks, FileValuesPastTheirFrameFieldAreHeldAsSent)
{
    fill(*core);
    tvCore &c = *core;
    // These references serve the set callbacks, which run before the save. The get callbacks look
    // the entry up again, because a load may rebuild the containers and leave old references
    // dangling.
    Function &f = c.cylinders["Plow"]["raise"];
    Body &spray = c.body[0];
    ASSERT_EQ(Body::B_SPRAY, spray.type);
    const struct Row {
        const char *what;
        std::function<void(tvCore &)> set;
        std::function<int64_t(tvCore &)> get;
        // The value expected after the load, at the edge of what the frame can carry: 15 for a
        // nibble, 3 for two bits. The temperature limit stops at -40, which becomes 0 with 40
        // added, and 5000 becomes 2559 because 2559 / 10 is 255, the top of a byte.
        int64_t held;
    } rows[] = {
        {"primary inrush", [](tvCore &c) { c.master.inrush = 16; }, [](tvCore &c) { return int64_t(c.master.inrush); }, 15},
        {"primary oc", [](tvCore &c) { c.master.oc[3] = 4; }, [](tvCore &c) { return int64_t(c.master.oc[3]); }, 3},
        {"motor oc", [](tvCore &c) { c.motor.oc[5] = 200; }, [](tvCore &c) { return int64_t(c.motor.oc[5]); }, 3},
        {"motor's seventh oc", [](tvCore &c) { c.motor.oc[6] = 8; }, [](tvCore &c) { return int64_t(c.motor.oc[6]); }, 7},
        {"oc within its field", [](tvCore &c) { c.motor.oc[4] = 3; }, [](tvCore &c) { return int64_t(c.motor.oc[4]); }, 3},
        {"secondary inrush", [](tvCore &c) { c.s3.inrush = 255; }, [](tvCore &c) { return int64_t(c.s3.inrush); }, 15},
        {"secondary oc", [](tvCore &c) { c.s4.oc[11] = 9; }, [](tvCore &c) { return int64_t(c.s4.oc[11]); }, 3},
        {"secondary unloader channel", [](tvCore &c) { c.coreoper.unldsec.ioMap[1] = 16; },
         [](tvCore &c) { return int64_t(c.coreoper.unldsec.ioMap[1]); }, 15},
        {"emergency retract input", [](tvCore &c) { c.coreoper.eretract.engMap[0] = 200; },
         [](tvCore &c) { return int64_t(c.coreoper.eretract.engMap[0]); }, 15},
        {"lockout input 4", [](tvCore &c) { c.coreoper.lockout.dig4Map[1] = 99; },
         [](tvCore &c) { return int64_t(c.coreoper.lockout.dig4Map[1]); }, 15},
        {"pre-wet output", [](tvCore &c) { c.spreader.ioMap.oPreWet[0] = 17; },
         [](tvCore &c) { return int64_t(c.spreader.ioMap.oPreWet[0]); }, 15},
        {"weather sensor type", [](tvCore &c) { c.sensors.ratSensorType = 16; },
         [](tvCore &c) { return int64_t(c.sensors.ratSensorType); }, 15},
        {"weather sensor port", [](tvCore &c) { c.sensors.ratSensorPort = 99; },
         [](tvCore &c) { return int64_t(c.sensors.ratSensorPort); }, 15},
        {"low oil temperature limit", [](tvCore &c) { c.coreoper.sysSense.tempLimits[0] = -100; },
         [](tvCore &c) { return int64_t(c.coreoper.sysSense.tempLimits[0]); }, -40},
        {"pre-wet greatest current", [](tvCore &c) { c.spreader.preWet.maxCurrent = 5000; },
         [](tvCore &c) { return int64_t(c.spreader.preWet.maxCurrent); }, 2559},
        {"joystick type", [](tvCore &c) { c.joysticks[0].type = 200; }, [](tvCore &c) { return int64_t(c.joysticks[0].type); }, 127},
        {"function button", [&](tvCore &) { f.button[1] = 16; }, [&](tvCore &c) { return int64_t(c.cylinders["Plow"]["raise"].button[1]); }, 15},
        {"function joystick", [&](tvCore &) { f.joystick[3] = 99; }, [&](tvCore &c) { return int64_t(c.cylinders["Plow"]["raise"].joystick[3]); }, 15},
        {"function output", [&](tvCore &) { f.output[2][1] = 200; }, [&](tvCore &c) { return int64_t(c.cylinders["Plow"]["raise"].output[2][1]); }, 15},
        {"function valve requirement", [&](tvCore &) { f.mValveReq = 16; }, [&](tvCore &c) { return int64_t(c.cylinders["Plow"]["raise"].mValveReq); }, 15},
        {"function relief profile", [&](tvCore &) { f.reliefProfile = 255; }, [&](tvCore &c) { return int64_t(c.cylinders["Plow"]["raise"].reliefProfile); }, 15},
        {"body output type", [&](tvCore &) { spray.fcfg.type = 9; }, [](tvCore &c) { return int64_t(c.body[0].fcfg.type); }, 3},
        {"body input", [&](tvCore &) { spray.fcfg.imap[3][1] = 77; }, [](tvCore &c) { return int64_t(c.body[0].fcfg.imap[3][1]); }, 15},
        {"body output", [&](tvCore &) { spray.fcfg.omap[4][0] = 16; }, [](tvCore &c) { return int64_t(c.body[0].fcfg.omap[4][0]); }, 15},
    };
    // All rows are set before a single save and load, so no two rows may touch the same field.
    for (const Row &r : rows)
        r.set(c);
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(store->load(0));
    for (const Row &r : rows)
        EXPECT_EQ(r.held, r.get(c)) << r.what;
    // Each corrected value is told.
    EXPECT_NE(std::string::npos, guiLog().find("Setting fact.mo.oc.6 8 outside 0 to 7: now 7"));
    EXPECT_NE(std::string::npos, guiLog().find("Setting fn.Plow.raise.out2.1 200 outside 0 to 15: now 15"));
}

TEST_F(ConfigBlocks, ConsoleLinesAndFunctionMismatch)
{
    threeFunctions();
    core->data_bus.csend_all = true;
    core->data_bus.csend_fconfig = true;
    testing::internal::CaptureStdout();
    push().process();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Sending CFG MAIN\nSending CFG SPRD\nSending CFG PWAI\nSending CFG IOMAP\nSending CFG EQUIP\n"
              "Sending CFG OUT\nSending CFG PPID\nSending CFG FINIT....\n",
              console)
        << "no line for the joysticks; a structure push drops the pending FCFG";

    auto v = toValues(peer.report());
    // Flipping one bit in a report that agrees leaves exactly one difference, so just one console
    // line can follow.
    v[SimConfigCrc::FUNCTS] ^= 1;
    testing::internal::CaptureStdout();
    reportLasting(v);
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ("FNTS Hash Mismatch " + std::to_string(core->data_bus.hashes.functs) + " " +
                  std::to_string(v[SimConfigCrc::FUNCTS]) + "\n",
              console);
    EXPECT_TRUE(core->data_bus.csend_fsetup);
    // One mismatch asks for both function blocks; when they are pushed, the structure push takes
    // the place of the configuration push.
    EXPECT_TRUE(core->data_bus.csend_fconfig);

    // Already flagged: no second line.
    testing::internal::CaptureStdout();
    // The flags are still up, because nothing was pushed since the last report.
    reportLasting(v);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// A controller applies frames a while after it takes them: only a difference
// that lasts, in reports that cannot predate the last frame, pushes a block
// again, and the whole function table at most once per bound.
TEST_F(ConfigBlocks, OnlyLastingDifferencesPushAgain)
{
    threeFunctions();
    core->data_bus.csend_all = true;
    push().process();
    // Times kept in the core: when a frame last went out, when the table was last pushed whole and
    // since when a block differs. The test writes them directly to set up its cases.
    auto &st = core->data_bus.settle;
    auto v = toValues(peer.report());
    v[SimConfigCrc::SPRD] ^= 1;
    const int64_t t = clock;
    // In the fifth row the frame at t + 100 discards the report at t, so the count starts at t +
    // 600 and the last report comes PERSIST_MS - 100 later, just short. The sixth row starts its
    // count at the same point and reaches the full time.
    struct Row {
        const char *name;
        int64_t lastFrame;             // when the last frame went out
        std::vector<int64_t> reports;  // when the differing report came
        bool pushed;
    } rows[] = {
        {"one report", 0, {t}, false},
        {"lasting difference", 0, {t, t + 700, t + ConfigPush::PERSIST_MS}, true},
        {"too short", 0, {t, t + ConfigPush::PERSIST_MS - 1}, false},
        {"reports that may predate the last frame", t + ConfigPush::PERSIST_MS - 100,
         {t, t + ConfigPush::PERSIST_MS, t + ConfigPush::PERSIST_MS + 200}, false},
        {"a frame in between starts the count again", t + 100,
         {t, t + 600, t + ConfigPush::PERSIST_MS + 200, t + ConfigPush::PERSIST_MS + 500}, false},
        {"and then it lasts", t + 100, {t + 600, t + 600 + ConfigPush::PERSIST_MS}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Reset for each row together with the start times below, so that nothing left by the row
        // before can decide this one.
        core->data_bus.csend_sprd = false;
        for (Shared<int64_t> &s : st.differsSinceMs)
            s = 0;
        st.lastFrameMs = r.lastFrame;
        for (int64_t at : r.reports)
            push().compareHashes(v.data(), at);
        EXPECT_EQ(r.pushed, core->data_bus.csend_sprd.load());
    }

    // The function table: a lasting difference within the bound of the last
    // whole push waits for the bound, then goes out once with a log line.
    auto f = toValues(peer.report());
    f[SimConfigCrc::FUNCTS] ^= 1;
    st.lastFrameMs = 0;
    for (Shared<int64_t> &s : st.differsSinceMs)
        s = 0;
    st.lastFullPushMs = t;
    // Reports keep coming every 200 ms, so by the end of the loop the difference has lasted and
    // just the bound holds the push back.
    for (int64_t at = t + 1000; at < t + ConfigPush::FULL_PUSH_MIN_MS; at += 200)
        push().compareHashes(f.data(), at);
    EXPECT_FALSE(core->data_bus.csend_fsetup);
    // The bound is inclusive: the push is due at exactly FULL_PUSH_MIN_MS after the last whole
    // one.
    push().compareHashes(f.data(), t + ConfigPush::FULL_PUSH_MIN_MS);
    EXPECT_TRUE(core->data_bus.csend_fsetup);
    EXPECT_NE(std::string::npos, guiLog().find("Controller's function table differs"));
}

// A truck with many functions pushes more frames than the link's periodic
// queue holds. Driven the way the core thread drives it (operating state every
// 100 ms, supervision and push every 500 ms) against a controller that reports
// the CRCs it holds every 200 ms, and applies what it takes after a lag, every
// frame arrives and the two sides agree within 20 s, the function table pushed
// whole at most twice.
TEST(ConfigPushLink, ManyFunctionsConverge)
{
    // The index is a byte and 0 means no function, so 255 is the largest table possible. With a
    // lag the controller's reports trail what it has received, which looks like a difference to
    // the panel for that long.
    const struct { int functions, lagMs; } rows[] = {{40, 0},   {100, 0},  {255, 0},   {40, 300},
                                                     {255, 300}, {40, 1000}, {255, 1000}};
    for (const auto &row : rows) {
        const int functions = row.functions;
        SCOPED_TRACE(std::to_string(functions) + " functions, lag " + std::to_string(row.lagMs) + " ms");
        TempRoot root;
        // The controller's reader thread feeds these until it ends: they outlive it.
        SimConfigCrc peer;
        peer.setApplyLag(std::chrono::milliseconds(row.lagMs));
        std::mutex m;
        // Counted on the simulator's reader thread and read by the test, in both places under m.
        size_t structureStarts = 0;
        SimController sim;
        root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + sim.slaveName() + "\nub_mbus=115200\ndir=" +
                                                      root.path("/trelvan/") + "\ndebug=0\nEndConfigFile\n");
        sim.onFrame([&](const SimController::Frame &f) {
            std::lock_guard<std::mutex> g(m);
            peer.feed(f.id, f.data);
            // A one-byte message opens a whole push of the table, and function entries under the
            // same id are longer. This therefore counts pushes and not frames.
            if (f.id == ConfigPush::CFG_FINIT && f.data.size() == 1)
                ++structureStarts;
        });
        std::unique_ptr<tvCore> core(new tvCore);
        ProcBusThread *link = core->o.procBus.data();
        ASSERT_NE(nullptr, link);
        for (int i = 1; i <= functions; ++i) {
            Function f;
            f.index = uint8_t(i);
            f.flow[0] = uint8_t(i % 50);
            f.flow[1] = uint8_t(50 + i % 50);
            f.maxCurrent = uint8_t(i);
            // Adding 1000 keeps the numbers at four digits, so text order is number order within a
            // group: fn1009 comes before fn1010, where fn9 would come after fn10.
            core->cylinders["Group" + std::to_string(i / 20)]["fn" + std::to_string(1000 + i)] = f;
        }
        core->master.c.available = true;
        core->motor.c.available = true;
        core->data_bus.csend_all = true;
        // Started after the functions, modules and push request are in place, so the link thread
        // does not meet a half-built table.
        link->start();

        std::atomic<bool> stop{false};
        std::atomic<int> reports{0};
        // Plays the core thread. The slow step runs at ticks 1, 6, 11 and so on, once in five
        // rounds of about 100 ms, and follows the fast step of the same round.
        std::thread clock([&] {
            for (int tick = 0; !stop; ++tick) {
                link->process_fast();
                if (tick % 5 == 1)
                    link->process_slow();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Plays the controller's reporting. The counter rises after the send, so a report that has
        // been counted was already handed to the line.
        std::thread controller([&] {
            while (!stop) {
                std::array<uint16_t, 16> v;
                {
                    std::lock_guard<std::mutex> g(m);
                    v = toValues(peer.report());
                }
                sim.sendCfgHashes(v);
                ++reports;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // Agreement needs equal CRCs and also nothing left to send: no function or full push
        // flagged and no configuration pending in the link. 0xFFFF is refused because it is the
        // CRC of an empty table. It locks m, so the caller must not hold it.
        auto agreed = [&] {
            std::lock_guard<std::mutex> g(m);
            const auto &b = core->data_bus;
            return peer.value(SimConfigCrc::FUNCTS) == b.hashes.functs && b.hashes.functs != 0xFFFF &&
                   peer.value(SimConfigCrc::MAIN) == b.hashes.main && !b.csend_fsetup && !b.csend_fconfig &&
                   !b.csend_all && link->configPending() == 0;
        };
        const bool converged = waitFor(agreed, 20000);
        // Remembers how many whole pushes had begun when the sides agreed, to compare with the
        // count at the end.
        size_t starts = 0;
        if (converged) {
            std::lock_guard<std::mutex> g(m);
            starts = structureStarts;
        }
        // Agreement holds: later reports start no new push.
        const int seen = reports;
        // Five more reports, about a second's worth, give the panel the chance to find a
        // difference; after them the two sides must agree again.
        const bool reported = waitFor([&] { return reports >= seen + 5; }, 30000) && waitFor(agreed, 30000);
        // Both threads are joined before the first ASSERT that follows. A failing ASSERT leaves
        // the function at once, and destroying a std::thread that is still joinable ends the
        // program.
        stop = true;
        clock.join();
        controller.join();
        ASSERT_TRUE(converged);
        ASSERT_TRUE(reported);
        // Has to come before the lock below: agreed takes the same mutex, and one thread must not
        // lock a std::mutex twice.
        EXPECT_TRUE(agreed());
        std::lock_guard<std::mutex> g(m);
        // A report the controller took while the last frames were still on the
        // line may ask for the table once more; it is never pushed again and again.
        EXPECT_LE(structureStarts, 2u) << "the function table keeps being pushed";
        EXPECT_EQ(structureStarts, starts) << "pushed again after the two sides agreed";
        EXPECT_EQ(0u, sim.badFrames());
    }
}
