#include "ModuleFixture.h"

#include "ChildProcess.h"

#include <cstring>
#include <functional>

namespace {
const std::string CRLF = "\r\n";
}

TEST_F(ModuleTest, StatusCommandReadsDigitsWordsAndEchoedLines)
{
    openOnly();
    sim.setConfigured(true);
    struct Case {
        const char *cmd;
        std::string reply;
        int code;
        bool verbose;
    } cases[] = {
        {"AT", CRLF + "0" + CRLF, 0, false},
        {"AT", CRLF + "OK" + CRLF, 0, true},
        {"AT", CRLF + "ERROR" + CRLF, 1, true},
        {"AT+WSEC=2", CRLF + "AT+WSEC=2" + CRLF + "0" + CRLF, 0, false},
        {"AT", CRLF + "12" + CRLF, 1, false},
    };
    for (const Case &c : cases) {
        sim.replyRaw(c.cmd, c.reply);
        EXPECT_EQ(gs1000Access::status(*drv, c.cmd, 200), c.code) << c.reply;
        EXPECT_EQ(gs1000Access::verbose(*drv), c.verbose) << c.reply;
        sim.clearOverrides();
    }
    sim.silenceCommand("AT");
    EXPECT_EQ(gs1000Access::status(*drv, "AT", 10), -1);
}

TEST_F(ModuleTest, ResponseCommandCollectsTextAndCodes)
{
    openOnly();
    sim.setConfigured(true);
    char buf[100];
    std::memset(buf, 0, sizeof buf);
    sim.replyRaw("AT+X", CRLF + "line one" + CRLF + "line two" + CRLF + "0" + CRLF);
    EXPECT_EQ(gs1000Access::response(*drv, "AT+X", 500, buf, 100, 0), 0);
    EXPECT_STREQ(buf, "line one\r\nline two");

    sim.replyRaw("AT+Y", CRLF + "12" + CRLF);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(gs1000Access::response(*drv, "AT+Y", 500, buf, 100, 0), 12);

    // A bare result line leaves nothing to collect in start mode 0.
    sim.replyRaw("AT+Z", CRLF + "0" + CRLF);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(gs1000Access::response(*drv, "AT+Z", 300, buf, 100, 0), -1);

    EXPECT_FALSE(drv->gotReset());
    sim.replyRaw("AT+R", CRLF + "Serial2WiFi APP Reset-");
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(gs1000Access::response(*drv, "AT+R", 500, buf, 100, 0), 1);
    EXPECT_TRUE(drv->gotReset());

    // Text longer than `max` wraps to the start and never writes past `max`.
    sim.replyRaw("AT+L", CRLF + "abcdefghij" + CRLF + "0" + CRLF);
    std::memset(buf, 0, sizeof buf);
    buf[8] = '#';
    EXPECT_EQ(gs1000Access::response(*drv, "AT+L", 500, buf, 8, 0), 0);
    EXPECT_EQ(std::string(buf, 9), std::string("ij\0\0\0\0\0h#", 9));
}

TEST_F(ModuleTest, StatusReportFillsConnectionRecord)
{
    openOnly();
    sim.setConfigured(true);
    sim.setNetworks({{"00:11:22:33:44:01", "Depot Main Gate", 6, -47, "WPA2-PERSONAL", ""}});
    sim.setMac("00:1d:c9:aa:bb:cc");
    sim.setAssociated("Depot Main Gate", "192.168.1.77");
    ASSERT_TRUE(drv->currentStatus());
    EXPECT_EQ(drv->getMACAddress(), "00:1d:c9:aa:bb:cc");
    EXPECT_TRUE(drv->isConnected());
    EXPECT_EQ(drv->getCurrentConnection(),
              "00:11:22:33:44:01,Depot Main Gate,47,192.168.1.77,255.255.255.0,192.168.1.1,"
              "192.168.1.1,0.0.0.0");

    // A report without WSTATE leaves the connected flag as it was.
    sim.replyRaw("AT+NSTAT=?", CRLF + "MAC=00:1d:c9:00:00:01 MODE=INFRA" + CRLF + "0" + CRLF);
    ASSERT_TRUE(drv->currentStatus());
    EXPECT_TRUE(drv->isConnected());
    EXPECT_EQ(drv->getMACAddress(), "00:1d:c9:00:00:01");

    // Keys are found anywhere in the text; a value still open at its end is not stored.
    sim.replyRaw("AT+NSTAT=?", CRLF + "x WSTATE=NOT CONNECTED  DNS1=9.9.9.9 IP addr=10.1.1.1" + CRLF +
                                   "0" + CRLF);
    ASSERT_TRUE(drv->currentStatus());
    EXPECT_FALSE(drv->isConnected());
    EXPECT_EQ(drv->getCurrentConnection(),
              "00:11:22:33:44:01,Depot Main Gate,47,192.168.1.77,255.255.255.0,192.168.1.1,"
              "9.9.9.9,0.0.0.0");

    sim.clearOverrides();
    sim.failCommand("AT+NSTAT=?", "1");
    EXPECT_FALSE(drv->currentStatus());
    EXPECT_NE(logText().find("Could not run AT+NSTAT command (1)!"), std::string::npos);
}

TEST_F(ModuleTest, CheckRxProbesAndReinitialisesAfterReset)
{
    initConfigured();
    sim.setAssociated("Yard");
    ASSERT_TRUE(drv->currentStatus());
    ASSERT_TRUE(drv->isConnected());

    // Numeric invalid-input answer: nothing changes.
    EXPECT_TRUE(drv->checkRx(true));
    EXPECT_TRUE(drv->isConnected());
    EXPECT_TRUE(commandsFrom("ATE0").empty());

    // Silence: the probe fails.
    sim.silenceCommand("a");
    EXPECT_FALSE(drv->checkRx(true));
    sim.clearOverrides();
    drv->flushBuffer();

    // The module restarted: words again, so the driver sets it up anew.
    sim.reset();
    ASSERT_TRUE(sim.waitForCommand("a", 2000));
    drv->flushBuffer();
    sim.clearCommands();
    EXPECT_TRUE(drv->checkRx(true));
    EXPECT_FALSE(drv->isConnected());
    EXPECT_EQ(drv->getCurrentConnection(), "00:00:00:00:00:00,,0,0.0.0.0,0.0.0.0,0.0.0.0,0.0.0.0,0.0.0.0");
    std::vector<std::string> want = {"a",           "ATE0",          "ATV0",
                                     "AT+BCHKSTOP", "AT+WRXACTIVE=1", "AT+WST=150,500",
                                     "AT+DHCPSRVR=0", "AT+NSTAT=?"};
    EXPECT_EQ(commandsWithoutProbes(), want);
    ASSERT_GE(sim.commands().size(), 2u);
    EXPECT_EQ(sim.commands()[1], "AT") << "probed before the set-up";
    EXPECT_FALSE(sim.echoOn());
    EXPECT_FALSE(sim.verboseOn());
}

TEST_F(ModuleTest, CheckRxLongLineEndsPartialInput)
{
    openOnly();
    sim.setConfigured(true);
    EXPECT_TRUE(drv->checkRx(false));
    auto cmds = sim.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], std::string(101, 'a'));
}

TEST_F(ModuleTest, ResetBannerSeenByCommandIsRepairedByCheckRx)
{
    initConfigured();
    sim.replyRaw("AT+NSTAT=?", CRLF + "Serial2WiFi APP Reset-");
    EXPECT_FALSE(drv->currentStatus());
    EXPECT_TRUE(drv->gotReset());
    sim.clearOverrides();
    EXPECT_TRUE(drv->checkRx(true));
    EXPECT_FALSE(drv->gotReset());
    EXPECT_FALSE(commandsFrom("ATE0").empty());
}

// After a reset the module is in its factory state: echo on, words, its
// default baud rate and no certificate. All of it comes back, at any speed,
// on a line paced as the real one: the rest of the banner and the answer to
// what was sent around the restart are still coming when the set-up starts.
TEST_F(ModuleTest, ResetRestoresTheWholeSetUpAtAnyBaudRate)
{
    std::string pem = "-----BEGIN CERTIFICATE-----\n" + std::string(120, 'Q') + "\n-----END CERTIFICATE-----\n";
    root.writeFile("/tmp/ca.pem", pem);
    enum How { FLUSH_THEN_PROBE, PROBE_READS_BANNER, COMMAND_READS_BANNER };
    const struct {
        int baud;
        How how;
    } cases[] = {{115200, FLUSH_THEN_PROBE}, {115200, PROBE_READS_BANNER}, {115200, COMMAND_READS_BANNER},
                 {460800, FLUSH_THEN_PROBE}};
    for (const auto &c : cases) {
        const int baud = c.baud;
        const How how = c.how;
        SCOPED_TRACE(std::to_string(baud) + " way " + std::to_string(how));
        SimWifiModule module;
        gs1000 g(log);
        module.setNetworks(defaultNets());
        ASSERT_TRUE(g.init(module.device(), baud));
        ASSERT_TRUE(g.setSSLCertificate(root.path("/tmp/ca.pem"), false));
        ASSERT_EQ(module.moduleBaud(), baud);

        module.reset(); // the banner may be lost to a flush or to the other speed
        if (how == FLUSH_THEN_PROBE)
            g.flushBuffer();
        if (how == COMMAND_READS_BANNER) { // answered after the banner, in words
            EXPECT_FALSE(g.currentStatus());
        }
        ASSERT_TRUE(waitFor([&] {
            g.checkRx(true);
            return !module.echoOn() && !module.verboseOn() && !module.certificate().empty();
        }, 15000)) << logText();
        EXPECT_EQ(module.moduleBaud(), baud);
        EXPECT_EQ(module.currentBaud(), baud);
        EXPECT_EQ(module.certificate(), pem);
        EXPECT_TRUE(g.takeReinitialised());
        EXPECT_FALSE(g.takeReinitialised());
        EXPECT_TRUE(g.checkRx(true)); // and it answers as set up
        EXPECT_TRUE(g.currentStatus());

        if (how != FLUSH_THEN_PROBE)
            continue;
        // A module that is only silent for a while is not lost to a baud search.
        module.silenceCommand("");
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(g.checkRx(true));
        module.clearOverrides();
        EXPECT_EQ(module.currentBaud(), baud);
        EXPECT_TRUE(waitFor([&] { return g.checkRx(true); }, 5000));
    }
}

TEST_F(ModuleTest, CidCharacters)
{
    struct {
        char c;
        int v;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', -1}, {'g', -1}};
    for (const auto &c : cases)
        EXPECT_EQ(gs1000Access::cid(*drv, c.c), c.v) << c.c;
}

TEST_F(ModuleTest, InitAgainstConfiguredModuleSendsOnlyWhatIsNeeded)
{
    sim.setConfigured(true);
    sim.setVersion("2.5.1");
    sim.setMac("00:1d:c9:01:02:03");
    ASSERT_TRUE(drv->init(sim.device(), 115200));
    std::vector<std::string> want = {"AT+DHCPSRVR=0", "AT+NSTAT=?", "AT+VER=?", "AT+WS"};
    // After a late probe the driver cannot tell that the module kept its set-up.
    if (probeWasLate())
        want.insert(want.begin(), {"ATE0", "ATV0", "AT+BCHKSTOP", "AT+WRXACTIVE=1", "AT+WST=150,500"});
    EXPECT_EQ(commandsWithoutProbes(), want);
    EXPECT_EQ(sim.commands().front(), "AT");
    EXPECT_EQ(drv->getSoftwareVersion(), "2.5.1");
    EXPECT_NE(logText().find("GS1000 chipset found with MAC: 00:1d:c9:01:02:03 and version 2.5.1"),
              std::string::npos);
}

TEST_F(ModuleTest, InitSetsUpFactoryModuleAndResumesConnection)
{
    sim.setConfigured(false);
    sim.setNetworks(defaultNets());
    sim.setAssociated("Yard");
    ASSERT_TRUE(drv->init(sim.device(), 115200));
    std::vector<std::string> want = {"ATE0",        "ATV0",          "AT+BCHKSTOP",
                                     "AT+WRXACTIVE=1", "AT+WST=150,500", "AT+DHCPSRVR=0",
                                     "AT+NSTAT=?",  "AT+VER=?",      "AT+WS"};
    EXPECT_EQ(commandsWithoutProbes(), want);
    EXPECT_EQ(sim.commands().front(), "AT");
    EXPECT_TRUE(drv->isConnected());
    EXPECT_NE(logText().find("Resuming connection to Yard"), std::string::npos);
}

TEST_F(ModuleTest, InitFindsModuleAtDefaultSpeed)
{
    sim.setConfigured(false);
    sim.setBaud(115200);
    ASSERT_TRUE(drv->init(sim.device(), 460800));
    EXPECT_EQ(sim.currentBaud(), 460800);
    auto cmds = sim.commands();
    // The two probes at 460800 were lost; the search starts at 115200.
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[0], "AT");
    EXPECT_EQ(cmds[1], "AT");
    EXPECT_EQ(cmds[2], "ATB=460800");
    EXPECT_FALSE(commandsFrom("ATE0").empty());
    EXPECT_FALSE(commandsFrom("AT+WS").empty());
}

TEST_F(ModuleTest, InitFailures)
{
    // Speed the port does not know.
    EXPECT_FALSE(drv->init(sim.device(), 100000));
    EXPECT_NE(logText().find("Could not set baud rate"), std::string::npos);

    gs1000 noPort(log);
    EXPECT_FALSE(noPort.init(root.path("/dev/none"), 115200));
    EXPECT_NE(logText().find("Could not open serial port"), std::string::npos);

    // A failing scan fails the whole set-up although the module answered.
    gs1000 scanFails(log);
    sim.setConfigured(true);
    sim.failCommand("AT+WS", "1");
    EXPECT_FALSE(scanFails.init(sim.device(), 115200));
    EXPECT_NE(logText().find("Could not run AT+WS command (1)!"), std::string::npos);
    EXPECT_NE(logText().find("Could not run scan!"), std::string::npos);
}

// A module that answers a little after the driver's shortest waits, its
// result line coming in pieces as a serial line carries it, is found at its
// speed and kept set up: no baud search, no set-up sent again.
TEST_F(ModuleTest, ModuleAnsweringPastTheShortestWaitIsFoundAtItsSpeed)
{
    for (int ms : {15, 40, 80}) {
        SCOPED_TRACE(ms);
        SimWifiModule module;
        module.setConfigured(true);
        module.setNetworks(defaultNets());
        module.setLineRate(0); // pieces a short pause apart, cut anywhere
        module.setAnswerDelay(ms);
        gs1000 g(log);
        ASSERT_TRUE(g.init(module.device(), 115200));
        std::vector<std::string> sent;
        for (const std::string &c : module.commands())
            if (c != "AT")
                sent.push_back(c);
        EXPECT_EQ(sent, (std::vector<std::string>{"AT+DHCPSRVR=0", "AT+NSTAT=?", "AT+VER=?", "AT+WS"}));
        EXPECT_EQ(module.currentBaud(), 115200);
    }
}

TEST_F(ModuleTest, InitWithoutModuleAnswerFailsAfterBaudSearch)
{
    sim.silenceCommand("AT");
    EXPECT_FALSE(drv->init(sim.device(), 115200));
    EXPECT_NE(logText().find("No baud rate found for interface"), std::string::npos);
    EXPECT_NE(logText().find("Auto Baud could not find baud rate"), std::string::npos);
}

TEST_F(ModuleTest, VersionTextForms)
{
    struct {
        std::string reply;
        std::string version;
    } cases[] = {
        {CRLF + "S2W APP VERSION=2.4.3" + CRLF + "S2W GEPS VERSION=2.4.3" + CRLF + "0" + CRLF, "2.4.3"},
        {CRLF + "  plain 1.0  " + CRLF + "0" + CRLF, "plain 1.0"},
    };
    for (const auto &c : cases) {
        gs1000 g(log);
        sim.setConfigured(true);
        sim.replyRaw("AT+VER=?", c.reply);
        ASSERT_TRUE(g.init(sim.device(), 115200));
        EXPECT_EQ(g.getSoftwareVersion(), c.version);
    }
}

// A module that answers after the driver gave up: its late answer is not
// taken for the answer to the command after it.
TEST_F(ModuleTest, LateAnswerIsNotTheNextCommandsResult)
{
    struct Case {
        const char *what;
        const char *latePrefix;
        int lateMs;
        std::function<bool(gs1000 &)> first;                      // fails: its answer is late
        std::function<void(SimWifiModule &)> prepare;             // the module's answer to the next one
        std::function<void(gs1000 &, SimWifiModule &)> checkNext; // the next one reads its own answer
    } cases[] = {
        {"late success, then a refusal", "at+srvvalidationen=", 800,
         [](gs1000 &g) { return g.setSSLVerification(false); },
         [](SimWifiModule &m) { m.failCommand("at+srvvalidationen=", "1"); },
         [](gs1000 &g, SimWifiModule &) { EXPECT_FALSE(g.setSSLVerification(false)); }},
        {"late status report, then a scan", "AT+NSTAT=?", 800, [](gs1000 &g) { return g.currentStatus(); },
         [](SimWifiModule &) {},
         [](gs1000 &g, SimWifiModule &) {
             ASSERT_TRUE(g.wifiScan());
             std::vector<std::string> names;
             for (const gs1000::AP &ap : g.currentScan)
                 names.push_back(ap.ssid);
             EXPECT_EQ(names, (std::vector<std::string>{"Depot WiFi", "Yard"}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimWifiModule module;
        module.setConfigured(true);
        module.setNetworks(defaultNets());
        gs1000 g(log);
        ASSERT_TRUE(g.init(module.device(), 115200));
        module.setAnswerDelay(c.lateMs, c.latePrefix, 1);
        EXPECT_FALSE(c.first(g));
        c.prepare(module);
        c.checkNext(g, module);
    }
}
