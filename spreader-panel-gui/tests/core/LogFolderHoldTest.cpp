#include "../alerts/CoreRoot.h"
#include "../alerts/LinkTalker.h"
#include "FolderHolder.h"
#include "WifiClientThread.h"
#include "tvDatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long msBetween(Clock::time_point a, Clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// Another holder of the log folder (a USB copy, a clear, an upload's
// put-back) keeps it while the clock's log work comes due: the five-minute
// flush, the flush at an upload's start, the header at its end. The
// operating-state frame still reaches the controller every tick, and once the
// folder is free the lines land and a data.log begun meanwhile leads with its
// header.
TEST(LogFolderHold, ClockNeverWaitsForTheLogFolder)
{
    // Outlive the simulated controller, whose thread writes them.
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
    // No WiFi daemon here: the rows stand in for its transfer flag, which the
    // link would clear each pass it finds no daemon.
    core.o.wifiThread->sendStop();
    ASSERT_TRUE(core.o.wifiThread->checkStop(10000));

    const struct {
        const char *name;
        std::function<void()> due; // on the core thread
        bool flushesGuiLog;
    } events[] = {
        {"five-minute tick",
         [&] {
             core.runtime.hasCheckedHeader = false;
             core.tickFiveMinutes();
         },
         true},
        {"upload start",
         [&] {
             core.wifi_ctrl.dataLogTransfer = true;
             core.tickSecond();
         },
         false},
        {"upload end",
         [&] {
             core.wifi_ctrl.dataLogTransfer = false;
             core.tickSecond();
         },
         false},
    };
    const std::string logs = env.root.path("/trelvan/logs/");
    int row = 0;
    for (int holdMs : {200, 500, 1000}) {
        for (const auto &e : events) {
            SCOPED_TRACE(std::string(e.name) + ", folder held " + std::to_string(holdMs) + " ms");
            ++row;
            const std::string line = "Logged while the folder is held " + std::to_string(row);
            core.logNotice(line);
            {
                // A record staged by the datalog: the upload took data.log away.
                std::ofstream staged(env.root.path("/tmp/data.log"), std::ios::app | std::ios::binary);
                staged << "20261218000000: record " << row << "\r\n";
            }
            std::remove((logs + "data.log").c_str());

            std::atomic<bool> started{false};
            std::atomic<long> tookMs{-1};
            Clock::time_point posted, from;
            {
                FolderHolder holder(logs);
                ASSERT_TRUE(holder.held);
                posted = Clock::now();
                core.onCoreThread(
                    [&] {
                        const auto t0 = Clock::now();
                        started = true;
                        e.due();
                        tookMs = msBetween(t0, Clock::now());
                    },
                    0);
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                while (!started && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(started);
                from = Clock::now();
                if (e.flushesGuiLog) {
                    // Meanwhile the line waits staged: not lost, not written past the holder.
                    const auto due = from + std::chrono::milliseconds(holdMs / 2);
                    while (tookMs < 0 && Clock::now() < due)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    EXPECT_NE(env.root.readFile("/tmp/GUI.log").find(line), std::string::npos);
                    EXPECT_EQ(env.root.readFile("/trelvan/logs/GUI.log").find(line), std::string::npos);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs) - (Clock::now() - from));
            }
            // Frames go on past the release.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            const auto until = Clock::now();
            long worst = 0;
            size_t seen = 0;
            {
                // From frames sent before the work came due to one after the release.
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
            EXPECT_LE(worst, 100 + holdMs / 2)
                << "longest gap between operating-state frames, ms; the tick took " << tookMs << " ms";

            ASSERT_TRUE(core.o.log->waitFlushed(20000));
            ASSERT_TRUE(core.o.datalog->waitFlushed(20000));
            if (e.flushesGuiLog) {
                EXPECT_NE(env.root.readFile("/trelvan/logs/GUI.log").find(line), std::string::npos);
            }
            const std::string data = env.root.readFile("/trelvan/logs/data.log");
            EXPECT_EQ(data.rfind("-uid=", 0), 0u) << data.substr(0, 80);
            EXPECT_NE(data.find("record " + std::to_string(row) + "\r\n"), std::string::npos);
        }
    }
    core.sendStop();
    core.checkStop();
}

} // namespace
