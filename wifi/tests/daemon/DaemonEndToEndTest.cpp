#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "ChildProcess.h"
#include "SimServers.h"
#include "SimWifiModule.h"
#include "SysRoot.h"
#include "TempRoot.h"
#include "interproc.h"

namespace {

const char *const MAC = "00:1D:C9:AA:BB:CC";

// The built TvWifi in a temporary root, its serial line on the simulated
// module (with the servers and tablets behind it), and a client on its socket.
struct TvWifiRun : ::testing::Test {
    TempRoot root;
    SimWifiModule module;
    SimServers servers{module};
    std::unique_ptr<ChildProcess> daemon;
    interproc client{10000};

    void SetUp() override
    {
        module.setMac(MAC);
        module.setVersion("2.5.1");
        SimWifiModule::Network depot;
        depot.bssid = "00:11:22:33:44:55";
        depot.ssid = "depot";
        depot.rssi = -47;
        depot.security = "WPA2-PERSONAL";
        depot.key = "depotpass";
        module.setNetworks({depot});
        root.setConfigKey("up_wifi", module.device());
        root.setConfigKey("ub_wifi", "115200");
        root.setConfigKey("dir", root.path("/trelvan"));
        root.writeFile("/trelvan/config/cacert.pem", "-----BEGIN CERTIFICATE-----\nMIIBtest" + std::string(120, 'Q') +
                                                         "\n-----END CERTIFICATE-----\n");
    }

    void TearDown() override
    {
        client.disconnect();
        if (daemon)
            daemon->stop();
    }

    void startDaemon()
    {
        daemon.reset(new ChildProcess(ChildProcess::built("TvWifi"), {}, root.path("/tvwifi.out")));
    }

    void startAndConnect()
    {
        startDaemon();
        const std::string sock = SysRoot::path("/tmp/wifi.sock");
        ASSERT_TRUE(waitFor([&] { return client.proc_connect(false, sock.c_str()); }, 30000))
            << daemon->output();
    }

    std::string ask(const std::string &cmd, const std::string &payload = "")
    {
        std::string rcmd, reply;
        EXPECT_TRUE(client.writeCommand(cmd, payload));
        EXPECT_TRUE(client.readCommand(rcmd, reply)) << cmd;
        EXPECT_EQ(rcmd, cmd);
        return reply;
    }

    // Collects get_status lines until one holds `text`.
    bool waitForStatus(const std::string &text, int ms, std::string *all = nullptr)
    {
        std::string seen;
        bool ok = waitFor(
            [&] {
                seen += ask("get_status");
                return seen.find(text) != std::string::npos;
            },
            ms);
        if (all)
            *all = seen;
        return ok;
    }

    void joinDepot(int mode)
    {
        EXPECT_EQ(ask("set_accesspoints", "elsewhere,k,0,4,0|depot,depotpass,0,4,0|"), "ack");
        EXPECT_EQ(ask("set_mode", std::to_string(mode)), "ack");
    }
};

} // namespace

TEST_F(TvWifiRun, AnswersIdentityAndSettersFromTheFirstClient)
{
    startAndConnect();
    EXPECT_EQ(ask("get_mac"), MAC);
    EXPECT_EQ(ask("get_version", "x"), "3.8.0,2.5.1");
    EXPECT_EQ(ask("set_truckid", "TRK1"), "ack");
    EXPECT_EQ(ask("no_such_command"), "");
    const std::string conn = ask("get_connection");
    EXPECT_EQ(conn.substr(conn.size() - 2), ",0");
    EXPECT_TRUE(waitForStatus("Wifi Driver Initalized", 5000));
    EXPECT_NE(module.certificate().find("MIIBtest"), std::string::npos);

    // A reconnecting client is taken after the first goes away.
    client.disconnect();
    ASSERT_TRUE(waitFor([&] { return client.proc_connect(false, SysRoot::path("/tmp/wifi.sock").c_str()); }, 10000));
    EXPECT_EQ(ask("get_mac"), MAC);
}

TEST_F(TvWifiRun, DatalogModeUploadsFilesInTheSizeWindowAndDeletesThem)
{
    // Text lines go byte for byte; a last line without a line feed gains one.
    const std::string small = std::string(4999, 'a') + "\n", big(700000, 'z');
    root.writeFile("/trelvan/logs/data.log", small);
    root.writeFile("/trelvan/logs/GUI.log", std::string(4999, 'b'));
    root.writeFile("/trelvan/logs/update.log", std::string(700000, 'c') + "\n");
    root.writeFile("/trelvan/logs/crash.dump", big);
    startAndConnect();
    ask("set_truckid", "T 1&x");
    ask("set_email", "ops@example.com");
    joinDepot(1);

    std::string status;
    ASSERT_TRUE(waitForStatus("Files Sent", 120000, &status)) << status << daemon->output();
    EXPECT_NE(status.find("Connected To: depot"), std::string::npos);

    auto polls = servers.polls();
    ASSERT_FALSE(polls.empty());
    EXPECT_TRUE(polls[0].ssl);
    EXPECT_EQ(polls[0].query["tid"], "T 1&x");
    EXPECT_EQ(polls[0].query["sid"], MAC);
    EXPECT_EQ(polls[0].form["email"], "ops@example.com");

    auto files = servers.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].query["fname"], "data.log");
    EXPECT_TRUE(files[0].body == small) << files[0].body.size();
    EXPECT_EQ(files[1].query["fname"], "crash.dump");
    EXPECT_TRUE(files[1].body == big + "\n") << files[1].body.size();
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
    EXPECT_FALSE(root.exists("/trelvan/logs/crash.dump"));
    EXPECT_TRUE(root.exists("/trelvan/logs/GUI.log"));
    EXPECT_TRUE(root.exists("/trelvan/logs/update.log"));

    // Done for this connection: a new file in the window is not sent.
    root.writeFile("/trelvan/logs/datahr.log", small);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(servers.files().size(), 2u);
    EXPECT_EQ(servers.polls().size(), polls.size());
}

TEST_F(TvWifiRun, DatalogFailuresKeepTheFilesAndAreReported)
{
    root.writeFile("/trelvan/logs/data.log", std::string(6000, 'a'));
    root.writeFile("/trelvan/logs/GUI.log", std::string(6000, 'g'));
    servers.refuseFiles(3); // every attempt of the first file
    startAndConnect();
    joinDepot(1);

    std::string status;
    ASSERT_TRUE(waitForStatus("ERR51: DL Server TX", 120000, &status)) << status;
    EXPECT_EQ(servers.files().size(), 3u); // three attempts, GUI.log not tried
    EXPECT_TRUE(root.exists("/trelvan/logs/data.log"));
    // The next pass sends both.
    ASSERT_TRUE(waitForStatus("Files Sent", 120000, &status)) << status;
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
    EXPECT_FALSE(root.exists("/trelvan/logs/GUI.log"));
}

TEST_F(TvWifiRun, DiagnosticsModeStreamsPointsAndHandsBackServerReplies)
{
    startAndConnect();
    ask("set_truckid", "TRK2");
    ask("set_datapoint_static", "{\"id\":\"TRK2\"}");
    servers.queueStreamReply("200:{\"rate\":5}");
    joinDepot(2);

    std::string status;
    ASSERT_TRUE(waitForStatus("Diag Server Connected", 60000, &status)) << status;
    auto hs = servers.handshakes();
    ASSERT_FALSE(hs.empty());
    EXPECT_EQ(hs[0].form["tid"], "TRK2");
    EXPECT_EQ(hs[0].form["sid"], MAC);

    int n = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            ask("set_datapoint", "{\"v\":" + std::to_string(n++) + "}");
            return !servers.streamObjects().empty();
        },
        60000));
    const std::string obj = servers.streamObjects()[0];
    EXPECT_EQ(obj.rfind("{\"s\":{\"id\":\"TRK2\"},\"d\":[{\"v\":", 0), 0u) << obj;
    EXPECT_EQ(obj.substr(obj.size() - 2), "]}");

    std::string reply;
    ASSERT_TRUE(waitFor(
        [&] {
            reply = ask("get_response");
            return reply != "ack";
        },
        20000));
    EXPECT_EQ(reply, "{\"server\":{\"rate\":5}}");
}

TEST_F(TvWifiRun, TabletModeSendsPointsAndPassesTabletMessagesOn)
{
    startAndConnect();
    ask("set_truckid", "T9");
    ask("set_tabletkey", "tv5555");
    ask("set_datapoint_static", "{\"id\":9}");
    ask("set_mode", "3");
    std::string status;
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;
    ASSERT_TRUE(waitFor([&] { return module.tcpServerRunning(); }, 30000));
    const char cid = servers.tabletConnect();
    ASSERT_NE(cid, 0);

    ask("set_datapoint", "{\"t\":1}");
    ASSERT_TRUE(waitFor([&] { return !servers.tabletObjects(cid).empty(); }, 20000));
    EXPECT_EQ(servers.tabletObjects(cid).back(), "{\"s\":{\"id\":9},\"d\":[{\"t\":1}]}");

    servers.tabletSend(cid, "{\"set\":{\"rate\":3}}  \r\n");
    std::string reply;
    ASSERT_TRUE(waitFor(
        [&] {
            reply = ask("get_response");
            return reply.find("client") != std::string::npos;
        },
        20000));
    EXPECT_EQ(reply, std::string("{\"client") + cid + "\":{\"set\":{\"rate\":3}}}");
}

TEST_F(TvWifiRun, EndsWithStatusOneWhenNoClientComesWithinTwentySeconds)
{
    startDaemon();
    EXPECT_EQ(daemon->wait(60000), 1);
    EXPECT_NE(daemon->output().find("Could not start proc"), std::string::npos);
}

TEST_F(TvWifiRun, MissingSettingsFileEndsBeforeTheModuleIsTouched)
{
    std::remove(root.path("/trelvan/config/hx3.cfg").c_str());
    startDaemon();
    EXPECT_EQ(daemon->wait(10000), 1);
    EXPECT_TRUE(module.commands().empty());
}

TEST_F(TvWifiRun, DatalogPollMustBeAnsweredWithExactlyTheGreeting)
{
    root.writeFile("/trelvan/logs/data.log", std::string(6000, 'a'));
    servers.setPollReply(std::string(SimServers::GREETING) + "\n");
    startAndConnect();
    joinDepot(1);

    std::string status;
    ASSERT_TRUE(waitForStatus("ERR50: DL Server Comm Error", 60000, &status)) << status;
    EXPECT_TRUE(servers.files().empty());
    EXPECT_TRUE(root.exists("/trelvan/logs/data.log"));
    const std::string conn = ask("get_connection");
    EXPECT_EQ(conn.substr(conn.size() - 2), ",0"); // no upload under way after the failure

    servers.setPollReply(SimServers::GREETING);
    ASSERT_TRUE(waitForStatus("Files Sent", 60000, &status)) << status;
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
}

TEST_F(TvWifiRun, DiagnosticsHandshakeRepliesAndLostBatches)
{
    startAndConnect();
    ask("set_datapoint_static", "{\"id\":7}");

    // Only leading white space is removed from a handshake reply.
    struct Case {
        const char *reply, *status;
    } cases[] = {
        {"500", "ERR60: Server Internal Error: 500"},
        {"200\n", "ERR61: Unknown Error"},
        {" \r\n200", "Diag Server Connected"},
    };
    servers.setHandshakeReply(cases[0].reply);
    joinDepot(2);
    for (const Case &c : cases) {
        servers.setHandshakeReply(c.reply);
        std::string status;
        ASSERT_TRUE(waitForStatus(c.status, 60000, &status)) << c.reply << ": " << status;
    }

    // A batch refused four times is reported and not sent again.
    for (int n = 0; n < 4; ++n)
        servers.queueStreamReply("500");
    std::string status;
    int v = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            ask("set_datapoint", "{\"v\":" + std::to_string(v++) + "}");
            status += ask("get_status");
            return status.find("ERR62: Server TX Error") != std::string::npos;
        },
        60000))
        << status;
    const auto objs = servers.streamObjects();
    ASSERT_GE(objs.size(), 4u);
    EXPECT_EQ(objs[0], objs[3]);
    ASSERT_TRUE(waitFor(
        [&] {
            ask("set_datapoint", "{\"v\":" + std::to_string(v++) + "}");
            return servers.streamObjects().size() > 4;
        },
        30000));
    EXPECT_NE(servers.streamObjects()[4], objs[0]);

    // "200:" with at most four characters after it hands nothing back.
    servers.queueStreamReply("200:abcd");
    servers.queueStreamReply("200:{\"k\":1}");
    std::string reply;
    ASSERT_TRUE(waitFor(
        [&] {
            ask("set_datapoint", "{\"v\":" + std::to_string(v++) + "}");
            reply = ask("get_response");
            return reply != "ack";
        },
        30000));
    EXPECT_EQ(reply, "{\"server\":{\"k\":1}}");
    EXPECT_EQ(ask("get_response"), "ack");
}

TEST_F(TvWifiRun, FailedAccessPointStartIsRetriedEveryPass)
{
    module.failCommand("AT+WPAPSK", "1");
    startAndConnect();
    ask("set_mode", "3");
    std::string status;
    ASSERT_TRUE(waitFor(
        [&] {
            status += ask("get_status");
            size_t first = status.find("ERR2: Could not start AP Mode");
            return first != std::string::npos && status.find("ERR2: Could not start AP Mode", first + 1) != std::string::npos;
        },
        60000))
        << status;
    EXPECT_EQ(status.find("AP Mode Started"), std::string::npos);

    module.failCommand("AT+WPAPSK", "");
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;
}

namespace {

// A bare client on the daemon's socket, to see exactly what comes back.
struct RawClient {
    int fd = -1;
    explicit RawClient(const std::string &path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool send(const std::string &bytes) { return ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    // Everything that arrives within `ms`.
    std::string receive(int ms)
    {
        std::string got;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            char buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
            ms = 300;
        }
        return got;
    }
};

} // namespace

TEST_F(TvWifiRun, OneFramePerReadAndOneClientAtATime)
{
    startAndConnect();
    const std::string sock = SysRoot::path("/tmp/wifi.sock");
    EXPECT_EQ(ask("get_mac"), MAC);

    // A second client waits unanswered while the first is connected.
    RawClient second(sock);
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(second.send("get_mac;;;;\x1b\nset_truckid;;X;;\x1b\n"));
    EXPECT_EQ(second.receive(1500), "");
    EXPECT_EQ(ask("set_truckid", "FIRST"), "ack");

    // Once the first goes, the waiting request is answered: only its first frame.
    client.disconnect();
    EXPECT_EQ(second.receive(10000), std::string("get_mac;;") + MAC + ";;\x1b\n");
    ASSERT_TRUE(second.send("get_version;;;;\x1b\n"));
    EXPECT_EQ(second.receive(5000), "get_version;;3.8.0,2.5.1;;\x1b\n");
}

TEST_F(TvWifiRun, JoinWalksTheSavedListInOrderAndRejoinsOnANewList)
{
    SimWifiModule::Network depot, yard;
    depot.bssid = "00:11:22:33:44:55";
    depot.ssid = "depot";
    depot.security = "WPA2-PERSONAL";
    depot.key = "depotpass";
    yard.bssid = "00:11:22:33:44:66";
    yard.ssid = "yard";
    yard.rssi = -40;
    yard.security = "WPA2-PERSONAL";
    yard.key = "yardpass";
    module.setNetworks({depot, yard});
    startAndConnect();

    // A failed join goes on to the next saved network.
    EXPECT_EQ(ask("set_accesspoints", "yard,wrong,0,4,0|depot,depotpass,0,4,0|"), "ack");
    ask("set_mode", "2");
    std::string status;
    ASSERT_TRUE(waitForStatus("Connected To: depot", 60000, &status)) << status;
    const size_t err = status.find("ERR1: SSID Error yard");
    ASSERT_NE(err, std::string::npos) << status;
    EXPECT_LT(err, status.find("Connecting To: depot"));

    // A new list while joined: the network is dropped and the first in range joined.
    EXPECT_EQ(ask("set_accesspoints", "yard,yardpass,0,4,0|depot,depotpass,0,4,0|"), "ack");
    ASSERT_TRUE(waitForStatus("Connected To: yard", 60000, &status)) << status;
    EXPECT_EQ(status.find("Connecting To: depot"), std::string::npos) << status;
}
