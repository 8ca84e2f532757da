#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ConfigFile.h"
#include "LogSizes.h"
#include "RemoteJson.h"
#include "SimServers.h"
#include "SimWifiModule.h"
#include "SmallDisk.h"
#include "SysRoot.h"
#include "TempRoot.h"
#include "UploadWindow.h"
#include "interproc.h"
#include "logger.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

const char *const MAC = "00:1D:C9:AA:BB:CC";

// Reads a reply as the panel reads it (its reader's flags, by length) into
// `doc`; false on the first error, where the panel stops.
bool panelRead(const std::string &reply, rapidjson::Document &doc)
{
    bool whole = false;
    auto read = [&](rapidjson::Document &handler) { return whole = !RemoteJson::read(reply, handler).IsError(); };
    doc.Populate(read);
    return whole;
}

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

    // Tablet mode with its access point up and the TCP server listening.
    void startTabletMode()
    {
        startAndConnect();
        ask("set_truckid", "T9");
        ask("set_tabletkey", "tv5555tab");
        ask("set_datapoint_static", "{\"id\":9}");
        ask("set_mode", "3");
        std::string status;
        ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;
        ASSERT_TRUE(waitFor([&] { return module.tcpServerRunning(); }, 30000));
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

    std::vector<std::string> commandsFrom(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const std::string &c : module.commands())
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }

    // One panel pass: fetches a reply and adds each tablet's messages to
    // `got`, in order. False when none waited.
    bool takeReply(std::map<char, std::vector<std::string>> &got)
    {
        const std::string reply = ask("get_response");
        // "ack": nothing waits; empty: the replies were being queued (the lock
        // busy), as the panel takes it too.
        if (reply == "ack" || reply.empty())
            return false;
        rapidjson::Document doc;
        const bool whole = panelRead(reply, doc);
        EXPECT_TRUE(whole) << reply.substr(0, 200);
        if (!whole || !doc.IsObject())
            return true;
        for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
            const std::string name = m->name.GetString();
            EXPECT_EQ(name.compare(0, 6, "client"), 0) << name;
            rapidjson::StringBuffer text;
            rapidjson::Writer<rapidjson::StringBuffer> w(text);
            m->value.Accept(w);
            got[name.back()].push_back(text.GetString());
        }
        return true;
    }

    // A tablet's message in the pieces TCP delivers it in.
    void tabletSendInSegments(char cid, const std::string &text)
    {
        for (size_t at = 0; at < text.size(); at += 1400)
            servers.tabletSend(cid, text.substr(at, 1400));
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
    module.setLineRate(0); // a faster line than the board's: the same requests, sooner
    // Text lines go byte for byte; a last line without a line feed gains one.
    const std::string small = std::string(4999, 'a') + "\n", big(700000, 'z');
    root.writeFile("/trelvan/logs/data.log", small);
    root.writeFile("/trelvan/logs/GUI.log", std::string(4999, 'b'));
    // One byte more than a request takes: it goes in two.
    const std::string larger = std::string(700000, 'c') + "\n";
    root.writeFile("/trelvan/logs/update.log", larger);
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
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].query["fname"], "data.log");
    EXPECT_TRUE(files[0].body == small) << files[0].body.size();
    EXPECT_EQ(files[1].query["fname"], "update.log");
    EXPECT_EQ(files[2].query["fname"], "update.log");
    EXPECT_LE(files[1].body.size(), UploadWindow::MAX_BYTES + 1);
    EXPECT_LE(files[2].body.size(), UploadWindow::MAX_BYTES + 1);
    EXPECT_TRUE(files[1].body.substr(0, files[1].body.size() - 1) + files[2].body == larger)
        << files[1].body.size() << " " << files[2].body.size();
    EXPECT_EQ(files[3].query["fname"], "crash.dump");
    EXPECT_TRUE(files[3].body == big + "\n") << files[3].body.size();
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
    EXPECT_FALSE(root.exists("/trelvan/logs/crash.dump"));
    EXPECT_FALSE(root.exists("/trelvan/logs/update.log"));
    EXPECT_TRUE(root.exists("/trelvan/logs/GUI.log"));

    // Done for this connection: a new file in the window is not sent.
    root.writeFile("/trelvan/logs/datahr.log", small);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(servers.files().size(), 4u);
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
    // The server's JSON may hold the frame's separator: it must not cut the reply.
    servers.queueStreamReply("200:{\"rate\":5,\"note\":\"a;;b\"}");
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
    EXPECT_EQ(reply, "{\"server\":{\"rate\":5,\"note\":\"a\\u003B\\u003Bb\"}}");
    rapidjson::Document doc;
    ASSERT_TRUE(panelRead(reply, doc)) << reply;
    EXPECT_STREQ(doc["server"]["note"].GetString(), "a;;b");
    EXPECT_EQ(ask("get_mac"), MAC); // the next exchange still lines up
}

TEST_F(TvWifiRun, TabletModeSendsPointsAndPassesTabletMessagesOn)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char cid = servers.tabletConnect();
    ASSERT_NE(cid, 0);

    ask("set_datapoint", "{\"t\":1}");
    ASSERT_TRUE(waitFor([&] { return !servers.tabletObjects(cid).empty(); }, 20000));
    EXPECT_EQ(servers.tabletObjects(cid).back(), "{\"s\":{\"id\":9},\"d\":[{\"t\":1}]}");

    servers.tabletSend(cid, "{\"set\":{\"rate\":3,\"name\":\";;bay;;\"}}  \r\n");
    std::string reply;
    ASSERT_TRUE(waitFor(
        [&] {
            reply = ask("get_response");
            return reply.find("client") != std::string::npos;
        },
        20000));
    EXPECT_EQ(reply, std::string("{\"client") + cid + "\":{\"set\":{\"rate\":3,\"name\":\"\\u003B\\u003Bbay\\u003B\\u003B\"}}}");
    rapidjson::Document doc;
    ASSERT_TRUE(panelRead(reply, doc)) << reply;
    EXPECT_STREQ(doc[(std::string("client") + cid).c_str()]["set"]["name"].GetString(), ";;bay;;");
    EXPECT_EQ(ask("get_mac"), MAC);

    // An object in two frames with a pass boundary between them: the stream
    // goes out once a pass, so two more streams mean a pass has ended.
    servers.tabletSend(cid, "{\"set\":{\"ra");
    const size_t streams = servers.tabletObjects(cid).size();
    ASSERT_TRUE(waitFor([&] { return servers.tabletObjects(cid).size() >= streams + 2; }, 20000));
    servers.tabletSend(cid, "te\":4}}");
    ASSERT_TRUE(waitFor(
        [&] {
            reply = ask("get_response");
            return reply.find("client") != std::string::npos;
        },
        20000));
    EXPECT_EQ(reply, std::string("{\"client") + cid + "\":{\"set\":{\"rate\":4}}}");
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

// A refused access point start is tried again at the pass pace, with a status
// line each time; a passphrase the module can't take is explained, not sent.
TEST_F(TvWifiRun, FailedAccessPointStartIsRetriedAtThePassPace)
{
    startAndConnect();
    ask("set_truckid", "7");
    ask("set_mode", "3"); // the default tablet key 9071 is too short for WPA2
    std::string status;
    ASSERT_TRUE(waitForStatus("ERR2: Could not start AP Mode: tablet key must be 8 to 63 characters", 30000, &status))
        << status;
    // A "," in the name would split the module's "name,passphrase" line; a
    // quote would cut the name its status report gives back, and the access
    // point would be taken for lost and started again every few seconds.
    ask("set_tabletkey", "long-enough-key");
    for (const char *id : {"7,x", "T\"9"}) {
        SCOPED_TRACE(id);
        ask("set_truckid", id);
        // Twice: the second line comes from a pass that had the new id.
        for (int pass = 0; pass < 2; ++pass)
            ASSERT_TRUE(waitForStatus("ERR2: Could not start AP Mode: truck id must give a name", 30000, &status))
                << status;
    }
    EXPECT_TRUE(commandsFrom("AT+WPAPSK").empty());
    ask("set_truckid", "7");

    module.failCommand("AT+WPAPSK", "1");
    ask("set_tabletkey", "long-enough-key");
    ASSERT_TRUE(waitFor([&] { return !commandsFrom("AT+WPAPSK").empty(); }, 30000));
    const size_t before = commandsFrom("AT+WPAPSK").size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t tries = commandsFrom("AT+WPAPSK").size() - before;
    EXPECT_LE(tries, 8u); // about two a second, not thousands
    // A loaded machine may slow the retries down, but they go on.
    EXPECT_TRUE(waitFor([&] { return commandsFrom("AT+WPAPSK").size() > before; }, 30000));
    status.clear();
    ASSERT_TRUE(waitForStatus("ERR2: Could not start AP Mode", 30000, &status));
    EXPECT_EQ(status.find("AP Mode Started"), std::string::npos);

    module.failCommand("AT+WPAPSK", "");
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;
    EXPECT_EQ(commandsFrom("AT+WPAPSK").back(), "AT+WPAPSK=truck_7,long-enough-key");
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

TEST_F(TvWifiRun, EveryFrameOfAReadIsServedAndOneClientAtATime)
{
    startAndConnect();
    const std::string sock = SysRoot::path("/tmp/wifi.sock");
    EXPECT_EQ(ask("get_mac"), MAC);
    // Owner only, whatever the umask.
    struct stat st {};
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    // A second client waits unanswered while the first is connected.
    RawClient second(sock);
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(second.send("get_mac;;;;\x1b\nset_truckid;;X;;\x1b\n"));
    EXPECT_EQ(second.receive(1500), "");
    EXPECT_EQ(ask("set_truckid", "FIRST"), "ack");

    // Once the first goes, the waiting requests are answered, both of them.
    client.disconnect();
    EXPECT_EQ(second.receive(10000), std::string("get_mac;;") + MAC + ";;\x1b\nset_truckid;;ack;;\x1b\n");
    // A frame split over two writes is answered once it is whole.
    ASSERT_TRUE(second.send("get_ver"));
    EXPECT_EQ(second.receive(700), "");
    ASSERT_TRUE(second.send("sion;;;;\x1b\n"));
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

// A new list while a join is under way is applied, not answered "ack" and
// dropped: the walk no longer holds the list for the length of a join.
TEST_F(TvWifiRun, NetworkListSentDuringAJoinIsApplied)
{
    SimWifiModule::Network depot, yard;
    depot.bssid = "00:11:22:33:44:55";
    depot.ssid = "depot";
    depot.security = "WPA2-PERSONAL";
    depot.key = "depotpass";
    yard = depot;
    yard.bssid = "00:11:22:33:44:66";
    yard.ssid = "yard";
    yard.key = "yardpass";
    module.setNetworks({depot, yard});
    module.setJoinDelay(2500);
    startAndConnect();
    ask("set_accesspoints", "depot,wrongpass,0,4,0|");
    ask("set_mode", "2");
    ASSERT_TRUE(waitFor([&] { return !commandsFrom("AT+WA=depot").empty(); }, 30000));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = ask("set_accesspoints", "yard,yardpass,0,4,0|");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    std::string status;
    if (reply == "ack") {
        ASSERT_TRUE(waitForStatus("Connected To: yard", 60000, &status)) << status;
    } else {
        // Not applied: the panel sends it again, and then it is.
        ASSERT_TRUE(waitFor([&] { return ask("set_accesspoints", "yard,yardpass,0,4,0|") == "ack"; }, 30000));
        ASSERT_TRUE(waitForStatus("Connected To: yard", 60000, &status)) << status;
    }
    EXPECT_EQ(module.associatedSsid(), "yard");
}

// Lines a program appends while its file is being uploaded stay in the log
// folder; only what was sent is removed.
TEST_F(TvWifiRun, UploadSendsASnapshotAndKeepsLaterLines)
{
    const std::string first = std::string(6000, 'a') + "\n";
    root.writeFile("/trelvan/logs/data.log", first);
    root.writeFile("/trelvan/logs/GUI.log", std::string(6000, 'g') + "\n");
    const std::string dataLog = root.path("/trelvan/logs/data.log");
    // A writer that opened the file before the upload and writes on.
    std::FILE *held = std::fopen(dataLog.c_str(), "a");
    ASSERT_NE(held, nullptr);
    std::atomic<int> appended{0};
    servers.onFile([&appended, held, dataLog](const SimServers::Request &r) {
        if (r.query.at("fname") != "data.log" || appended++)
            return;
        std::fputs("20261217 line of a held file\n", held);
        std::fclose(held);
        std::FILE *f = std::fopen(dataLog.c_str(), "a");
        std::fputs("20261217 new line during upload\n", f);
        std::fclose(f);
    });
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Files Sent", 120000, &status)) << status;
    ASSERT_EQ(servers.files().size(), 2u);
    EXPECT_TRUE(servers.files()[0].body == first);
    EXPECT_EQ(root.readFile("/trelvan/logs/data.log"),
              "20261217 line of a held file\n20261217 new line during upload\n");
    EXPECT_FALSE(root.exists("/trelvan/logs/GUI.log"));
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
}

// A failed upload puts the snapshot back in front of the lines written since.
TEST_F(TvWifiRun, FailedUploadPutsTheSnapshotBack)
{
    const std::string first = std::string(6000, 'a') + "\n";
    root.writeFile("/trelvan/logs/data.log", first);
    const std::string dataLog = root.path("/trelvan/logs/data.log");
    std::atomic<int> appended{0};
    servers.refuseFiles(3);
    // The path is the hook's own: the module's thread may still hold the
    // hook when this test's locals go.
    servers.onFile([&appended, dataLog](const SimServers::Request &) {
        if (appended++)
            return;
        std::FILE *f = std::fopen(dataLog.c_str(), "a");
        std::fputs("later\n", f);
        std::fclose(f);
    });
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("ERR51: DL Server TX", 120000, &status)) << status;
    ask("set_mode", "0");
    ASSERT_TRUE(waitFor([&] { return root.exists("/trelvan/logs/data.log") &&
                                     !root.exists("/trelvan/logs/data.log.sending"); }, 10000));
    EXPECT_EQ(root.readFile("/trelvan/logs/data.log"), first + "later\n");
}

// The handshake is made again for a new server and when the server says the
// session is gone; the batch it refused goes out after that.
TEST_F(TvWifiRun, DiagnosticsHandshakeAgainAfterServerChangeOrLostSession)
{
    startAndConnect();
    ask("set_datapoint_static", "{\"id\":7}");
    ask("set_diagserver", "https://one.example/l/");
    joinDepot(2);
    std::string status;
    ASSERT_TRUE(waitForStatus("Diag Server Connected", 60000, &status)) << status;
    ASSERT_EQ(servers.handshakes().size(), 1u);
    EXPECT_EQ(servers.handshakes()[0].host, "one.example");

    // "%" in a point reaches the server as it was sent.
    int v = 0;
    ASSERT_TRUE(waitFor([&] {
        ask("set_datapoint", "{\"v\":" + std::to_string(v++) + ",\"p\":\"50%41\"}");
        return !servers.streamObjects().empty();
    }, 60000));
    EXPECT_NE(servers.streamObjects()[0].find("\"p\":\"50%41\""), std::string::npos) << servers.streamObjects()[0];

    servers.dropSessions();
    ASSERT_TRUE(waitFor([&] {
        ask("set_datapoint", "{\"v\":" + std::to_string(v++) + "}");
        return servers.handshakes().size() == 2;
    }, 60000)) << daemon->output();
    const size_t lost = servers.streamObjects().size() - 1; // the one answered 401
    ASSERT_TRUE(waitFor([&] {
        ask("set_datapoint", "{\"v\":" + std::to_string(v++) + "}");
        return servers.streamObjects().size() > lost + 1;
    }, 60000));
    const std::string refused = servers.streamObjects()[lost];
    const std::string resent = servers.streamObjects()[lost + 1];
    const size_t d = refused.find("\"d\":[");
    EXPECT_NE(resent.find(refused.substr(d + 5, refused.find(']', d) - d - 5)), std::string::npos);

    ask("set_diagserver", "two.example");
    ASSERT_TRUE(waitFor([&] {
        ask("set_datapoint", "{\"v\":" + std::to_string(v++) + "}");
        return servers.handshakes().size() == 3;
    }, 60000));
    EXPECT_EQ(servers.handshakes()[2].host, "two.example");
}

// A module reset is noticed in tablet mode as well; echo, numeric replies,
// baud rate and certificate come back and the access point starts again.
TEST_F(TvWifiRun, ModuleResetInTabletModeIsRepaired)
{
    // Not the module's factory speed: after the reset it hears nothing of ours.
    root.setConfigKey("ub_wifi", "460800");
    startAndConnect();
    ask("set_truckid", "T9");
    ask("set_tabletkey", "tv5555tab");
    ask("set_mode", "3");
    std::string status;
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;
    ASSERT_TRUE(waitFor([&] { return module.tcpServerRunning(); }, 30000));
    module.clearCommands();

    module.reset();
    status.clear();
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status << daemon->output();
    EXPECT_NE(status.find("WiFi module reset"), std::string::npos) << status;
    EXPECT_FALSE(module.echoOn());
    EXPECT_FALSE(module.verboseOn());
    EXPECT_EQ(module.moduleBaud(), 460800);
    EXPECT_NE(module.certificate().find("MIIBtest"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return module.tcpServerRunning(); }, 30000));
    const char cid = servers.tabletConnect();
    servers.tabletSend(cid, "{\"after\":1}");
    std::string reply;
    ASSERT_TRUE(waitFor([&] {
        reply = ask("get_response");
        return reply.find("after") != std::string::npos;
    }, 20000));
}

// A reset in the middle of a diagnostics exchange: the module is set up again
// and the exchange goes on.
TEST_F(TvWifiRun, ModuleResetMidPassIsRepaired)
{
    startAndConnect();
    ask("set_datapoint_static", "{\"id\":7}");
    module.resetOnCommand("at+httpsend=");
    joinDepot(2);
    std::string status;
    ASSERT_TRUE(waitForStatus("Diag Server Connected", 90000, &status)) << status << daemon->output();
    EXPECT_EQ(module.resets(), 1);
    EXPECT_FALSE(module.echoOn());
    EXPECT_FALSE(module.verboseOn());
    EXPECT_NE(module.certificate().find("MIIBtest"), std::string::npos);
}

// A tablet that keeps sending does not hold the service: the socket is
// answered and the other tablet's settings arrive; text without its closing
// brace is dropped alone.
TEST_F(TvWifiRun, StreamingTabletAndBrokenTextDoNotStopTheOthers)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char a = servers.tabletConnect();
    const char b = servers.tabletConnect();
    servers.startTabletStream(a, "{\"rate\":1,\"pad\":\"" + std::string(300, 'p') + "\"}", 0);

    ask("set_datapoint", "{\"t\":1}");
    ASSERT_TRUE(waitFor([&] { return !servers.tabletObjects(b).empty(); }, 20000));
    ask("set_datapoint", "{\"t\":2}");
    ASSERT_TRUE(waitFor([&] {
        return servers.tabletObjects(b).back().find("{\"t\":2}") != std::string::npos;
    }, 20000));
    servers.stopTabletStream();

    // What a third tablet sends comes out whole objects, each in a reply of
    // its own; broken text is dropped without spoiling the others' settings,
    // and an object without its end waits for the rest.
    const char c = servers.tabletConnect();
    struct Case {
        const char *sent;
        std::vector<std::string> objects;
    } cases[] = {
        {"\"broken\":1}", {}},
        {"{\"x\":1} {\"x\":\"}{\"}", {"{\"x\":1}", "{\"x\":\"}{\"}"}},
        {"{\"split\":", {}},
        {"{\"y\":2}}", {"{\"split\":{\"y\":2}}"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sent);
        servers.tabletSend(c, k.sent);
        servers.tabletSend(b, "{\"set\":2}");
        std::vector<std::string> fromC;
        bool fromB = false;
        ASSERT_TRUE(waitFor([&] {
            const std::string reply = ask("get_response");
            if (reply == "ack")
                return fromB && fromC.size() >= k.objects.size();
            rapidjson::Document doc;
            const bool whole = panelRead(reply, doc);
            EXPECT_TRUE(whole) << reply;
            if (!whole || !doc.IsObject())
                return false;
            for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
                rapidjson::StringBuffer text;
                rapidjson::Writer<rapidjson::StringBuffer> w(text);
                m->value.Accept(w);
                const std::string name = m->name.GetString();
                if (name == std::string("client") + b)
                    fromB = fromB || std::string(text.GetString()) == "{\"set\":2}";
                else if (name == std::string("client") + c)
                    fromC.push_back(text.GetString());
            }
            return false;
        }, 30000));
        EXPECT_EQ(fromC, k.objects);
    }
}

// SIGTERM ends the daemon cleanly and promptly and its log reaches the log
// folder: with the panel connected, after the panel left (the daemon waits
// for the next one) and before any panel came.
TEST_F(TvWifiRun, TermSignalEndsCleanlyWithTheLogInItsFolder)
{
    enum Panel { CONNECTED, LEFT, NEVER_CAME };
    for (Panel panel : {CONNECTED, LEFT, NEVER_CAME}) {
        SCOPED_TRACE(panel);
        for (const char *left : {"/trelvan/logs/wifi.log", "/tmp/wifi.sock"})
            std::remove(root.path(left).c_str());
        if (panel == NEVER_CAME) {
            startDaemon();
            ASSERT_TRUE(waitFor([&] { return root.exists("/tmp/wifi.sock"); }, 30000)) << daemon->output();
        } else {
            ASSERT_NO_FATAL_FAILURE(startAndConnect());
            ASSERT_TRUE(waitForStatus("Wifi Driver Initalized", 5000));
        }
        if (panel == LEFT) {
            client.disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(3000), 0) << daemon->output();
        const std::string log = root.readFile("/trelvan/logs/wifi.log");
        EXPECT_NE(log.find("Starting GS1000 v3.8.0"), std::string::npos) << log;
        EXPECT_NE(log.find("Saving Log: wifi.log"), std::string::npos) << log;
        daemon.reset();
        client.disconnect();
    }
}

// A network that drops is joined again, however the module's status report
// shows the lost association (name emptied, kept or left out).
TEST_F(TvWifiRun, LostNetworkIsJoinedAgain)
{
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Files Sent", 60000, &status)) << status;
    using Form = SimWifiModule::IdleReport;
    for (Form form : {Form::NAME_EMPTY, Form::NAME_KEPT, Form::NAME_LEFT_OUT}) {
        SCOPED_TRACE(static_cast<int>(form));
        module.setIdleReport(form);
        const size_t joins = commandsFrom("AT+WA=depot").size();
        const size_t polls = servers.polls().size();
        status.clear();
        module.dropAssociation();
        ASSERT_TRUE(waitFor([&] { return module.associated() && commandsFrom("AT+WA=depot").size() > joins; },
                            60000));
        // A new connection: the upload runs again over it.
        ASSERT_TRUE(waitForStatus("Files Sent", 60000, &status)) << status;
        EXPECT_GT(servers.polls().size(), polls);
    }
}

// A hidden saved network: its hardware address is looked up by name and the
// join names both, end to end.
TEST_F(TvWifiRun, HiddenNetworkIsJoined)
{
    SimWifiModule::Network lot;
    lot.bssid = "00:11:22:33:44:77";
    lot.ssid = "backlot";
    lot.rssi = -52;
    lot.security = "WPA2-PERSONAL";
    lot.key = "backlot-pass";
    lot.hidden = true;
    module.setNetworks({lot});
    startAndConnect();
    EXPECT_EQ(ask("set_accesspoints", "backlot,backlot-pass,0,4,1|"), "ack");
    ask("set_mode", "1");
    std::string status;
    ASSERT_TRUE(waitForStatus("Connected To: backlot", 60000, &status)) << status;
    EXPECT_EQ(module.associatedSsid(), "backlot");
    EXPECT_FALSE(commandsFrom("AT+WS=backlot").empty());
    EXPECT_EQ(commandsFrom("AT+WA=").back(), "AT+WA=backlot,00:11:22:33:44:77");
    // The panel sees it nameless in the scan, and by name once joined.
    std::string scan, conn;
    EXPECT_TRUE(waitFor([&] {
        scan = ask("get_scan");
        conn = ask("get_connection");
        return scan.find("00:11:22:33:44:77,HIDDEN,52,4") != std::string::npos &&
               conn.find("00:11:22:33:44:77,backlot,") != std::string::npos;
    }, 30000)) << scan << " / " << conn;
}

// Logs go to the server only over a checked connection: while the module
// refuses to check the server's certificate nothing is sent, and no HTTPS
// connection is ever attempted without the check.
TEST_F(TvWifiRun, NoUploadWithoutTheCertificateCheck)
{
    root.writeFile("/trelvan/logs/data.log", std::string(6000, 'a'));
    module.failCommand("at+srvvalidationen=1", "1");
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Connected To: depot", 60000, &status)) << status;
    ASSERT_TRUE(waitFor([&] { return commandsFrom("at+srvvalidationen=1").size() >= 3; }, 60000));
    EXPECT_TRUE(servers.requests().empty());
    EXPECT_TRUE(root.exists("/trelvan/logs/data.log"));

    module.failCommand("at+srvvalidationen=1", "");
    ASSERT_TRUE(waitForStatus("Files Sent", 60000, &status)) << status;
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
    for (const SimServers::Request &r : servers.requests())
        EXPECT_TRUE(r.ssl) << r.path;
    EXPECT_EQ(module.httpsRefusals(), 0);
    EXPECT_TRUE(commandsFrom("at+srvvalidationen=0").empty());
}

// A tablet that floods the module over a real-speed serial line makes the
// daemon re-initialise nothing: the access point stays up and another
// tablet's settings get through. What it guards: tablet text that reads like
// the module's own answers is never taken for them, neither in a string of
// valid JSON nor between frames; in particular a reset banner met by the
// module check or by the poll counts only once the module confirms it.
// Whether a check whose answer waits behind tablet frames counts as a silent
// module is TcpTest.ABusyLineOfTabletFramesIsNoSilentModule's: here the
// simulated line holds a tablet back once about 2 KB wait, so the answer
// never waits past the check's time.
TEST_F(TvWifiRun, FloodingTabletCausesNoReinitialisation)
{
    module.setLineRate(11520); // 115200 baud
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char other = servers.tabletConnect();
    module.clearCommands();

    // Valid JSON whose white space and strings read like the module's own
    // error, invalid-input and reset lines; then data that ends its own frame
    // early and goes on with a reset banner.
    std::string json = "{\"log\":[";
    for (int i = 0; i < 60; ++i)
        json += "\r\n\"ERROR\"\r\n,\r\n2\r\n,\"Serial2WiFi APP Reset-\",";
    json += "0]}";
    const std::string escaped = "{\"a\":\"" + std::string(1000, 'a') + "\"}\x1b" "E\r\nSerial2WiFi APP Reset-\r\n\r\nERROR\r\n";
    int sent = 0;
    for (const std::string &flood : {json, escaped}) {
        SCOPED_TRACE(flood.size());
        const char cid = servers.tabletConnect();
        ASSERT_NE(cid, 0);
        servers.startTabletStream(cid, flood, 0);
        // Passes go on: one settings message of the other tablet after another
        // reaches the panel while the flood lasts (among the flood's replies).
        int seen = sent;
        const int want = sent + 5;
        ASSERT_TRUE(waitFor([&] {
            if (seen == sent)
                servers.tabletSend(other, "{\"set\":" + std::to_string(++sent) + "}");
            for (int n = 0; n < 20; ++n) {
                const std::string reply = ask("get_response");
                if (reply == "ack")
                    break;
                if (reply.find("{\"set\":" + std::to_string(sent) + "}") != std::string::npos)
                    seen = sent;
            }
            return seen >= want;
        }, 90000)) << seen << " of " << want << "\n" << daemon->output();
        servers.stopTabletStream();
    }
    for (const char *setUp : {"ATE0", "ATV0", "AT+BCHKSTOP", "AT+WPAPSK", "AT+NSTCP="})
        EXPECT_TRUE(commandsFrom(setUp).empty()) << setUp;
}

// The panel asks once a pass (every 500 ms). While one tablet floods, every
// setting of every tablet reaches it, the flooder's own included; an object
// that never closes is given up once its tablet stalls, and that tablet's
// later objects get through.
TEST_F(TvWifiRun, AtThePanelsPaceNoTabletSettingIsLost)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char quiet = servers.tabletConnect();
    const char flooder = servers.tabletConnect();
    const char broken = servers.tabletConnect();
    ASSERT_NE(broken, 0);
    std::map<char, std::vector<std::string>> got;
    auto panelPass = [&] {
        takeReply(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    servers.tabletSend(broken, "{\"open\":");
    for (int i = 0; i < 4; ++i)
        panelPass(); // the broken tablet stalls for a few passes, then sends the rest late
    servers.startTabletStream(flooder, "{\"rate\":1}", 0);
    const int total = 15;
    for (int sent = 0; sent < total; ++sent) {
        servers.tabletSend(quiet, "{\"set\":" + std::to_string(sent) + "}");
        if (sent < 5)
            servers.tabletSend(broken, (sent ? "" : "1}") + std::string("{\"b\":") + std::to_string(sent) + "}");
        panelPass();
        panelPass();
    }
    servers.stopTabletStream();
    const size_t flooded = static_cast<size_t>(servers.streamedFrames());
    EXPECT_TRUE(waitFor([&] {
        panelPass();
        return got[quiet].size() >= static_cast<size_t>(total) && got[broken].size() >= 5 &&
               got[flooder].size() >= flooded;
    }, 40000)) << got[quiet].size() << " of " << total << ", " << got[broken].size() << " of 5, "
               << got[flooder].size() << " of " << flooded;
    std::vector<std::string> wantQuiet, wantBroken;
    for (int i = 0; i < total; ++i)
        wantQuiet.push_back("{\"set\":" + std::to_string(i) + "}");
    for (int i = 0; i < 5; ++i)
        wantBroken.push_back("{\"b\":" + std::to_string(i) + "}");
    EXPECT_EQ(got[quiet], wantQuiet);
    EXPECT_EQ(got[broken], wantBroken);
    EXPECT_EQ(got[flooder], std::vector<std::string>(flooded, "{\"rate\":1}"));
    // The broken tablet is told that its unfinished object was not passed on.
    const std::vector<std::string> toBroken = servers.tabletObjects(broken);
    EXPECT_EQ(std::count(toBroken.begin(), toBroken.end(), "{\"dropped\":1}"), 1);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20000), 0);
    EXPECT_NE(root.readFile("/trelvan/logs/wifi.log").find("Dropped an unfinished object of tablet"), std::string::npos);
}

namespace {

// A settings message of `items` items, about 77 bytes each, as a tablet
// sends a page of them.
std::string tabletSettings(int items, const std::string &tag)
{
    std::string m = "{\"tag\":\"" + tag + "\",\"items\":[";
    for (int i = 0; i < items; ++i)
        m += std::string(i ? "," : "") + "{\"id\":\"fn.spinner" + std::to_string(i % 255) + ".f\",\"val\":[" +
             std::to_string(i % 100) + "," + std::to_string(i % 100 + 100) + "],\"n\":\"x\"}";
    return m + "]}";
}

} // namespace

// At the real line rate a long message takes several polls to come in: it
// reaches the panel whole, as one message, however long it is.
TEST_F(TvWifiRun, LongTabletMessageArrivesWhole)
{
    module.setLineRate(11520); // 115200 baud
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char cid = servers.tabletConnect();
    ASSERT_NE(cid, 0);
    for (int items : {200, 400, 1400}) {
        SCOPED_TRACE(items);
        const std::string m = tabletSettings(items, std::to_string(items));
        tabletSendInSegments(cid, m);
        std::map<char, std::vector<std::string>> got;
        ASSERT_TRUE(waitFor([&] {
            takeReply(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return !got[cid].empty();
        }, 60000));
        ASSERT_EQ(got[cid].size(), 1u) << got[cid].front().substr(0, 200);
        EXPECT_EQ(got[cid].front(), m) << got[cid].front().size() << " of " << m.size();
    }
}

// Settings sent all at once reach the panel at its pace, every one of them
// and in order, also while another tablet leaves.
TEST_F(TvWifiRun, BurstOfSettingsArrivesWhole)
{
    module.setLineRate(11520);
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const struct {
        int senders;
        bool oneLeaves;
    } cases[] = {{1, false}, {2, true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.senders);
        std::vector<char> senders;
        for (int t = 0; t < k.senders; ++t)
            senders.push_back(servers.tabletConnect());
        const char leaver = k.oneLeaves ? servers.tabletConnect() : 0;
        std::map<char, std::vector<std::string>> want, got;
        for (char cid : senders) {
            std::string burst;
            for (int i = 0; i < 60; ++i) {
                want[cid].push_back("{\"id\":\"rate" + std::to_string(i) + "\",\"val\":" + std::to_string(i) + "}");
                burst += want[cid].back();
            }
            tabletSendInSegments(cid, burst);
        }
        if (leaver)
            module.tcpDisconnect(leaver);
        ASSERT_TRUE(waitFor([&] {
            takeReply(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (char cid : senders)
                if (got[cid].size() < 60)
                    return false;
            return true;
        }, 60000));
        for (char cid : senders)
            EXPECT_EQ(got[cid], want[cid]) << cid;
        for (char cid : senders)
            module.tcpDisconnect(cid);
    }
}

// A new access point name or key takes effect: the access point is set up
// again with it, while it runs and after a round through a network mode.
TEST_F(TvWifiRun, ChangedAccessPointNameOrKeyIsSetUpAgain)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const struct {
        const char *cmd;
        const char *value;
        bool viaNetworkMode;
        const char *psk;
    } cases[] = {
        {"set_tabletkey", "tv6666tab", false, "AT+WPAPSK=truck_T9,tv6666tab"},
        {"set_truckid", "T10", false, "AT+WPAPSK=truck_T10,tv6666tab"},
        {"set_tabletkey", "tv7777tab-longer", true, "AT+WPAPSK=truck_T10,tv7777tab-longer"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.psk);
        module.clearCommands();
        EXPECT_EQ(ask(k.cmd, k.value), "ack");
        if (k.viaNetworkMode) {
            ask("set_mode", "1");
            ASSERT_TRUE(module.waitForCommand("AT+WS", 30000));
            ask("set_mode", "3");
        }
        EXPECT_TRUE(waitFor([&] { return !commandsFrom(k.psk).empty(); }, 60000));
        ASSERT_TRUE(waitFor([&] { return module.tcpServerRunning(); }, 30000));
    }
}

// The network's key changed in the saved list: the join goes out again with it.
TEST_F(TvWifiRun, ChangedNetworkKeyIsJoinedWith)
{
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Connected To: depot", 60000, &status)) << status;
    module.clearCommands();
    EXPECT_EQ(ask("set_accesspoints", "depot,depotpass2,0,4,0|"), "ack");
    EXPECT_TRUE(waitFor([&] { return !commandsFrom("AT+WPAPSK=depot,depotpass2").empty(); }, 60000));
}

// An access point that goes down without a module reset is started again,
// also when it told nothing of a tablet that was connected and sending.
TEST_F(TvWifiRun, LostAccessPointIsStartedAgain)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    for (const bool tabletListed : {false, true}) {
        SCOPED_TRACE(tabletListed ? "a tablet still listed" : "no tablet");
        std::map<char, std::vector<std::string>> got;
        if (tabletListed) {
            const char before = servers.tabletConnect();
            servers.tabletSend(before, "{\"before\":1}");
            ASSERT_TRUE(waitFor([&] {
                takeReply(got);
                return !got[before].empty();
            }, 30000));
        }
        module.clearCommands();
        if (tabletListed)
            module.dropAssociationQuietly();
        else
            module.dropAssociation();
        EXPECT_TRUE(waitFor([&] { return !commandsFrom("AT+WPAPSK=truck_T9,tv5555tab").empty(); }, 60000));
        ASSERT_TRUE(waitFor([&] { return module.associated() && module.tcpServerRunning(); }, 60000));
        const char cid = servers.tabletConnect();
        servers.tabletSend(cid, "{\"after\":1}");
        got.clear();
        EXPECT_TRUE(waitFor([&] {
            takeReply(got);
            return !got[cid].empty();
        }, 30000));
    }
}

// A snapshot left aside by a power cut during an upload is back in its log
// as soon as TvWifi starts, in front of the lines written since.
TEST_F(TvWifiRun, SnapshotLeftByAPowerCutIsPutBackAtStart)
{
    root.writeFile("/trelvan/logs/data.log.sending", "older line\n");
    root.writeFile("/trelvan/logs/data.log", "newer line\n");
    startAndConnect();
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
    EXPECT_EQ(root.readFile("/trelvan/logs/data.log"), "older line\nnewer line\n");
}

// The datalogging server answers a file only after the driver's 90 s limit:
// the late answer is taken for nothing else, the file goes again and is
// removed only once a server answer for it came, with no line lost.
TEST_F(TvWifiRun, ServerAnsweringAfterTheLimitLosesNoLine)
{
    const std::string lines = std::string(5999, 'a') + "\n";
    root.writeFile("/trelvan/logs/data.log", lines);
    std::atomic<bool> first{true};
    servers.onFile([&](const SimServers::Request &) {
        if (first.exchange(false))
            std::this_thread::sleep_for(std::chrono::seconds(91));
    });
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Files Sent", 280000, &status)) << status;
    std::vector<std::string> bodies;
    for (const SimServers::Request &f : servers.files())
        if (f.query.count("fname") && f.query.at("fname") == "data.log")
            bodies.push_back(f.body);
    std::string sends;
    for (const std::string &c : commandsFrom("at+httpsend="))
        sends += c.substr(0, 60) + "\n";
    ASSERT_GE(bodies.size(), 2u) << sends; // the late one and its repeat
    for (const std::string &b : bodies)
        EXPECT_TRUE(b == lines) << b.size();
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
    EXPECT_EQ(module.associatedSsid(), "depot");
}

// A tablet that sends more in a minute than any honest burst: what passes its
// budget is dropped, logged and counted back to it, and another tablet's
// settings still arrive.
TEST_F(TvWifiRun, TabletPastItsBudgetIsToldAndHoldsNoOneBack)
{
    module.setLineRate(0); // a faster line than the board's, to reach the budget soon
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char quiet = servers.tabletConnect();
    const char flooder = servers.tabletConnect();
    servers.startTabletStream(flooder, "{\"pad\":\"" + std::string(4000, 'p') + "\"}", 0);
    ASSERT_TRUE(waitFor([&] {
        for (const std::string &o : servers.tabletObjects(flooder))
            if (o.rfind("{\"dropped\":", 0) == 0)
                return true;
        return false;
    }, 120000));
    std::map<char, std::vector<std::string>> got;
    servers.tabletSend(quiet, "{\"set\":1}");
    EXPECT_TRUE(waitFor([&] {
        takeReply(got);
        return !got[quiet].empty();
    }, 30000));
    servers.stopTabletStream();
    EXPECT_EQ(got[quiet], std::vector<std::string>{"{\"set\":1}"});
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20000), 0);
    EXPECT_NE(root.readFile("/trelvan/logs/wifi.log").find("sends more than the panel takes in a minute"),
              std::string::npos);
}

// Tablet settings the panel has not fetched when tablet mode ends, queued for
// it or still waiting behind a full queue, never reach it later: not in
// diagnostics mode, where it applies replies too, nor in the next session.
TEST_F(TvWifiRun, TabletSettingsOutliveNoTabletSession)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char cid = servers.tabletConnect();
    ASSERT_NE(cid, 0);
    // One setting a pass, more than the reply queue holds.
    for (int i = 0; i < 8; ++i) {
        servers.tabletSend(cid, "{\"set\":{\"stale\":" + std::to_string(i) + "}}");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    std::string seen;
    auto fetch = [&] {
        for (int i = 0; i < 10; ++i) {
            const std::string r = ask("get_response");
            if (r != "ack")
                seen += r + "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    };
    joinDepot(2);
    std::string status;
    ASSERT_TRUE(waitForStatus("Diag Server Connected", 60000, &status)) << status;
    fetch();
    ASSERT_EQ(ask("set_mode", "3"), "ack");
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;
    fetch();
    EXPECT_EQ(seen.find("stale"), std::string::npos) << seen;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20000), 0);
    EXPECT_NE(root.readFile("/trelvan/logs/wifi.log").find("Tablet mode ended: dropped"), std::string::npos);
}

// One message that never closes costs its tablet that message and a word,
// never the settings it sends after it: text holding a stray brace, a frame
// whose end was lost on the line, a half message whose tablet left at once
// for a new tablet on the same id.
TEST_F(TvWifiRun, ABrokenMessageLeavesNoTabletDeaf)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    enum How { TEXT, LOST_END, ID_TAKEN };
    const struct {
        const char *what;
        How how;
    } rows[] = {{"a stray brace in text", TEXT}, {"a frame end lost", LOST_END}, {"its id taken at once", ID_TAKEN}};
    std::map<char, std::vector<std::string>> got;
    auto panelPass = [&] {
        takeReply(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const char cid = servers.tabletConnect();
        ASSERT_NE(cid, 0);
        got.clear();
        const size_t toldBefore = servers.tabletObjects(cid).size();
        if (row.how == TEXT)
            servers.tabletSend(cid, "hello { tablet\n");
        else if (row.how == LOST_END)
            module.inject(std::string("\x1bS") + cid + "{\"set\":{\"rate\":4}");
        else
            servers.tabletSend(cid, "{\"set\":{\"rate\":");
        panelPass();
        if (row.how == ID_TAKEN) {
            module.tcpDisconnect(cid);
            ASSERT_EQ(servers.tabletConnect(), cid);
        }
        for (int i = 0; i < 3; ++i)
            panelPass();
        for (int i = 0; i < 5; ++i) {
            servers.tabletSend(cid, "{\"set\":" + std::to_string(i) + "}");
            panelPass();
            panelPass();
        }
        // Each reaches the panel, however slow the machine; then one more
        // pass shows no message came twice.
        EXPECT_TRUE(waitFor([&] {
            panelPass();
            return got[cid].size() >= 5;
        }, 60000));
        panelPass();
        std::string list;
        for (const std::string &m : got[cid])
            list += m + "\n";
        EXPECT_EQ(got[cid].size(), 5u) << list;
        if (row.how != ID_TAKEN) {
            std::vector<std::string> told = servers.tabletObjects(cid);
            told.erase(told.begin(), told.begin() + static_cast<long>(std::min(toldBefore, told.size())));
            EXPECT_NE(std::find(told.begin(), told.end(), "{\"dropped\":1}"), told.end());
        }
        module.tcpDisconnect(cid);
        for (int i = 0; i < 3; ++i)
            panelPass();
    }
}

// Tablet mode, idle and tablet mode again within one pass: nothing the
// ended session's tablet sent reaches the panel in the new one.
TEST_F(TvWifiRun, QuickModeCycleDropsTheEndedSessionsMessages)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char cid = servers.tabletConnect();
    ASSERT_NE(cid, 0);
    for (int i = 0; i < 8; ++i) {
        servers.tabletSend(cid, "{\"set\":{\"stale\":" + std::to_string(i) + "}}");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    ASSERT_EQ(ask("set_mode", "0"), "ack");
    ASSERT_EQ(ask("set_mode", "3"), "ack");
    std::string seen;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int i = 0; i < 15; ++i) {
        const std::string r = ask("get_response");
        if (r != "ack")
            seen += r + "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(seen.find("stale"), std::string::npos) << seen;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20000), 0);
}

namespace {

// The panel's side of a log: its own log writer fills the file as the panel
// does, one numbered line at a time, flushing as it goes. A tag names the
// lines of each writer, so that every line can be found again by its number.
struct PanelLog {
    std::unique_ptr<logger> log;
    std::string tag, pad;
    int next = 0;
    int dropped = 0;

    PanelLog(const std::string &folder, const std::string &file, int limit, bool datalog, std::string lineTag,
             std::string linePad)
        : log(new logger(folder, file, limit, datalog, !datalog)), tag(std::move(lineTag)), pad(std::move(linePad))
    {
        log->setWarningSink([this](const std::string &) { ++dropped; });
    }
    void write(int lines)
    {
        for (int i = 0; i < lines; ++i)
            ASSERT_TRUE(log->log_item(tag + std::to_string(next++) + pad, logger::LOG_NOTICE));
        log->log_file_process();
    }
};

std::string fileOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How often each numbered line of `tag` appears in text.
void countLines(const std::string &text, const std::string &tag, std::map<int, int> &seen)
{
    const std::string mark = ": " + tag;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        ++seen[std::atoi(text.c_str() + at + mark.size())];
}

} // namespace

// A truck away from the depot's WiFi fills its logs up to the limit of the
// shipped settings file and past it, so that the datalog has been cut back to
// its newest records. Once WiFi is back every line the panel kept reaches the
// server, once, in requests inside the upload window (a datalog's each led by
// its header), while the panel goes on logging; what it logs meanwhile stays
// for the next upload.
TEST_F(TvWifiRun, EveryLineKeptAtTheShippedLimitIsUploadedOnce)
{
    module.setLineRate(0); // a faster line than the board's: the same requests, sooner
    const int limit = LogSizes::limitFrom(ConfigFile(root.path("/trelvan/config/hx3.cfg")));
    ASSERT_EQ(limit, 1000000);
    const std::string logs = root.path("/trelvan/logs/");
    const std::string header = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"T7\",otm=\"12\",vgui=\"3.10.10\",vctrl=\"1.2.3\"";
    // A high-resolution record holds raw bytes: a bare line feed, a carriage return, a NUL.
    const std::string rawBytes("\n,\r,\0,\x01,", 8);
    const struct {
        const char *file, *tag;
        std::string pad;
        bool datalog;
    } kinds[] = {
        {"data.log", "rec ", ",route 1,driver A,12.5,30,0,0,1,1,0,1,0,2000,0,0,0,12.5,0,0,0" + std::string(90, '0'),
         true},
        {"datahr.log", "hr ", "," + rawBytes + std::string(300, '7'), true},
        {"GUI.log", "gui ", " Warning text of the panel " + std::string(150, '.'), false},
    };
    std::map<std::string, std::string> kept;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.file);
        PanelLog panel(logs, k.file, limit, k.datalog, k.tag, k.pad);
        if (k.datalog) {
            if (std::string(k.file) == "data.log") {
                panel.log->setHeader(header);
            }
            // Past the limit, cut back, and grown again beyond a request.
            while (panel.dropped == 0 || fileOf(logs + k.file).size() < 850000)
                ASSERT_NO_FATAL_FAILURE(panel.write(200));
        } else {
            while (fileOf(logs + k.file).size() < 850000)
                ASSERT_NO_FATAL_FAILURE(panel.write(200));
        }
        kept[k.file] = fileOf(logs + k.file);
        ASSERT_GT(kept[k.file].size(), UploadWindow::MAX_BYTES);
        ASSERT_LE(kept[k.file].size(), static_cast<size_t>(limit));
        ASSERT_FALSE(root.exists("/trelvan/logs/" + std::string(k.file) + ".0"));
    }
    startAndConnect();
    joinDepot(1);
    // The panel logs on through the upload.
    std::atomic<bool> stop{false};
    int later = 0;
    std::thread writer([&] {
        PanelLog panel(logs, "data.log", limit, true, "late ", ",route 1");
        while (!stop) {
            panel.write(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        later = panel.next;
    });
    std::string status;
    const bool sent = waitForStatus("Files Sent", 240000, &status);
    stop = true;
    writer.join();
    ASSERT_TRUE(sent) << status << daemon->output();

    for (const auto &k : kinds) {
        SCOPED_TRACE(k.file);
        std::vector<std::string> bodies;
        for (const SimServers::Request &r : servers.files())
            if (r.query.at("fname") == k.file)
                bodies.push_back(r.body);
        ASSERT_GE(bodies.size(), 2u) << "larger than a request: in parts";
        std::map<int, int> atServer, inFile, before;
        for (const std::string &b : bodies) {
            EXPECT_GE(b.size(), UploadWindow::MIN_BYTES);
            EXPECT_LE(b.size(), UploadWindow::MAX_BYTES);
            EXPECT_EQ(b.compare(b.size() - 2, 2, "\r\n"), 0) << "whole lines";
            if (std::string(k.file) == "data.log") {
                EXPECT_EQ(b.compare(0, header.size() + 2, header + "\r\n"), 0) << "led by the header";
            }
            countLines(b, k.tag, atServer);
        }
        countLines(kept[k.file], k.tag, before);
        const std::string left = fileOf(logs + k.file);
        countLines(left, k.tag, inFile);
        for (const auto &line : before) {
            EXPECT_EQ(atServer[line.first], 1) << k.tag << line.first << " at the server";
            EXPECT_EQ(inFile.count(line.first), 0u) << k.tag << line.first << " sent and kept";
        }
        for (const auto &line : atServer)
            EXPECT_EQ(before.count(line.first), 1u) << k.tag << line.first << " sent but never kept";
        if (HasFailure())
            return;
    }
    // What the panel logged during the upload: each line once, at the server
    // or still in the folder.
    std::map<int, int> late;
    for (const SimServers::Request &r : servers.files())
        if (r.query.at("fname") == "data.log")
            countLines(r.body, "late ", late);
    countLines(fileOf(logs + "data.log"), "late ", late);
    ASSERT_GT(later, 0);
    for (int n = 0; n < later; ++n)
        EXPECT_EQ(late[n], 1) << "late " << n;
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
}

// A size limit set in hx3.cfg larger than the window works as well: the
// datalog the panel keeps, cut back at that limit, goes whole, in parts.
TEST_F(TvWifiRun, DatalogKeptAtALargerLimitIsUploadedWhole)
{
    module.setLineRate(0);
    root.setConfigKey("log_max_size", "2500000");
    const int limit = LogSizes::limitFrom(ConfigFile(root.path("/trelvan/config/hx3.cfg")));
    ASSERT_EQ(limit, 2500000);
    const std::string logs = root.path("/trelvan/logs/");
    {
        PanelLog panel(logs, "data.log", limit, true, "rec ", ",route 1,driver A," + std::string(150, '0'));
        panel.log->setHeader("-uid=\"00:1D:C9:AA:BB:CC\",tid=\"T8\"");
        while (panel.dropped == 0 || fileOf(logs + "data.log").size() < 2000000)
            ASSERT_NO_FATAL_FAILURE(panel.write(500));
    }
    const std::string kept = fileOf(logs + "data.log");
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Files Sent", 240000, &status)) << status << daemon->output();
    std::map<int, int> before, atServer;
    countLines(kept, "rec ", before);
    size_t requests = 0;
    for (const SimServers::Request &r : servers.files()) {
        ++requests;
        EXPECT_LE(r.body.size(), UploadWindow::MAX_BYTES);
        EXPECT_EQ(r.body.rfind("-uid=", 0), 0u);
        countLines(r.body, "rec ", atServer);
    }
    EXPECT_GE(requests, 3u);
    EXPECT_EQ(atServer, before);
    for (const auto &line : atServer)
        EXPECT_EQ(line.second, 1) << "rec " << line.first;
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log"));
}

namespace {

// The log folder on a disk of its own that the test fills.
struct FullLogDisk {
    SmallDisk disk;
    std::string why;
    bool mount(const TempRoot &root) { return disk.mountOver(root.path("/trelvan/logs"), 256 * 1024, why); }
};

} // namespace

// On a full log disk a refused upload can't be put back, and its snapshot
// stays aside. Its lines already lie on the disk: once the server accepts
// again they go straight from there, ahead of the newer lines, while the disk
// is still full, and the snapshot goes once the server took it all. Newer
// lines that fill a file of their own go after it; below the window they wait.
TEST_F(TvWifiRun, SnapshotThatCannotBePutBackGoesFromWhereItLies)
{
    const size_t newerSizes[] = {5000, 3000};
    for (size_t newerSize : newerSizes) {
        SCOPED_TRACE(newerSize);
        if (daemon) {
            daemon->stop();
            daemon.reset();
            client.disconnect();
        }
        auto disk = std::make_shared<FullLogDisk>();
        if (!disk->mount(root))
            GTEST_SKIP() << disk->why;
        const std::string unsent = std::string(6000, 'u') + "\n";
        const std::string newer = std::string(newerSize - 1, 'n') + "\n";
        root.writeFile("/trelvan/logs/data.log", unsent);
        const std::string dataLog = root.path("/trelvan/logs/data.log");
        servers.refuseFiles(3);
        // While the upload is out the panel flushes newer lines, and the
        // disk fills. The hook keeps what it uses: the module's thread may
        // hold it after this loop's locals are gone.
        auto once = std::make_shared<std::atomic<int>>(0);
        servers.onFile([disk, once, dataLog, newer](const SimServers::Request &) {
            if ((*once)++)
                return;
            std::ofstream(dataLog, std::ios::binary | std::ios::app) << newer;
            disk->disk.fillLeaving(0);
        });
        const size_t filesBefore = servers.files().size();
        startAndConnect();
        joinDepot(1);
        std::string status;
        ASSERT_TRUE(waitForStatus("ERR51: DL Server TX", 120000, &status)) << status;
        status.clear();
        ASSERT_TRUE(waitForStatus("Files Sent", 120000, &status)) << status << daemon->output();
        const auto files = servers.files();
        std::string taken;
        for (size_t i = filesBefore + 3; i < files.size(); ++i)
            taken += files[i].body;
        const bool newerSent = newerSize >= UploadWindow::MIN_BYTES;
        EXPECT_TRUE(taken == unsent + (newerSent ? newer : "")) << taken.size() << " bytes taken";
        EXPECT_EQ(root.exists("/trelvan/logs/data.log"), !newerSent);
        if (!newerSent) {
            EXPECT_TRUE(root.readFile("/trelvan/logs/data.log") == newer);
        }
        EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
        servers.onFile(nullptr);
        disk->disk.unfill();
        if (HasFailure())
            return;
    }
}

// TvWifi takes its log's size limit as the other programs do: without the
// key, or with 0, wifi.log is not rotated away at each flush (then only its
// copies, which the upload never takes, would hold its lines).
TEST_F(TvWifiRun, WifiLogStaysInItsFolderWithoutALimitKey)
{
    const std::string cfg = root.path("/trelvan/config/hx3.cfg");
    for (const char *value : {(const char *)nullptr, "0"}) {
        SCOPED_TRACE(value ? value : "no key");
        std::string text = fileOf(cfg), kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("log_max_size", 0) != 0 && line.rfind("dl_max_size", 0) != 0)
                kept += line + "\n";
        std::ofstream(cfg, std::ios::binary | std::ios::trunc) << kept;
        if (value)
            root.setConfigKey("log_max_size", value);
        for (const char *f : {"/trelvan/logs/wifi.log", "/trelvan/logs/wifi.log.0"})
            std::remove(root.path(f).c_str());
        ASSERT_NO_FATAL_FAILURE(startAndConnect());
        ASSERT_TRUE(waitForStatus("Wifi Driver Initalized", 5000));
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(3000), 0) << daemon->output();
        daemon.reset();
        client.disconnect();
        EXPECT_NE(root.readFile("/trelvan/logs/wifi.log").find("Saving Log: wifi.log"), std::string::npos);
        EXPECT_FALSE(root.exists("/trelvan/logs/wifi.log.0"));
    }
}

// A log whose size can't even be read (here a link that leads back to
// itself) was taken for a missing one and the upload called done: it is a
// failed upload like the others, and the files beside it still go.
TEST_F(TvWifiRun, LogThatCannotBeExaminedIsAFailedUpload)
{
    const std::string gui = std::string(6000, 'g') + "\n";
    root.writeFile("/trelvan/logs/GUI.log", gui);
    ASSERT_EQ(::symlink("data.log", root.path("/trelvan/logs/data.log").c_str()), 0);
    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("ERR52: DL File Error", 60000, &status)) << status;
    // A few more passes: each fails the same way.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    status += ask("get_status");
    EXPECT_EQ(status.find("Files Sent"), std::string::npos) << status;
    ASSERT_FALSE(servers.files().empty());
    EXPECT_EQ(servers.files()[0].query.at("fname"), "GUI.log");
    EXPECT_TRUE(servers.files()[0].body == gui);
    EXPECT_FALSE(root.exists("/trelvan/logs/GUI.log"));
}

// The report a crash of TvWifi itself leaves is smaller than any log the
// upload waits for, and the next crash replaces it: it goes at its size.
// It is written where the upload looks, wherever hx3.cfg's `dir` puts the logs.
struct TvWifiCrashReport : TvWifiRun, ::testing::WithParamInterface<const char *> {
};

TEST_P(TvWifiCrashReport, SmallerThanTheWindowIsUploaded)
{
    const std::string logs = std::string(GetParam()) + "/logs/";
    root.setConfigKey("dir", root.path(GetParam()));
    ASSERT_NO_FATAL_FAILURE(startAndConnect());
    ASSERT_TRUE(waitForStatus("Wifi Driver Initalized", 5000));
    daemon->signal(SIGSEGV);
    EXPECT_EQ(daemon->wait(10000), 1) << daemon->output();
    daemon.reset();
    client.disconnect();
    const std::string report = root.readFile(logs + "crash.dump");
    ASSERT_NE(report.find("Detected Segmentation Fault in TvWifi"), std::string::npos) << report;

    startAndConnect();
    joinDepot(1);
    std::string status;
    ASSERT_TRUE(waitForStatus("Files Sent", 120000, &status)) << status;
    std::vector<std::string> sent;
    for (const SimServers::Request &r : servers.files())
        if (r.query.at("fname") == "crash.dump")
            sent.push_back(r.body);
    ASSERT_EQ(sent.size(), 1u) << report.size() << " bytes";
    EXPECT_TRUE(sent[0] == report);
    EXPECT_FALSE(root.exists(logs + "crash.dump"));
}

INSTANTIATE_TEST_SUITE_P(LogFolder, TvWifiCrashReport, ::testing::Values("/trelvan", "/data/panel/"));

// A message that closes its braces but is not JSON the panel reads costs only
// itself: the panel reads a reply in one pass and stops at its first error,
// yet the same tablet's messages around it and another tablet's reach it
// whole; its sender is told and the log names it.
TEST_F(TvWifiRun, MessageThePanelCantReadCostsOnlyItself)
{
    using namespace std::string_literals;
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char a = servers.tabletConnect();
    const char b = servers.tabletConnect();
    ASSERT_NE(b, 0);
    const struct {
        const char *what;
        std::string bad;
    } rows[] = {
        {"a Latin-1 byte", "{\"id\":\"cfg.dl.dvr.0\",\"val\":\"M\xfcller\"}"},
        {"a bare word", R"({"id":"cfg.glo.f1","val":six})"},
        {"a number with a leading zero", R"({"id":"cfg.glo.f1","val":06})"},
        {"a NUL byte", "{\"id\":\"cfg.dl.dvr.0\",\"val\":\"A\0B\"}"s},
        {"a control character in a string", "{\"id\":\"cfg.dl.dvr.0\",\"val\":\"A\tB\"}"},
        {"a lone surrogate", R"({"id":"cfg.dl.dvr.0","val":"\ud800"})"},
        {"a trailing comma", R"({"id":"cfg.glo.f1","val":6,})"},
    };
    auto told = [&] {
        const std::vector<std::string> objects = servers.tabletObjects(a);
        return std::count(objects.begin(), objects.end(), "{\"dropped\":1}");
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = "{\"a\":" + std::to_string(++n) + "}";
        const std::string after = "{\"a\":" + std::to_string(++n) + "}";
        const std::string other = "{\"b\":" + std::to_string(n) + "}";
        const auto toldBefore = told();
        // In one write, so that all of it reaches the panel in one reply.
        servers.tabletSend(a, before + row.bad + after);
        servers.tabletSend(b, other);
        std::map<char, std::vector<std::string>> got;
        EXPECT_TRUE(waitFor([&] {
            takeReply(got);
            return got[a].size() >= 2 && !got[b].empty();
        }, 30000));
        EXPECT_EQ(got[a], (std::vector<std::string>{before, after}));
        EXPECT_EQ(got[b], std::vector<std::string>{other});
        EXPECT_TRUE(waitFor([&] { return told() > toldBefore; }, 20000));
    }
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20000), 0);
    const std::string log = root.readFile("/trelvan/logs/wifi.log");
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("the panel can't read", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, sizeof rows / sizeof rows[0]);
}

// What a tablet sent outside a tablet session never reaches the panel in the
// next one: here a message the driver met while the scan of a network mode
// waited for its answer, with the access point still up.
TEST_F(TvWifiRun, TabletTextMetOutsideASessionIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    const char cid = servers.tabletConnect();
    ASSERT_NE(cid, 0);
    std::map<char, std::vector<std::string>> got;
    servers.tabletSend(cid, "{\"set\":{\"first\":1}}");
    ASSERT_TRUE(waitFor([&] {
        takeReply(got);
        return !got[cid].empty();
    }, 30000));

    // No saved network in range: the access point stays up through the
    // network mode. The tablet's message comes in just before the scan's
    // answer (which lists no network).
    module.clearCommands();
    module.replyRawOnce("AT+WS", "\x1bS" + std::string(1, cid) + "{\"set\":{\"stale\":1}}\x1b" "E\r\n0\r\n");
    ASSERT_EQ(ask("set_mode", "1"), "ack");
    ASSERT_TRUE(module.waitForCommand("AT+WS", 30000));
    // The scan's pass ends with the module check.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> c = module.commands();
        return std::find(std::find(c.begin(), c.end(), "AT+WS"), c.end(), "a") != c.end();
    }, 30000));
    ASSERT_EQ(ask("set_mode", "3"), "ack");
    std::string status;
    ASSERT_TRUE(waitForStatus("AP Mode Started", 60000, &status)) << status;

    servers.tabletSend(cid, "{\"set\":{\"fresh\":1}}");
    got.clear();
    ASSERT_TRUE(waitFor([&] {
        takeReply(got);
        return !got[cid].empty() && got[cid].back().find("fresh") != std::string::npos;
    }, 30000));
    for (const std::string &m : got[cid])
        EXPECT_EQ(m.find("stale"), std::string::npos) << m;
}

namespace {
// Records 0..n-1 not seen exactly once, the first few named; empty when none.
std::string notOnce(const std::map<int, int> &seen, int n)
{
    std::string out;
    int bad = 0;
    for (int i = 0; i < n; ++i) {
        const auto it = seen.find(i);
        const int times = it == seen.end() ? 0 : it->second;
        if (times != 1 && ++bad <= 5)
            out += "rec " + std::to_string(i) + " x" + std::to_string(times) + "; ";
    }
    return bad ? std::to_string(bad) + " records not once: " + out : std::string();
}

std::string partedDatalog(size_t size, int &n)
{
    std::string text = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"T7\"\r\n";
    n = 0;
    while (text.size() < size)
        text += "20261217200000: rec " + std::to_string(n++) + ",route 1," + std::string(150, '0') + "\r\n";
    return text;
}
} // namespace

// A datalog larger than a request: one of its parts is refused (three tries)
// as the log disk fills. The unsent rest already lies on the disk: it still
// reaches the server once it accepts again, while the disk stays full, and
// every record reaches it in an accepted request exactly once.
TEST_F(TvWifiRun, RestOfAPartedUploadGoesOnAFullDisk)
{
    module.setLineRate(0);
    for (int at : {1, 2}) { // the data.log request refused three times as the disk fills
        SCOPED_TRACE(at == 1 ? "first part refused" : "second part refused");
        if (daemon) {
            daemon->stop();
            daemon.reset();
            client.disconnect();
        }
        servers.onFile(nullptr);
        servers.refuseFiles(0);
        auto disk = std::make_shared<SmallDisk>();
        std::string why;
        if (!disk->mountOver(root.path("/trelvan/logs"), 4 * 1024 * 1024, why))
            GTEST_SKIP() << why;
        int n = 0;
        root.writeFile("/trelvan/logs/data.log", partedDatalog(1200000, n));
        auto count = std::make_shared<std::atomic<int>>(0);
        SimServers *srv = &servers;
        servers.onFile([disk, count, srv, at](const SimServers::Request &r) {
            if (r.query.at("fname") != "data.log")
                return;
            if (++*count == at) {
                srv->refuseFiles(3);
                disk->fillLeaving(0);
            }
        });
        const size_t before = servers.files().size();
        startAndConnect();
        joinDepot(1);
        std::string status;
        ASSERT_TRUE(waitForStatus("ERR51: DL Server TX", 120000, &status)) << status;
        status.clear();
        EXPECT_TRUE(waitForStatus("Files Sent", 90000, &status)) << "the rest of data.log never went: " << status;
        std::map<int, int> atServer;
        int k = 0;
        const auto files = servers.files();
        for (size_t i = before; i < files.size(); ++i)
            if (files[i].query.at("fname") == "data.log" && (++k < at || k >= at + 3))
                countLines(files[i].body, "rec ", atServer);
        EXPECT_EQ(notOnce(atServer, n), "");
        EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
        servers.onFile(nullptr);
        daemon->stop();
        daemon.reset();
        client.disconnect();
        if (HasFailure())
            return;
    }
}

// A datalog in three parts; the server refuses a later part (three tries) or
// TvWifi is killed while a part is out. Once the upload completes, every
// record reached the server in an accepted request exactly once.
TEST_F(TvWifiRun, PartRefusedOrDaemonKilledSendsEveryRecordOnce)
{
    module.setLineRate(0);
    const struct {
        const char *what;
        int at;     // the data.log request the event meets
        bool kill;  // else the server refuses it three times
    } rows[] = {
        {"second part refused", 2, false},
        {"third part refused", 3, false},
        {"killed during the second part", 2, true},
        {"killed during the third part", 3, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (daemon) {
            daemon->stop();
            daemon.reset();
            client.disconnect();
        }
        servers.onFile(nullptr);
        servers.refuseFiles(0);
        for (const char *f : {"data.log", "data.log.sending", "GUI.log", "wifi.log"})
            std::remove(root.path(std::string("/trelvan/logs/") + f).c_str());
        int n = 0;
        root.writeFile("/trelvan/logs/data.log", partedDatalog(1800000, n));
        const size_t before = servers.files().size();
        auto count = std::make_shared<std::atomic<int>>(0);
        auto pid = std::make_shared<std::atomic<int>>(0);
        auto unanswered = std::make_shared<std::set<int>>();
        auto mu = std::make_shared<std::mutex>();
        SimServers *srv = &servers;
        const int at = row.at;
        const bool kill = row.kill;
        servers.onFile([=](const SimServers::Request &r) {
            if (r.query.at("fname") != "data.log")
                return;
            const int k = ++*count;
            if (k != at)
                return;
            std::lock_guard<std::mutex> g(*mu);
            if (kill) {
                unanswered->insert(k);
                ::kill(*pid, SIGKILL);
            } else {
                srv->refuseFiles(3);
                for (int i = 0; i < 3; ++i)
                    unanswered->insert(k + i);
            }
        });
        startAndConnect();
        *pid = daemon->pid();
        joinDepot(1);
        std::string status;
        if (kill) {
            ASSERT_TRUE(waitFor([&] { return !daemon->running(); }, 120000));
            daemon.reset();
            client.disconnect();
            startAndConnect();
            joinDepot(1);
        }
        ASSERT_TRUE(waitForStatus("Files Sent", 240000, &status)) << status;
        std::map<int, int> accepted;
        int k = 0;
        const auto files = servers.files();
        for (size_t i = before; i < files.size(); ++i) {
            if (files[i].query.at("fname") != "data.log")
                continue;
            ++k;
            std::lock_guard<std::mutex> g(*mu);
            if (!unanswered->count(k))
                countLines(files[i].body, "rec ", accepted);
            EXPECT_EQ(files[i].body.rfind("-uid=", 0), 0u) << "request " << k << " not led by the header";
        }
        EXPECT_EQ(notOnce(accepted, n), "");
        EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending"));
        servers.onFile(nullptr);
        if (HasFailure())
            return;
    }
}

// The operator switches to tablet mode while a datalog larger than a request
// is being uploaded: the new mode is taken after the request that is out,
// not after every part. The rest goes, once each record, when the mode
// comes back.
TEST_F(TvWifiRun, ModeChangeEndsAPartedUploadBetweenRequests)
{
    module.setLineRate(0);
    int n = 0;
    root.writeFile("/trelvan/logs/data.log", partedDatalog(2000000, n));
    // The first request is held at the server until the mode has changed.
    auto first = std::make_shared<std::atomic<bool>>(false);
    auto changed = std::make_shared<std::atomic<bool>>(false);
    servers.onFile([first, changed](const SimServers::Request &r) {
        if (r.query.at("fname") != "data.log" || first->exchange(true))
            return;
        for (int i = 0; i < 600 && !*changed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    startAndConnect();
    ask("set_truckid", "T9");
    ask("set_tabletkey", "tv5555tab");
    joinDepot(1);
    ASSERT_TRUE(waitFor([&] { return first->load(); }, 120000));
    ask("set_mode", "3");
    *changed = true;
    std::string status;
    ASSERT_TRUE(waitForStatus("AP Mode Started", 120000, &status)) << status;
    auto dataLogRequests = [&] {
        size_t count = 0;
        for (const SimServers::Request &r : servers.files())
            count += r.query.at("fname") == "data.log";
        return count;
    };
    EXPECT_EQ(dataLogRequests(), 1u) << "parts sent after the mode changed";
    EXPECT_FALSE(root.exists("/trelvan/logs/data.log.sending")) << "the rest is back in the log";

    status.clear();
    ASSERT_EQ(ask("set_mode", "1"), "ack");
    ASSERT_TRUE(waitForStatus("Files Sent", 240000, &status)) << status;
    std::map<int, int> atServer;
    for (const SimServers::Request &r : servers.files())
        if (r.query.at("fname") == "data.log")
            countLines(r.body, "rec ", atServer);
    EXPECT_EQ(notOnce(atServer, n), "");
    servers.onFile(nullptr);
}

// A refused part is tried again only while the operator stays in the
// datalogging mode: leaving it sends no more requests.
TEST_F(TvWifiRun, RetriesOfARefusedPartStopOnAModeChange)
{
    module.setLineRate(0);
    int n = 0;
    root.writeFile("/trelvan/logs/data.log", partedDatalog(2000000, n));
    auto first = std::make_shared<std::atomic<bool>>(false);
    auto changed = std::make_shared<std::atomic<bool>>(false);
    auto after = std::make_shared<std::atomic<int>>(0);
    SimServers *srv = &servers;
    servers.onFile([first, changed, after, srv](const SimServers::Request &r) {
        if (r.query.at("fname") != "data.log")
            return;
        if (*changed) {
            ++*after;
            return;
        }
        if (first->exchange(true))
            return;
        // This request and its two retries are refused; the first is held
        // until the mode has changed.
        srv->refuseFiles(3);
        for (int i = 0; i < 600 && !*changed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    startAndConnect();
    ask("set_truckid", "T9");
    ask("set_tabletkey", "tv5555tab");
    joinDepot(1);
    ASSERT_TRUE(waitFor([&] { return first->load(); }, 120000));
    ask("set_mode", "3");
    *changed = true;
    std::string status;
    ASSERT_TRUE(waitForStatus("AP Mode Started", 120000, &status)) << status;
    EXPECT_EQ(after->load(), 0) << "data.log requests sent after the mode changed";
    servers.onFile(nullptr);
}

// A refused diagnostics batch is not sent again once the operator left the
// diagnostics mode; the access point starts without a transmit error.
TEST_F(TvWifiRun, DiagnosticsRetriesStopOnAModeChange)
{
    startAndConnect();
    ask("set_truckid", "TRK2");
    ask("set_tabletkey", "tv5555tab");
    ask("set_datapoint_static", "{\"id\":\"TRK2\"}");
    for (int i = 0; i < 4; ++i)
        servers.queueStreamReply("500");
    joinDepot(2);
    std::string status;
    ASSERT_TRUE(waitForStatus("Diag Server Connected", 60000, &status)) << status;
    ask("set_datapoint", "{\"v\":1}");
    ASSERT_TRUE(waitFor([&] { return !servers.streamObjects().empty(); }, 60000));
    ask("set_mode", "3");
    const size_t atChange = servers.streamObjects().size();
    ASSERT_TRUE(waitForStatus("AP Mode Started", 120000, &status)) << status;
    EXPECT_LE(servers.streamObjects().size(), atChange + 1) << "batches sent after the mode changed: " << status;
    EXPECT_EQ(status.find("ERR62"), std::string::npos) << status;
}

// A tablet sends a setting and leaves; others come and go on its id within
// a pass, or one stays and sends its own. The setting reaches the panel as
// the departed tablet's, at once, whether the id is still in use or not, and
// never again with a later tablet's messages (each row's tablet is the next
// one on the id of the row before). A message it left unfinished is
// dropped with a line.
TEST_F(TvWifiRun, ASettingOfATabletThatLeftSurvivesTheNextTabletsOnItsId)
{
    ASSERT_NO_FATAL_FAILURE(startTabletMode());
    struct Row {
        int visitors;         // tablets that come and go at once
        bool unfinished;      // the tablet also leaves a message half sent
        bool stays;           // then one that stays and sends its own
    };
    const Row rows[] = {{0, false, false}, {1, false, false}, {3, false, false},
                        {1, true, false},  {1, false, true},  {0, false, true}};
    const std::string setting = "{\"set\":{\"rate\":4}}", fresh = "{\"set\":{\"fresh\":1}}";
    char cid = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.visitors) + " visitors" + (row.unfinished ? ", a message left unfinished" : "") +
                     (row.stays ? ", then one that stays" : ""));
        std::map<char, std::vector<std::string>> got;
        const char a = servers.tabletConnect();
        ASSERT_NE(a, 0);
        if (cid) {
            ASSERT_EQ(a, cid); // the next tablet on the id of the row before
        }
        cid = a;
        // The daemon takes the arrival first.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        servers.tabletSend(cid, setting + (row.unfinished ? "{\"set\":{\"ra" : ""));
        module.tcpDisconnect(cid);
        for (int v = 0; v < row.visitors; ++v) {
            ASSERT_EQ(servers.tabletConnect(), cid);
            module.tcpDisconnect(cid);
        }
        std::vector<std::string> want{setting};
        if (row.stays) {
            ASSERT_EQ(servers.tabletConnect(), cid);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            servers.tabletSend(cid, fresh);
            want.push_back(fresh);
        }
        EXPECT_TRUE(waitFor([&] {
            takeReply(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return got[cid].size() >= want.size();
        }, 15000));
        EXPECT_EQ(got[cid], want);
        if (row.stays) {
            module.tcpDisconnect(cid);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
    }
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20000), 0);
    EXPECT_NE(root.readFile("/trelvan/logs/wifi.log").find(std::string("Tablet ") + cid + " left an unfinished object"),
              std::string::npos);
}
