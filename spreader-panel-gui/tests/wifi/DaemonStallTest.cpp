#include "ChildProcess.h"
#include "LoggedLines.h"
#include "SimController.h"
#include "SimWifiDaemon.h"
#include "TempRoot.h"
#include "logger.h"
#include "tvCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

// A running core (clock, link, WiFi client) with the simulated controller on
// its serial line and a WiFi daemon stand-in on its socket. Whatever the daemon
// does, the controller keeps getting the operating state every 100 ms and the
// once-a-second work (hour meters, heartbeat) keeps to real time.
namespace {
using Clock = std::chrono::steady_clock;

class DaemonStall : public ::testing::Test
{
protected:
    TempRoot root;
    // The controller's reader thread records into these until it ends.
    std::mutex m;
    std::vector<Clock::time_point> runStates;
    SimController sim;
    std::unique_ptr<SimWifiDaemon> daemon;
    std::unique_ptr<tvCore> core;

    void SetUp() override
    {
        for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
            std::system(("mkdir -p '" + root.path(d) + "'").c_str());
        root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + sim.slaveName() + "\nub_mbus=460800\ndir=" +
                                                      root.path("/trelvan/") + "\ndebug=0\nEndConfigFile\n");
        sim.onFrame([this](const SimController::Frame &f) {
            if (f.id != SimController::ID_RUN_STATE)
                return;
            std::lock_guard<std::mutex> g(m);
            runStates.push_back(Clock::now());
        });
        daemon.reset(new SimWifiDaemon);
    }
    void TearDown() override
    {
        core.reset();
        daemon.reset();
    }
    void startPanel()
    {
        core.reset(new tvCore);
        core->init();
        ASSERT_TRUE(sim.waitFrames(SimController::ID_RUN_STATE, 5, 20000));
    }

    struct Pace
    {
        double seconds;       // real time of the window
        size_t frames;        // operating-state frames the controller got
        double longestGapMs;  // longest time between two of them
        uint32_t meterSeconds; // what the hour meter counted
    };
    // Watches the panel while the daemon takes `requests` more requests.
    Pace watch(size_t requests)
    {
        const size_t from = daemon->requests().size();
        const uint32_t meter0 = core->dataLog.hourmeter.current;
        const Clock::time_point t0 = Clock::now();
        EXPECT_TRUE(daemon->waitForRequests(from + requests, 60000));
        const Clock::time_point t1 = Clock::now();
        Pace p{std::chrono::duration<double>(t1 - t0).count(), 0, 0.0,
               uint32_t(core->dataLog.hourmeter.current - meter0)};
        std::lock_guard<std::mutex> g(m);
        Clock::time_point prev = t0;
        for (const auto &t : runStates) {
            if (t < t0 || t > t1)
                continue;
            ++p.frames;
            p.longestGapMs = std::max(p.longestGapMs, std::chrono::duration<double, std::milli>(t - prev).count());
            prev = t;
        }
        return p;
    }
    // Generous margins: half the frames and seconds that real time holds, and
    // no pause near the length of one unanswered request (2 s).
    void expectKeptPace(const Pace &p)
    {
        SCOPED_TRACE("window " + std::to_string(p.seconds) + " s");
        EXPECT_GE(double(p.frames), p.seconds * 10 * 0.5);
        EXPECT_LT(p.longestGapMs, 1000.0);
        EXPECT_GE(double(p.meterSeconds) + 1, p.seconds * 0.5);
    }
    std::string guiLog() const
    {
        return LoggedLines::of(root.path("/tmp/GUI.log"), root.path("/trelvan/logs/GUI.log"));
    }
};
} // namespace

// A daemon that accepts and then never answers, or answers half a frame: each
// request is waited on, but never by the clock.
TEST_F(DaemonStall, SilentOrHalfAnsweringDaemonLeavesTheClockAlone)
{
    for (SimWifiDaemon::Action action : {SimWifiDaemon::SILENT, SimWifiDaemon::HALF_SILENT}) {
        SCOPED_TRACE(action == SimWifiDaemon::SILENT ? "silent" : "half an answer");
        daemon.reset(); // its stop removes the socket file: before the next one listens
        daemon.reset(new SimWifiDaemon);
        daemon->script("get_mac", action, -1);
        startPanel();
        expectKeptPace(watch(3));
        core.reset();
    }
}

// A daemon busy with a long module scan answers late but answers: the client
// waits for it instead of dropping and reconnecting again and again.
TEST_F(DaemonStall, SlowDaemonIsWaitedForWithoutReconnecting)
{
    daemon->setAnswerDelay(400);
    // Watched from the start: the hand-shake and the first settings come first.
    core.reset(new tvCore);
    core->init();
    expectKeptPace(watch(12));
    EXPECT_EQ(daemon->connections(), 1);
    EXPECT_EQ(guiLog().find("did not answer"), std::string::npos);
}
