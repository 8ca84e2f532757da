// The link client together with the controller link: the built panel program
// against both simulated peers, and remote settings travelling on to the
// controller as configuration blocks.
#include "ChildProcess.h"
#include "ProcBusThread.h"
#include "SimController.h"
#include "SimWifiDaemon.h"
#include "TempRoot.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <gtest/gtest.h>

#include <memory>

using Sim = SimController;

namespace {
// Points up_mbus at the given port, so whatever reads this file talks to the simulated controller.
// Both tests write it before the panel or the core is created.
void writeSettings(const TempRoot &root, const std::string &port)
{
    root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + port + "\nub_mbus=460800\ndir=" + root.path("/trelvan/") +
                                                  "\ndebug=0\ntech_key=4082\ndata_key=4082\nEndConfigFile\n");
}
}

TEST(TvMainWifi, HandshakeOrderAndSerialReachesTheController)
{
    TempRoot root;
    SimController sim;
    SimWifiDaemon daemon;
    daemon.setReply("get_mac", "00:1d:c9:a0:12:7f");
    writeSettings(root, sim.slaveName());
    // Started last, so the simulated daemon already has its MAC reply and the settings name a live
    // port when the panel comes up.
    ChildProcess panel(ChildProcess::built("TvMain"), {"-qws", "-platform", "offscreen"}, root.root() + "/panel.out");

    // Fatal on failure, because the loop and the payload checks below index requests 0 to 10
    // directly.
    ASSERT_TRUE(daemon.waitForRequests(11, 20000)) << panel.output();
    auto reqs = daemon.requests();
    std::vector<std::string> cmds;
    for (size_t i = 0; i < 11; ++i)
        cmds.push_back(reqs[i].cmd);
    EXPECT_EQ(cmds, (std::vector<std::string>{"get_mac", "get_version", "set_truckid", "set_mode",
                                              "set_datapoint_dconf", "set_tabletkey", "set_diagserver", "set_email",
                                              "set_clear", "set_accesspoints", "set_mode"}));
    // set_mode is sent twice: request 3 carries 0 and request 10 carries 1, with the other
    // settings in between.
    EXPECT_EQ(reqs[3].payload, "0");
    EXPECT_EQ(reqs[10].payload, "1");

    // Every 500 ms: the scan on pass 2 and the connection on pass 4 of each cycle.
    EXPECT_TRUE(daemon.waitForCommand("get_scan", 10000));
    EXPECT_TRUE(daemon.waitForCommand("get_connection", 10000));

    Sim::Frame info;
    // Each round asks again and allows 300 ms for the answer, so a request the panel was not yet
    // ready for costs one round and not the test.
    ASSERT_TRUE(waitFor([&] {
        sim.sendInfoRequest();
        return sim.waitFrames(Sim::ID_PANEL_INFO, 1, 300, &info);
    }, 15000));
    // The address text given to the daemon above has to arrive as six raw bytes at the start of
    // the frame.
    EXPECT_EQ(std::vector<uint8_t>(info.data.begin(), info.data.begin() + 6),
              (std::vector<uint8_t>{0x00, 0x1d, 0xc9, 0xa0, 0x12, 0x7f}));
    panel.stop();
}

// A diagnostics server's reply becomes configuration blocks at the controller.
TEST(WifiRemoteToController, RemoteSettingsArePushedAsBlocks)
{
    TempRoot root;
    SimController sim;
    SimWifiDaemon daemon;
    writeSettings(root, sim.slaveName());
    std::unique_ptr<tvCore> core(new tvCore);
    ProcBusThread *link = core->o.procBus.data();
    link->start();
    tvWifi &wifi = *core->o.wifi;

    core->wifi.diagnosticsMode = true;
    wifi.process();
    for (int i = 0; i < 3; ++i)
        link->process_slow(); // let the start-up pushes go out first
    // Both send flags must have dropped before the simulator is cleared, otherwise a start-up
    // block could pass for the result of the remote settings.
    ASSERT_TRUE(waitFor([&] { return !core->data_bus.csend_main && !core->data_bus.csend_pwai; }));
    sim.clear();

    // One setting for each block: cfg.glo.f1 ends up in MAIN (0xA0) and cfg.liq.rat in PWAI
    // (0xA3).
    daemon.queueResponse(R"({"server":[{"id":"cfg.glo.f1","val":12},{"id":"cfg.liq.rat","val":20}]})");
    wifi.process();
    // The core holds the new value as soon as process() returns; the controller gets it from the
    // process_slow() pass that follows.
    EXPECT_EQ(core->coreoper.pwmFreqG1, 12);
    EXPECT_TRUE(core->runtime.fullGuiRefresh);
    link->process_slow();
    Sim::Frame main;
    ASSERT_TRUE(sim.waitFrames(0xA0, 1, 5000, &main));
    ASSERT_FALSE(main.data.empty());
    EXPECT_EQ(main.data[0], 12) << "first byte of the MAIN block is the group 1 frequency";
    EXPECT_TRUE(sim.waitFrames(0xA3, 1, 5000)) << "pre-wet ratio goes in the PWAI block";

    // link is a raw pointer taken from the core, so the thread is stopped before the core goes.
    link->sendStop();
    link->checkStop();
    core.reset();
}
