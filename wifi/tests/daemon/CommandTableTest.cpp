/*
 * Checks the command layer in process, with no socket and no running daemon. Fixture tests send
 * commands through run() to a CommandProcessor that works on the test's own SysData, then read the
 * outcome from SysData or through a further command. Where a command depends on a lock, Holder
 * keeps that mutex taken in a second thread, so that the refusal path is reached. The plain tests
 * call the frame parser, the bounded buffers of SysData and two wifi helpers directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <rapidjson/document.h>

#include "CommandProcessor.h"
#include "SysData.h"
#include "wifi.h"

namespace {

struct CommandTable : ::testing::Test {
    // Declared ahead of proc, which keeps working on this object through its address: members are
    // built in this order and destroyed in reverse.
    SysData data;
    CommandProcessor proc{&data};
    std::string run(const std::string &cmd, const std::string &payload = "")
    {
        return proc.runCommand(cmd, payload);
    }
};

// Holds a mutex from another thread, as the service thread would.
struct Holder {
    explicit Holder(QMutex &m) : t([this, &m] {
          m.lock();
          held = true;
          while (!release)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // The same thread locks and unlocks, since a QMutex may only be unlocked by the thread
          // that locked it.
          m.unlock();
      })
    {
        // The constructor returns only once the mutex is really taken; otherwise the test's next
        // command could get the lock first and succeed.
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Holder()
    {
        // The thread sees this within about 5 ms. Joining it then means the mutex is free again
        // once the Holder is gone, and a std::thread still joinable at destruction would end the
        // program.
        release = true;
        t.join();
    }
    // These stay ahead of the thread in the member order: it starts during construction and uses
    // both flags at once.
    std::atomic<bool> held{false}, release{false};
    std::thread t;
};

} // namespace

TEST(FrameParse, CutsOneFrameByTheCharacterRules)
{
    struct Case {
        std::string bytes;
        // What parseFrame returns. It depends on the closing ESC LF and not on the ";;" before it:
        // "set_email;;abc;;" is incomplete, while "set_email;;abc" with ESC LF is complete and
        // keeps the ESC in its payload.
        bool complete;
        std::string cmd, payload;
    } cases[] = {
        {"get_mac;;;;\x1b\n", true, "get_mac", ""},
        {"set_email;;a;b;;\x1b\n", true, "set_email", "a;b"},
        {"set_email;;ab;;;\x1b\n", true, "set_email", "ab"},   // ";" before the close is lost
        {"get;_mac;;x;;\x1b\n", true, "get_mac", "x"},         // ";" in a name is dropped
        {"set_truckid;;;x;;\x1b\n", true, "set_truckid", ";x"}, // third ";" opens the payload
        {"a;;1;;\x1b\nb;;2;;\x1b\n", true, "a", "1"},           // second frame of a read dropped
        {"set_email;;abc\x1b\n", true, "set_email", "abc\x1b"},  // no closing ";;"
        {"set_email;;abc;;", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        std::string cmd, payload;
        ASSERT_EQ(CommandProcessor::parseFrame(c.bytes, cmd, payload), c.complete) << c.bytes;
        if (c.complete) {
            EXPECT_EQ(cmd, c.cmd) << c.bytes;
            EXPECT_EQ(payload, c.payload) << c.bytes;
        }
    }
}

TEST_F(CommandTable, ModeAndClearReadNumbersTheCWay)
{
    // Leading white space is skipped and text after the digits ignored, so " 2x" is 2, and "abc"
    // is 0. The large values are ones whose low bits would name a real mode: 257 leaves 1 in a
    // byte, -253 leaves 3, and 4294967299 is 2^32 + 3.
    struct Case {
        std::string payload;
        MODE mode;
    } modes[] = {{"0", IDLE},  {"1", INFRA_DATALOGGING}, {"2", INFRA_DIAGNOSTICS}, {"3", AP_DIAGNOSTICS},
                 {"4", IDLE},  {"-1", IDLE},             {"abc", IDLE},           {" 2x", INFRA_DIAGNOSTICS},
                 // Past the field: idle, never the low bits' mode.
                 {"257", IDLE}, {"258", IDLE}, {"259", IDLE}, {"-253", IDLE}, {"4294967299", IDLE},
                 {"99999999999999999999", IDLE}};
    for (const Case &c : modes) {
        // Each row starts from a mode other than IDLE, so that an IDLE result shows the command
        // stored it. A number out of range is still answered "ack".
        data.setMode(AP_DIAGNOSTICS);
        EXPECT_EQ(run("set_mode", c.payload), "ack");
        EXPECT_EQ(data.mode(), c.mode) << c.payload;
    }
    EXPECT_TRUE(data.isResetServerConnection());

    struct ClearCase {
        std::string payload;
        bool on;
    } clears[] = {{"1", true}, {"  1", true}, {"+1", true}, {"2", false}, {"0", false}, {"", false}};
    // The rows that switch the flag on come first, so "2" also shows that any other number
    // switches it off again and does not just leave it.
    for (const ClearCase &c : clears) {
        EXPECT_EQ(run("set_clear", c.payload), "ack");
        EXPECT_EQ(data.config.clearLogs.load(), c.on) << c.payload;
    }
}

TEST_F(CommandTable, SettersStoreAndGettersAnswer)
{
    EXPECT_EQ(data.get(data.config.truckId), "???");
    EXPECT_EQ(run("set_truckid", "TRK7"), "ack");
    EXPECT_EQ(run("set_tabletkey", "tv1234"), "ack");
    EXPECT_EQ(run("set_email", "ops@example.com"), "ack");
    EXPECT_EQ(data.get(data.config.truckId), "TRK7");
    EXPECT_EQ(data.get(data.config.tabletKey), "tv1234");
    EXPECT_EQ(data.get(data.config.email), "ops@example.com");

    const std::pair<std::string, std::string> servers[] = {
        {"diag.example.com", "diag.example.com"},
        {"https://diag.example.com:8443/l/x.php", "diag.example.com:8443"},
        {"host/path", "host"},
    };
    for (const auto &s : servers) {
        EXPECT_EQ(run("set_diagserver", s.first), "ack");
        EXPECT_EQ(data.get(data.config.server), s.second);
    }

    data.set(data.mac, "00:1D:C9:01:02:03");
    data.set(data.version, "2.4.1");
    data.set(data.connectionDatabuffer, "b,n,40,1.2.3.4,255.0.0.0,1.2.3.1,8.8.8.8,8.8.4.4");
    EXPECT_EQ(run("get_mac", "ignored"), "00:1D:C9:01:02:03");
    // Only the part after the comma comes from data.version.
    EXPECT_EQ(run("get_version"), "3.8.0,2.4.1");
    EXPECT_EQ(run("get_connection"), "b,n,40,1.2.3.4,255.0.0.0,1.2.3.1,8.8.8.8,8.8.4.4,0");
    data.setSendingLogFiles(true);
    // Asking twice is fine here because get_connection uses nothing up, unlike get_status and
    // get_response, which hand over what they return. The last field follows the sending flag.
    EXPECT_EQ(run("get_connection").substr(run("get_connection").size() - 2), ",1");
    EXPECT_EQ(run("cmd_reset"), "ack");
    EXPECT_EQ(run("cmd_reconnect"), "ack");
    EXPECT_TRUE(data.isReconnect());
    // A name must match whole and in its exact case; an unknown one gets an empty reply, not
    // "ack".
    EXPECT_EQ(run("get_mac2"), "");
    EXPECT_EQ(run("Get_mac"), "");
}

TEST_F(CommandTable, AccessPointListIsReplacedUpToTheFirstBadEntry)
{
    // An entry is name, key, key index, security code and hidden flag, closed by "|". "bad,x,1"
    // has only three fields, so reading stops there: the four entries before it stay, "late" is
    // never reached, and the answer is still "ack".
    EXPECT_EQ(run("set_accesspoints", "depot,pass1,2,4,0|yard,,0,0,1|dup,k,1,1,0|depot,pass2,0,4,0|bad,x,1|late,k,0,0,0|"),
              "ack");
    ASSERT_EQ(data.config.accessPts.size(), 4u);
    const gs1000::AP &a = data.config.accessPts[0];
    EXPECT_EQ(a.ssid, "depot");
    EXPECT_EQ(a.key, "pass1");
    EXPECT_EQ(a.index, 2);
    EXPECT_EQ(a.sec, 4);
    EXPECT_FALSE(a.hidden);
    EXPECT_TRUE(a.bssid.empty());
    EXPECT_TRUE(data.config.accessPts[1].hidden);
    EXPECT_EQ(data.config.accessPts[3].key, "pass2"); // same name kept twice, in order
    EXPECT_TRUE(data.isReconnect());

    data.clearReconnect();
    // Numbers past their fields: a key index capped, never its low bits; an
    // unknown security code refuses its entry (the others stay).
    const struct {
        // 260 has 4 in its low byte but must give 255, and -1 gives 0. For the security code, -252
        // has 4 in its low byte, which is an accepted code, so cutting it to a byte would wrongly
        // keep the entry.
        const char *entry;
        bool kept;
        int index, sec;
    } numbers[] = {
        {"a,k,4,6,0|", true, 4, 6},
        {"a,k,260,4,0|", true, 255, 4},
        {"a,k,99999999999999999999,4,0|", true, 255, 4},
        {"a,k,-1,4,0|", true, 0, 4},
        {"a,k,1,7,0|", false, 0, 0},
        {"a,k,1,259,0|", false, 0, 0},
        {"a,k,1,-252,0|", false, 0, 0},
    };
    for (const auto &n : numbers) {
        SCOPED_TRACE(n.entry);
        // The "b" entry shows that reading goes on after a refused security code, unlike after an
        // entry with missing fields, which ends the list.
        EXPECT_EQ(run("set_accesspoints", std::string(n.entry) + "b,k,0,0,0|"), "ack");
        ASSERT_EQ(data.config.accessPts.size(), n.kept ? 2u : 1u);
        EXPECT_EQ(data.config.accessPts.back().ssid, "b");
        if (n.kept) {
            EXPECT_EQ(data.config.accessPts[0].index, n.index);
            EXPECT_EQ(data.config.accessPts[0].sec, n.sec);
        }
    }
    // Without its closing "|" an entry does not count. The list is replaced by an empty one, and
    // the reconnect request is raised all the same.
    EXPECT_EQ(run("set_accesspoints", "no bar,k,0,0,0"), "ack");
    EXPECT_TRUE(data.config.accessPts.empty());
    EXPECT_TRUE(data.isReconnect());
}

// A setter that misses its lock changes nothing and says so: the panel takes
// anything but "ack" as not done and sends it again.
TEST_F(CommandTable, LockNotHadChangesNothingAndAnswersInTime)
{
    run("set_accesspoints", "keep,k,0,0,0|");
    // The setter just above raised the reconnect request; it is cleared so that the check after
    // the block proves the refused setter did not raise it.
    data.clearReconnect();
    data.logBuffer = "line,";
    data.rxBuffer.push_back("{\"server\":1}");
    {
        Holder scan(data.wifiScan), log(data.logInProgress), rx(data.rxInProgress), tx(data.txInProgress);
        auto start = std::chrono::steady_clock::now();
        EXPECT_NE(run("set_accesspoints", "new,k,0,0,0|"), "ack");
        EXPECT_EQ(run("get_status", ""), "");
        // With the lock busy, get_response gives back the payload it was sent. "ack" would tell
        // the panel that no reply waits, which is not known here.
        EXPECT_EQ(run("get_response", "p"), "p");
        EXPECT_NE(run("set_datapoint_static", "{}"), "ack");
        EXPECT_NE(run("set_datapoint_dconf", "[]"), "ack");
        // Set directly and not through set_mode: leaving tablet mode by command needs
        // rxInProgress, which is held here, and would be refused.
        data.setMode(AP_DIAGNOSTICS);
        EXPECT_NE(run("set_datapoint", "{\"t\":1}"), "ack");
        data.setMode(IDLE);
        // One limit for all six commands together, so none of them may wait long for its lock.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    ASSERT_EQ(data.config.accessPts.size(), 1u);
    EXPECT_EQ(data.config.accessPts[0].ssid, "keep");
    EXPECT_FALSE(data.isReconnect());
    EXPECT_TRUE(data.staticBuffer.empty());
    // The log text survived the failed request; fetching it empties the buffer, so the next call
    // returns nothing.
    EXPECT_EQ(run("get_status"), "line,");
    EXPECT_EQ(run("get_status"), "");
    EXPECT_EQ(run("get_response"), "{\"server\":1}");
}

// Replies are applied in the order they came, so a newer setting is never
// overwritten by an older one; an empty reply is never queued.
TEST_F(CommandTable, RepliesComeOldestFirst)
{
    EXPECT_EQ(run("get_response"), "ack");
    data.appendRx("{\"server\":{\"a\":1}}");
    data.appendRx("");
    data.appendRx("{\"client1\":{\"b\":2}}");
    EXPECT_EQ(run("get_response"), "{\"server\":{\"a\":1}}");
    EXPECT_EQ(run("get_response"), "{\"client1\":{\"b\":2}}");
    EXPECT_EQ(run("get_response"), "ack");
}

// Replies queued in tablet mode go when it ends: an ended session's setting
// is never applied in another mode. Other modes' replies stay.
TEST_F(CommandTable, TabletRepliesEndWithTabletMode)
{
    // "259" is out of range and therefore idle, so it ends the tablet session just as "0" does.
    // "3" stays in tablet mode, and the reply is kept.
    const struct {
        MODE from;
        const char *to;
        bool kept;
    } cases[] = {
        {AP_DIAGNOSTICS, "0", false}, {AP_DIAGNOSTICS, "1", false}, {AP_DIAGNOSTICS, "2", false},
        {AP_DIAGNOSTICS, "259", false}, {AP_DIAGNOSTICS, "3", true}, {INFRA_DIAGNOSTICS, "0", true},
        {INFRA_DIAGNOSTICS, "3", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + c.to);
        data.setMode(c.from);
        data.appendRx("{\"client1\":{\"set\":{\"rate\":9}}}");
        EXPECT_EQ(run("set_mode", c.to), "ack");
        EXPECT_EQ(run("get_response") != "ack", c.kept);
        data.rxBuffer.clear();
    }
    // Its lock not had: the mode stays and the panel is told to send it again.
    data.setMode(AP_DIAGNOSTICS);
    data.appendRx("{\"client1\":{}}");
    {
        Holder h(data.rxInProgress);
        EXPECT_NE(run("set_mode", "2"), "ack");
    }
    EXPECT_EQ(data.mode(), AP_DIAGNOSTICS);
}

TEST_F(CommandTable, DiagnosticsServerWithFieldSeparatorsIsRefused)
{
    EXPECT_EQ(run("set_diagserver", "https://good.example/x"), "ack");
    // Refused are a comma or a space in the host, a missing host, and a port that is empty or not
    // all digits. After each one the earlier server must still be stored.
    for (const char *bad : {"evil.example,80,0", "https://a b.example/", "", "https:///path",
                            "host.example:", "host.example:44x3", "host.example:443:1", ":443"}) {
        EXPECT_NE(run("set_diagserver", bad), "ack") << bad;
        EXPECT_EQ(data.get(data.config.server), "good.example") << bad;
    }
    EXPECT_EQ(run("set_diagserver", "other.example:8443"), "ack");
    EXPECT_EQ(data.get(data.config.server), "other.example:8443");
}

TEST_F(CommandTable, DataPointsFollowModeAndServerState)
{
    EXPECT_EQ(run("set_datapoint_static", "{\"id\":1}"), "ack");
    EXPECT_EQ(run("set_datapoint_dconf", "[1,2]"), "ack");
    // Both are kept as ready pieces of the outgoing object, with key and trailing comma, so that
    // the points can follow directly: {"s":{"id":1},"d":[...]}.
    EXPECT_EQ(data.staticBuffer, "\"s\":{\"id\":1},");
    EXPECT_EQ(data.dcfgStructBuffer, "\"dy\":[1,2],");

    data.setMode(INFRA_DIAGNOSTICS);
    EXPECT_EQ(run("set_datapoint", "{\"v\":0}"), "ack");
    EXPECT_TRUE(data.txBuffer.empty()); // server has not accepted the handshake

    data.setServerConnected(true);
    // The buffer takes 120 points, 0 to 119. The 121st, {"v":120}, is dropped yet answered "ack":
    // a full buffer here keeps the oldest points.
    for (int n = 0; n < 121; ++n)
        EXPECT_EQ(run("set_datapoint", "{\"v\":" + std::to_string(n) + "}"), "ack");
    ASSERT_EQ(data.txBuffer.size(), 120u);
    EXPECT_EQ(data.txBuffer.front(), "{\"v\":0}");
    EXPECT_EQ(data.txBuffer.back(), "{\"v\":119}");

    data.setMode(AP_DIAGNOSTICS);
    run("set_datapoint", "{\"t\":1}");
    run("set_datapoint", "{\"t\":2}");
    // Tablet mode holds only the latest point, and leaves the points queued for the server alone.
    EXPECT_EQ(data.txTabletBuffer, "{\"t\":2}");
    EXPECT_EQ(data.txBuffer.size(), 120u);
}

TEST(SharedState, BuffersStayBoundedAndKeepTheNewest)
{
    SysData d;
    for (size_t n = 0; n < SysData::MAX_RX_BUFFER + 10; ++n)
        d.appendRx(std::to_string(n));
    EXPECT_EQ(d.rxBuffer.size(), SysData::MAX_RX_BUFFER);
    // Ten more than fit are added, numbered from 0, so the last is MAX_RX_BUFFER + 9 and the
    // oldest ten have gone.
    EXPECT_EQ(d.rxBuffer.back(), std::to_string(SysData::MAX_RX_BUFFER + 9));

    for (int n = 0; n < 5000; ++n)
        d.appendLog("Status line " + std::to_string(n));
    EXPECT_LE(d.logBuffer.size(), SysData::MAX_LOG_BUFFER);
    EXPECT_EQ(d.logBuffer.compare(0, 12, "Status line "), 0); // cut at a line start
    EXPECT_NE(d.logBuffer.find("Status line 4999,"), std::string::npos);
}

TEST(DaemonHelpers, DebugWordsAndValueEscaping)
{
    const std::pair<std::string, bool> words[] = {{"no", false}, {"False", false}, {"0", false}, {"N", false},
                                                  {"none", false}, {"f", false}, {"1", true}, {"yes", true},
                                                  {"", true}};
    // Case does not matter, and an empty value counts as on.
    for (const auto &w : words)
        EXPECT_EQ(wifi::debugIsOn(w.first), w.second) << w.first;
    EXPECT_EQ(wifi::escapeValue("TRK-7_a.b~"), "TRK-7_a.b~");
    // Escaping keeps a value inside its own query field: a bare "&" would end it and "=" would
    // look like a new one.
    EXPECT_EQ(wifi::escapeValue("a b&c=d?e#"), "a%20b%26c%3Dd%3Fe%23");
}

// Outside JSON that holds the frame's separators reaches the panel whole:
// cut by the panel's character rules it reads back as the same JSON.
TEST_F(CommandTable, ResponsesHoldingFrameSeparatorsArriveWhole)
{
    const std::string cases[] = {
        "{\"server\":{\"truckId\":\"T;;1\",\"note\":\";;;\"}}",
        "{\"client1\":{\"name\":\"bay;\",\"key\":\"a;;b\"}}",
        "{\"server\":{\"list\":[\";\",\";;\"]}}",
        // Not JSON at all: still one whole frame, no ESC LF inside.
        "{\"client2\":{\"esc\":\"x\x1b\ny;;\"}}",
    };
    for (const std::string &sent : cases) {
        data.appendRx(sent);
        const std::string reply = run("get_response");
        std::string cmd, payload;
        // The reply is framed and cut again with the daemon's own parser. An unescaped ";;" inside
        // it would end the payload early and fail the comparison below.
        ASSERT_TRUE(CommandProcessor::parseFrame("get_response;;" + reply + ";;\x1b\n", cmd, payload)) << sent;
        EXPECT_EQ(cmd, "get_response");
        EXPECT_EQ(payload, reply) << sent;
        rapidjson::Document want, got;
        // The case with a raw ESC and line feed in a string does not parse as JSON, so only its
        // whole arrival can be checked. The others must equal the original once parsed, since an
        // escaped ";" reads back as the same character.
        if (want.Parse(sent.c_str()).HasParseError())
            continue;
        got.Parse(payload.c_str());
        ASSERT_FALSE(got.HasParseError()) << payload;
        EXPECT_TRUE(got == want) << payload;
    }
}
