#include "LinkFixture.h"

#include <thread>

using Sim = SimController;

TEST_F(LinkFixture, QueueHoldsThirtyAndABurstArrivesWhole)
{
    ASSERT_TRUE(link()->isInit());
    EXPECT_GE(logCount("RevadOzu Processor Running on " + sim.slaveName() + " at Baud 460800"), 1);
    for (int i = 0; i < 31; ++i) {
        PROCBUS_MSG m;
        m.id = uint8_t(0x40 + i);
        m.length = 60;
        for (int k = 0; k < 60; ++k)
            m.data[k] = uint8_t(i + k);
        link()->toTxBuffer(m);
    }
    EXPECT_EQ(link()->queuedCount(), 30) << "the 31st is dropped";
    // The peer reads only after the whole burst is out: a write must never
    // discard earlier frames still waiting on the line.
    sim.pauseReading(true);
    startLink();
    ASSERT_TRUE(waitFor([&] { return link()->queuedCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.pauseReading(false);
    ASSERT_TRUE(waitFor([&] { return sim.frames().size() >= 30; })) << sim.frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(sim.badFrames(), 0u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(frames[size_t(i)].id, 0x40 + i);
        EXPECT_EQ(frames[size_t(i)].data[59], uint8_t(i + 59));
    }
    EXPECT_EQ(link()->queuedCount(), 0);

    link()->process_fast();
    core->runtime.cfgMode = true;
    link()->process_fast();
    EXPECT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 5000));
    EXPECT_TRUE(sim.waitFrames(Sim::ID_TEST_RUN, 1, 5000));
}

TEST_F(LinkFixture, UpdateModeCommandGoesOutWhenTheLinkCloses)
{
    startLink();
    core->runtime.swupdate = true;
    core.reset();
    const std::string want("\x54\x76\x4D\x42\x10\x02\x02\x37\xD9\x3D\x0D\x0A", 12);
    ASSERT_TRUE(waitFor([&] { return sim.rawReceived().size() >= 12; }));
    EXPECT_EQ(sim.rawReceived(), want);
}

// The command goes out once the link thread has stopped, even when the core
// must leave its objects alive because another thread could not be stopped.
TEST_F(LinkFixture, UpdateModeCommandGoesOutWhenTheLinkStopsAndOnlyOnce)
{
    startLink();
    core->runtime.swupdate = true;
    link()->sendStop();
    link()->checkStop();
    const std::string want("\x54\x76\x4D\x42\x10\x02\x02\x37\xD9\x3D\x0D\x0A", 12);
    ASSERT_TRUE(waitFor([&] { return sim.rawReceived().size() >= 12; }));
    EXPECT_EQ(sim.rawReceived(), want);
    core.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a second command would show by now
    EXPECT_EQ(sim.rawReceived(), want);
}

TEST_F(LinkFixture, NoCommandWithoutTheUpdateFlag)
{
    startLink();
    core.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sim.rawReceived().empty());
}

// A port missing at start sends nothing; once the supervision's reopen
// succeeds, the panel sends again.
TEST_F(LinkFixture, PortMissingAtStartThenReopened)
{
    core.reset();
    const std::string port = root.path("/dev/ttyAPP0");
    writeSettings(port);
    core.reset(new tvCore);
    EXPECT_FALSE(link()->isInit());
    EXPECT_EQ(logCount("Could not Start RevadOzu: Could not open UART"), 1);
    startLink();
    link()->queue_tx(Sim::ID_RUN_STATE);
    EXPECT_TRUE(waitFor([&] { return link()->queuedCount() == 0; })) << "taken off the queue and dropped";

    ASSERT_TRUE(sim.linkAs(port));
    link()->reload_uart();
    ASSERT_TRUE(waitFor([&] { return link()->isInit(); }));
    link()->queue_tx(Sim::ID_RUN_STATE);
    EXPECT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 5000));
    EXPECT_EQ(sim.frames().size(), 1u);
    sim.sendMainStatus({});
    EXPECT_TRUE(waitFor([&] { return bool(core->data_bus.gotInitial); }));
}

// A speed the line can't run at is passed over for the one the boot helper
// set up, and the link starts on it.
TEST_F(LinkFixture, BadSpeedKeepsTheBootSpeed)
{
    core.reset();
    root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + sim.slaveName() + "\nub_mbus=500000\ndir=" +
                                                  root.path("/trelvan/") + "\nEndConfigFile\n");
    core.reset(new tvCore);
    EXPECT_TRUE(link()->isInit());
    EXPECT_EQ(logCount("Could not Start RevadOzu: Could not init UART"), 0);
    EXPECT_EQ(logCount("hx3.cfg key ub_mbus \"500000\" is no line speed: 460800 kept"), 1);
}

TEST_F(LinkFixture, SupervisionReportsLossAndReturnOnce)
{
    // The port is a link that the test can point at a second controller, to
    // see on which ticks the port is reopened.
    core.reset();
    const std::string port = root.path("/dev/ttyAPP0");
    ASSERT_TRUE(sim.linkAs(port));
    writeSettings(port);
    core.reset(new tvCore);
    startLink();
    SimController second;
    auto &bus = core->data_bus;
    const std::string lost = "Processor Bus communications Lost";
    const std::string restored = "Processor Bus communications restored.";
    // A reopen discards what waits unread on the line, so keep sending.
    auto frameArrives = [&] {
        return waitFor([&] {
            sim.sendMainStatus({});
            return bus.mBusTimeOut == 0;
        });
    };

    link()->process_slow();
    link()->process_slow();
    ASSERT_TRUE(second.linkAs(port));
    link()->queue_tx(Sim::ID_RUN_STATE);
    EXPECT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 5000)) << "not reopened before the third tick";
    link()->process_slow(); // counter 3: reopened
    EXPECT_TRUE(waitFor([&] {
        link()->queue_tx(Sim::ID_RUN_STATE);
        return second.count(Sim::ID_RUN_STATE) > 0;
    })) << "reopened on the third tick";

    for (int tick = 4; tick <= 8; ++tick)
        link()->process_slow();
    EXPECT_EQ(logCount(lost), 0);
    EXPECT_FALSE(bus.lostComm);
    link()->process_slow(); // ninth tick
    EXPECT_EQ(logCount(lost), 1);
    EXPECT_TRUE(bus.lostComm);
    ASSERT_TRUE(sim.linkAs(port));
    link()->process_slow(); // every tick reopens now
    link()->process_slow();
    EXPECT_EQ(logCount(lost), 1);
    EXPECT_EQ(bus.serialTimeOut, 10);
    EXPECT_EQ(bus.mBusTimeOut, 8);

    ASSERT_TRUE(frameArrives());
    EXPECT_EQ(logCount(restored), 0);
    link()->process_slow();
    link()->process_slow();
    EXPECT_EQ(logCount(restored), 1);
    EXPECT_FALSE(bus.lostComm);

    // Four seconds of silence and a frame: no loss.
    ASSERT_TRUE(frameArrives());
    for (int i = 0; i < 7; ++i)
        link()->process_slow();
    ASSERT_TRUE(frameArrives());
    for (int i = 0; i < 7; ++i)
        link()->process_slow();
    EXPECT_EQ(logCount(lost), 1);

    // A reload in the middle of a full queue leaves the lock free.
    for (int i = 0; i < 30; ++i)
        link()->queue_tx(Sim::ID_TEST_RUN);
    link()->reload_uart();
    ASSERT_TRUE(waitFor([&] { return link()->queuedCount() == 0; }));
    link()->queue_tx(Sim::ID_DATALOG);
    EXPECT_TRUE(sim.waitFrames(Sim::ID_DATALOG, 1, 5000));
    // The reopen flushes the line, so frames sent before it that the peer
    // had not read yet may go, as on the real port; none is sent twice or cut.
    EXPECT_LE(sim.count(Sim::ID_TEST_RUN), 30u);
    EXPECT_EQ(sim.badFrames(), 0u);
}

// A silent line is reopened on the ticks where the counter becomes 3 and 5,
// then on every tick once the loss is reported. Before each tick the port
// is pointed at the other controller: only a reopen moves the panel there.
TEST_F(LinkFixture, SilentLineIsReopenedOnItsSchedule)
{
    core.reset();
    const std::string port = root.path("/dev/ttyAPP0");
    ASSERT_TRUE(sim.linkAs(port));
    writeSettings(port);
    core.reset(new tvCore);
    startLink();
    SimController second;
    SimController *cur = &sim, *other = &second;

    for (int tick = 1; tick <= 11; ++tick) {
        const bool reopens = tick == 3 || tick == 5 || tick >= 9;
        ASSERT_TRUE(other->linkAs(port));
        const size_t otherBefore = other->count(Sim::ID_RUN_STATE);
        link()->process_slow();
        if (reopens) {
            ASSERT_TRUE(waitFor([&] {
                link()->queue_tx(Sim::ID_RUN_STATE);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return other->count(Sim::ID_RUN_STATE) > otherBefore;
            })) << "tick " << tick << " did not reopen";
            std::swap(cur, other);
        } else {
            // Two rounds, so a reopen the tick asked for has surely been done.
            for (int round = 0; round < 2; ++round) {
                const size_t n = cur->count(Sim::ID_RUN_STATE);
                link()->queue_tx(Sim::ID_RUN_STATE);
                ASSERT_TRUE(cur->waitFrames(Sim::ID_RUN_STATE, n + 1, 5000)) << "tick " << tick;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            EXPECT_EQ(other->count(Sim::ID_RUN_STATE), otherBefore) << "tick " << tick << " reopened";
        }
        EXPECT_EQ(core->data_bus.lostComm, tick >= 9) << "tick " << tick;
    }
    EXPECT_EQ(logCount("Processor Bus communications Lost"), 1);
}
