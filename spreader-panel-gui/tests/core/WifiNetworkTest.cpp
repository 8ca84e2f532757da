/*
 * Exercises the panel's WiFi store from two sides: the comma-separated replies it parses into the
 * current connection and the scan list, and the saved networks it edits and turns into push text.
 * Each case starts from a new WifiNetwork, feeds it reply text or AP_CFG entries, then reads its
 * public lists and change flags. Accepted edits raise accessPointsChanged and refused ones must
 * leave it alone, so tests clear the flag first. The last tests hold the store's edits to the same
 * verdict as SettingRules::networkRefusal.
 */
#include "WifiNetwork.h"

#include "SettingRules.h"

#include <gtest/gtest.h>

namespace {
// index comes before sec and both are uint32_t, so swapped arguments compile without a word.
AP_CFG ap(const std::string &ssid, const std::string &key, uint32_t index, uint32_t sec, bool hidden)
{
    AP_CFG a;
    a.ssid = ssid;
    a.key = key;
    a.index = index;
    a.sec = sec;
    a.hidden = hidden;
    return a;
}
}

TEST(WifiNetwork, RssiMapsToBars)
{
    // Both edges of each band: 1-35, 36-67, 68-75 and 76-90. A smaller number is a stronger
    // signal, but 0 and anything from 91 up give no bars.
    const struct { int rssi; SIG_STRENGTH bars; } cases[] = {
        {0, SIG_NONE},    {1, SIG_SUPERSTRONG}, {35, SIG_SUPERSTRONG}, {36, SIG_STRONG}, {67, SIG_STRONG},
        {68, SIG_MEDIUM}, {75, SIG_MEDIUM},     {76, SIG_WEAK},        {90, SIG_WEAK},   {91, SIG_NONE},
        {255, SIG_NONE}};
    for (auto c : cases) {
        WIFI_STR s;
        s.rssi = static_cast<uint8_t>(c.rssi);
        WifiNetwork::rssiToStrength(&s);
        EXPECT_EQ(s.val, c.bars) << "rssi " << c.rssi;
    }
}

TEST(WifiNetwork, ConstructionAsksForEveryPush)
{
    WifiNetwork w;
    EXPECT_TRUE(w.accessPointsChanged && w.serverChanged && w.tabletKeyChanged && w.dataLogEmailChanged &&
                w.clearModeChanged);
    EXPECT_EQ(w.activeIndex, -1);
    EXPECT_FALSE(w.serverCopy().empty());
}

TEST(WifiNetwork, ConnectionReplyFillsFieldsAndTransferFlag)
{
    WifiNetwork w;
    // The order is bssid, ssid, rssi, ip, with dns2 eighth and the transfer flag last. An rssi of
    // 40 falls in the 36-67 band, hence SIG_STRONG.
    w.connectionFromString("aa:bb,Depot,40,10.0.0.5,255.255.255.0,10.0.0.1,8.8.8.8,8.8.4.4,1");
    auto c = w.connectionCopy();
    EXPECT_EQ(c.ssid, "Depot");
    EXPECT_EQ(c.bssid, "aa:bb");
    EXPECT_EQ(c.strength.rssi, 40);
    EXPECT_EQ(c.strength.val, SIG_STRONG);
    EXPECT_EQ(c.dns2, "8.8.4.4");
    EXPECT_TRUE(w.dataLogTransfer);
    w.connectionFromString("aa:bb,Depot,40,10.0.0.5,255.255.255.0,10.0.0.1,8.8.8.8,8.8.4.4,0");
    EXPECT_FALSE(w.dataLogTransfer);

    // Four fields: the fourth has no ending "," and is not taken.
    w.connectionFromString("cc,Yard,300,1.2.3.4");
    c = w.connectionCopy();
    EXPECT_EQ(c.bssid, "cc");
    EXPECT_EQ(c.ssid, "Yard");
    // The rssi is kept in eight bits, so 300 wraps to 44.
    EXPECT_EQ(c.strength.rssi, 300 & 0xFF);
    // Fields that a short reply does not deliver keep their values from the reply before.
    EXPECT_EQ(c.ip, "10.0.0.5");

    w.connectionFromString("no commas at all");
    EXPECT_EQ(w.connectionCopy().ssid, "Yard");
}

TEST(WifiNetwork, ScanSortsByRssiAndKeepsCurrentFirstOnTies)
{
    WifiNetwork w;
    // Each entry is bssid, ssid, rssi, sec. The rssi values 70, 30, 50 sort upwards, which puts
    // the strongest first: B, C, A.
    w.scanFromString("b1,A,70,4|\nb2,B,30,0|\nb3,C,50,1|\n");
    ASSERT_EQ(w.wifiScan.size(), 3u);
    EXPECT_EQ(w.scanLen, 3);
    EXPECT_EQ(w.wifiScan[0].ssid, "B");
    EXPECT_EQ(w.wifiScan[1].ssid, "C");
    EXPECT_EQ(w.wifiScan[2].ssid, "A");
    EXPECT_EQ(w.wifiScan[2].sec, 4);
    EXPECT_EQ(w.wifiScan[0].bssid, "b2") << "the line feed after a \"|\" is not part of the bssid";

    // Makes Mine the current network. Both entries below have rssi 50 and Other arrives first, so
    // only the tie rule can bring Mine to the front.
    w.connectionFromString("x,Mine,1,");
    w.scanFromString("b1,Other,50,4|b2,Mine,50,4|");
    ASSERT_EQ(w.wifiScan.size(), 2u);
    EXPECT_EQ(w.wifiScan[0].ssid, "Mine");

    // An entry without its closing bar is dropped; a short entry ends the walk.
    w.scanFromString("b1,A,20,4|b2,B,10,4");
    ASSERT_EQ(w.wifiScan.size(), 1u);
    w.scanFromString("b1,A,20,4|b2,B|b3,C,5,0|");
    ASSERT_EQ(w.wifiScan.size(), 1u);
    // C, with rssi 5, would sort ahead of A had the walk gone on past the short entry.
    EXPECT_EQ(w.wifiScan[0].ssid, "A");
    // An empty reply clears the list instead of leaving the last scan standing.
    w.scanFromString("");
    EXPECT_TRUE(w.wifiScan.empty());
    EXPECT_EQ(w.scanLen, 0);
}

TEST(WifiNetwork, SavedListEditsAndPushText)
{
    WifiNetwork w;
    // A new store starts with this flag set, so it is cleared to show that the two refusals below
    // do not raise it.
    w.accessPointsChanged = false;
    EXPECT_FALSE(w.change(ap("", "k", 0, 4, false), -1));
    EXPECT_FALSE(w.change(ap("Net", "", 0, 4, false), -1));
    EXPECT_FALSE(w.accessPointsChanged);
    EXPECT_EQ(w.cfgSize(), 0u);

    EXPECT_TRUE(w.change(ap("Yard", "k1", 1, 2, false), -1)); // WEP: any passphrase
    EXPECT_TRUE(w.change(ap("Shop", "", 1, 0, true), 5)); // past the end appends
    EXPECT_TRUE(w.accessPointsChanged);
    // Per network: ssid, key, index, sec, hidden, closed by a bar. An empty key still keeps its
    // place between the commas.
    EXPECT_EQ(w.configToString(), "Yard,k1,1,2,0|Shop,,1,0,1|");

    // Given a name instead of a position, change replaces the entry of that name, so the count
    // stays at two.
    EXPECT_TRUE(w.change(ap("Yard", "k2", 2, 2, false), std::string("Yard")));
    EXPECT_EQ(w.cfgSize(), 2u);
    EXPECT_EQ(w.wifiAps[0].key, "k2");

    w.accessPointsChanged = false;
    // Entry 0 has nothing above it, and -1 and 2 lie outside the two-entry list; none of these may
    // ask for a push.
    w.up_list(0);
    w.up_list(-1);
    w.up_list(2);
    EXPECT_FALSE(w.accessPointsChanged);
    w.up_list(1);
    EXPECT_TRUE(w.accessPointsChanged);
    EXPECT_EQ(w.wifiAps[0].ssid, "Shop");

    w.accessPointsChanged = false;
    w.remove(7);
    w.remove(std::string("Nope"));
    EXPECT_FALSE(w.accessPointsChanged);
    w.remove(std::string("Shop"));
    ASSERT_EQ(w.cfgSize(), 1u);
    EXPECT_EQ(w.wifiAps[0].ssid, "Yard");
    EXPECT_EQ(w.in_array("Yard"), 0);
    EXPECT_EQ(w.in_array("Shop"), -1);
    EXPECT_EQ(WifiNetwork().configToString(), "");
}

TEST(WifiNetwork, HeldListLockMakesEditsFailWithoutBlocking)
{
    WifiNetwork w;
    w.change(ap("Yard", "k1", 1, 2, false), -1);
    // The test's own thread holds the lock, so a call that waited for it would never return.
    w.apMutex.lock();
    // The same -1 as for an unknown name: a caller cannot tell a busy list from a missing network.
    EXPECT_EQ(w.in_array("Yard"), -1);
    EXPECT_FALSE(w.change(ap("Shop", "k", 1, 2, false), -1));
    EXPECT_EQ(w.configToString(), "");
    w.apMutex.unlock();
    w.scanMutex.lock();
    w.scanFromString("b1,A,20,4|");
    w.scanMutex.unlock();
    // The scan reply that met the held lock is dropped, not kept for later.
    EXPECT_TRUE(w.wifiScan.empty());
}

// Two stored networks of one name, the second opened in the editor while
// the list changes behind it: the edit lands on the network opened or on
// none, never on its twin.
TEST(WifiNetwork, EditsOfATwinFollowItOrAreRefused)
{
    // Security 2 is a WEP kind, which takes keys as short as these. The key is what tells the
    // twins apart.
    auto net = [](const char *ssid, const char *key) { return ap(ssid, key, 0, 2, false); };
    const AP_CFG first = net("Depot", "k1"), second = net("Depot", "k2"), yard = net("Yard", "k3");
    const AP_CFG typed = net("Depot", "typed");
    struct Row {
        const char *what;
        std::vector<AP_CFG> behind; // the list when the editor ends
        bool remove;
        // The keys expected afterwards, in list order.
        std::vector<std::string> keys;
        WifiNetwork::EDIT_RESULT result;
    } rows[] = {
        {"raised above its twin", {second, first, yard}, false, {"typed", "k1", "k3"}, WifiNetwork::EDITED},
        {"raised, then removed", {second, first, yard}, true, {"k1", "k3"}, WifiNetwork::EDITED},
        {"changed in place", {first, net("Depot", "k9"), yard}, false, {"k1", "k9", "k3"},
         WifiNetwork::NAME_TAKEN},
        {"removed behind, edited", {first, yard}, false, {"k1", "k3"}, WifiNetwork::NAME_TAKEN},
        {"removed behind, removed", {first, yard}, true, {"k1", "k3"}, WifiNetwork::EDITED},
        {"its only twin gone, changed in place", {yard, net("Depot", "k9")}, false, {"k3", "typed"},
         WifiNetwork::EDITED},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WifiNetwork w;
        // Set directly, so the list stands as if it had changed while the editor was open.
        w.wifiAps = r.behind;
        // The editor opened the second network at position 1. In the first row it has moved to 0
        // and the typed key lands there, not on the twin now at 1. Once its key has become k9 it
        // can no longer be recognised, and with a twin of the same name present the edit is
        // refused. In the last row one Depot is left, so the name alone decides and k9 is
        // replaced.
        if (r.remove)
            w.remove(second, 1);
        else
            EXPECT_EQ(w.edit(second, 1, typed), r.result);
        std::vector<std::string> keys;
        for (const AP_CFG &a : w.wifiAps)
            keys.push_back(a.key);
        EXPECT_EQ(keys, r.keys);
    }
}

// The one network rule every road applies (Edit, a loaded file, a remote
// change, the push): only what the module can join is stored.
TEST(WifiNetwork, OnlyJoinableNetworksAreStored)
{
    const struct {
        const char *what;
        std::string ssid, key;
        uint32_t sec;
        bool taken;
        uint32_t index = 0;
    } rows[] = {
        {"WPA, 8 characters", "Yard", "12345678", 4, true},
        {"WPA, 63 characters", "Yard", std::string(63, 'p'), 4, true},
        {"WPA, 7 characters", "Yard", "1234567", 4, false},
        {"WPA, 64 characters", "Yard", std::string(64, 'p'), 4, false},
        {"name of 32 bytes", std::string(32, 'N'), "", 0, true},
        {"name of 33 bytes", std::string(33, 'N'), "", 0, false},
        {"WEP-128 of 1 character", "Yard", "p", 3, true},
        {"WEP without key", "Yard", "", 1, false},
        {"open, no key", "Yard", "", 0, true},
        {"no name", "", "12345678", 4, false},
        // The module holds four WEP keys; the other kinds use no index.
        {"WEP key index 3", "Yard", "p", 1, true, 3},
        {"WEP key index 4", "Yard", "p", 1, false, 4},
        {"WEP-64 key index 4", "Yard", "p", 2, false, 4},
        {"WEP-128 key index 200", "Yard", "p", 3, false, 200},
        {"WPA with an unused index past the keys", "Yard", "12345678", 4, true, 200},
        {"open with an unused index 4", "Yard", "", 0, true, 4},
        {"WPA2-EAP with an unused index 7", "Yard", "12345678", 6, true, 7},
        // The module's status report quotes the name and escapes nothing.
        {"a quote in the name", "Yard \"7\"", "12345678", 4, false},
        {"a quote in the key", "Yard", "pass\"word", 4, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        WifiNetwork w;
        EXPECT_EQ(w.change(ap(r.ssid.c_str(), r.key.c_str(), r.index, r.sec, false), -1), r.taken);
        EXPECT_EQ(w.change(ap(r.ssid.c_str(), r.key.c_str(), r.index, r.sec, false), r.ssid), r.taken);
        // An empty original at position -1 stands for a new network. In the accepted rows the name
        // is already stored by now, and the result must still be EDITED.
        EXPECT_EQ(w.edit(AP_CFG(), -1, ap(r.ssid.c_str(), r.key.c_str(), r.index, r.sec, false)) == WifiNetwork::EDITED,
                  r.taken);
        // An empty refusal text means the network is accepted.
        EXPECT_EQ(SettingRules::networkRefusal(r.ssid, r.key, r.sec, r.index).empty(), r.taken);
    }
}

// A security code past the seven the editor offers (0-6) is refused on every
// road: the rule itself, and so the store and the push text.
TEST(WifiNetwork, SecurityPastSixIsRefused)
{
    // 65536 has zeros in its low 16 bits: cut to a narrower type it would pass as 0, an open
    // network.
    for (uint32_t sec : {7u, 9u, 255u, 65536u, UINT32_MAX}) {
        SCOPED_TRACE(sec);
        EXPECT_FALSE(SettingRules::networkRefusal("Yard", "secret12", sec, 0).empty());
        WifiNetwork w;
        EXPECT_FALSE(w.change(ap("Yard", "secret12", 0, sec, false), -1));
        EXPECT_EQ(w.configToString().find("Yard"), std::string::npos);
    }
    // Six is still accepted with the same name and key, so the refusals above come from the code
    // alone.
    EXPECT_TRUE(SettingRules::networkRefusal("Yard", "secret12", 6, 0).empty());
}
