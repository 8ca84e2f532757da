/*
 * Floods the panel's log with repeated, oversized or refused input and checks that the lines
 * written before survive. The fixture rebuilds the core with a small log limit, and its helpers
 * build refused replies or play a controller whose function table never matches. One test runs a
 * table of floods. For each it logs a mark, runs the flood, flushes, and then looks for the mark
 * and measures how much was added. The cases share one core and one log, so they are judged by
 * differences, not totals.
 */
#include "AlsaTestConfig.h"
#include "ChildProcess.h"
#include "ConfigPush.h"
#include "WifiFixture.h"
#include "tvAlertsController.h"

#include <QMutex>

#include <functional>

namespace {

// A small GUI.log limit, so that a flood would rotate the history away.
class LogFlood : public WifiFixture
{
protected:
    void SetUp() override
    {
        WifiFixture::SetUp();
        // The old core is destroyed before the new one is built. A reset(new tvCore) alone would
        // construct the second while the first still lives.
        core.reset();
        root.setConfigKey("log_max_size", "20000");
        core.reset(new tvCore);
    }
    // Every line GUI.log and its copies hold.
    std::string history()
    {
        // The current log comes first and the copies after it, so the text is not in time order.
        // It serves for finding, counting and measuring only.
        std::string all = guiLog();
        for (int n = 0; n <= 4; ++n)
            all += root.readFile("/trelvan/logs/GUI.log." + std::to_string(n));
        return all;
    }
    size_t count(const std::string &text)
    {
        const std::string all = history();
        size_t n = 0;
        for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1))
            ++n;
        return n;
    }
    // One reply item whose value is an array of `n` refused values.
    static std::string refusedArray(size_t n)
    {
        // Each value and its comma take three characters, so 2720 values make about 8 KiB and
        // 21800 about 64 KiB.
        std::string vals;
        for (size_t i = 0; i < n; ++i)
            vals += (i ? "," : "") + std::string("31");
        return R"({"server":[{"id":"cfg.glo.f2","val":[)" + vals + "]}]}";
    }
    // A controller whose function-table CRC never agrees with the panel's
    // reports every second for `cycles` whole-table pushes (6 s apart), then
    // one that agrees.
    void tableNeverAgrees(int cycles)
    {
        auto &bus = core->data_bus;
        auto &h = bus.hashes;
        // The callback drops each message, so the pushes run without a bus.
        ConfigPush push(core.get(), [](const PROCBUS_MSG &) {});
        bus.csend_all = true;
        push.process();
        // Copied after the first push. Flipping the lowest bit makes entry 6 differ from the
        // panel's value whatever that is, while the other hashes agree.
        uint16_t v[16] = {uint16_t(h.main), uint16_t(h.joystick), uint16_t(h.sprd), uint16_t(h.pwai),
                          uint16_t(h.iomap), uint16_t(h.equip), uint16_t(h.functs ^ 1)};
        // A made-up clock in milliseconds, so an hour passes without waiting. Six reports 1000
        // apart make a cycle of 6 s, and 600 cycles make 3600 s.
        int64_t t = int64_t(1) << 40;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            for (int s = 0; s < 6; ++s, t += 1000)
                push.compareHashes(v, t);
            if (bus.csend_fsetup)
                push.process();
            // 50 cycles of 6 s are 300 s.
            if (cycle % 50 == 49) // the five-minute flush
                core->flushLogs();
        }
        v[6] = uint16_t(h.functs);
        push.compareHashes(v, t);
    }
    // `n` refused items, each of its own name.
    static std::string refusedItems(size_t n)
    {
        std::string items;
        // Each step adds two items: cfg.glo.f2 again, and a body item with a number of its own.
        // With n = 1000 the reply holds 2000 items under 1001 names.
        for (size_t i = 0; i < n; ++i)
            items += std::string(i ? "," : "") + R"({"id":"cfg.glo.f2","val":31},{"id":"bd.)" + std::to_string(i) +
                     R"(.f0","val":[900,1]})";
        return R"({"server":[)" + items + "]}";
    }
};

TEST_F(LogFlood, FloodsLeaveTheEarlierHistory)
{
    struct Case {
        const char *name;
        std::function<void()> flood;
        const char *line; // the flood's line
        size_t most;      // lines it may write
    } cases[] = {
        {"an 8 KiB array of refused values", [&] { wifi().processRx(refusedArray(2720)); }, "Remote setting refused", 2},
        {"a 64 KiB reply of refused values", [&] { wifi().processRx(refusedArray(21800)); }, "Remote setting refused",
         2},
        {"a reply of many refused items", [&] { wifi().processRx(refusedItems(1000)); }, "Remote setting refused", 17},
        {"one refused reply resent every pass for thirty minutes",
         [&] {
             // 3600 passes in thirty minutes is one every half second, so 600 passes are five
             // minutes.
             const std::string reply = refusedItems(20);
             for (int pass = 0; pass < 3600; ++pass) {
                 wifi().processRx(reply);
                 if (pass % 600 == 599) // the five-minute flush
                     core->flushLogs();
             }
         },
         "Remote setting refused", 2 * 17},
        {"more refused items than the memory holds, resent every pass",
         [&] {
             std::string items;
             // Numbers from 2000 up keep these names apart from the bd.0 to bd.999 of
             // refusedItems, which the same core has already refused.
             for (int i = 0; i < 1100; ++i)
                 items += std::string(i ? "," : "") + R"({"id":"bd.)" + std::to_string(2000 + i) + R"(.dsd","val":1})";
             const std::string reply = R"({"server":[)" + items + "]}";
             for (int pass = 0; pass < 60; ++pass)
                 wifi().processRx(reply);
         },
         "Remote setting refused", 17},
        {"two senders refusing one item with two values every pass",
         [&] {
             // The two values alternate, so comparing a refusal only with the one just before it
             // would never find a repeat.
             for (int pass = 0; pass < 100; ++pass)
                 wifi().processRx(R"({"client1":{"id":"cfg.glo.f1","val":99},"client2":{"id":"cfg.glo.f1","val":98}})");
         },
         "Remote setting refused", 2},
        {"a bad reply resent every pass, then a good one",
         [&] {
             // The byte C3 opens a two-byte UTF-8 character but a quote follows, so the text is
             // not valid UTF-8. Of 100 such replies the first is logged and the other 99 are
             // counted in one more line, which makes the two allowed.
             for (int pass = 0; pass < 100; ++pass)
                 wifi().processRx("{\"client1\":{\"id\":\"cfg.dl.rt.0\",\"val\":\"R\xc3\"}}");
             wifi().processRx(R"({"client1":{"id":"cfg.glo.f1","val":5}})");
             core->flushLogs();
             EXPECT_NE(history().find("Invalid Response from Website repeated 99 times"), std::string::npos);
         },
         "Invalid Response from Website", 2},
        {"refused items with 15 KB names",
         [&] {
             std::string items;
             // Sixteen names of 15000 characters are 240000 in all, far over the 8192 bytes a
             // flood may add, so the names cannot be logged in full.
             for (int i = 0; i < 16; ++i)
                 items += std::string(i ? "," : "") + R"({"id":"bd.)" + std::string(15000, char('A' + i)) + R"(","val":1})";
             wifi().processRx(R"({"server":[)" + items + "]}");
         },
         "Remote setting refused", 17},
        {"a dead sound card",
         [&] {
             root.writeFile("/home/.asoundrc", "pcm.!default { type hw card 97 }\nctl.!default { type hw card 97 }\n");
             reloadAlsaConfig();
             root.writeFile("/trelvan/config/alerts.cfg",
                            R"({"beep": {"disp": "beep", "snd": "beep.raw", "latch": false, "show": false}})");
             tvAlertsController &alerts = *core->o.alertsController;
             ASSERT_TRUE(alerts.init());
             alerts.start();
             alerts.trigger("beep", false);
             // Several of the player's passes, each failing.
             std::this_thread::sleep_for(std::chrono::milliseconds(3000));
             alerts.sendStop();
             alerts.checkStop();
         },
         "Could not process sounds", 1},
        {"a controller whose function table never agrees, for an hour",
         [&] {
             tableNeverAgrees(600);
             core->flushLogs();
             EXPECT_NE(history().find("Controller's function table differs repeated"), std::string::npos);
         },
         "Controller's function table differs", 2},
        {"the whole-table pushes that go with it",
         [&] {
             // The same run as in the case before, judged by its other line. What that case
             // already wrote is taken off through the count made before the flood.
             tableNeverAgrees(600);
             core->flushLogs();
             EXPECT_NE(history().find("Function table pushed whole repeated"), std::string::npos);
         },
         "Function table pushed whole", 2},
        {"a body change waiting for a load that holds the list",
         [&] {
             std::atomic<bool> held{false}, done{false};
             std::thread load([&] {
                 core->listLock.lock();
                 held = true;
                 while (!done)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 core->listLock.unlock();
             });
             // Waits until the other thread has the lock, so that the first setBody already finds
             // it taken.
             while (!held)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             // done is set only after this loop, so each call has to give up by itself while the
             // lock is held. Eight failures give one line and 7 repeats.
             for (int second = 0; second < 8; ++second)
                 core->setBody();
             done = true;
             load.join();
             // With the lock free again, this call can apply the body.
             core->setBody();
             core->flushLogs();
             EXPECT_NE(history().find("Body not applied repeated 7 times"), std::string::npos);
         },
         "Body not applied", 2},
        {"a driver that accepts and never answers",
         [&] {
             daemon->script("get_mac", SimWifiDaemon::SILENT, 3);
             // Each pass meets the unanswered get_mac again, yet the connection may be logged only
             // once.
             for (int i = 0; i < 3; ++i)
                 wifi().process();
         },
         "Connected to WiFi Driver", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mark = std::string("history before ") + c.name;
        core->logNotice(mark);
        const size_t before = count(c.line);
        core->flushLogs();
        // Measured after the flush, so lines still held back from earlier cases are not charged to
        // this flood.
        const size_t bytesBefore = history().size();
        c.flood();
        core->flushLogs();
        EXPECT_EQ(count(mark), 1u) << "the flood pushed the history out";
        // The counts are unsigned. If rotation dropped older lines, the difference would wrap to a
        // huge number and fail the check too.
        EXPECT_LE(count(c.line) - before, c.most);
        EXPECT_LE(history().size() - bytesBefore, 8192u) << "the flood's lines are short";
    }
}

} // namespace
