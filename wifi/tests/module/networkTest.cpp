/*
 * Drives the gs1000 driver's scan, join, access point and key code against a simulated module,
 * then compares the commands that arrived, the driver's state and the log. A test sets what the
 * simulator knows or refuses, calls the driver, and reads back the command list. That list and the
 * overrides live on between calls, so steps clear them before the action they measure, while the
 * log text keeps growing and is searched as a whole. The driver learns of changes made directly in
 * the simulator through status reports.
 */
#include "ModuleFixture.h"

#include <algorithm>

#include "ChildProcess.h"

#include "crypto.h"

namespace {
const std::string CRLF = "\r\n";
// Heading of the module's scan table, for a test that writes the raw reply by hand; the parser has
// to pass over it.
const std::string HEADER = "    BSSID              SSID                     Channel  Type  RSSI Security";
} // namespace

TEST_F(ModuleTest, ScanListsEveryEntryAndEachNameOnce)
{
    initConfigured();
    // The list holds a repeated name, an empty one, a one-letter one and one with a space, so the
    // text and the two lists can be told apart by what they leave out.
    sim.setNetworks({{"00:11:22:33:44:01", "Depot", 6, -63, "WPA2-PERSONAL", ""},
                     {"00:11:22:33:44:02", "Depot", 1, -80, "WPA2-PERSONAL", ""},
                     {"00:11:22:33:44:03", "", 11, -50, "WEP", ""},
                     {"00:11:22:33:44:04", "x", 3, -40, "NONE", ""},
                     {"00:11:22:33:44:05", "Shop floor", 3, -41, "WPA-PERSONAL", ""}});
    std::string text;
    ASSERT_TRUE(drv->wifiScan(&text));
    // The first Depot entry stands for both, the nameless one shows as HIDDEN, and "x" is left
    // out. The signal loses its minus sign, so -63 becomes 63. The last number is the security
    // kind: 4 for WPA and WPA2, 1 for WEP.
    EXPECT_EQ(text, "00:11:22:33:44:01,Depot,63,4|\n"
                    "00:11:22:33:44:03,HIDDEN,50,1|\n"
                    "00:11:22:33:44:05,Shop floor,41,4|\n");
    // The full list keeps what the text drops: 5 entries against 3 lines.
    ASSERT_EQ(drv->currentScan.size(), 5u);
    std::vector<bool> hidden;
    std::vector<int> sec;
    for (const gs1000::AP &ap : drv->currentScan) {
        hidden.push_back(ap.hidden);
        sec.push_back(ap.sec);
    }
    EXPECT_EQ(hidden, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(sec, (std::vector<int>{4, 4, 1, 0, 4}));
    EXPECT_EQ(drv->currentScanContains,
              (std::list<std::string>{"Depot", "HIDDEN", "Shop floor"}));

    // A failing scan keeps the previous lists and text.
    sim.failCommand("AT+WS", "1");
    // The preset value shows that a failed scan leaves the caller's string alone rather than
    // emptying it.
    std::string again = "kept";
    EXPECT_FALSE(drv->wifiScan(&again));
    EXPECT_EQ(again, "kept");
    EXPECT_EQ(drv->currentScan.size(), 5u);
}

TEST_F(ModuleTest, ScanSecurityFieldForms)
{
    initConfigured();
    struct {
        const char *field;
        int sec;
    } cases[] = {{"WPA2-PERSONAL", 4}, {"WPA", 4}, {"WEP", 1}, {"WEP-SHARED", 1}, {"NONE", 0}, {"", 0}};
    for (const auto &c : cases) {
        // The blanks around the fields must not reach the results: " Net " is read as "Net" and "
        // -63 " as 63.
        sim.replyRaw("AT+WS", CRLF + HEADER + CRLF + "00:11:22:33:44:01, Net , 06,  INFRA , -63 , " +
                                  c.field + CRLF + "No.Of AP Found:1" + CRLF + "0" + CRLF);
        ASSERT_TRUE(drv->wifiScan());
        // One entry also means that the heading and the closing count line were not taken for
        // networks, and that the list was replaced, not added to, since the case before.
        ASSERT_EQ(drv->currentScan.size(), 1u) << c.field;
        EXPECT_EQ(drv->currentScan.front().sec, c.sec) << c.field;
        EXPECT_EQ(drv->currentScan.front().rssi, 63);
        EXPECT_EQ(drv->currentScan.front().ssid, "Net");
    }
}

TEST_F(ModuleTest, SsidToBssid)
{
    initConfigured();
    EXPECT_EQ(drv->ssidToBSSID("Yard"), "00:11:22:33:44:02");
    // An unknown name and a failed command both give an empty string; the failure also leaves a
    // log line.
    EXPECT_EQ(drv->ssidToBSSID("Nowhere"), "");
    sim.failCommand("AT+WS=", "1");
    EXPECT_EQ(drv->ssidToBSSID("Yard"), "");
    EXPECT_NE(logText().find("Could not run AT+WS command!"), std::string::npos);
}

TEST_F(ModuleTest, JoinSendsSecurityCommandsByKind)
{
    crypto cr;
    // Kind 3 hashes the key repeated to 64 bytes, here 64 times "k", and takes the first 26 hex
    // digits, the 13 key bytes of 128-bit WEP.
    std::string md5Key = cr.md5(std::string(64, 'k')).substr(0, 26);
    // secCmds is what goes out between the DHCP command and AT+WA, and moduleKey is the key the
    // simulated network is given. Kinds 7 and 0 both end in the open-network command AT+WSEC=1.
    struct Case {
        int sec;
        std::string security; // the network's kind at the module
        std::string moduleKey;
        std::vector<std::string> secCmds;
    } cases[] = {
        {4, "WPA2-PERSONAL", "pass-phrase-1", {"AT+WSEC=0", "AT+WPAPSK=Net,pass-phrase-1"}},
        {1, "WEP", "6162636465", {"AT+WSEC=2", "AT+WWEP1=6162636465"}},
        {2, "WEP", "", {"AT+WSEC=2"}},
        {3, "WEP", md5Key, {"AT+WSEC=2", "AT+WWEP1=" + md5Key}},
        {7, "NONE", "", {"AT+WSEC=1"}},
        {0, "NONE", "", {"AT+WSEC=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sec);
        // A fresh driver has no record of an earlier join, so it can't skip the commands because
        // the name is "Net" again.
        gs1000 g(log);
        sim.setConfigured(true);
        sim.setNetworks({{"00:11:22:33:44:09", "Net", 6, -50, c.security, c.moduleKey}});
        ASSERT_TRUE(g.init(sim.device(), 115200));
        sim.clearCommands();
        gs1000::AP ap;
        ap.ssid = "Net";
        ap.sec = c.sec;
        ap.index = 1;
        // Kind 1 sends the characters as hex, so "abcde" gives 6162636465. Kind 4 passes the text
        // on unchanged.
        ap.key = c.sec == 1 ? "abcde" : c.sec == 3 ? "k" : c.sec == 4 ? "pass-phrase-1" : "anything";
        EXPECT_TRUE(g.connectToInfastructureNetwork(ap));
        std::vector<std::string> want = {"AT+NCLOSEALL", "AT+WD", "AT+WM=0", "AT+NDHCP=1"};
        auto cmds = sim.commands();
        want.insert(want.end(), c.secCmds.begin(), c.secCmds.end());
        ASSERT_GE(cmds.size(), want.size() + 1);
        // Commands 0 to 3 are the same for all kinds and 4 is AT+WSEC, so the derived key sits at
        // 5. It is checked for its length of 10, then taken out so that AT+WA lines up with the
        // end of the expected list.
        if (c.sec == 2) {
            ASSERT_EQ(cmds[5].substr(0, 9), "AT+WWEP1=");
            EXPECT_EQ(cmds[5].size(), 9u + 10u);
            cmds.erase(cmds.begin() + 5);
        }
        EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + want.size()), want);
        EXPECT_EQ(cmds[want.size()], "AT+WA=Net");
        EXPECT_TRUE(g.isConnected());
        // Association and network are removed so that the next driver starts with a module that
        // has joined nothing.
        sim.setAssociated("");
        sim.setNetworks({});
    }
    // Keys never reach the log.
    EXPECT_EQ(logText().find("pass-phrase-1"), std::string::npos);
    EXPECT_NE(logText().find("Connected to access point: Net"), std::string::npos);
}

TEST_F(ModuleTest, JoinSkipsCurrentNetworkAndNamesHiddenOnesByBssid)
{
    initConfigured();
    gs1000::AP depot;
    depot.ssid = "Depot WiFi";
    depot.key = "secret-pass";
    depot.sec = 4;
    // This join puts both name and key on the driver's record; the repeat below is skipped because
    // both match.
    ASSERT_TRUE(drv->connectToInfastructureNetwork(depot));
    sim.clearCommands();
    EXPECT_TRUE(drv->connectToInfastructureNetwork(depot));
    // Only a fresh status report is believed.
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"AT+NSTAT=?"});
    // A new key for the same network, or an association the driver did not
    // make (its key unknown), is joined again.
    depot.key = "secret-pass-2";
    // The simulated network still wants the old key, so the join fails; what counts is that the
    // new key was sent at all.
    EXPECT_FALSE(drv->connectToInfastructureNetwork(depot));
    EXPECT_EQ(commandsFrom("AT+WPAPSK=").back(), "AT+WPAPSK=Depot WiFi,secret-pass-2");
    sim.setAssociated("Yard");
    // The query tells the driver that it is on Yard but gives it no key, so the join that follows
    // can't be skipped.
    ASSERT_TRUE(drv->currentStatus());
    sim.clearCommands();
    gs1000::AP yard;
    yard.ssid = "Yard";
    EXPECT_TRUE(drv->connectToInfastructureNetwork(yard));
    EXPECT_EQ(commandsFrom("AT+WA=").back(), "AT+WA=Yard");

    // The last field hides the network. AT+WA then has to carry the address after the name,
    // separated by a comma.
    sim.setNetworks({{"00:11:22:33:44:0a", "Secret", 6, -50, "NONE", "", true}});
    gs1000::AP hidden;
    hidden.ssid = "Secret";
    hidden.bssid = "00:11:22:33:44:0a";
    hidden.hidden = true;
    EXPECT_TRUE(drv->connectToInfastructureNetwork(hidden));
    EXPECT_EQ(commandsFrom("AT+WA=").back(), "AT+WA=Secret,00:11:22:33:44:0a");

    // The address is too short to be a hardware address and hidden is not set, so AT+WA goes out
    // with the name alone.
    gs1000::AP shortBssid;
    shortBssid.ssid = "Other";
    shortBssid.bssid = "abc";
    sim.setNetworks({{"00:11:22:33:44:0b", "Other", 6, -50, "NONE", ""}});
    EXPECT_TRUE(drv->connectToInfastructureNetwork(shortBssid));
    EXPECT_EQ(commandsFrom("AT+WA=").back(), "AT+WA=Other");
}

TEST_F(ModuleTest, JoinFailures)
{
    initConfigured();
    gs1000::AP ap;
    ap.ssid = "Depot WiFi";
    ap.sec = 4;
    ap.key = "wrong-pass";
    EXPECT_FALSE(drv->connectToInfastructureNetwork(ap));
    // A refused AT+WA is tried three times in all, and each try leaves its own log line, counted
    // below.
    EXPECT_EQ(commandsFrom("AT+WA=").size(), 3u);
    std::string text = logText();
    size_t n = 0;
    for (size_t p = text.find("AP+WA Failed (1)"); p != std::string::npos; p = text.find("AP+WA Failed (1)", p + 1))
        ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_NE(text.find("Could not connect to access point: Depot WiFi"), std::string::npos);
    EXPECT_EQ(text.find("wrong-pass"), std::string::npos);

    struct {
        const char *cmd;
        const char *message;
    } steps[] = {{"AT+WD", "Could not dissociate from network"},
                 {"AT+WM=0", "Could not set wireless mode to Infastructure"},
                 {"AT+NDHCP=1", "Could not enable DHCP client"},
                 {"AT+WSEC", "Could not set security mode"},
                 {"AT+WPAPSK", "Could not set WPA key"}};
    // One step fails at a time. Whichever it is, the join has to end before AT+WA, which would
    // otherwise run with settings left from before.
    for (const auto &s : steps) {
        sim.clearOverrides();
        sim.failCommand(s.cmd, "1");
        sim.clearCommands();
        // The right key rules out the passphrase as the reason for the failure.
        ap.key = "secret-pass";
        EXPECT_FALSE(drv->connectToInfastructureNetwork(ap)) << s.cmd;
        EXPECT_NE(logText().find(s.message), std::string::npos) << s.cmd;
        EXPECT_TRUE(commandsFrom("AT+WA=").empty()) << s.cmd;
    }
}

TEST_F(ModuleTest, KeyEncoders)
{
    EXPECT_TRUE(gs1000Access::isIp(*drv, "10.0.0.1"));
    EXPECT_TRUE(gs1000Access::isIp(*drv, "1.2.3.ab"));
    EXPECT_TRUE(gs1000Access::isIp(*drv, "192.168.100.200"));
    EXPECT_FALSE(gs1000Access::isIp(*drv, "1.2.3.4"));
    EXPECT_FALSE(gs1000Access::isIp(*drv, "1000.0.0.1"));
    EXPECT_FALSE(gs1000Access::isIp(*drv, "server.example"));

    EXPECT_EQ(gs1000Access::hex(*drv, "ab"), "6162");
    EXPECT_EQ(gs1000Access::hex(*drv, std::string("\x09z", 2)), "97a");

    // Seed 0: x = 2531011 first, whose bits 16..23 are 0x26.
    std::string k0 = gs1000Access::wep64(*drv, "", 0);
    EXPECT_EQ(k0.size(), 10u);
    EXPECT_EQ(k0.substr(0, 2), "26");
    // Index 4 gives an empty string, not a key.
    EXPECT_EQ(gs1000Access::wep64(*drv, "", 4), "");
    // XOR folding: "abcde" and "ebcda"... differ; "ab" and "ab\0\0" fold the same.
    EXPECT_EQ(gs1000Access::wep64(*drv, "ab", 1), gs1000Access::wep64(*drv, std::string("ab\0\0", 4), 1));
    EXPECT_NE(gs1000Access::wep64(*drv, "ab", 1), gs1000Access::wep64(*drv, "ab", 2));

    crypto cr;
    std::string rep;
    // 16 copies of "pass" fill the 64 bytes exactly. MD5 gives 32 hex digits, of which the first
    // 26 are the key.
    while (rep.size() < 64)
        rep += "pass";
    EXPECT_EQ(gs1000Access::wep128(*drv, "pass"), cr.md5(rep.substr(0, 64)).substr(0, 26));
    // An empty passphrase has nothing to repeat up to 64 bytes, yet a key of full length has to
    // come back.
    EXPECT_EQ(gs1000Access::wep128(*drv, "").size(), 26u);
}

TEST_F(ModuleTest, SoftApSetUpRepeatAndFailures)
{
    initConfigured();
    ASSERT_TRUE(drv->setupSoftAp("truck_42", "9071tablet"));
    // The order matters: the old network is left before the mode changes to 2, and address,
    // passphrase and DHCP server are set before AT+WA starts the access point. The closing status
    // query reads back what the module made of it.
    std::vector<std::string> want = {"AT+NCLOSEALL", "AT+NDHCP=0", "AT+WD", "AT+WM=2",
                                     "AT+NSET=10.0.0.1,255.255.255.0,10.0.0.1", "AT+WSEC=8",
                                     "AT+WPAPSK=truck_42,9071tablet", "AT+DHCPSRVR=1",
                                     "AT+WA=truck_42", "AT+NSTAT=?"};
    EXPECT_EQ(sim.commands(), want);
    EXPECT_TRUE(sim.dhcpServerOn());
    EXPECT_EQ(sim.associatedSsid(), "truck_42");
    EXPECT_EQ(logText().find("9071tablet"), std::string::npos);

    sim.clearCommands();
    EXPECT_TRUE(drv->setupSoftAp("truck_42", "9071tablet"));
    // With name and key unchanged, a status report that confirms the access point is enough; the
    // DHCP server is still switched on again.
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"AT+NSTAT=?", "AT+DHCPSRVR=1"}));
    // A new key for the running access point goes in.
    sim.clearCommands();
    // The name matches but the key does not, so the short path above must not be taken.
    EXPECT_TRUE(drv->setupSoftAp("truck_42", "9071tablet-new"));
    EXPECT_EQ(commandsFrom("AT+WPAPSK="), std::vector<std::string>{"AT+WPAPSK=truck_42,9071tablet-new"});

    // Leaving the access point for a client network switches the DHCP server off first.
    gs1000::AP yard;
    yard.ssid = "Yard";
    sim.clearCommands();
    EXPECT_TRUE(drv->connectToInfastructureNetwork(yard));
    EXPECT_EQ(sim.commands().at(0), "AT+DHCPSRVR=0");
    // The driver's own flag must follow the command, or it would no longer match the module.
    EXPECT_FALSE(gs1000Access::dhcpServer(*drv));
}

TEST_F(ModuleTest, SoftApFailures)
{
    initConfigured();
    sim.failCommand("AT+NDHCP=0", "1");
    // A refused AT+NDHCP=0 does not stop the set-up, unlike the refused mode change below.
    EXPECT_TRUE(drv->setupSoftAp("truck_a", "key-a-long"));

    sim.clearOverrides();
    sim.failCommand("AT+WM=2", "1");
    sim.clearCommands();
    EXPECT_FALSE(drv->setupSoftAp("truck_b", "key-b-long"));
    EXPECT_NE(logText().find("Could not set wireless mode to soft AP"), std::string::npos);
    // The refused mode command is the last one sent, so no address, passphrase or DHCP server is
    // set up after it.
    EXPECT_EQ(sim.commands().back(), "AT+WM=2");

    sim.clearOverrides();
    sim.failCommand("AT+WA=", "1");
    sim.clearCommands();
    EXPECT_FALSE(drv->setupSoftAp("truck_c", "key-c-long"));
    EXPECT_EQ(commandsFrom("AT+WA=").size(), 3u);
    EXPECT_NE(logText().find("Could not setup soft AP: truck_c"), std::string::npos);
    // AT+DHCPSRVR=1 went out before the failing AT+WA, so the server is running although the
    // set-up failed, and the flag stays set to match.
    EXPECT_TRUE(gs1000Access::dhcpServer(*drv));
}

// WPA2 takes 8 to 63 characters and the name goes into "name,passphrase":
// what the module can't take is refused before anything is sent.
TEST_F(ModuleTest, SoftApRefusesWhatTheModuleCannotTake)
{
    initConfigured();
    sim.clearOverrides();
    // Keys of 4, 7 and 64 characters lie outside the range; the 8 characters accepted at the end
    // are its lower limit. The long name has 6 + 27 = 33 characters, one more than a network name
    // may have. The comma would end the name early.
    const struct {
        const char *ssid;
        std::string key;
    } cases[] = {
        {"truck_1", "9071"},
        {"truck_1", "1234567"},
        {"truck_1", std::string(64, 'k')},
        {"truck_1,x", "long-enough"},
        {"truck_123456789012345678901234567", "long-enough"},
        // The status report would give the name back cut at the quote.
        {"truck_T\"9", "long-enough"},
    };
    for (const auto &c : cases) {
        sim.clearCommands();
        EXPECT_FALSE(drv->setupSoftAp(c.ssid, c.key)) << c.ssid << " / " << c.key.size();
        // An empty list shows that the check comes first: not even AT+NCLOSEALL went out, so a
        // network in use is not dropped for a refused request.
        EXPECT_TRUE(sim.commands().empty()) << c.ssid;
    }
    EXPECT_NE(logText().find("WPA2 takes 8 to 63 characters"), std::string::npos);
    // These digits are also part of the 33-character name, so the check holds only if that name
    // stays out of the log as well.
    EXPECT_EQ(logText().find("1234567"), std::string::npos);
    // The module itself refuses a short passphrase too.
    EXPECT_TRUE(drv->setupSoftAp("truck_1", "12345678"));
}

TEST_F(ModuleTest, OutsideTextCannotAddCommands)
{
    initConfigured();
    gs1000::AP ap;
    ap.ssid = "Depot WiFi";
    ap.sec = 4;
    // Written out as it stands, this key would end the AT+WPAPSK line after "x" and send AT+WD as
    // a command of its own.
    ap.key = "x\r\nAT+WD";
    EXPECT_FALSE(drv->connectToInfastructureNetwork(ap));
    EXPECT_TRUE(commandsFrom("AT+WPAPSK").empty());
    EXPECT_EQ(commandsFrom("AT+WD").size(), 1u); // only the driver's own
    EXPECT_NE(logText().find("Refused module command holding line control characters"),
              std::string::npos);
    EXPECT_EQ(logText().find("x\r\nAT+WD"), std::string::npos);

    std::string resp;
    sim.setHttpHandler([](const SimWifiModule::HttpRequest &) {
        return SimWifiModule::HttpReply{200, "OK", "", '0'};
    });
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/a\r\nAT+WD", nullptr, &resp, false, true, 10));
    EXPECT_TRUE(sim.httpRequests().empty());
    // The list was not cleared since the join above, so a count of 1 means that the path added no
    // second AT+WD.
    EXPECT_EQ(commandsFrom("AT+WD").size(), 1u);

    // A "," would move the module's own fields: a host "evil,80,0" opens port
    // 80 without TLS and without the certificate check.
    sim.clearCommands();
    // The comma is refused in the host and in the port, and a port has to be all digits, so "8x"
    // is refused as well.
    for (const char *server : {"evil.example,80,0", "srv.example:80,0", "srv.example:8x"})
        EXPECT_FALSE(drv->sendHttpData(server, "/", nullptr, &resp, false, true, 10)) << server;
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/a,b", nullptr, &resp, false, true, 10));
    EXPECT_TRUE(commandsFrom("at+httpopen").empty());
    EXPECT_TRUE(sim.httpRequests().empty());

    // Nor is a name the module's status report can't give back whole: it
    // quotes the name and escapes nothing.
    for (const char *name : {"Depot,WiFi", "Depot \"WiFi\"", "Depot\""}) {
        SCOPED_TRACE(name);
        gs1000::AP bad;
        bad.ssid = name;
        // Without a passphrase the name would first go out in AT+WA, with one in AT+WPAPSK, so
        // both ways are tried.
        EXPECT_FALSE(drv->connectToInfastructureNetwork(bad));
        bad.sec = 4;
        bad.key = "secret-pass";
        EXPECT_FALSE(drv->connectToInfastructureNetwork(bad));
        EXPECT_EQ(drv->ssidToBSSID(name), "");
    }
    EXPECT_TRUE(commandsFrom("AT+WA=").empty());
    // The equals sign matters in the search text: "AT+WS=" matches the lookup by name but not
    // AT+WSEC=.
    EXPECT_TRUE(commandsFrom("AT+WS=").empty());
    EXPECT_TRUE(commandsFrom("AT+WPAPSK").empty());
}

// A hidden network has no name in the broadcast scan; looked up by name it
// gives its hardware address, and only name and address together join it.
TEST_F(ModuleTest, HiddenNetworkIsJoinedByItsHardwareAddress)
{
    initConfigured();
    sim.setNetworks({{"00:11:22:33:44:0c", "Back Lot", 6, -55, "WPA2-PERSONAL", "lot-pass-1", true},
                     {"00:11:22:33:44:02", "Yard", 11, -70, "NONE", ""}});
    std::string text;
    ASSERT_TRUE(drv->wifiScan(&text));
    // The scan gives the hidden network's address, signal and security but the word HIDDEN for its
    // name, so the caller has to know the name already.
    EXPECT_EQ(text, "00:11:22:33:44:0c,HIDDEN,55,4|\n00:11:22:33:44:02,Yard,70,0|\n");

    gs1000::AP ap;
    ap.ssid = "Back Lot";
    ap.sec = 4;
    ap.key = "lot-pass-1";
    ap.hidden = true;
    EXPECT_FALSE(drv->connectToInfastructureNetwork(ap)); // the name alone finds nothing
    EXPECT_FALSE(sim.associated());
    // The lookup asks for this one name and so finds what the broadcast scan could not name. Its
    // result completes the pair that AT+WA needs.
    ap.bssid = drv->ssidToBSSID("Back Lot");
    EXPECT_EQ(ap.bssid, "00:11:22:33:44:0c");
    EXPECT_TRUE(drv->connectToInfastructureNetwork(ap));
    EXPECT_EQ(sim.associatedSsid(), "Back Lot");
    EXPECT_TRUE(drv->isConnected());
}

// However the module's report shows a lost network, the driver reads it as
// not connected, and nothing runs over it until it is joined again.
TEST_F(ModuleTest, LostAssociationIsReadAsNotConnected)
{
    initConfigured();
    using Form = SimWifiModule::IdleReport;
    for (Form form : {Form::NAME_EMPTY, Form::NAME_KEPT, Form::NAME_LEFT_OUT}) {
        SCOPED_TRACE(static_cast<int>(form));
        sim.setAssociated("Yard");
        // The simulator was joined without the driver taking part; this query is what makes the
        // driver count as connected.
        ASSERT_TRUE(drv->currentStatus());
        ASSERT_TRUE(drv->isConnected());
        // The form is set before the loss so that the next query is answered in it.
        sim.setIdleReport(form);
        sim.dropAssociation();
        // The query succeeds although there is no network: its result says that a report was read,
        // not that the module is joined.
        ASSERT_TRUE(drv->currentStatus());
        EXPECT_FALSE(drv->isConnected());
        std::string resp;
        // Plain HTTP is used so that the certificate check can't be what refuses the request.
        EXPECT_FALSE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, false, 5));
        EXPECT_FALSE(drv->tcpServerStart("52345"));
    }
}

TEST_F(ModuleTest, LostAssociationIsJoinedAgainWhateverTheReportNames)
{
    initConfigured();
    sim.setAssociated("Depot WiFi");
    ASSERT_TRUE(drv->currentStatus());
    ASSERT_TRUE(drv->isConnected());
    // In one case "NOT CONNECTED" stands beside the old name, in the other without it. A reader
    // that went by the name, or by the word CONNECTED alone, would take the first for a live link.
    const std::string head = "\r\nMAC=00:1d:c9:00:00:01 WSTATE=NOT CONNECTED  MODE=INFRA\r\n";
    const std::string tail = "IP addr=0.0.0.0 SubNet=0.0.0.0 Gateway=0.0.0.0\r\nDNS1=0.0.0.0 DNS2=0.0.0.0\r\n0\r\n";
    const struct {
        const char *what;
        std::string report;
    } cases[] = {
        {"still named", head + "BSSID=00:11:22:33:44:01 SSID=\"Depot WiFi\" CHANNEL=6 RSSI=-47 SECURITY=WPA2\r\n" + tail},
        {"name left out", head + tail},
    };
    for (const auto &c : cases) {
        sim.setAssociated("Depot WiFi");
        ASSERT_TRUE(drv->currentStatus());
        // One query gets this text while the simulator stays joined underneath, so the driver's
        // view comes from the report alone.
        sim.replyRawOnce("AT+NSTAT=?", c.report);
        ASSERT_TRUE(drv->currentStatus()) << c.what;
        EXPECT_FALSE(drv->isConnected()) << c.what;
        sim.clearCommands();
        gs1000::AP depot;
        depot.ssid = "Depot WiFi";
        depot.sec = 4;
        depot.key = "secret-pass";
        EXPECT_TRUE(drv->connectToInfastructureNetwork(depot)) << c.what;
        // In the second round name and key match the driver's last join, so it is the lost state
        // that must bring AT+WA out again.
        EXPECT_EQ(commandsFrom("AT+WA="), std::vector<std::string>{"AT+WA=Depot WiFi"}) << c.what;
        EXPECT_TRUE(drv->isConnected()) << c.what;
    }
}

// A module that reset without the driver noticing answers in words, with echo.
TEST_F(ModuleTest, ScanKeyAndJoinReadWordResultsAfterUnnoticedReset)
{
    initConfigured();
    // From here the simulator echoes commands and answers in words, while the driver had set it up
    // for digits.
    sim.setConfigured(false);
    std::string scan;
    ASSERT_TRUE(drv->wifiScan(&scan));
    EXPECT_NE(scan.find("Depot WiFi"), std::string::npos);

    gs1000::AP depot;
    depot.ssid = "Depot WiFi";
    depot.sec = 4;
    depot.key = "secret-pass";
    EXPECT_TRUE(drv->connectToInfastructureNetwork(depot));
    EXPECT_TRUE(sim.associated());

    // Refusals in words are failures, not successes.
    sim.failCommand("AT+WA=", "1");
    gs1000::AP yard;
    yard.ssid = "Yard";
    EXPECT_FALSE(drv->connectToInfastructureNetwork(yard));
    // The refusal in words ends up as the same code 1 that the digit form gives.
    EXPECT_NE(logText().find("AP+WA Failed (1)"), std::string::npos);
}

TEST_F(ModuleTest, RefusedPassphraseIsNeverPrintedOrLogged)
{
    const struct {
        const char *what;
        bool words;
        bool softAp;
    } cases[] = {
        {"join, echo with digits", false, false},
        {"join, echo with words", true, false},
        {"access point, echo with digits", false, true},
        {"access point, echo with words", true, true},
    };
    // The log keeps earlier failures, so the loop below compares counts instead of looking for the
    // text once.
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    };
    // Debug mode is on from before the set-up, so the checks cover what is logged and printed in
    // that mode.
    log->debugMode();
    initConfigured();
    for (const auto &c : cases) {
        std::string out;
        // A loaded machine may let a 10 ms step time out before the key
        // command is reached: try until the module has refused the key.
        const size_t before = count(logText(), "Could not set WPA key");
        EXPECT_TRUE(waitFor([&] {
            // A try starts with no refusal and no unread reply left over from the one before.
            sim.clearOverrides();
            drv->flushBuffer();
            if (c.words) {
                sim.setConfigured(false);
            } else {
                sim.setConfigured(true);
                // ATE1 turns the echo on in digit mode, since the echo is how the key comes back
                // to the driver. If that fails, the try proves nothing and is repeated.
                if (gs1000Access::status(*drv, "ATE1", 500) != 0)
                    return false;
            }
            sim.failCommand("AT+WPAPSK=", "1");
            // No return may come between this and the matching read below: Google Test allows one
            // stdout capture at a time.
            testing::internal::CaptureStdout();
            if (c.softAp) {
                // The name shares "4711" with the key, but the pieces searched for hold more than
                // that, so a logged name is no match.
                drv->setupSoftAp("truck_4711", "tvT4711-key-9071");
            } else {
                gs1000::AP depot;
                depot.ssid = "Depot WiFi";
                depot.sec = 4;
                depot.key = "tvT4711-key-9071";
                drv->connectToInfastructureNetwork(depot);
            }
            // Output is gathered over the tries, so a piece of the key printed in a try that timed
            // out still counts.
            out += testing::internal::GetCapturedStdout();
            return count(logText(), "Could not set WPA key") > before;
        }, 60000)) << c.what;
        // Not even a piece of it: a wrapped reply buffer cuts the echo anywhere.
        for (const std::string &piece : {std::string("tvT4711"), std::string("key-9071"), std::string("T4711-k")}) {
            // The third piece spans the place where the other two meet, so an echo cut to that
            // part is found as well.
            EXPECT_EQ(out.find(piece), std::string::npos) << c.what << ": " << out;
            EXPECT_EQ(logText().find(piece), std::string::npos) << c.what;
        }
    }
}

// The literal with the escape byte is split in two because the "f" of "floor" would otherwise be
// read as a further hex digit.
TEST_F(ModuleTest, ScanTextLeavesOutNamesThatWouldCutThePanelsReply)
{
    initConfigured();
    // Longest names a network may have, each with a different separator.
    sim.setNetworks({{"00:11:22:33:44:01", "Depot;;" + std::string(25, 'D'), 6, -63, "WPA2-PERSONAL", ""},
                     {"00:11:22:33:44:02", "Yard|" + std::string(27, 'Y'), 1, -80, "NONE", ""},
                     {"00:11:22:33:44:03", "Shop\x1b" "floor", 1, -70, "NONE", ""},
                     {"00:11:22:33:44:04", "Bay;7", 11, -50, "WEP", ""},
                     {"00:11:22:33:44:05", "Depot;;" + std::string(25, 'D'), 3, -41, "WPA-PERSONAL", ""}});
    std::string text;
    ASSERT_TRUE(drv->wifiScan(&text));
    // A single semicolon may stay; two in a row, a bar or an escape byte leave the whole name out.
    EXPECT_EQ(text, "00:11:22:33:44:04,Bay;7,50,1|\n");
    // The filter works on the text and not on the list, which still holds all five networks.
    EXPECT_EQ(drv->currentScan.size(), 5u);
}

// A set-up that failed part-way has left the network the record still names:
// the next set-up of that same network or access point must really run.
static void setUpAfterAFailedOtherSetUp(SimWifiModule &sim, gs1000 &drv, bool apFirst)
{
    sim.setNetworks({{"00:11:22:33:44:0b", "Yard", 6, -50, "NONE", "", false}});
    gs1000::AP yard;
    yard.ssid = "Yard";
    if (apFirst) { // the access point was up, then a client join failed
        ASSERT_TRUE(drv.setupSoftAp("truck_42", "9071tablet"));
        // By the time AT+WA is refused, AT+WD has already taken the access point down.
        sim.failCommand("AT+WA=", "1");
        EXPECT_FALSE(drv.connectToInfastructureNetwork(yard));
    } else { // joined a network, then the access point failed
        ASSERT_TRUE(drv.connectToInfastructureNetwork(yard));
        // AT+WD comes before AT+WM=2 in the set-up, so Yard is already left when the mode is
        // refused.
        sim.failCommand("AT+WM=2", "1");
        EXPECT_FALSE(drv.setupSoftAp("truck_42", "9071tablet"));
    }
    sim.clearOverrides();
    // The rest depends on this: with the old network still up, a success without a new set-up
    // would be right.
    ASSERT_FALSE(sim.associated());
    sim.clearCommands();
    if (apFirst) {
        EXPECT_TRUE(drv.setupSoftAp("truck_42", "9071tablet"));
        EXPECT_EQ(sim.associatedSsid(), "truck_42");
        EXPECT_TRUE(sim.dhcpServerOn());
        // The access point has to be usable, not just reported, so a server is started on it and
        // takes a connection.
        EXPECT_TRUE(drv.tcpServerStart("52345"));
        EXPECT_TRUE(sim.tcpServerRunning());
        EXPECT_NE(sim.tcpConnect(), 0); // a tablet gets an address and a connection
    } else {
        EXPECT_TRUE(drv.connectToInfastructureNetwork(yard));
        EXPECT_EQ(sim.associatedSsid(), "Yard");
    }
    const auto cmds = sim.commands();
    // A success taken from the record would send no AT+WA. rfind with position 0 tests for the
    // prefix.
    EXPECT_TRUE(std::any_of(cmds.begin(), cmds.end(), [](const std::string &c) { return c.rfind("AT+WA=", 0) == 0; }));
}

TEST_F(ModuleTest, AccessPointAfterAFailedJoinIsReallySetUp)
{
    initConfigured();
    // The access point comes first here and the join fails. An ASSERT in the helper leaves just
    // the helper, so code added after this call would still run.
    setUpAfterAFailedOtherSetUp(sim, *drv, true);
}

TEST_F(ModuleTest, JoinAfterAFailedAccessPointIsReallyMade)
{
    initConfigured();
    // The joined network comes first here, and the access point set-up is the one that fails.
    setUpAfterAFailedOtherSetUp(sim, *drv, false);
}
