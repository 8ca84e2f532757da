#include "WifiFixture.h"
#include "../core/CoreFixture.h"

#include "tvConfigLoader.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// Replies read on the link client's thread are applied on the core thread:
// what happens when that thread is busy, stopping, or flooded.
class CoreHandOver : public WifiFixture
{
protected:
    void startClock()
    {
        core->wifi.diagnosticsMode = true;
        pass(); // the handshake, before the clock runs
        ASSERT_TRUE(startCoreClock(*core));
    }
    // Holds the core thread in one task until release is set.
    void holdCore()
    {
        release = false;
        std::atomic<bool> held{false};
        core->onCoreThread(
            [this, &held] {
                held = true;
                while (!release)
                    QThread::msleep(5);
            },
            0);
        for (int i = 0; i < 2000 && !held; ++i)
            QThread::msleep(5);
        ASSERT_TRUE(held);
    }
    template <typename Pred> bool waitFor(Pred done)
    {
        for (int i = 0; i < 3000 && !done(); ++i)
            QThread::msleep(10);
        return done();
    }
    void TearDown() override
    {
        release = true;
        core->sendStop();
        core->checkStop();
        WifiFixture::TearDown();
    }
    std::atomic<bool> release{true};
};

// A caller waiting on the clock when it stops is neither left waiting nor
// left with work queued that never runs; every call ran exactly once.
TEST_F(CoreHandOver, StopWithWorkQueuedEndsPromptly)
{
    startClock();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, ran{0}, answered{0};
    auto client = std::async(std::launch::async, [&] {
        while (!stop) {
            ++calls;
            if (core->onCoreThread([&] { ++ran; core->runtime.fullGuiRefresh = true; }, 600000))
                ++answered;
        }
    });
    ASSERT_TRUE(waitFor([&] { return ran >= 3; }));
    core->sendStop();
    stop = true;
    ASSERT_EQ(client.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the call waiting when the clock stopped returns";
    core->checkStop();
    EXPECT_EQ(ran.load(), calls.load());
    EXPECT_EQ(answered.load(), calls.load());
}

// A reply that waits longer than the client does stays queued; once the core
// thread is free each runs once, in order, and the next pass answers it.
TEST_F(CoreHandOver, ReplyHeldByABusyCoreRunsOnceInOrderAndIsAnswered)
{
    startClock();
    holdCore();
    daemon->queueResponse(R"({"server":[{"id":"cfg.glo.f1","val":12},{"id":"cfg.glo.f2","val":99}]})");
    Cmds cmds = pass();
    EXPECT_EQ(cmds.back(), "get_response") << "not applied yet: nothing to answer";
    daemon->queueResponse(R"({"server":{"id":"cfg.glo.f1","val":13}})");
    cmds = pass();
    EXPECT_EQ(cmds.back(), "get_response");
    EXPECT_NE(core->coreoper.pwmFreqG1, 13);

    release = true;
    ASSERT_TRUE(waitFor([&] { return core->coreoper.pwmFreqG1 == 13; })) << "the later reply wins";
    cmds = pass();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "set_datapoint_static"), cmds.end()) << "the result is resent";
    pass();
    EXPECT_EQ(countInLog("Remote setting refused: cfg.glo.f2"), 1u) << "the first reply ran once";
    EXPECT_EQ(core->coreoper.pwmFreqG1, 13);
}

// A burst of replies, one per pass: none lost, none run twice, the last one wins.
TEST_F(CoreHandOver, BurstOfRepliesIsAppliedInOrder)
{
    startClock();
    const int n = 200;
    for (int k = 0; k < n; ++k) {
        // Each reply refuses a value of its own: its refusal is logged once.
        daemon->queueResponse(R"({"server":[{"id":"cfg.glo.f1","val":)" + std::to_string(5 + k % 26) +
                              R"(},{"id":"cfg.glo.f2","val":)" + std::to_string(31 + k) + "}]})");
        pass();
    }
    const int last = 5 + (n - 1) % 26;
    ASSERT_TRUE(waitFor([&] { return core->coreoper.pwmFreqG1 == last; }));
    Cmds cmds = pass();
    EXPECT_TRUE(waitFor([&] { return countInLog("Remote setting refused: cfg.glo.f2") >= size_t(n); }));
    EXPECT_EQ(countInLog("Remote setting refused: cfg.glo.f2"), size_t(n));
    EXPECT_EQ(core->coreoper.pwmFreqG1, last);
}

// A configuration load on the screen's thread while remote body items are
// applied on the core thread: the lists are swapped under their lock and the
// active body ends up as its record holds it.
TEST_F(CoreHandOver, ProfileLoadRacingRemoteBodyItems)
{
    Body a, b;
    a.name = "Plain";
    b.name = "Second";
    core->body = {a, b};
    core->spreader.gen.bodyIndex = 0;
    ASSERT_TRUE(core->o.sysConfig->save(0));
    startClock();
    std::atomic<bool> stop{false};
    auto loads = std::async(std::launch::async, [&] {
        int n = 0;
        while (!stop && n < 50)
            n += core->o.sysConfig->load(0) ? 1 : 0;
        return n;
    });
    for (int k = 0; k < 100; ++k) {
        const std::string low = std::to_string(10 + k % 40);
        core->onCoreThread([&, low] {
            core->o.wifi->processRx(R"({"server":[{"id":"bd.0.f0","val":[)" + low +
                                    R"(,90]},{"id":"bd.1.dsd","val":20},{"id":"bd.0.cl1","val":1}]})");
        });
    }
    stop = true;
    ASSERT_EQ(loads.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_GT(loads.get(), 0);
    // Settled: the active body's values are what setBody makes of its record.
    ASSERT_TRUE(waitFor([&] {
        bool same = false;
        core->onCoreThread([&] {
            const Body &active = core->body[core->spreader.gen.bodyIndex];
            same = core->spreader.auger.flow[0] == active.ucfg.flows[0][0] &&
                   core->spreader.auger.flow[1] == active.ucfg.flows[0][1];
        });
        return same;
    }));
    EXPECT_EQ(core->body.size(), 2u);
}
