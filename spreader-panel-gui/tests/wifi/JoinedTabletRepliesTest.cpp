// The built WiFi daemon in tablet mode, tablets behind the simulated module,
// and the panel's own client reading every reply the daemon hands over: the
// daemon joins what several tablets (and one tablet several times) sent in a
// pass into one reply, and no message sets an item another one named.
#include "ChildProcess.h"
#include "SimServers.h"
#include "SimWifiModule.h"
#include "SysRoot.h"
#include "TempRoot.h"
#include "interproc.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

class JoinedTabletReplies : public ::testing::Test
{
protected:
    TempRoot root;
    SimWifiModule module;
    SimServers servers{module};
    std::unique_ptr<ChildProcess> daemon;
    interproc client{10000};
    std::unique_ptr<tvCore> core;

    void SetUp() override
    {
        module.setMac("00:1D:C9:AA:BB:CC");
        module.setVersion("2.5.1");
        root.setConfigKey("up_wifi", module.device());
        root.setConfigKey("ub_wifi", "115200");
        root.setConfigKey("up_mbus", root.path("/dev/none"));
        root.setConfigKey("dir", root.path("/trelvan/"));
        // The panel: only its reply reader is used, the daemon is driven here.
        core.reset(new tvCore);
    }
    void TearDown() override
    {
        client.disconnect();
        if (daemon)
            daemon->stop();
        core.reset();
    }

    std::string ask(const std::string &cmd, const std::string &payload = "")
    {
        std::string rcmd, reply;
        EXPECT_TRUE(client.writeCommand(cmd, payload));
        EXPECT_TRUE(client.readCommand(rcmd, reply)) << cmd;
        return reply;
    }

    void startTabletMode()
    {
        daemon.reset(new ChildProcess(ChildProcess::built("TvWifi"), {}, root.path("/tvwifi.out")));
        const std::string sock = SysRoot::path("/tmp/wifi.sock");
        ASSERT_TRUE(waitFor([&] { return client.proc_connect(false, sock.c_str()); }, 30000)) << daemon->output();
        ask("set_truckid", "T9");
        ask("set_tabletkey", "tv5555tab");
        ask("set_datapoint_static", "{\"id\":9}");
        ask("set_mode", "3");
        std::string seen;
        ASSERT_TRUE(waitFor([&] {
            seen += ask("get_status");
            return seen.find("AP Mode Started") != std::string::npos;
        }, 60000)) << seen;
        ASSERT_TRUE(waitFor([&] { return module.tcpServerRunning(); }, 30000));
    }
};

} // namespace

// Each round, tablet A sets both PWM frequencies (the second in a message of
// its own, followed by a second message without an item) and tablet B sends
// a number of its own. Whatever the daemon joins, the panel holds A's values
// only; the rounds go on until both kinds of joined reply have been read.
TEST_F(JoinedTabletReplies, NoMessageSetsAnItemAnotherNamed)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char a = servers.tabletConnect();
    const char b = servers.tabletConnect();
    ASSERT_NE(b, 0);
    const std::string fromA = std::string("\"client") + a + "\"", fromB = std::string("\"client") + b + "\"";
    tvWifi &panel = *core->o.wifi;
    bool twoTablets = false, twoOfOne = false;
    for (int round = 0; round < 20 && !(twoTablets && twoOfOne); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A's values 5 to 14, B's 25 to 29: all in the items' range.
        const int mine = 5 + round % 10, other = 25 + round % 5;
        servers.tabletSend(a, "{\"id\":\"cfg.glo.f1\",\"val\":" + std::to_string(mine) + "}");
        servers.tabletSend(b, "{\"seq\":" + std::to_string(other) + "}");
        servers.tabletSend(a, "{\"id\":\"cfg.glo.f2\",\"val\":" + std::to_string(mine) + "}{\"ack\":[" +
                                  std::to_string(other) + "]}");
        size_t aMessages = 0, bMessages = 0;
        ASSERT_TRUE(waitFor([&] {
            const std::string reply = ask("get_response");
            if (reply == "ack" || reply.size() <= 5)
                return false;
            const size_t na = count(reply, fromA), nb = count(reply, fromB);
            aMessages += na;
            bMessages += nb;
            twoTablets |= na > 0 && nb > 0;
            twoOfOne |= na > 1;
            panel.processRx(reply);
            EXPECT_NE(int(core->coreoper.pwmFreqG1), other) << reply;
            EXPECT_NE(int(core->coreoper.pwmFreqG2), other) << reply;
            return aMessages >= 3 && bMessages >= 1;
        }, 30000)) << aMessages << " of A's 3 messages, " << bMessages << " of B's 1";
        EXPECT_EQ(int(core->coreoper.pwmFreqG1), mine);
        EXPECT_EQ(int(core->coreoper.pwmFreqG2), mine);
        if (HasFailure())
            break;
    }
    // What the rounds stand on: the daemon did join them.
    EXPECT_TRUE(twoTablets) << "no reply held the messages of two tablets";
    EXPECT_TRUE(twoOfOne) << "no reply held two messages of one tablet";
}
