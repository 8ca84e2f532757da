// The 100 ms clock meets work that takes long elsewhere: the minute's
// settings save on a slow card (alone, or behind a save the screens started),
// a thread restart while that save writes, the configuration lists held by a
// load while a body change and a configuration push are due or tablet replies
// are applied. The operating-state frame still reaches the controller every
// tick, and the work is done once what it waited for is free.
#include "../alerts/CoreRoot.h"
#include "../alerts/LinkTalker.h"
#include "ListHolder.h"
#include "tvConfigLoader.h"
#include "tvWifi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<int> slowSyncMs{0};
std::atomic<int> syncsSlowed{0};
}

// A slow card: while a row sets it, every fsync takes that long.
extern "C" int fsync(int fd)
{
    const int d = slowSyncMs;
    if (d > 0) {
        ++syncsSlowed;
        std::this_thread::sleep_for(std::chrono::milliseconds(d));
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

using Clock = std::chrono::steady_clock;

long msBetween(Clock::time_point a, Clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ClockBesideSlowWork, OperatingFramesGoOnAndTheWorkIsDone)
{
    std::mutex m;
    std::vector<Clock::time_point> frames;
    SimController sim;
    CoreRoot env(TempRoot::ALSA_NULL, sim.slaveName());
    tvCore &core = *env.core;
    sim.onFrame([&](const SimController::Frame &f) {
        if (f.id != SimController::ID_RUN_STATE)
            return;
        std::lock_guard<std::mutex> g(m);
        frames.push_back(Clock::now());
    });
    Talker talker(sim);
    talker.change([](Talker &t) {
        t.status.state.fill(1);
        t.status.state[4] = 2; // the primary module
    });
    core.init();
    ASSERT_TRUE(sim.waitFrames(SimController::ID_RUN_STATE, 20, 30000));
    tvConfigLoader &store = *core.o.sysConfig;
    auto onDisk = [&](const std::string &name) {
        return env.root.readFile("/trelvan/config/system.cfg").find("\"" + name + "\"") != std::string::npos;
    };

    enum Meets { MINUTE_SAVE, BEHIND_A_SCREEN_SAVE, THREAD_RESET_DURING_SAVE, LISTS_HELD, REPLY_LISTS_HELD };
    const struct {
        const char *name;
        Meets meets;
        int syncMs;  // each fsync of the card
        int holdMs;  // the lists held
    } rows[] = {
        {"minute save, fsync 300 ms", MINUTE_SAVE, 300, 0},
        {"minute save, fsync 800 ms", MINUTE_SAVE, 800, 0},
        {"minute save behind a screen's save, fsync 300 ms", BEHIND_A_SCREEN_SAVE, 300, 0},
        {"thread restart while the minute save writes, fsync 500 ms", THREAD_RESET_DURING_SAVE, 500, 0},
        {"body change and configuration push, lists held 1000 ms", LISTS_HELD, 0, 1000},
        {"tablet replies naming body and function items, lists held 1000 ms", REPLY_LISTS_HELD, 0, 1000},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = "SLOW-" + std::to_string(++n);
        // Texts are written under the text lock, as every road writes them: a
        // save may be reading them on its own thread.
        tvCore::setText(core.stdConfig.profileName, name);
        const auto posted = Clock::now();
        std::thread screen;
        std::unique_ptr<ListHolder> lists;
        long resetMs = -1;
        syncsSlowed = 0;
        slowSyncMs = r.syncMs;
        if (r.meets == BEHIND_A_SCREEN_SAVE) {
            screen = std::thread([&] { store.save(0); });
            ASSERT_TRUE(waitUntil([] { return syncsSlowed > 0; }, 10000)) << "the screen's save did not start";
        }
        if (r.meets == LISTS_HELD || r.meets == REPLY_LISTS_HELD) {
            lists.reset(new ListHolder(core.listLock));
            ASSERT_TRUE(lists->held);
            core.spreader.gen.bodyChanged = true;
            core.data_bus.csend_fsetup = true;
        }
        std::atomic<bool> ran{false};
        core.onCoreThread(
            [&] {
                if (r.meets == LISTS_HELD) {
                    core.tickSecond();
                } else if (r.meets == REPLY_LISTS_HELD) {
                    // Applied on the clock, as the WiFi link hands them over.
                    for (int i = 0; i < 3; ++i)
                        core.o.wifi->processRx(R"({"server":{"id":"bd.0.f1","val":[40,80]},)"
                                               R"("client1":{"id":"fn.Plow.raise.f","val":[20,60]}})");
                } else
                    core.tickMinute();
                ran = true;
            },
            0);
        if (r.meets == THREAD_RESET_DURING_SAVE) {
            ASSERT_TRUE(waitUntil([] { return syncsSlowed > 0; }, 10000)) << "the minute save did not start";
            const auto t0 = Clock::now();
            core.runThreadReset();
            resetMs = msBetween(t0, Clock::now());
        }
        ASSERT_TRUE(waitUntil([&] { return ran.load(); }, 20000)) << "the clock's work did not run";
        if (lists) {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.holdMs));
            lists->free();
        }
        if (r.syncMs > 0) {
            EXPECT_TRUE(store.waitSaved(30000));
            slowSyncMs = 0;
        }
        if (screen.joinable())
            screen.join();
        // Frames go on past the end of the slow work.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto until = Clock::now();
        long worst = 0;
        size_t seen = 0;
        {
            std::lock_guard<std::mutex> g(m);
            std::vector<Clock::time_point> window;
            for (const auto &t : frames)
                if (t >= posted - std::chrono::milliseconds(300) && t <= until)
                    window.push_back(t);
            seen = window.size();
            for (size_t i = 1; i < window.size(); ++i)
                worst = std::max(worst, msBetween(window[i - 1], window[i]));
        }
        EXPECT_GT(seen, 5u);
        EXPECT_LE(worst, 300) << "longest gap between operating-state frames, ms";
        if (r.meets == THREAD_RESET_DURING_SAVE) {
            EXPECT_LE(resetMs, 1500) << "the restart waited for the save, ms";
            EXPECT_TRUE(waitUntil([&] { return core.isRunning(); }, 10000)) << "the clock did not start again";
        }
        if (r.syncMs > 0) {
            EXPECT_TRUE(onDisk(name)) << "the minute save did not write what the panel holds";
            EXPECT_EQ(store.failedSaveRun(), 0u);
        } else if (r.meets == LISTS_HELD) {
            EXPECT_TRUE(waitUntil([&] { return !core.spreader.gen.bodyChanged && !core.data_bus.csend_fsetup; },
                                  10000))
                << "the body change or the push was not done once the lists were free";
        }
    }
    core.sendStop();
    core.checkStop();
}

} // namespace
