// The built panel program against the simulated controller over a real
// pseudo-terminal.
#include "ChildProcess.h"
#include "LoggedLines.h"
#include "SimController.h"
#include "SimWifiDaemon.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using Sim = SimController;

class TvMainLink : public ::testing::Test
{
protected:
    TempRoot root;
    SimController sim;
    std::unique_ptr<ChildProcess> panel;
    std::chrono::steady_clock::time_point started;

    void SetUp() override
    {
        started = std::chrono::steady_clock::now();
        root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + sim.slaveName() +
                                                      "\nub_mbus=460800\ndir=" + root.path("/trelvan/") +
                                                      "\ndebug=0\ndl_max_size=700000\nlog_max_size=700000\n"
                                                      "EndConfigFile\n");
        panel.reset(new ChildProcess(ChildProcess::built("TvMain"), {"-qws", "-platform", "offscreen"},
                                     root.root() + "/panel.out"));
    }

    // Staged lines while it runs, the log folder's copy once it has stopped.
    std::string log()
    {
        return LoggedLines::of(root.path("/tmp/GUI.log"), root.path("/trelvan/logs/GUI.log"));
    }
    bool logHas(const std::string &text, int ms = 10000)
    {
        return waitFor([&] { return log().find(text) != std::string::npos; }, ms);
    }
    // The exit commands run in the background: give them a moment.
    bool stubCalled(const std::string &line, int ms = 5000)
    {
        return waitFor([&] {
            for (std::string call : root.stubCalls()) {
                while (!call.empty() && call.back() == ' ')
                    call.pop_back();
                if (call == line)
                    return true;
            }
            return false;
        }, ms);
    }
};

TEST_F(TvMainLink, TalksToTheControllerAndHaltsOnTwoHaltKeys)
{
    // Operating state ten times a second.
    ASSERT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 20000)) << panel->output();
    const auto t0 = std::chrono::steady_clock::now();
    sim.sendInfoRequest();
    ASSERT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 21, 10000));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(secs, 1.0) << "about ten a second, not a flood";
    // A slow start on a loaded machine may bring the first frame after two
    // seconds; only a request the panel surely got earlier must go unanswered.
    if (t0 - started < std::chrono::seconds(2)) {
        EXPECT_EQ(sim.count(Sim::ID_PANEL_INFO), 0u) << "asked at once: no serial yet, not yet two seconds";
    }
    for (auto &f : sim.framesWithId(Sim::ID_RUN_STATE))
        EXPECT_EQ(f.data.size(), 21u);

    // Without the WiFi daemon the identity goes out with FF serial bytes.
    Sim::Frame info;
    ASSERT_TRUE(waitFor([&] {
        sim.sendInfoRequest();
        return sim.waitFrames(Sim::ID_PANEL_INFO, 1, 300, &info);
    }));
    EXPECT_EQ(std::vector<uint8_t>(info.data.begin(), info.data.begin() + 6), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(info.data[8], 3);

    Sim::MainStatus m;
    m.groundSpeed = 20;
    sim.sendMainStatus(m);
    EXPECT_TRUE(logHas("Bus Initialization Done"));

    // Silence: lost after about 4.5 s, restored with the next frames.
    EXPECT_TRUE(logHas("Processor Bus communications Lost", 15000));
    EXPECT_TRUE(waitFor([&] {
        sim.sendMainStatus(m);
        return log().find("Processor Bus communications restored.") != std::string::npos;
    }, 10000));
    // After the reopens the panel still sends.
    const size_t before = sim.count(Sim::ID_RUN_STATE);
    EXPECT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, before + 5, 5000));

    // The datalog record goes out at the datalog interval.
    EXPECT_TRUE(waitFor([&] {
        sim.sendMainStatus(m);
        return sim.count(Sim::ID_DATALOG) > 0;
    }, 20000));
    EXPECT_EQ(sim.badFrames(), 0u);

    sim.sendKeyCode(0x1F);
    sim.sendKeyCode(0x00);
    sim.sendKeyCode(0x1F);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(panel->running()) << "halt interrupted";
    sim.sendKeyCode(0x1F);
    EXPECT_EQ(panel->wait(15000), 0) << panel->output();
    EXPECT_TRUE(stubCalled("halt"));
    EXPECT_TRUE(stubCalled("killall TvWifi"));
}

// With the WiFi daemon up, the identity carries its MAC address.
class TvMainLinkWithWifi : public TvMainLink
{
protected:
    std::unique_ptr<SimWifiDaemon> wifi;

    void SetUp() override
    {
        wifi.reset(new SimWifiDaemon(false));
        wifi->setReply("get_mac", "00:1d:c9:12:ab:ff");
        ASSERT_TRUE(wifi->start());
        TvMainLink::SetUp();
    }
    void TearDown() override
    {
        panel.reset();
        wifi.reset();
    }
};

TEST_F(TvMainLinkWithWifi, IdentityCarriesTheMacAndRecalibrationKeyRebootsAtOnce)
{
    ASSERT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 20000)) << panel->output();
    ASSERT_TRUE(wifi->waitForCommand("get_mac"));
    const std::vector<uint8_t> mac{0x00, 0x1D, 0xC9, 0x12, 0xAB, 0xFF};
    EXPECT_TRUE(waitFor([&] {
        sim.sendInfoRequest();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto &f : sim.framesWithId(Sim::ID_PANEL_INFO))
            if (std::vector<uint8_t>(f.data.begin(), f.data.begin() + 6) == mac)
                return true;
        return false;
    }, 20000));

    sim.sendKeyCode(0x3D);
    EXPECT_EQ(panel->wait(15000), 0) << panel->output();
    EXPECT_TRUE(stubCalled("reboot"));
    EXPECT_FALSE(stubCalled("halt", 500));
}
