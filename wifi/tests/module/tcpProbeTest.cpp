#include "ModuleFixture.h"

#include "ChildProcess.h"

#include <atomic>
#include <chrono>
#include <thread>

class TcpTest : public ModuleTest
{
protected:
    // The module's status answer for the access point the tests run.
    const std::string APStatus = "\r\nMAC=00:1D:C9:01:02:03 WSTATE=CONNECTED  MODE=AP\r\n"
                                 "BSSID=00:1D:C9:01:02:03 SSID=\"truck_T9\" CHANNEL=6 RSSI=-40 SECURITY=WPA2\r\n"
                                 "IP addr=192.168.1.50 SubNet=255.255.255.0 Gateway=192.168.1.1\r\n"
                                 "DNS1=192.168.1.1 DNS2=0.0.0.0\r\nRx Count=0     Tx Count=0\r\n0\r\n";
    void startServer()
    {
        initOnline();
        ASSERT_TRUE(drv->tcpServerStart("52345"));
        ASSERT_TRUE(drv->tcpServerStatus());
    }
    // Polls until the driver's client map satisfies `cond`.
    template <class F> bool pollUntil(F cond)
    {
        return waitFor([&] {
            drv->tcpServerPoll(50);
            return cond(*drv->tcpServerGetClients());
        }, 5000);
    }
};

TEST_F(TcpTest, ClientsConnectSendAndLeave)
{
    startServer();
    EXPECT_NE(logText().find("Starting TCP Server on port: 52345"), std::string::npos);
    char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    EXPECT_EQ(drv->tcpServerGetClients()->at(a), "");

    // A long message first, then a shorter one: each reaches the text exactly.
    std::string longMsg(3000, 'L');
    sim.tcpSend(a, longMsg);
    ASSERT_TRUE(pollUntil([&](auto &m) { return m[a].size() >= 3000; }));
    EXPECT_EQ(drv->tcpServerGetClients()->at(a), longMsg);
    (*drv->tcpServerGetClients())[a].clear();
    sim.tcpSend(a, "{\"cmd\":1}");
    ASSERT_TRUE(pollUntil([&](auto &m) { return !m[a].empty(); }));
    EXPECT_EQ(drv->tcpServerGetClients()->at(a), "{\"cmd\":1}");

    // Data from an id without an entry (its notice missed) creates it.
    sim.inject("\x1bS5hello\x1b" "E");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count('5') == 1 && m['5'] == "hello"; }));

    // A departed tablet's text stays until taken; the module closed the
    // connection itself, so nothing is closed here.
    sim.tcpDisconnect(a);
    drv->tcpServerPoll(300);
    EXPECT_EQ(drv->tcpServerGetClients()->at(a), "{\"cmd\":1}");
    (*drv->tcpServerGetClients())[a].clear();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 0; }));
    EXPECT_TRUE(commandsFrom("AT+NCLOSE=").empty());
}

// A tablet that sends while the status is read: its data reaches its text,
// and the status still reads whole.
TEST_F(TcpTest, TabletDataDuringStatusReadReachesItsTablet)
{
    startServer();
    char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    const std::string msg = "{\"items\":[{\"id\":\"fn.sp1.f\",\"val\":[1,2]}]}";
    sim.replyRawOnce("AT+NSTAT", "\r\nMAC=00:1D:C9:01:02:03 WSTATE=CONNECTED  MODE=AP\r\n\x1bS" + std::string(1, a) +
                                     msg + "\x1b" "E" "BSSID=00:1D:C9:01:02:03 SSID=\"truck_T9\" CHANNEL=6 RSSI=-40"
                                     " SECURITY=WPA2\r\nIP addr=192.168.1.50 SubNet=255.255.255.0 Gateway=192.168.1.1"
                                     "\r\nDNS1=192.168.1.1 DNS2=0.0.0.0\r\nRx Count=0     Tx Count=0\r\nOK\r\n");
    EXPECT_TRUE(drv->currentStatus());
    EXPECT_EQ(drv->currentSsid(), "truck_T9");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m[a] == msg; })) << drv->tcpServerGetClients()->at(a);
}

// Two commands back to back (the liveness "AT" and the status read of the
// tablet loop, the set-up's commands): a frame or notice that begins behind
// the first one's result, or inside its wait, and ends during the second
// is the tablets', never read as the second command's answer.
TEST_F(TcpTest, TabletBytesAcrossTwoCommandsAreNeverAnAnswer)
{
    startServer();
    const char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    const char server = gs1000Access::serverCid(*drv);
    const char b = a == 'e' ? 'd' : 'e';
    const std::string A(1, a), B(1, b), S(1, server);
    const std::string msg = "{\"set\":{\"fn.sp1.rate\":9}}";
    const std::string status = APStatus;
    const std::string frame = "\x1bS" + A + msg + "\x1b" "E";
    // The driver reads the line five bytes at a time: behind "\r\n\r\n0\r\n"
    // the result's read holds three more bytes. A reply with no result
    // times the command out with all of it read.
    const std::string ok = "\r\n\r\n0\r\n";
    struct Row {
        const char *name;
        std::string first;  // the "AT" reply
        std::string second; // what comes before the second command's own answer
        bool statusRead;    // the second command reads text, or only a result
        std::string text;   // then a's text
        bool aListed, bListed;
    } rows[] = {
        {"frame head in the result's read", ok + frame.substr(0, 3), frame.substr(3), true, msg, true, false},
        {"an ESC last in the result's read", ok + frame.substr(0, 1), frame.substr(1), true, msg, true, false},
        {"frame head, then a result-only command", ok + frame.substr(0, 3), frame.substr(3), false, msg, true,
         false},
        {"timed out inside a frame", frame.substr(0, 9), frame.substr(9), true, msg, true, false},
        {"timed out between the end's ESC and E", frame.substr(0, frame.size() - 1), "E", true, msg, true, false},
        {"timed out inside a departure notice", "\r\n8 ", A + "\r\n", true, "", false, false},
        {"timed out inside an arrival notice", "\r\n7 " + S + " " + B + " 10.0.0.", "3 49152\r\n", true, "", true,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (!drv->tcpServerGetClients()->count(a))
            sim.inject("\r\n7 " + S + " " + A + " 10.0.0.2 49152\r\n");
        ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
        (*drv->tcpServerGetClients())[a].clear();
        sim.replyRawOnce("AT", row.first);
        gs1000Access::status(*drv, "AT", 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (row.statusRead) {
            sim.replyRawOnce("AT+NSTAT=?", row.second + status);
            EXPECT_TRUE(drv->currentStatus());
            EXPECT_EQ(drv->currentSsid(), "truck_T9");
        } else {
            sim.replyRawOnce("ATE0", row.second + "\r\n0\r\n");
            EXPECT_EQ(gs1000Access::status(*drv, "ATE0", 300), 0);
        }
        for (int i = 0; i < 5; ++i)
            drv->tcpServerPoll(50);
        const auto &m = *drv->tcpServerGetClients();
        EXPECT_EQ(m.count(a), row.aListed ? 1u : 0u);
        EXPECT_EQ(m.count(b), row.bListed ? 1u : 0u);
        if (m.count(a)) {
            EXPECT_EQ(m.at(a), row.text);
        }
        // The next frame is read as one of its own, not inside a message left open.
        if (row.aListed) {
            sim.tcpSend(a, "{\"n\":1}");
            EXPECT_TRUE(pollUntil([&](auto &mm) { return mm[a] == row.text + "{\"n\":1}"; })) << m.at(a);
        }
        (*drv->tcpServerGetClients())[a].clear();
        if (row.bListed) {
            sim.inject("\r\n8 " + B + "\r\n");
            EXPECT_TRUE(pollUntil([&](auto &mm) { return mm.count(b) == 0; }));
        }
    }
}

// A notice and another client's data in one read, a frame split over two
// polls: nothing of either is lost.
TEST_F(TcpTest, EveryReadIsKeptWhole)
{
    startServer();
    char a = sim.tcpConnect();
    char b = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.size() == 2; }));

    sim.holdOutput(true);
    sim.tcpDisconnect(a);
    sim.tcpSend(b, "{\"after\":1}");
    sim.tcpSend(b, "{\"again\":2}");
    sim.holdOutput(false);
    // The notice came with no pause behind it, so it is not believed; the
    // module refuses the next data for the departed id, and that notice is.
    const std::string stream = "stream;";
    ASSERT_TRUE(waitFor([&] {
        drv->tcpServerTx(&stream);
        drv->tcpServerPoll(150);
        const auto &m = *drv->tcpServerGetClients();
        return m.count(a) == 0 && m.count(b) && m.at(b).size() >= 22;
    }, 5000));
    EXPECT_EQ(drv->tcpServerGetClients()->at(b), "{\"after\":1}{\"again\":2}");
    EXPECT_TRUE(commandsFrom("AT+NCLOSE=").empty());

    // The second half comes after the poll has ended.
    (*drv->tcpServerGetClients())[b].clear();
    std::thread late([&] { sim.tcpSend(b, "{\"split\":\"" + std::string(200, 's') + "\"}", 400); });
    ASSERT_TRUE(pollUntil([&](auto &m) { return m[b].size() >= 212; }));
    late.join();
    EXPECT_EQ(drv->tcpServerGetClients()->at(b), "{\"split\":\"" + std::string(200, 's') + "\"}");

    // On a busy line a tablet's frame follows a command's result closely:
    // what comes behind the result in the same read still reaches its tablet.
    (*drv->tcpServerGetClients())[b].clear();
    const char c = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(c) == 1; }));
    sim.replyRawOnce("AT", "\r\n0\r\n\x1bS" + std::string(1, b) + "{\"behind\":1}\x1b" "E");
    EXPECT_TRUE(drv->moduleAnswers());
    EXPECT_TRUE(pollUntil([&](auto &m) { return m[b] == "{\"behind\":1}"; })) << drv->tcpServerGetClients()->at(b);
}

// A tablet that never stops sending: each poll still ends near its time and
// the text kept for it stays bounded, ending with its newest message.
TEST_F(TcpTest, StreamingTabletIsBounded)
{
    startServer();
    char a = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    std::atomic<bool> stop{false};
    std::thread tablet([&] {
        for (int i = 0; !stop; ++i)
            sim.tcpSend(a, "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(100, 'p') + "\"}");
    });
    for (int i = 0; i < 10; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        drv->tcpServerPoll(200);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_LE(drv->tcpServerGetClients()->at(a).size(), gs1000::MAX_CLIENT_TEXT);
    }
    stop = true;
    tablet.join();
    const std::string text = drv->tcpServerGetClients()->at(a);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '{');
}

// On a line kept busy by a tablet the module's answer to a liveness probe
// waits behind the tablet's frames: the module is heard, not silent, and is
// never set up again for it.
TEST_F(TcpTest, ABusyLineOfTabletFramesIsNoSilentModule)
{
    startServer();
    const char a = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    sim.setLineRate(11520); // 115200 baud
    std::atomic<bool> stop{false}, banner{false};
    std::thread tablet([&] {
        for (int i = 0; !stop; ++i) {
            sim.tcpSend(a, "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(3000, 'p') + "\"}");
            if (banner.exchange(false))
                sim.inject("\r\nSerial2WiFi APP Reset-\r\n");
        }
    });
    ASSERT_TRUE(pollUntil([&](auto &m) { return !m[a].empty(); })); // the line is busy
    // The tablet loop's liveness probe, its answers late behind the frames.
    sim.setAnswerDelay(500, "AT", 4);
    for (int probe = 0; probe < 4; ++probe) {
        EXPECT_TRUE(drv->moduleAnswers()) << "probe " << probe;
        drv->tcpServerPoll(300); // the late answer and the frames behind it
        (*drv->tcpServerGetClients())[a].clear();
    }
    // A banner between frames makes the poll ask the module, whose answers
    // stay behind the frames for every probe it may send.
    sim.clearCommands();
    sim.setAnswerDelay(8000, "AT", 3);
    banner = true;
    EXPECT_TRUE(waitFor([&] {
        drv->tcpServerPoll(300);
        (*drv->tcpServerGetClients())[a].clear();
        return !commandsFrom("AT").empty();
    }, 15000));
    EXPECT_TRUE(drv->tcpServerStatus());
    stop = true;
    tablet.join();
    EXPECT_FALSE(drv->gotReset());
}

// Text not taken for a while is never cut: the polls stop short of the
// bound and the rest waits in the port, so a long message arrives whole.
TEST_F(TcpTest, TextNotYetTakenIsNeverCut)
{
    startServer();
    const char a = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    std::string message = "{\"items\":[";
    for (int i = 0; i < 1200; ++i)
        message += std::string(i ? "," : "") + "{\"id\":\"fn.sp" + std::to_string(i) + ".f\",\"val\":[1,2]}";
    message += "]}";
    ASSERT_GT(message.size(), 2 * gs1000::MAX_CLIENT_TEXT);
    std::thread tablet([&] {
        for (size_t at = 0; at < message.size(); at += 1400)
            sim.tcpSend(a, message.substr(at, 1400));
    });
    for (int i = 0; i < 15; ++i) {
        drv->tcpServerPoll(200);
        EXPECT_LE(drv->tcpServerGetClients()->at(a).size(), gs1000::MAX_CLIENT_TEXT);
    }
    std::string got;
    EXPECT_TRUE(waitFor([&] {
        drv->tcpServerPoll(200);
        std::string &text = (*drv->tcpServerGetClients())[a];
        got += text;
        text.clear();
        return got.size() >= message.size();
    }, 20000));
    tablet.join();
    EXPECT_TRUE(got == message) << got.size() << " bytes of " << message.size();
}

// The reset banner in a tablet's data is the tablet's text; the module's own
// banner between frames is a reset.
TEST_F(TcpTest, ResetBannerOnlyOutsideData)
{
    startServer();
    char a = sim.tcpConnect();
    sim.tcpSend(a, "{\"t\":\"Serial2WiFi APP Reset-\"}");
    ASSERT_TRUE(pollUntil([&](auto &m) { return !m[a].empty(); }));
    EXPECT_FALSE(drv->gotReset());
    EXPECT_TRUE(drv->tcpServerStatus());

    sim.reset();
    ASSERT_TRUE(waitFor([&] {
        drv->tcpServerPoll(50);
        return drv->gotReset();
    }, 5000));
    EXPECT_FALSE(drv->tcpServerStatus());
}

// A tablet's JSON never holds ESC, and the module's data frames carry no
// length: a tablet that puts ESC "E" and a notice into its data must not
// close another tablet, add one, or pass for a module reset.
TEST_F(TcpTest, TabletDataCannotFakeModuleNotices)
{
    const std::string esc(1, '\x1b');
    startServer();
    const char a = sim.tcpConnect("10.0.0.2");
    const char b = sim.tcpConnect("10.0.0.3");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) && m.count(b); }));
    const struct {
        const char *what;
        std::string notice;
    } cases[] = {
        {"another tablet leaves", "\r\n8 " + std::string(1, b) + "\r\n"},
        {"a tablet joins", "\r\n7 0 9 10.0.0.9 4000\r\n"},
        {"the module resets", "\r\nSerial2WiFi APP Reset-\r\n"},
        {"another tablet leaves, a frame in its own name behind", "\r\n8 " + std::string(1, b) + "\r\n" + esc + "S" +
                                                                    std::string(1, b) + "{\"forged\":1}"},
        {"all of them, behind a frame of its own", "\r\n8 " + std::string(1, b) + "\r\n\r\n7 0 9 10.0.0.9 4000\r\n" +
                                                    "\r\nSerial2WiFi APP Reset-\r\n" + esc + "S" + std::string(1, b) +
                                                    "{\"forged\":1}"},
    };
    for (const auto &c : cases) {
        char liar = sim.tcpConnect("10.0.0.4");
        ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(liar) == 1; })) << c.what;
        sim.clearCommands();
        sim.tcpSend(liar, "{\"x\":1}" + esc + "E" + c.notice + "{\"y\":2}");
        // Until the liar's text has been read (or the liar closed: its data
        // could pose as anything).
        EXPECT_TRUE(waitFor([&] {
            drv->tcpServerPoll(50);
            const auto &m = *drv->tcpServerGetClients();
            return !m.count(liar) || m.at(liar).find("{\"x\":1}") != std::string::npos;
        }, 5000)) << c.what;
        drv->tcpServerPoll(200);
        // An arrival forged in front of a frame costs one refused stream.
        const std::string stream = "stream;";
        drv->tcpServerTx(&stream);
        drv->tcpServerPoll(300);
        const auto &clients = *drv->tcpServerGetClients();
        EXPECT_EQ(clients.count(b), 1u) << c.what;
        EXPECT_EQ(clients.count('9'), 0u) << c.what;
        EXPECT_TRUE(commandsFrom(std::string("AT+NCLOSE=") + b).empty()) << c.what;
        EXPECT_FALSE(drv->gotReset()) << c.what;
        EXPECT_TRUE(drv->tcpServerStatus()) << c.what;
        EXPECT_EQ(sim.resets(), 0) << c.what;
        sim.tcpDisconnect(liar);
        drv->tcpServerPoll(100);
    }
    EXPECT_TRUE(commandsFrom("AT+NCLOSE=").empty());
    // The other tablets go on: the module's own notices are still believed.
    sim.tcpSend(b, "{\"still\":\"here\"}");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m[b].find("still") != std::string::npos; }));
    (*drv->tcpServerGetClients())[a].clear();
    sim.tcpDisconnect(a);
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 0; }));
}

// A tablet whose data holds ESC and that keeps the line busy leaves no pause
// to settle held notices by: another tablet's arrival and data still get
// through, and no connection is closed for what was read.
TEST_F(TcpTest, BusyLineOfFakedFrameEndsStopsNoOtherTablet)
{
    startServer();
    const char liar = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(liar) == 1; }));
    // The liar sends until it is closed; the newcomer arrives amid its frames.
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread flood([&] {
        const std::string data = "{\"a\":\"" + std::string(300, 'a') + "\"}\x1b" "E\r\nSerial2WiFi APP Reset-\r\n";
        while (!stop && sim.tcpSend(liar, data))
            ++frames;
    });
    EXPECT_TRUE(waitFor([&] { return frames >= 2; }, 5000));
    const char b = sim.tcpConnect("10.0.0.3");
    sim.tcpSend(b, "{\"b\":1}");
    EXPECT_TRUE(pollUntil([&](auto &m) { return m.count(b) && m.at(b).find("{\"b\":1}") != std::string::npos; }));
    for (int i = 0; i < 5; ++i)
        drv->tcpServerPoll(100);
    stop = true;
    flood.join();
    EXPECT_TRUE(commandsFrom("AT+NCLOSE=").empty()) << logText();
    EXPECT_FALSE(drv->gotReset());
    EXPECT_TRUE(drv->tcpServerStatus());
}

// An honest tablet that sends while another leaves keeps its connection and
// every setting it sent.
TEST_F(TcpTest, AnotherTabletLeavingClosesNoSender)
{
    startServer();
    const char b = sim.tcpConnect("10.0.0.3");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(b) == 1; }));
    const int total = 40;
    std::thread sender([&] {
        for (int i = 0; i < total; ++i) {
            sim.tcpSend(b, "{\"n\":" + std::to_string(i) + "}");
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    for (int k = 0; k < 4; ++k) {
        const char c = sim.tcpConnect("10.0.0.4");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        sim.tcpDisconnect(c);
        drv->tcpServerPoll(150);
    }
    sender.join();
    std::string got;
    EXPECT_TRUE(waitFor([&] {
        drv->tcpServerPoll(100);
        auto &m = *drv->tcpServerGetClients();
        got += m[b];
        m[b].clear();
        return got.find("{\"n\":" + std::to_string(total - 1) + "}") != std::string::npos;
    }, 10000));
    for (int i = 0; i < total; ++i)
        EXPECT_NE(got.find("{\"n\":" + std::to_string(i) + "}"), std::string::npos) << i;
    EXPECT_TRUE(commandsFrom("AT+NCLOSE=").empty());
    EXPECT_TRUE(drv->tcpServerStatus());
}

// Faked connect notices, even where the line pauses behind them, add no
// entry under an id the module never uses, and every entry the module
// refuses data for goes: the stream is not multiplied.
TEST_F(TcpTest, FakedArrivalsAddNoLastingClients)
{
    const std::string esc(1, '\x1b');
    startServer();
    const char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    std::string notices;
    for (char id : std::string("0123456789abcdefghijklmnopqrsz"))
        if (id != a)
            notices += "\r\n7 0 " + std::string(1, id) + " 10.0.0.9 4000\r\n";
    // As a module that paused inside the liar's frame would deliver it.
    sim.inject(esc + "S" + std::string(1, a) + "{\"x\":1}" + esc + "E" + notices);
    drv->tcpServerPoll(400);
    sim.inject(esc + "E");
    drv->tcpServerPoll(200);
    for (const auto &kv : *drv->tcpServerGetClients())
        EXPECT_TRUE((kv.first >= '1' && kv.first <= '9') || (kv.first >= 'a' && kv.first <= 'f')) << kv.first;
    const int ghosts = static_cast<int>(drv->tcpServerGetClients()->size()) - 1;
    const std::string stream(2000, 's');
    drv->tcpServerTx(&stream);
    // Two frames each, refused once the line has carried them.
    ASSERT_TRUE(waitFor([&] { return sim.tcpReceived(a).size() == 2000 && sim.refusedFrames() == 2 * ghosts; }, 10000));
    drv->tcpServerPoll(600);
    const int refused = sim.refusedFrames();
    sim.clearCommands();
    drv->tcpServerTx(&stream);
    ASSERT_TRUE(waitFor([&] { return sim.tcpReceived(a).size() == 4000; }, 5000));
    drv->tcpServerPoll(600);
    EXPECT_EQ(sim.refusedFrames(), refused) << [&] { std::string k; for (auto &kv : *drv->tcpServerGetClients()) k += kv.first; return k; }();
    EXPECT_EQ(drv->tcpServerGetClients()->size(), 1u);
    EXPECT_TRUE(commandsFrom("AT+NCLOSE").empty());
}

// The reset banner read between frames is checked with the module before it
// counts: a tablet can put it there, and the line pauses behind it.
TEST_F(TcpTest, ResetBannerIsConfirmedWithTheModule)
{
    const std::string esc(1, '\x1b');
    startServer();
    const char a = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    sim.clearCommands();
    sim.inject(esc + "S" + std::string(1, a) + "{\"x\":1}" + esc + "E\r\nSerial2WiFi APP Reset-\r\n");
    drv->tcpServerPoll(400);
    sim.inject(esc + "E");
    drv->tcpServerPoll(200);
    EXPECT_FALSE(commandsFrom("AT").empty()); // asked
    EXPECT_FALSE(drv->gotReset());
    EXPECT_TRUE(drv->tcpServerStatus());
}

TEST_F(TcpTest, TransmitSplitsIntoFramesPerClient)
{
    startServer();
    char a = sim.tcpConnect();
    char b = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.size() == 2; }));
    struct {
        size_t size;
        std::vector<std::string> lens;
    } cases[] = {{2800, {"1400", "1400"}}, {1401, {"1400", "0001"}}, {1399, {"1399"}}, {5, {"0005"}}};
    size_t sentBefore = 0;
    for (const auto &c : cases) {
        std::string data(c.size, 'd');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char('A' + i % 23);
        ASSERT_TRUE(drv->tcpServerTx(&data));
        ASSERT_TRUE(waitFor([&] { return sim.tcpReceived(b).size() == sentBefore + c.size; }, 5000));
        EXPECT_EQ(sim.tcpReceived(a).substr(sentBefore), data);
        EXPECT_EQ(sim.tcpReceived(b).substr(sentBefore), data);
        sentBefore += c.size;
    }
    EXPECT_TRUE(sim.strayBytes().empty());
    std::string empty;
    EXPECT_TRUE(drv->tcpServerTx(&empty));
}

TEST_F(TcpTest, FrameLayoutAndClientOrder)
{
    startServer();
    std::vector<std::pair<char, std::string>> seen;
    sim.setTcpDataHandler([&](char cid, const std::string &d) { seen.emplace_back(cid, d); });
    char a = sim.tcpConnect();
    char b = sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.size() == 2; }));
    std::string data(1401, 'x');
    ASSERT_TRUE(drv->tcpServerTx(&data));
    ASSERT_TRUE(waitFor([&] { return sim.tcpReceived(b).size() == 1401; }, 5000));
    sim.setTcpDataHandler(nullptr);
    ASSERT_EQ(seen.size(), 4u);
    std::vector<std::pair<char, size_t>> order;
    for (auto &s : seen)
        order.emplace_back(s.first, s.second.size());
    EXPECT_EQ(order, (std::vector<std::pair<char, size_t>>{{a, 1400}, {a, 1}, {b, 1400}, {b, 1}}));
}

TEST_F(TcpTest, StartWhileRunningSendsNothingAndRestartsAfterHttp)
{
    startServer();
    sim.tcpConnect();
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.size() == 1; }));
    sim.clearCommands();
    EXPECT_TRUE(drv->tcpServerStart("52345"));
    EXPECT_TRUE(sim.commands().empty());

    std::string resp;
    sim.setHttpHandler([](const SimWifiModule::HttpRequest &) {
        return SimWifiModule::HttpReply{200, "OK", "", '0'};
    });
    ASSERT_TRUE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_FALSE(drv->tcpServerStatus());
    EXPECT_TRUE(drv->tcpServerStart("52345"));
    EXPECT_TRUE(drv->tcpServerGetClients()->empty());
    EXPECT_EQ(commandsFrom("AT+NSTCP=52345").size(), 1u);

    sim.failCommand("AT+NSTCP=", "1");
    drv->closeAllConnections();
    EXPECT_FALSE(drv->tcpServerStart("52345"));
    EXPECT_NE(logText().find("Could not start TCP Server on port: 52345"), std::string::npos);
    sim.clearOverrides();
    sim.replyRaw("AT+NSTCP=", "\r\nbusy\r\n0\r\n");
    EXPECT_FALSE(drv->tcpServerStart("52345"));
}

TEST_F(ModuleTest, DnsLookupForms)
{
    initConfigured();
    sim.setDnsEntry("logs.example.com", "203.0.113.7");
    EXPECT_EQ(drv->dnsLookup("10.0.0.1"), "10.0.0.1");
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_EQ(drv->dnsLookup("logs.example.com"), "203.0.113.7");
    EXPECT_EQ(drv->dnsLookup("unknown.example"), "");
    EXPECT_NE(logText().find("DNS Lookup failed for: unknown.example"), std::string::npos);

    sim.clearCommands();
    EXPECT_FALSE(drv->ping("unknown.example"));
    EXPECT_TRUE(commandsFrom("AT+PING=").empty());
}

TEST_F(ModuleTest, PingCountsReplies)
{
    initConfigured();
    sim.setDnsEntry("host.example", "203.0.113.9");
    EXPECT_TRUE(drv->ping("host.example"));
    EXPECT_EQ(commandsFrom("AT+PING=").back(), "AT+PING=203.0.113.9,4");
    EXPECT_NE(logText().find("Ping Stastics For 203.0.113.9: Packets: Sent = 4, Received = 4, Lost = 0"
                             " - Minimum = 1ms, Maximum = 3ms, Average = 2ms"),
              std::string::npos);

    sim.setPingReplies(3);
    EXPECT_FALSE(drv->ping("203.0.113.9"));
    EXPECT_NE(logText().find("Received = 3, Lost = 1"), std::string::npos);

    sim.failCommand("AT+PING=", "1");
    EXPECT_FALSE(drv->ping("203.0.113.9"));
    EXPECT_NE(logText().find("Ping failed for: 203.0.113.9"), std::string::npos);
}

TEST_F(ModuleTest, TracerouteLogsWholeTrace)
{
    initConfigured();
    sim.setTraceHops(40); // well past one 500-byte window
    drv->traceroute("198.51.100.20");
    std::string text = logText();
    size_t at = text.find("Traceroute for 198.51.100.20:\r\n");
    ASSERT_NE(at, std::string::npos);
    for (int hop : {1, 17, 40}) {
        std::string line = std::to_string(hop) + "  2ms  10.1." + std::to_string(hop) + ".1\r\n";
        size_t first = text.find(line, at);
        EXPECT_NE(first, std::string::npos) << hop;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "twice: " << hop;
    }
    EXPECT_NE(text.find("Trace Complete", at), std::string::npos);

    sim.setTraceHops(0);
    drv->traceroute("198.51.100.21");
    EXPECT_NE(logText().find("Could not run traceroute to 198.51.100.21"), std::string::npos);
}

// A tablet's frame or an arrival notice cut at any byte by one command
// (timed out, or behind its result) goes on in the next, and the frame
// after it still arrives.
TEST_F(TcpTest, EveryCutPointAcrossTwoCommandsLosesNothing)
{
    startServer();
    const char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    const char server = gs1000Access::serverCid(*drv);
    const char b = a == 'e' ? 'd' : 'e';
    const std::string A(1, a), B(1, b), S(1, server);
    const std::string msg = "{\"set\":{\"r\":9}}";
    const std::string status = APStatus;
    const std::string frame = "\x1bS" + A + msg + "\x1b" "E";
    const std::string arrive = "\r\n7 " + S + " " + B + " 10.0.0.3 49152\r\n";
    const std::string ok = "\r\n\r\n0\r\n";
    struct Row {
        const char *name;
        bool result;
        bool arrival;
    };
    for (const Row &row : {Row{"frame", false, false}, Row{"result then frame", true, false},
                           Row{"arrival", false, true}, Row{"result then arrival", true, true}}) {
        const std::string whole = row.arrival ? arrive : frame;
        for (size_t k = 1; k < whole.size(); ++k) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(k));
            (*drv->tcpServerGetClients())[a].clear();
            sim.replyRawOnce("AT", (row.result ? ok : "") + whole.substr(0, k));
            gs1000Access::status(*drv, "AT", 300);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            sim.replyRawOnce("AT+NSTAT=?", whole.substr(k) + status);
            EXPECT_TRUE(drv->currentStatus());
            EXPECT_EQ(drv->currentSsid(), "truck_T9");
            for (int i = 0; i < 3; ++i)
                drv->tcpServerPoll(30);
            const auto &m = *drv->tcpServerGetClients();
            if (!row.arrival) {
                EXPECT_EQ(m.count(a) ? m.at(a) : "<gone>", msg);
                (*drv->tcpServerGetClients())[a].clear();
                sim.tcpSend(a, "{\"n\":1}");
                EXPECT_TRUE(pollUntil([&](auto &mm) { return mm[a] == "{\"n\":1}"; }));
            } else {
                EXPECT_EQ(m.count(b), 1u);
                if (m.count(b)) {
                    sim.inject("\r\n8 " + B + "\r\n");
                    pollUntil([&](auto &mm) { return mm.count(b) == 0; });
                }
            }
        }
    }
}

// A tablet session ends: nothing a tablet sent before its end reaches the
// next one, wherever the driver kept it: met by a command that waited for
// its answer (whole, or cut by its time-out), read by a poll but not taken,
// or a frame still arriving, cut at any of its first bytes. The connection
// stays, and the tablet's next frame arrives whole.
TEST_F(TcpTest, SessionEndDropsWhatTabletsSentBefore)
{
    startServer();
    const char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    const std::string stale = "{\"set\":{\"stale\":1}}";
    const std::string frame = "\x1bS" + std::string(1, a) + stale + "\x1b" "E";
    enum Kept { BY_COMMAND, CUT_BY_TIMEOUT, NOT_TAKEN, ARRIVING };
    struct Row {
        std::string what;
        Kept kept;
        size_t cut; // bytes of the frame before the session's end
    };
    std::vector<Row> rows = {{"met by a command", BY_COMMAND, frame.size()},
                             {"cut by a command's time-out", CUT_BY_TIMEOUT, 9},
                             {"read but not taken", NOT_TAKEN, frame.size()}};
    for (size_t cut : {size_t(1), size_t(2), size_t(3), size_t(9), frame.size() - 1})
        rows.push_back({"arriving, " + std::to_string(cut) + " bytes in", ARRIVING, cut});
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        switch (row.kept) {
        case BY_COMMAND:
            sim.replyRawOnce("AT", frame + "\r\n0\r\n");
            EXPECT_EQ(gs1000Access::status(*drv, "AT", 300), 0);
            break;
        case CUT_BY_TIMEOUT:
            sim.replyRawOnce("AT", frame.substr(0, row.cut));
            gs1000Access::status(*drv, "AT", 300);
            break;
        case NOT_TAKEN:
            sim.tcpSend(a, stale);
            ASSERT_TRUE(pollUntil([&](auto &m) { return m[a] == stale; }));
            break;
        case ARRIVING:
            sim.inject(frame.substr(0, row.cut));
            for (int i = 0; i < 3; ++i)
                drv->tcpServerPoll(50);
            break;
        }
        drv->tcpServerForget();
        // Dropped once: every later pass outside a session asks again.
        EXPECT_EQ(drv->tcpServerForget(), 0u);
        if (row.cut < frame.size())
            sim.inject(frame.substr(row.cut));
        const std::string next = "{\"n\":" + std::to_string(++n) + "}";
        sim.tcpSend(a, next);
        ASSERT_TRUE(pollUntil([&](auto &m) { return m[a].find(next) != std::string::npos; }))
            << drv->tcpServerGetClients()->at(a);
        EXPECT_EQ(drv->tcpServerGetClients()->at(a), next);
        (*drv->tcpServerGetClients())[a].clear();
    }
    EXPECT_EQ(drv->tcpServerGetClients()->count(a), 1u);
    EXPECT_EQ(drv->tcpServerForget(), 0u); // nothing left
}

// A tablet leaves an unfinished message untaken and a new one arrives on its
// id before the text is taken: whether the arrival is met alone or together
// with the new tablet's first frame, the new text starts clean and the old
// one is handed over apart, once.
TEST_F(TcpTest, ANewTabletOnATakenIdStartsWithItsOwnText)
{
    startServer();
    for (bool frameAtOnce : {false, true}) {
        SCOPED_TRACE(frameAtOnce ? "arrival and first frame together" : "arrival alone");
        const char a = sim.tcpConnect("10.0.0.2");
        ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
        sim.tcpSend(a, "{\"old\":");
        sim.tcpDisconnect(a);
        ASSERT_EQ(sim.tcpConnect("10.0.0.3"), a);
        if (!frameAtOnce)
            drv->tcpServerPoll(300);
        sim.tcpSend(a, "{\"new\":1}");
        ASSERT_TRUE(pollUntil([&](auto &m) { return m[a].find("1}") != std::string::npos; }))
            << drv->tcpServerGetClients()->at(a);
        EXPECT_EQ(drv->tcpServerGetClients()->at(a), "{\"new\":1}");
        const unsigned now = drv->tcpServerArrivals(a);
        using Earlier = std::vector<gs1000::EarlierText>;
        EXPECT_EQ(drv->tcpServerTakeEarlier(), (std::map<char, Earlier>{{a, Earlier{{now - 1, "{\"old\":"}}}}));
        EXPECT_TRUE(drv->tcpServerTakeEarlier().empty());
        (*drv->tcpServerGetClients())[a].clear();
        sim.tcpDisconnect(a);
        ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 0; }));
    }
}

// Polls once and takes what the driver holds for `id` now, by the arrival
// of the tablet that sent it; returns the bytes taken.
static size_t takeByArrival(gs1000 &drv, char id, unsigned pollMs, std::map<unsigned, std::string> &got)
{
    drv.tcpServerPoll(pollMs);
    size_t bytes = 0;
    for (auto &kv : drv.tcpServerTakeEarlier()) {
        EXPECT_EQ(kv.first, id);
        for (const gs1000::EarlierText &e : kv.second) {
            got[e.arrival] += e.text;
            bytes += e.text.size();
        }
    }
    auto *clients = drv.tcpServerGetClients();
    if (clients->count(id)) {
        got[drv.tcpServerArrivals(id)] += clients->at(id);
        bytes += clients->at(id).size();
        clients->at(id).clear();
    }
    return bytes;
}

// A tablet sends a setting and leaves; others come and go on its id, or one
// stays and sends its own, before the text is taken. The setting is handed
// over whole, once, as the departed tablet's, whether the id is still in use
// or not, and no later tablet's text holds any of it.
TEST_F(TcpTest, ADepartedTabletsTextOutlivesTheNextOnesOnItsId)
{
    startServer();
    struct Row {
        int visitors; // tablets that come and go at once
        bool stays;   // then one that stays and sends
    };
    const Row rows[] = {{0, false}, {1, false}, {3, false}, {0, true}, {1, true}, {3, true}};
    const std::string setting = "{\"set\":{\"rate\":4}}", fresh = "{\"set\":{\"fresh\":1}}";
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.visitors) + " visitors" + (row.stays ? ", then one that stays" : ""));
        const char a = sim.tcpConnect("10.0.0.2");
        ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
        const unsigned own = drv->tcpServerArrivals(a);
        sim.tcpSend(a, setting);
        sim.tcpDisconnect(a);
        for (int v = 0; v < row.visitors; ++v) {
            ASSERT_EQ(sim.tcpConnect("10.0.0.3"), a);
            sim.tcpDisconnect(a);
        }
        const unsigned last = own + row.visitors + (row.stays ? 1 : 0);
        if (row.stays) {
            ASSERT_EQ(sim.tcpConnect("10.0.0.4"), a);
            sim.tcpSend(a, fresh);
        }
        std::map<unsigned, std::string> got;
        std::map<unsigned, std::string> want{{own, setting}};
        if (row.stays)
            want[last] = fresh;
        EXPECT_TRUE(waitFor([&] {
            takeByArrival(*drv, a, 100, got);
            return got[own].size() >= setting.size() && (!row.stays || got[last].size() >= fresh.size()) &&
                   drv->tcpServerGetClients()->count(a) == (row.stays ? 1u : 0u);
        }, 5000));
        for (auto it = got.begin(); it != got.end();)
            it = it->second.empty() ? got.erase(it) : std::next(it);
        EXPECT_EQ(got, want);
        EXPECT_EQ(drv->tcpServerArrivals(a), last);
        if (row.stays) {
            sim.tcpDisconnect(a);
            ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 0; }));
        }
    }
}

// What was set aside for an id counts toward its bound with the live text:
// a poll stops short of it while a tablet that left and the next one on its
// id have sent much, and the rest waits in the port, nothing cut.
TEST_F(TcpTest, TextSetAsideForAnIdStaysWithinItsBound)
{
    startServer();
    const char a = sim.tcpConnect("10.0.0.2");
    ASSERT_TRUE(pollUntil([&](auto &m) { return m.count(a) == 1; }));
    const unsigned own = drv->tcpServerArrivals(a);
    auto stream = [](char tag) {
        std::string text;
        for (int i = 0; text.size() < 12000; ++i)
            text += std::string("{\"") + tag + "\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200, tag) + "\"}";
        return text;
    };
    const std::string first = stream('a'), second = stream('b');
    std::atomic<char> next{0};
    std::thread tablets([&] {
        for (size_t at = 0; at < first.size(); at += 1000)
            sim.tcpSend(a, first.substr(at, 1000));
        sim.tcpDisconnect(a);
        next = sim.tcpConnect("10.0.0.3");
        for (size_t at = 0; at < second.size(); at += 1000)
            sim.tcpSend(next, second.substr(at, 1000));
    });
    std::map<unsigned, std::string> got;
    const bool whole = waitFor([&] {
        EXPECT_LE(takeByArrival(*drv, a, 3000, got), gs1000::MAX_CLIENT_TEXT);
        return got[own].size() >= first.size() && got[own + 1].size() >= second.size();
    }, 30000);
    tablets.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(next.load(), a);
    EXPECT_TRUE(got[own] == first) << got[own].size() << " bytes of " << first.size();
    EXPECT_TRUE(got[own + 1] == second) << got[own + 1].size() << " bytes of " << second.size();
}
