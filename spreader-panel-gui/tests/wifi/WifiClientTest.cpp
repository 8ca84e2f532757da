#include "WifiFixture.h"

#include "ChildProcess.h"

#include <rapidjson/document.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {
const Cmds PUSHES = {"set_tabletkey", "set_diagserver", "set_email", "set_clear", "set_accesspoints"};

Cmds concat(std::initializer_list<Cmds> parts)
{
    Cmds out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string payloadOf(const std::vector<SimWifiDaemon::Request> &reqs, const std::string &cmd)
{
    for (const auto &r : reqs)
        if (r.cmd == cmd)
            return r.payload;
    return "<none>";
}
}

using WifiClient = WifiFixture;

TEST_F(WifiClient, FirstPassHandshakesPushesEverythingAndSelectsDatalogging)
{
    core->stdConfig.truckId = "abc1234";
    core->dataLog.logClear = 0;
    auto reqs = passRequests();
    Cmds cmds;
    for (const auto &r : reqs)
        cmds.push_back(r.cmd);
    EXPECT_EQ(cmds, concat({{"get_mac", "get_version", "set_truckid", "set_mode", "set_datapoint_dconf"},
                            PUSHES,
                            {"set_mode"}}));
    EXPECT_EQ(reqs[2].payload, "abc1234");
    EXPECT_EQ(reqs[3].payload, "0");
    EXPECT_EQ(reqs.back().payload, "1");
    EXPECT_EQ(payloadOf(reqs, "set_tabletkey"), std::string(tvWifi::TABLET_KEY_PREFIX) + "abc1234" + "4082");
    EXPECT_EQ(payloadOf(reqs, "set_clear"), "1");
    EXPECT_EQ(daemon->mode(), 1);

    EXPECT_EQ(core->runtime.serial, "001dc9a0127f");
    EXPECT_EQ(core->runtime.driverVersion, "3.8.0");
    EXPECT_EQ(core->wifi.chipsetVersion, "2.5.1");
    EXPECT_TRUE(core->data_bus.hasSerial);
    auto &w = core->wifi_ctrl;
    EXPECT_FALSE(w.tabletKeyChanged || w.serverChanged || w.dataLogEmailChanged || w.clearModeChanged ||
                 w.accessPointsChanged);
    EXPECT_EQ(countInLog("Connected to WiFi Driver"), 1u);
}

TEST_F(WifiClient, VersionWithoutCommaGoesToBothFields)
{
    daemon->setReply("get_version", "solo");
    pass();
    EXPECT_EQ(core->runtime.driverVersion, "solo");
    EXPECT_EQ(core->wifi.chipsetVersion, "solo");
}

TEST_F(WifiClient, TwentyPassScheduleInDataloggingMode)
{
    pass();
    ASSERT_EQ(wifi().counter(), 1);
    for (int n = 2; n <= 21; ++n) {
        Cmds got = pass();
        int p = (n - 1) % 20 + 1; // position within the cycle; the counter wraps after 20
        Cmds want;
        if (p % 4 == 0)
            want = {"get_connection", "get_status"};
        else if (p == 2)
            want = {"get_scan"};
        EXPECT_EQ(got, want) << "pass " << p;
    }
    EXPECT_EQ(wifi().counter(), 1);
}

TEST_F(WifiClient, StatusAndConnectionReplies)
{
    daemon->setReply("get_connection", "aa:bb,Depot,40,10.0.0.2,255.0.0.0,10.0.0.1,1.1.1.1,8.8.8.8,1");
    daemon->setStatusText("first,second,third,tail without comma");
    for (int i = 0; i < 4; ++i)
        pass();
    auto conn = core->wifi_ctrl.connectionCopy();
    EXPECT_EQ(conn.ssid, "Depot");
    EXPECT_TRUE(core->wifi_ctrl.dataLogTransfer);
    EXPECT_EQ(core->wifi.status.l1, "third");
    EXPECT_EQ(core->wifi.status.l2, "second");
    EXPECT_EQ(core->wifi.status.l3, "first");
    EXPECT_EQ(core->wifi.status.l4, "");
}

// Only the daemon reports the joined network, the networks in range and the
// datalog upload: once it can't be reached, none is shown as going on. A link
// dropped and taken up again by the next hand-shake keeps the record.
TEST_F(WifiClient, ConnectionAndTransferEndWithTheDaemon)
{
    struct Row
    {
        const char *name;
        std::function<void(SimWifiDaemon &)> away;
        bool kept;
    };
    const Row rows[] = {
        {"daemon stopped", [](SimWifiDaemon &d) { d.stop(); }, false},
        {"every connection closed at once",
         [](SimWifiDaemon &d) {
             d.script("get_mac", SimWifiDaemon::CLOSE_NOW, -1);
             d.dropClient();
         },
         false},
        {"hand-shake never answered",
         [](SimWifiDaemon &d) {
             d.script("get_mac", SimWifiDaemon::SILENT, -1);
             d.dropClient();
         },
         false},
        {"link dropped once", [](SimWifiDaemon &d) { d.dropClient(); }, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        daemon.reset(); // its socket file goes with it
        daemon.reset(new SimWifiDaemon);
        daemon->setReply("get_connection", "aa:bb,Depot,40,10.0.0.5,255.0.0.0,10.0.0.1,8.8.8.8,8.8.4.4,1");
        do
            pass();
        while (wifi().counter() % 4 != 0);
        ASSERT_TRUE(core->wifi_ctrl.dataLogTransfer);
        ASSERT_EQ(core->wifi_ctrl.connectionCopy().ssid, "Depot");
        ASSERT_NE(uint8_t(core->wifi_ctrl.connectionCopy().strength.val), uint8_t(SIG_NONE));
        core->wifi_ctrl.scanFromString("aa:bb,Depot,40,4|\ncc:dd,Yard,60,0|\n");
        ASSERT_EQ(core->wifi_ctrl.scanLen, 2);

        // In datalogging mode the client speaks every fourth pass: two cycles
        // meet the loss and the next hand-shake.
        r.away(*daemon);
        for (int i = 0; i < 8 && core->wifi_ctrl.dataLogTransfer; ++i)
            wifi().process();
        const WifiNetwork::CONNECTION c = core->wifi_ctrl.connectionCopy();
        EXPECT_EQ(bool(core->wifi_ctrl.dataLogTransfer), r.kept);
        EXPECT_EQ(c.ssid, r.kept ? "Depot" : "");
        EXPECT_EQ(c.ip, r.kept ? "10.0.0.5" : "");
        if (!r.kept) {
            EXPECT_EQ(uint8_t(c.strength.val), uint8_t(SIG_NONE));
            EXPECT_EQ(core->wifi_ctrl.scanLen, 0) << "networks in range listed";
        }
    }
}

// Remote modes: the pass order on switching on and in the cycle that follows.
TEST_F(WifiClient, RemoteModesSendDataPointsAndPoll)
{
    struct Case {
        bool diag, tablet;
        int mode;
    };
    for (Case c : {Case{true, false, 2}, Case{true, true, 2}, Case{false, true, 3}}) {
        SCOPED_TRACE(c.mode);
        core->wifi.diagnosticsMode = false;
        core->wifi.tabletMode = false;
        pass();
        while (wifi().counter() != 4)
            pass();
        core->wifi.diagnosticsMode = c.diag;
        core->wifi.tabletMode = c.tablet;
        auto reqs = passRequests();
        Cmds cmds;
        for (const auto &r : reqs)
            cmds.push_back(r.cmd);
        EXPECT_EQ(cmds, (Cmds{"set_mode", "set_datapoint_dconf", "set_datapoint_static", "set_datapoint",
                              "get_response"}));
        EXPECT_EQ(reqs[0].payload, std::to_string(c.mode));
        EXPECT_EQ(daemon->mode(), c.mode);
        EXPECT_EQ(pass(), (Cmds{"set_datapoint", "get_response"}));
        while (wifi().counter() != 0)
            pass(); // the counter wraps to 0 after pass 20
        EXPECT_EQ(pass(), (Cmds{"set_datapoint_static", "set_datapoint", "get_response"})) << "pass 1 of the cycle";
    }
}

// Only "ack" clears a change flag; anything else repeats the push next pass.
TEST_F(WifiClient, RefusedSetterKeepsItsFlag)
{
    pass();
    auto &w = core->wifi_ctrl;
    struct Case {
        const char *cmd;
        std::atomic<bool> *flag;
    };
    for (Case c : {Case{"set_tabletkey", &w.tabletKeyChanged}, Case{"set_diagserver", &w.serverChanged},
                   Case{"set_email", &w.dataLogEmailChanged}, Case{"set_clear", &w.clearModeChanged},
                   Case{"set_accesspoints", &w.accessPointsChanged}}) {
        SCOPED_TRACE(c.cmd);
        // Three passes without getters follow.
        while ((wifi().counter() + 1) % 4 != 1 || wifi().counter() == 0)
            pass();
        daemon->setSetterReply(c.cmd, "nak");
        *c.flag = true;
        EXPECT_EQ(pass(), Cmds{c.cmd}) << "first try";
        EXPECT_TRUE(*c.flag);
        EXPECT_EQ(pass(), Cmds{c.cmd}) << "repeated";
        daemon->setSetterReply(c.cmd, "ack");
        pass();
        EXPECT_FALSE(*c.flag);
    }
}

// "refused" means the daemon can never take the value (a server host with a
// comma): it is not hammered with it every pass, and the refusal is logged once.
TEST_F(WifiClient, ValueTheDaemonRefusesIsNotSentAgain)
{
    pass();
    daemon->setSetterReply("set_diagserver", "refused");
    core->wifi_ctrl.serverChanged = true;
    int sent = 0;
    for (int i = 0; i < 8; ++i) {
        Cmds cmds = pass();
        sent += static_cast<int>(std::count(cmds.begin(), cmds.end(), "set_diagserver"));
    }
    EXPECT_EQ(sent, 1);
    EXPECT_FALSE(core->wifi_ctrl.serverChanged);
    EXPECT_EQ(countInLog("WiFi daemon refused the setting (set_diagserver)"), 1u);
}

TEST_F(WifiClient, RefusedModeIsSentAgain)
{
    daemon->setSetterReply("set_mode", "busy");
    pass();
    EXPECT_EQ(wifi().acknowledgedMode(), 255);
    EXPECT_EQ(pass(), (Cmds{"get_scan", "set_mode"}));
    daemon->setSetterReply("set_mode", "ack");
    pass();
    EXPECT_EQ(wifi().acknowledgedMode(), 1);
}

TEST_F(WifiClient, DaemonMissingWarnsOnceThenReconnectsWithFullPush)
{
    daemon->stop();
    for (int i = 0; i < 4; ++i)
        wifi().process();
    EXPECT_EQ(wifi().counter(), 0);
    EXPECT_EQ(countInLog("Could not connect to WiFi driver"), 1u);

    daemon->start();
    Cmds cmds = pass();
    EXPECT_EQ(cmds, concat({{"get_mac", "get_version", "set_truckid", "set_mode", "set_datapoint_dconf"},
                            PUSHES,
                            {"set_mode"}}));

    // Killed and restarted while connected: the next pass finds the end of
    // the stream, the one after reconnects and pushes everything again.
    daemon->stop();
    daemon->start();
    pass();
    cmds = pass();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front(), "get_mac");
    EXPECT_EQ(Cmds(cmds.begin() + 5, cmds.begin() + 10), PUSHES);
    EXPECT_EQ(countInLog("Connected to WiFi Driver"), 2u);
    EXPECT_EQ(countInLog("Could not connect to WiFi driver"), 1u);
}

TEST_F(WifiClient, ReconnectInDiagnosticsModeSeesNoModeChange)
{
    core->wifi.diagnosticsMode = true;
    pass();
    pass();
    daemon->dropClient();
    daemon->clearRequests();
    for (int i = 0; i < 3 && daemon->connections() < 2; ++i)
        wifi().process();
    ASSERT_EQ(daemon->connections(), 2);
    auto reqs = daemon->requests();
    Cmds cmds;
    for (const auto &r : reqs)
        cmds.push_back(r.cmd);
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(Cmds(cmds.begin(), cmds.begin() + 5),
              (Cmds{"get_mac", "get_version", "set_truckid", "set_mode", "set_datapoint_dconf"}));
    EXPECT_EQ(reqs[3].payload, "2");
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_mode"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_datapoint_static"), 0) << "counter is not reset";
}

// A daemon that takes a request and never answers, or answers half a frame,
// must not hold the core thread: the pass ends like a lost link.
class WifiLostReply : public WifiFixture, public ::testing::WithParamInterface<SimWifiDaemon::Action>
{
};

TEST_P(WifiLostReply, EndsThePassAndReconnects)
{
    daemon->setReply("get_connection", "aa:bb,Depot,40,1,2,3,4,5,0");
    while (wifi().counter() != 4)
        pass(); // connection known
    while (wifi().counter() != 7)
        pass();
    daemon->setReply("get_connection", "cc:dd,Other,20,1,2,3,4,5,0");
    daemon->script("get_connection", GetParam(), 1);
    core->wifi_ctrl.serverChanged = true;
    auto t0 = std::chrono::steady_clock::now();
    Cmds cmds = pass();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(cmds, Cmds{"get_connection"}) << "rest of the pass not sent";
    EXPECT_EQ(core->wifi_ctrl.connectionCopy().ssid, "Depot") << "half a reply changes nothing";
    EXPECT_TRUE(core->wifi_ctrl.serverChanged);
    cmds = pass();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front(), "get_mac") << "next pass reconnects";
    EXPECT_FALSE(core->wifi_ctrl.serverChanged);
    EXPECT_EQ(countInLog("did not answer"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Daemon, WifiLostReply,
                         ::testing::Values(SimWifiDaemon::SILENT, SimWifiDaemon::CLOSE_MID, SimWifiDaemon::CLOSE_NOW,
                                           SimWifiDaemon::HALF_SILENT));

TEST_F(WifiClient, SilentDaemonWarnsOncePerOutage)
{
    daemon->script("get_mac", SimWifiDaemon::SILENT, 3);
    for (int i = 0; i < 3; ++i) {
        wifi().process();
        EXPECT_FALSE(core->data_bus.hasSerial) << "no serial number from a lost hand-shake";
    }
    wifi().process();
    EXPECT_TRUE(core->data_bus.hasSerial);
    EXPECT_EQ(countInLog("did not answer get_mac"), 1u);
}

TEST_F(WifiClient, SplitReplyIsJoined)
{
    daemon->script("get_mac", SimWifiDaemon::SPLIT_REPLY, 1);
    pass();
    EXPECT_EQ(core->runtime.serial, "001dc9a0127f");
    EXPECT_TRUE(core->data_bus.hasSerial);
}

TEST_F(WifiClient, ChangedTruckIdIsSentAgain)
{
    core->stdConfig.truckId = "first01";
    pass();
    EXPECT_EQ(pass(), Cmds{"get_scan"});
    core->stdConfig.truckId = "second2";
    core->wifi_ctrl.tabletKeyChanged = true;
    auto reqs = passRequests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cmd, "set_truckid");
    EXPECT_EQ(reqs[0].payload, "second2");
    EXPECT_EQ(reqs[1].cmd, "set_tabletkey");
    EXPECT_EQ(daemon->truckId(), "second2");
    EXPECT_EQ(pass(), (Cmds{"get_connection", "get_status"})) << "sent once";
}

TEST_F(WifiClient, BusyNetworkListIsNotPushed)
{
    AP_CFG ap;
    ap.ssid = "Yard";
    ap.key = "passkey1";
    ap.sec = 4;
    ASSERT_TRUE(core->wifi_ctrl.change(ap, -1));
    pass();
    ASSERT_EQ(daemon->accessPoints().size(), 1u);

    core->wifi_ctrl.accessPointsChanged = true;
    std::promise<void> locked, release;
    std::thread holder([&] {
        core->wifi_ctrl.apMutex.lock();
        locked.set_value();
        release.get_future().wait();
        core->wifi_ctrl.apMutex.unlock();
    });
    locked.get_future().wait();
    Cmds cmds = pass();
    release.set_value();
    holder.join();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_accesspoints"), 0);
    EXPECT_TRUE(core->wifi_ctrl.accessPointsChanged);
    EXPECT_EQ(daemon->accessPoints().size(), 1u) << "the daemon keeps its list";

    pass();
    EXPECT_FALSE(core->wifi_ctrl.accessPointsChanged);
    ASSERT_EQ(daemon->accessPoints().size(), 1u);
    EXPECT_EQ(daemon->accessPoints()[0], (std::vector<std::string>{"Yard", "passkey1", "0", "4", "0"}));
}

TEST_F(WifiClient, NetworkWithSeparatorsIsRefusedWithMessage)
{
    auto &w = core->wifi_ctrl;
    AP_CFG good, comma, bar;
    good.ssid = "Shop";
    comma.ssid = "Ya,rd";
    bar.ssid = "Depot";
    bar.key = "pass|word";
    bar.sec = 4;
    ASSERT_TRUE(w.change(good, -1));
    // Refused where they are entered: never listed, never sent.
    EXPECT_FALSE(w.change(comma, -1));
    EXPECT_FALSE(w.change(bar, -1));
    pass();
    auto aps = daemon->accessPoints();
    ASSERT_EQ(aps.size(), 1u);
    EXPECT_EQ(aps[0][0], "Shop");
    EXPECT_EQ(w.wifiAps.size(), 1u);
}

// Texts that would break the frame never reach the socket unescaped.
TEST_F(WifiClient, FrameBreakingTextsAreRefusedOrEscaped)
{
    core->wifi_ctrl.setEmail("a;;b@x");
    core->stdConfig.truckId = "t;;1";
    core->dataLog.routes[0] = "N;;S";
    core->wifi.diagnosticsMode = true;
    auto reqs = passRequests();
    for (const auto &r : reqs) {
        EXPECT_EQ(r.payload.find(";;"), std::string::npos) << r.cmd;
        EXPECT_NE(r.cmd, "set_email");
        EXPECT_NE(r.cmd, "set_truckid");
    }
    EXPECT_TRUE(core->wifi_ctrl.dataLogEmailChanged) << "kept for a corrected address";
    EXPECT_EQ(countInLog("Truck ID not sent"), 1u);
    EXPECT_EQ(countInLog("WiFi setting not sent (set_email)"), 1u);
    pass();
    EXPECT_EQ(countInLog("WiFi setting not sent (set_email)"), 1u) << "logged once per text";

    // The escaped static point reads back to the original text.
    rapidjson::Document d;
    d.Parse(daemon->staticBuffer().c_str());
    ASSERT_FALSE(d.HasParseError());
    EXPECT_STREQ(d["c"]["dl"][4][0].GetString(), "N;;S");

    core->wifi_ctrl.setEmail("ok@x");
    pass();
    EXPECT_EQ(daemon->email(), "ok@x");
    EXPECT_FALSE(core->wifi_ctrl.dataLogEmailChanged);
}

// get_response: longer than five characters is parsed; an applied reply
// rebuilds the screen and resends the static point.
TEST_F(WifiClient, ResponsesLongerThanFiveAreApplied)
{
    core->wifi.diagnosticsMode = true;
    pass();
    pass();
    struct Case {
        const char *reply;
        bool applied;
        bool invalid;
    };
    for (Case c : {Case{"{   }", false, false}, Case{"{    }", true, false}, Case{"{\"server\":", true, true},
                   Case{"{\"server\":{\"id\":\"cfg.glo.f1\",\"val\":7}}", true, false}}) {
        SCOPED_TRACE(c.reply);
        core->runtime.fullGuiRefresh = false;
        size_t warnings = countInLog("Invalid Response from Website");
        daemon->queueResponse(c.reply);
        Cmds cmds = pass();
        EXPECT_EQ(core->runtime.fullGuiRefresh, c.applied);
        EXPECT_EQ(cmds.back() == "set_datapoint_static", c.applied);
        EXPECT_EQ(countInLog("Invalid Response from Website") - warnings, c.invalid ? 1u : 0u);
    }
    EXPECT_EQ(core->coreoper.pwmFreqG1, 7);
    EXPECT_TRUE(core->data_bus.csend_main);
}

// The older setting is applied first, so the newer one is what stays.
TEST_F(WifiClient, SeveralQueuedResponsesAreAppliedInOrder)
{
    core->wifi.diagnosticsMode = true;
    pass();
    daemon->queueResponse("{\"server\":{\"id\":\"cfg.glo.f1\",\"val\":9}}");
    daemon->queueResponse("{\"server\":{\"id\":\"cfg.glo.f1\",\"val\":8}}");
    pass();
    EXPECT_EQ(core->coreoper.pwmFreqG1, 9);
    pass();
    EXPECT_EQ(core->coreoper.pwmFreqG1, 8);
}

// A daemon busy with its state answers "busy": the function list and the
// static data go again on the next passes until it takes them.
TEST_F(WifiClient, DataPointsTheDaemonDidNotTakeAreSentAgain)
{
    pass();
    daemon->setSetterReply("set_datapoint_dconf", "busy");
    daemon->setSetterReply("set_datapoint_static", "busy");
    core->wifi.diagnosticsMode = true;
    pass();
    Cmds cmds = pass();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_datapoint_dconf"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_datapoint_static"), 1);

    daemon->setSetterReply("set_datapoint_dconf", "ack");
    daemon->setSetterReply("set_datapoint_static", "ack");
    cmds = pass();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_datapoint_dconf"), 1);
    cmds = pass();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "set_datapoint_dconf"), 0) << "taken: not sent again";
}

// With the clock running, a reply read by the link client's thread is
// applied on the core thread, the one that also switches bodies and checks
// bounds; the client still resends the static point in the same pass.
TEST_F(WifiClient, RepliesAreAppliedOnTheCoreThread)
{
    core->wifi.diagnosticsMode = true;
    pass();
    core->start();
    // Until the loop takes work, work runs on its caller; then on the loop.
    QThread *ranOn = nullptr;
    for (int i = 0; i < 500 && ranOn != core.get(); ++i) {
        EXPECT_TRUE(core->onCoreThread([&] { ranOn = QThread::currentThread(); }, 5000));
        if (ranOn != core.get())
            QThread::msleep(10);
    }
    ASSERT_EQ(ranOn, static_cast<QThread *>(core.get()));

    // The core thread is kept busy while the pass takes the reply: a reply
    // applied anywhere else would change the setting before it is free.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    std::atomic<int> seenByCore{-1};
    core->onCoreThread(
        [&, released] {
            busy = true;
            released.wait();
            seenByCore = core->coreoper.pwmFreqG1;
        },
        0);
    while (!busy)
        QThread::msleep(1);
    daemon->queueResponse("{\"server\":{\"id\":\"cfg.glo.f1\",\"val\":12}}");
    const Cmds cmds = pass();
    ASSERT_NE(std::find(cmds.begin(), cmds.end(), "get_response"), cmds.end());
    EXPECT_NE(core->coreoper.pwmFreqG1, 12) << "applied off the core thread";
    release.set_value();
    for (int i = 0; i < 500 && core->coreoper.pwmFreqG1 != 12; ++i)
        QThread::msleep(10);
    EXPECT_EQ(core->coreoper.pwmFreqG1, 12) << "applied by the core thread once it was free";
    EXPECT_NE(seenByCore, 12) << "the reply was applied before the work queued ahead of it";
    // The next pass shows the sender the result.
    EXPECT_EQ(pass().back(), "set_datapoint_static");
    core->sendStop();
    core->checkStop();
}
