/*
 * Exercises saving, loading and starting up with the truck configuration against real files below
 * a test root. A typical case fills the core with sample values, saves, disturbs the values in
 * memory, loads, and then compares the core's fields, the rebuilt document text and the log with
 * what is expected. The main file, its backup copy and the profile document are all covered, along
 * with damaged files, out-of-range numbers and threads that save or read at the same time.
 * Table-driven cases run many documents through one test, so state left by one row matters to the
 * next unless that row resets it.
 */
#include "ConfigFixture.h"
#include "ChildProcess.h"
#include "SettingRules.h"
#include "tvWifi.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

mode_t modeOf(const std::string &path)
{
    struct stat st;
    // Zero stands for a failed stat, so an absent file can't pass a comparison with 0600. The mask
    // keeps the nine permission bits and drops the file type, which st_mode also carries.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
} // namespace

// Adds two helpers to the shared fixture: one brings the core to the state a load would leave and
// returns its text, the other spoils that state so a later load has something to restore.
class SystemCfgFile : public ConfigFixture
{
protected:
    // Values as the core keeps them after a load (bounds and active body applied).
    std::string normalisedDocument()
    {
        fill(*core);
        // A load applies the active body and the bounds, so both are applied here too; otherwise
        // the text built before a save could differ from the text built after the load. The core
        // stays in this state, and callers save it directly.
        core->setBody();
        core->checkBounds();
        return store->buildDocument(0);
    }
    void scramble()
    {
        // Resets the plain values first, then empties the lists and sets the server and email to
        // values the later comparison would notice. Bodies are not cleared by name here, so a test
        // that depends on the body list sets it itself.
        core->var_reset();
        core->cylinders.clear();
        core->joysticks.clear();
        core->wifi_ctrl.wifiAps.clear();
        core->wifi_ctrl.setServer("elsewhere");
        core->wifi_ctrl.setEmail("");
    }
};

TEST_F(SystemCfgFile, EveryKeyRoundTripsThroughRealFiles)
{
    const std::string before = normalisedDocument();
    ASSERT_TRUE(store->save(0));
    const std::string onDisk = root->readFile(mainFile());
    EXPECT_EQ(before, onDisk);
    EXPECT_EQ(onDisk, root->readFile(backupFile()));
    // The document holds access codes and wireless keys, so both copies must be readable and
    // writable by their owner alone.
    EXPECT_EQ(0600u, modeOf(root->path(mainFile())));
    EXPECT_EQ(0600u, modeOf(root->path(backupFile())));
    EXPECT_FALSE(root->exists(mainFile() + ".tmp"));

    // Forms the reader depends on or that were easy to get wrong.
    EXPECT_TRUE(contains(onDisk, "\"toffset\":-7,\"atalrt\":-11,\"rtalrt\":-3"));
    // This signed limit is written as its unsigned 32-bit word: -10 becomes 4294967296 - 10 =
    // 4294967286. After the load below it must be -10 again. The offsets in the check above keep
    // their minus sign instead, so the two forms must not be mixed up.
    EXPECT_TRUE(contains(onDisk, "\"atlim\":[4294967286,90]"));
    EXPECT_TRUE(contains(onDisk, "\"pset\":{\"mode\":true,\"data\":[3,4,5,6,7,8,9]}")) << "all seven presets";
    // Whole doubles keep their ".0". The form matters to the reader: a key such as wt is refused
    // when its number is written as an integer.
    EXPECT_TRUE(contains(onDisk, "\"gran_t\":[0.0,0.0,0.0,0.0,0.0,12.0]"));
    EXPECT_TRUE(contains(onDisk, "\"tilt\":{\"name\":\"Tilt\"")) ;
    EXPECT_TRUE(contains(onDisk, "\"out\":[[0,0],[0,0],[0,0],[0,0],[0,0]],\"cfg\":{}}"));
    EXPECT_TRUE(contains(onDisk, "\"f\":{\"o\":[[1,4]],\"mc\":[90],\"t\":0}")) << "no-spread body";
    EXPECT_TRUE(contains(onDisk, "\"f\":{\"t\":0}")) << "standard body";
    EXPECT_TRUE(contains(onDisk, "\"name\":\"Route \\\"7\\\"\""));
    EXPECT_EQ(onDisk.npos, onDisk.find('\n')) << "compact, no line breaks";

    // Without this, the comparison after the load could pass on values that had simply stayed in
    // memory.
    scramble();
    ASSERT_TRUE(store->load(0));
    EXPECT_EQ(before, store->buildDocument(0));
    EXPECT_EQ(-10, core->coreoper.sysSense.tempLimits[0]);
    EXPECT_EQ(12u, core->dataLog.avg.antiIceCts);
    // Larger than 2147483647, so a count that passed through a signed 32-bit integer on its way
    // out or in would not come back equal.
    EXPECT_EQ(4000000000u, core->dataLog.avg.speedCts);
    EXPECT_EQ(9, core->spreader.auger.preset.fixed[6]);
    EXPECT_EQ(80, core->runtime.back_ts) << "screen takes the saved day level";
    EXPECT_EQ(90, core->runtime.back_btn);
    ASSERT_EQ(2u, core->wifi_ctrl.wifiAps.size());
    EXPECT_EQ("secret passphrase", core->wifi_ctrl.wifiAps[0].key);
}

TEST_F(SystemCfgFile, ProfileDocumentLeavesOutOnlyTheRunTimeSection)
{
    fill(*core);
    ASSERT_TRUE(store->save(1));
    const std::string profile = root->readFile("/trelvan/tmp/truckprofile/truckprofile.tvc");
    std::string full = store->buildDocument(0);
    // The profile text is derived from the full document by cutting one section out, which relies
    // on "wifi" following "rt" directly. Both searches start at the leading comma: with rt at 500
    // and wifi at 900, 400 characters go, and the text continues with the comma in front of
    // "wifi".
    const size_t rt = full.find(",\"rt\":{");
    const size_t wifi = full.find(",\"wifi\":[");
    ASSERT_NE(full.npos, rt);
    full.erase(rt, wifi - rt);
    EXPECT_EQ(full, profile);
    EXPECT_EQ(0600u, modeOf(root->path("/trelvan/tmp/truckprofile/truckprofile.tvc")));
}

// A save cut short leaves its temporary file, codes and keys included; the
// next load removes it, whether or not that load succeeds.
TEST_F(SystemCfgFile, LoadRemovesWhatACutSaveLeftBehind)
{
    fill(*core);
    ASSERT_TRUE(store->save(0));
    // One leftover for each place a save writes to: the main file, the backup and the profile
    // staging folder. A single load has to clear all three, although it reads just one document.
    const char *leftovers[] = {"/trelvan/config/system.cfg.tmp", "/trelvan/backup/system.cfg.tmp",
                               "/trelvan/tmp/truckprofile/truckprofile.tvc.tmp"};
    // The good load has to come first, because the refused case overwrites the main file that the
    // good one needs.
    struct Case { const char *name; bool mainGood; } cases[] = {{"good load", true}, {"refused load", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only a mode 0 save has run in this test, so the profile staging folder may not exist
        // yet, and the third leftover needs it.
        std::system(("mkdir -p '" + root->path("/trelvan/tmp/truckprofile") + "'").c_str());
        for (const char *f : leftovers)
            root->writeFile(f, "{\"user\":{\"glo\":{\"pkey\":\"9911\"");
        if (!c.mainGood)
            root->writeFile(mainFile(), "{}\n");
        EXPECT_EQ(c.mainGood, store->load(0));
        for (const char *f : leftovers)
            EXPECT_FALSE(root->exists(f)) << f;
    }
}

TEST_F(SystemCfgFile, BrokenMainFileFallsBackToTheBackup)
{
    fill(*core);
    ASSERT_TRUE(store->save(0));
    const std::string good = root->readFile(mainFile());
    // An empty text means the file is removed rather than written empty. The half document and the
    // extra "x" show that a good beginning is not enough. The last case opens 300000 arrays, which
    // would exhaust the stack of a parser that recursed without a limit, so it has to be refused
    // and not crash.
    struct Case { const char *name; std::string main; } cases[] = {
        {"missing", ""},
        {"empty object", "{}\n"},
        {"cut off", good.substr(0, good.size() / 2)},
        {"trailing garbage", good + "x"},
        {"nested beyond any stack", "{\"bdy\":" + std::string(300000, '[')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.main.empty())
            ::unlink(root->path(mainFile()).c_str());
        else
            root->writeFile(mainFile(), c.main);
        scramble();
        // Plants one recognisable body, named "default", in place of the three from the sample
        // data. If a refused load had begun to fill the core before judging the whole document,
        // this list or the emptied function groups would show it.
        core->body.clear();
        core->body.push_back(Body());
        EXPECT_FALSE(store->load(0));
        ASSERT_EQ(1u, core->body.size()) << "a refused file changes nothing";
        EXPECT_EQ("default", core->body[0].name);
        EXPECT_TRUE(core->cylinders.empty());

        EXPECT_TRUE(store->init());
        EXPECT_TRUE(contains(guiLog(), "Profile corrupted, restoring from backup"));
        EXPECT_EQ(3u, core->body.size());
        EXPECT_EQ("9911", core->stdConfig.techKey);
    }
    ::unlink(root->path(backupFile()).c_str());
    // With the backup gone as well there is nothing left to start from. This also relies on the
    // earlier init calls leaving the broken main file as it was, since a repaired one would load
    // here.
    EXPECT_FALSE(store->init());
}

TEST_F(SystemCfgFile, FailedBackupWriteLeavesTheMainFileAlone)
{
    fill(*core);
    ASSERT_TRUE(store->save(0));
    const std::string before = root->readFile(mainFile());
    std::system(("rm -rf '" + root->path("/trelvan/backup") + "'").c_str());
    // Makes the core differ from the stored document. Without a change, the main file would
    // compare equal even if the failed save had rewritten it.
    core->stdConfig.techKey = "0000";
    EXPECT_FALSE(store->save(0));
    EXPECT_TRUE(contains(guiLog(), "Could not write System Config file to backup"));
    EXPECT_EQ(before, root->readFile(mainFile()));

    // Save mode 1 creates its staging folder; an unknown mode fails on the write.
    std::system(("rm -rf '" + root->path("/trelvan/tmp/truckprofile") + "'").c_str());
    // Succeeds although the backup folder was removed above, so a profile save does not depend on
    // it.
    EXPECT_TRUE(store->save(1));
    EXPECT_FALSE(store->save(7));
}

TEST_F(SystemCfgFile, ConcurrentSavesNeverLeaveAHalfWrittenFile)
{
    fill(*core);
    std::atomic<int> bad{0};
    // Both threads save to the same paths, so saves that were not kept apart could mix their
    // output. The counter is atomic because both threads add to it. Nothing between here and the
    // join may leave the test early: destroying a thread that is still joinable ends the whole
    // program.
    std::thread saver([&] {
        for (int i = 0; i < 40; ++i)
            if (!store->save(0))
                ++bad;
    });
    std::string reason;
    for (int i = 0; i < 200; ++i) {
        const std::string text = root->readFile(mainFile());
        // Nothing was saved before the thread started, so the first reads may find no file, and an
        // empty text is not counted. Any other text must pass as a complete document, whichever
        // moment of a save the read hits.
        if (!text.empty() && !tvConfigLoader::checkDocument(text, true, reason))
            ++bad;
    }
    // Now this thread saves too, while the other may still be at it, which turns the test from
    // reader against writer into writer against writer.
    for (int i = 0; i < 40; ++i)
        if (!store->save(0))
            ++bad;
    saver.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(root->readFile(mainFile()), root->readFile(backupFile()));
}

// Things a load derives from the document rather than reads from it.
TEST_F(SystemCfgFile, LoadNumbersFunctionsAndDerivesFlagsAfresh)
{
    // Adjacent raw strings join into one document. It has three groups, one of them named "joy"
    // like the joystick list under "fact", and opposites that point both inside and outside their
    // own group.
    const std::string doc =
        R"({"name":"x","bdy":[],"fnts":{)"
        R"("A":{"x":{"op":"y","btn":[3,1],"out":[[2,1],[6,2]],"joy":[2,0,0,0]},"y":{"op":"z"}},)"
        R"("B":{"z":{"op":"x","btn":[5,2],"lt":true}},)"
        R"("joy":{"j":{"name":"not a joystick"}}},)"
        R"("fact":{"joy":[{"trig":true,"t":1,"ids":["a","b","c","d"]}]}})";
    root->writeFile(mainFile(), doc);
    // Stale flags that the new document gives no reason for: no function refers to cy1, and hot
    // button 1 is not set to latch. A load that only ever set flags would leave them true.
    core->cy1.c.required = true; // left over from an earlier configuration
    core->hotButtons.latching1 = true;
    ASSERT_TRUE(store->load(0));

    auto &A = core->cylinders["A"];
    // Numbering starts at 1 and runs on across the groups: x and y take 1 and 2, z in the next
    // group takes 3, and j takes 4. Starting again in each group would give two functions the same
    // number.
    EXPECT_EQ(1, A["x"].index);
    EXPECT_EQ(2, A["y"].index);
    EXPECT_EQ(3, core->cylinders["B"]["z"].index);
    EXPECT_EQ(4, core->cylinders["joy"]["j"].index);
    // The name in "op" is looked up within the function's own group and turned into that
    // function's number: x names y, so it gets 2. y names z, which lives in group B, so it gets 0,
    // the value for no opposite.
    EXPECT_EQ(2, A["x"].oppositeId);
    EXPECT_EQ(0, A["y"].oppositeId) << "opposite in another group";
    EXPECT_EQ(0, core->cylinders["B"]["z"].oppositeId);

    EXPECT_FALSE(core->cy1.c.required) << "cleared at the start of the load";
    // The flags follow from module numbers in the functions: btn [3,1] of x marks cy3, its out
    // pairs [2,1] and [6,2] mark s2 and the motor module, and btn [5,2] of z with "lt" set makes
    // hot button 2 latch.
    EXPECT_TRUE(core->cy3.c.required);
    EXPECT_TRUE(core->s2.c.required);
    EXPECT_TRUE(core->motor.c.required);
    EXPECT_FALSE(core->s1.c.required);
    EXPECT_FALSE(core->hotButtons.latching1);
    EXPECT_TRUE(core->hotButtons.latching2);

    ASSERT_EQ(1u, core->joysticks.size()) << "a function group named joy makes no joystick";
    EXPECT_TRUE(core->joysticks[0].reqTrigger);
    EXPECT_EQ(1, core->joysticks[0].type);
    EXPECT_EQ("c", core->joysticks[0].abbr[2]);
    // x asks for joystick 2 through "joy":[2,0,0,0], but the document defines one joystick. The
    // reference must be ignored and not be moved to the joystick that exists.
    EXPECT_FALSE(core->joysticks[0].required) << "joystick 2 does not exist";

    ASSERT_EQ(1u, core->body.size());
    EXPECT_TRUE(contains(guiLog(), "Truck Contains No Bodies.  Creating Default Body"));
}

TEST_F(SystemCfgFile, FunctionIndexDoesNotWrapPast255)
{
    std::string doc = R"({"name":"x","fnts":{"G":{)";
    for (int i = 0; i < 300; ++i) {
        // Three padded digits keep the keys' text order equal to their order in the document, so
        // f254 is the 255th function under either order. The longest key, "f299", takes five bytes
        // with its terminator.
        char k[8];
        std::snprintf(k, sizeof k, "f%03d", i);
        doc += std::string(i ? "," : "") + "\"" + k + "\":{\"name\":\"" + k + "\"}";
    }
    doc += "}}}";
    root->writeFile(mainFile(), doc);
    ASSERT_TRUE(store->load(0));
    const auto &g = core->cylinders["G"];
    // Numbers 1 to 255 are handed out and the remaining 45 functions are dropped, while the load
    // still succeeds. In eight bits a 256th number would wrap to 0, which already means that a
    // function has no opposite.
    ASSERT_EQ(255u, g.size());
    EXPECT_EQ(255, g.at("f254").index);
    for (const auto &f : g)
        EXPECT_NE(0, f.second.index);
    EXPECT_TRUE(contains(guiLog(), "Too many functions"));
}

TEST_F(SystemCfgFile, ReaderEdgeCases)
{
    struct Case {
        const char *name;
        std::string doc;
        // Runs after the row's document has loaded. An ASSERT inside it returns from this function
        // alone, so the loop still goes on to the log check and the following rows.
        std::function<void(tvCore &)> check;
        const char *warning; // expected in the log, or nullptr
    } cases[] = {
        {"integer wt is refused", R"({"user":{"pwet":{"wt":2}}})",
         [](tvCore &c) { EXPECT_DOUBLE_EQ(1.0, c.spreader.preWet.lbsToGals); },
         "Unknown configuration item found: /user/pwet/: wt"},
        {"double wt is stored", R"({"user":{"pwet":{"wt":2.0}}})",
         [](tvCore &c) { EXPECT_DOUBLE_EQ(2.0, c.spreader.preWet.lbsToGals); }, nullptr},
        {"signed limits are read from their 32-bit words", R"({"fact":{"aux":{"atlim":[4294967286,5]}}})",
         [](tvCore &c) {
             // 4294967286 is 2^32 - 10 and comes back as -10. The 5 beside it is small enough to
             // read the same either way, so both halves of the word's range are covered.
             EXPECT_EQ(-10, c.coreoper.sysSense.tempLimits[0]);
             EXPECT_EQ(5, c.coreoper.sysSense.tempLimits[1]);
         }, nullptr},
        {"integer totals become doubles, extra ignored", R"({"rt":{"dl":{"gran_t":[1,2,3,4,5,6,7]}}})",
         [](tvCore &c) {
             // Seven integers go in and six fit: the first and last slots hold 1.0 and 6.0, and
             // the 7 is dropped without touching its neighbours.
             EXPECT_DOUBLE_EQ(1.0, c.dataLog.totals.gran[0]);
             EXPECT_DOUBLE_EQ(6.0, c.dataLog.totals.gran[5]);
         }, nullptr},
        {"unknown glo key", R"({"user":{"glo":{"nope":1}}})", [](tvCore &) {},
         "Unknown configuration item found: /user/glo/: nope"},
        {"seventh product and sixth route ignored",
         R"({"user":{"glo":{"rt":["a","b","c","d","e","f"]},"sprd":{"mat":[{"name":"m"},{"name":"p1","val":70},{"name":"p2"},{"name":"p3"},{"name":"p4"},{"name":"p5"},{"name":"p6","val":9}]}}})",
         [](tvCore &c) {
             // Five routes are kept, so "e" at index 4 is the last and "f" is dropped.
             EXPECT_EQ("e", c.dataLog.routes[4]);
             EXPECT_EQ("p5", c.spreader.gen.prod.pList[5]);
             // Ratios sit one place lower than their products, because the first product has none:
             // p1 is product 1 and its 70 goes to ratio 0. p5 gives no "val", so ratio 4 stays at
             // 100.
             EXPECT_EQ(70, c.spreader.gen.prod.altRatios[0]);
             EXPECT_EQ(100, c.spreader.gen.prod.altRatios[4]);
         }, nullptr},
        {"wifi entry inherits ssid, body inherits pre-wet",
         R"({"wifi":[{"ssid":"A","sec":0},{"key":"passkey1","sec":4}],"bdy":[{"name":"a","pw":1},{"name":"b"}]})",
         [](tvCore &c) {
             // An entry starts from the values of the one before it. The second network has no
             // "ssid" and takes "A", while its own "sec" of 4 replaces the earlier 0. Body b
             // likewise has no "pw" and takes the ratio setting from body a.
             ASSERT_EQ(2u, c.wifi_ctrl.wifiAps.size());
             EXPECT_EQ("A", c.wifi_ctrl.wifiAps[1].ssid);
             EXPECT_EQ(4u, c.wifi_ctrl.wifiAps[1].sec);
             ASSERT_EQ(2u, c.body.size());
             EXPECT_EQ(Body::PW_RATIO, c.body[1].prewet);
         }, nullptr},
        {"unknown body, pre-wet and function types keep their defaults",
         R"({"bdy":[{"name":"a","t":200,"pw":5},{"name":"b","t":6,"pw":3}],"fnts":{"G":{"a":{"t":7}}}})",
         [this](tvCore &c) {
             for (const char *refused : {": t=200", ": pw=5", ": t=6", ": pw=3", ": t=7"})
                 EXPECT_TRUE(contains(guiLog(), refused)) << refused;
             ASSERT_EQ(2u, c.body.size());
             // Compared with freshly constructed objects, so the expectation follows the defaults
             // if they change. Both bodies are checked, since a refused value in the first could
             // otherwise be inherited by the second.
             for (const Body &bd : c.body) {
                 EXPECT_EQ(Body().type, bd.type);
                 EXPECT_EQ(Body().prewet, bd.prewet);
             }
             EXPECT_EQ(Function().type, c.cylinders["G"]["a"].type);
         }, "Unknown configuration value ignored: "},
        {"duplicate group keeps the first", R"({"fnts":{"G":{"a":{"name":"one"}},"G":{"a":{"name":"two"}}}})",
         [](tvCore &c) { EXPECT_EQ("one", c.cylinders["G"]["a"].name); }, nullptr},
        {"sixth output pair and third pair value ignored",
         R"({"fnts":{"G":{"a":{"out":[[1,2,3],[2,2],[3,3],[4,4],[6,5],[9,9]]}}}})",
         [](tvCore &c) {
             // From [1,2,3] the first two numbers are kept. The fifth pair, [6,5], lands in row 4,
             // and the sixth has no row to go to.
             const Function &f = c.cylinders["G"]["a"];
             EXPECT_EQ(1, f.output[0][0]);
             EXPECT_EQ(2, f.output[0][1]);
             EXPECT_EQ(6, f.output[4][0]);
         }, nullptr},
        {"eleventh driver ignored, second hot button latches",
         R"({"user":{"glo":{"dvr":["0","1","2","3","4","5","6","7","8","9","10"]}},)"
         R"("fact":{"hb":[{"name":"h1"},{"name":"h2","latch":true}]}})",
         [](tvCore &c) {
             EXPECT_EQ("9", c.dataLog.drivers[9]);
             EXPECT_EQ("h2", c.hotButtons.name2);
             EXPECT_FALSE(c.hotButtons.latching1);
             EXPECT_TRUE(c.hotButtons.latching2);
         }, nullptr},
        {"duplicate function key keeps the first", R"({"fnts":{"G":{"a":{"name":"one"},"a":{"name":"two"}}}})",
         [](tvCore &c) {
             // Counted before the lookup that follows, because indexing a map adds the key when it
             // is absent.
             ASSERT_EQ(1u, c.cylinders["G"].size());
             EXPECT_EQ("one", c.cylinders["G"]["a"].name);
         }, nullptr},
        {"count leaves its average alone", R"({"rt":{"dl":{"ai_a":2.5,"ai_ac":12}}})",
         [](tvCore &c) {
             EXPECT_EQ(12u, c.dataLog.avg.antiIceCts);
             EXPECT_DOUBLE_EQ(2.5, c.dataLog.avg.antiIce);
         }, nullptr},
        {"a WEP key index past the module's four keys takes the last key",
         R"({"wifi":[{"ssid":"A","key":"k","ind":3,"sec":1},{"ssid":"B","key":"k","ind":4,"sec":1}]})",
         [](tvCore &c) {
             ASSERT_EQ(2u, c.wifi_ctrl.wifiAps.size());
             // The first network's index 3 is the highest one allowed and must pass unchanged; the
             // second network's 4 is brought down to it and reported.
             EXPECT_EQ(3u, c.wifi_ctrl.wifiAps[0].index);
             EXPECT_EQ("B", c.wifi_ctrl.wifiAps[1].ssid);
             EXPECT_EQ(3u, c.wifi_ctrl.wifiAps[1].index);
         }, "Setting wifi.ind of \"B\" from file 4 outside 0 to 3: now 3"},
        {"integer under an input module is ignored silently", R"({"fact":{"mf1":{"inrush":3}}})",
         [this](tvCore &) { EXPECT_FALSE(contains(guiLog(), "/fact/mf1/")); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one core, so each starts from reset values; several of them check a
        // default that an earlier row's document may have replaced.
        core->var_reset();
        root->writeFile(mainFile(), c.doc);
        // Unknown keys, refused values and surplus entries do not make a load fail. At most they
        // are logged, and the rest of the document still counts.
        ASSERT_TRUE(store->load(0));
        c.check(*core);
        if (c.warning) {
            EXPECT_TRUE(contains(guiLog(), c.warning));
        }
    }
}

// Features and input names come from the loaded document, not from earlier loads.
TEST_F(SystemCfgFile, LoadDerivesFeaturesAndInputNames)
{
    // Expected results for each document. A feature counts if one body needs it: in the first row
    // only the second body has "pw":1, and pwratio is still true. The renamed input depends on
    // "ratport" (0, 1 and 7 give names 1, 4 and 6), but only when "ratmode" is 1: the last row has
    // port 1 and mode 0, so no name changes. "dpwm" false turns name 2 into "N/A".
    struct Case {
        const char *name;
        std::string doc;
        bool antiIce, dspin, pwratio;
        int tempInput; // pnames index renamed to "Temperature", or -1
        bool pwm3NA;
    } cases[] = {
        {"spray and alternating bodies", R"({"bdy":[{"t":101,"pw":0},{"t":3,"pw":1}],"fact":{"gen":{"ratmode":1,"ratport":1},"ma":{"dpwm":false}}})",
         true, true, true, 4, true},
        {"frs body, sensor on port 0", R"({"bdy":[{"t":5,"pw":2}],"fact":{"gen":{"ratmode":1,"ratport":0},"ma":{"dpwm":true}}})",
         false, true, false, 1, false},
        {"anti-ice body, sensor elsewhere", R"({"bdy":[{"t":100,"pw":0}],"fact":{"gen":{"ratmode":1,"ratport":7},"ma":{"dpwm":true}}})",
         true, false, false, 6, false},
        {"standard body, no sensor", R"({"bdy":[{"t":1,"pw":0}],"fact":{"gen":{"ratmode":0,"ratport":1},"ma":{"dpwm":true}}})",
         false, false, false, -1, false},
    };
    const std::string names[7] = {"Speed", "Pri PWM 2", "Pri PWM 3", "Mot PWM 1", "Mot PWM 2", "Mot PWM 3", "Mot PWM 4"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core->var_reset();
        // A load changes these names in place. Writing the known set before each row keeps an
        // earlier row's "Temperature" or "N/A" from being taken for a result of this one.
        for (int i = 0; i < 7; ++i)
            core->runtime.rstrings.pnames[i] = names[i];
        root->writeFile(mainFile(), c.doc);
        ASSERT_TRUE(store->load(0));
        const auto &hf = core->runtime.hasFeature;
        EXPECT_EQ(c.antiIce, bool(hf.antiIce));
        EXPECT_EQ(c.dspin, bool(hf.dspin));
        EXPECT_EQ(c.pwratio, bool(hf.pwratio));
        for (int i = 0; i < 7; ++i) {
            // Traced for the first row: index 4 expects "Temperature", index 2 expects "N/A", and
            // the other five keep their own names. Checking all seven also catches a rename at the
            // wrong index.
            const std::string want = i == c.tempInput ? "Temperature" : (i == 2 && c.pwm3NA) ? "N/A" : names[i];
            EXPECT_EQ(want, core->runtime.rstrings.pnames[i]) << "input " << i;
        }
    }
}

// NaN or infinity has no JSON form; saving one must not break both copies.
TEST_F(SystemCfgFile, NonFiniteNumbersKeepTheDocumentValid)
{
    fill(*core);
    // Covers NaN and both infinities, in an average, a plain setting, a body's calibration table
    // and an array of totals, so the different places that write a number are all met. One save
    // writes both copies, so an unreadable document would leave no good one to fall back on.
    core->dataLog.avg.product = std::nan("");
    core->spreader.preWet.lbsToGals = HUGE_VAL;
    core->body[0].ucfg.cal[1][1] = -HUGE_VAL;
    core->dataLog.totals.gran[2] = std::nan("");
    ASSERT_TRUE(store->save(0));
    std::string reason;
    EXPECT_TRUE(tvConfigLoader::checkDocument(root->readFile(mainFile()), true, reason)) << reason;
    // The bad average is written as a plain zero and not left out, so the key keeps its place and
    // reads back as 0.0.
    EXPECT_TRUE(contains(root->readFile(mainFile()), "\"gran_a\":0.0,"));
    core->var_reset();
    ASSERT_TRUE(store->load(0));
    EXPECT_EQ(0.0, core->dataLog.avg.product);
    EXPECT_EQ(3u, core->body.size());
    EXPECT_EQ(12u, core->dataLog.avg.antiIceCts) << "members after the bad value are read too";
}

// An older file (or an older access point) holds Latin-1 bytes: a network's
// name and key are the access point's bytes and a route is the operator's,
// so a load and every save after it keep them byte for byte, the longest too.
TEST_F(SystemCfgFile, LatinOneBytesReadBackByteForByte)
{
    // The second row is the longest: 6 + 1 + 25 = 32 bytes of network name and 62 + 1 = 63 of key,
    // the limits for an SSID and a WPA passphrase. Its bytes are not valid UTF-8 either: 0xff
    // never occurs there, and the final 0xc3 announces a second byte that doesn't follow. A reader
    // that insisted on UTF-8 or converted the text would lose them.
    const struct { std::string ssid, key, route; } rows[] = {
        {"Caf\xe9", "cl\xe9 secret", "Rt\xe9"},
        {"Depot \xe9" + std::string(25, 'x'), std::string(62, 'k') + "\xff", "\xe9\xe8\xff\xc3"},
        {"Plain", "plain passphrase", "R7"},
    };
    // These are load modes: 0 reads the main file and 2 reads a profile. The matching save modes
    // are 0 and 1, hence the mapping further down.
    for (int mode : {0, 2}) {
        for (const auto &r : rows) {
            SCOPED_TRACE(std::to_string(mode) + " " + r.ssid);
            fill(*core);
            AP_CFG ap;
            ap.ssid = r.ssid;
            ap.key = r.key;
            ap.sec = SettingRules::SEC_WPA;
            core->wifi_ctrl.wifiAps = {ap};
            core->dataLog.routes[2] = r.route;
            ASSERT_TRUE(store->save(mode == 0 ? 0 : 1));
            int from = mode;
            // A profile is saved into the staging folder but loaded from the folder above it, so
            // the test carries the bytes from one place to the other itself.
            const std::string file = mode == 0 ? mainFile() : "/trelvan/tmp/truckprofile.tvc";
            const std::string bytes = root->readFile(mode == 0 ? file : "/trelvan/tmp/truckprofile/truckprofile.tvc");
            EXPECT_TRUE(contains(bytes, r.ssid) && contains(bytes, r.route)) << "written as held";
            root->writeFile(file, bytes);
            // The first pass reads the file laid down above, and its save rewrites system.cfg from
            // what was loaded. The second pass reads that result, so a conversion that happens
            // only on the way out is caught as well.
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(pass == 0 ? "older file" : "after a save");
                scramble();
                ASSERT_TRUE(store->load(uint8_t(from)));
                ASSERT_EQ(1u, core->wifi_ctrl.wifiAps.size()) << "the network is left out";
                EXPECT_EQ(r.ssid, core->wifi_ctrl.wifiAps[0].ssid);
                EXPECT_EQ(r.key, core->wifi_ctrl.wifiAps[0].key);
                EXPECT_EQ(r.route, core->dataLog.routes[2]);
                EXPECT_EQ(3u, core->body.size()) << "the rest of the file is read too";
                ASSERT_TRUE(store->save(0));
                from = 0; // the second pass reads the saved system.cfg
            }
        }
    }
}

// Other threads walk the lists under the list lock; a load swaps whole lists
// in, so a walker never sees them emptied or half built.
TEST_F(SystemCfgFile, WalkersNeverSeeHalfLoadedLists)
{
    fill(*core);
    ASSERT_TRUE(store->save(0));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, walks{0};
    std::thread walker([&] {
        while (!done) {
            // A failed attempt goes round again, so the stop flag is looked at even while loads
            // keep the lock busy.
            if (!core->listLock.tryLock(100))
                continue;
            size_t functions = 0;
            for (const auto &g : core->cylinders)
                functions += g.second.size();
            // The three counts match the sample data: three bodies, three functions over all
            // groups and one joystick. Every load brings in the same document, so any other count
            // means a list was seen partway through a change. Adding to the sample data means
            // changing these numbers.
            if (core->body.size() != 3 || functions != 3 || core->joysticks.size() != 1)
                ++bad;
            core->listLock.unlock();
            ++walks;
        }
    });
    // Makes sure the walker is running before the loads begin. It is an EXPECT on purpose: leaving
    // the test here would destroy a running thread.
    EXPECT_TRUE(waitFor([&] { return walks > 0; }, 5000));
    const int before = walks;
    // Runs at least 30 loads, then carries on until the walker has finished one more walk, with
    // 3000 as the limit. If walks stood at 5 and is still 5 after 30 loads, loading continues
    // until it reaches 6, so a slow scheduler doesn't make the test prove nothing.
    for (int i = 0; i < 30 || (walks == before && i < 3000); ++i)
        EXPECT_TRUE(store->load(0));
    done = true;
    walker.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_GT(walks.load(), before) << "the walker ran while loads went on";
}

TEST_F(SystemCfgFile, DemoTruckLoadsAsAConfiguredTruck)
{
    std::ifstream in(TV_SOURCE_DIR "/testing/demo/system.cfg");
    ASSERT_TRUE(in.good());
    // The empty braces make the end-of-stream iterator. Stream buffer iterators copy every
    // character, white space included, so the file arrives unaltered.
    root->writeFile(mainFile(), std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(store->init());
    // init also succeeds when it falls back, so its result alone would not show that the demo file
    // itself was accepted.
    EXPECT_FALSE(contains(guiLog(), "restoring from backup"));
    const tvCore &c = *core;
    ASSERT_EQ(3u, c.body.size());
    EXPECT_EQ("Dump Box", c.body[0].name);
    EXPECT_EQ(Body::B_ANTIICE, c.body[2].type);
    EXPECT_EQ("SALT", c.spreader.gen.prod.pList[0]);
    EXPECT_EQ("SANDMIX", c.spreader.gen.prod.pList[2]);
    EXPECT_EQ("DUMP", c.hotButtons.name1);
    EXPECT_EQ("PLOW", c.hotButtons.name2);
    EXPECT_EQ("PLOW-07", c.stdConfig.truckId);
    EXPECT_EQ(2u, c.cylinders.size());
    ASSERT_EQ(1u, c.joysticks.size());
    EXPECT_EQ("WING", c.joysticks[0].abbr[2]);
}

// A board whose hx3.cfg holds only the link, folder, debug and size keys
// still opens configuration with the built-in codes, and a stored or saved
// empty code never replaces them.
TEST_F(SystemCfgFile, OlderSettingsFileKeepsTheBuiltInAccessCodes)
{
    // The old core goes first, so it is no longer there when the settings file is replaced. The
    // new core then starts from the shorter file, with both copies of system.cfg removed so that
    // no stored code can hide the built-in ones.
    core.reset();
    root->writeFile("/trelvan/config/hx3.cfg", "up_mbus = " + root->path("/dev/no-controller") +
                                                   "\nub_mbus = 115200\ndir = " + root->path("/trelvan/") +
                                                   "\ndebug = 0\ndl_max_size = 1000000\nlog_max_size = 1000000\n"
                                                   "EndConfigFile\n");
    ::unlink(root->path(mainFile()).c_str());
    ::unlink(root->path(backupFile()).c_str());
    core.reset(new tvCore());
    // The store belongs to a core, so the pointer must be fetched again whenever the core is
    // replaced; the old one refers to the core that is gone.
    store = core->o.sysConfig;
    EXPECT_EQ("4082", core->stdConfig.techKey);
    EXPECT_EQ("4082", core->stdConfig.dataKey);
    EXPECT_EQ("4617", core->stdConfig.serviceKey);
    EXPECT_EQ("tvtrk00004082", core->o.wifi->tabletKey());
    const std::string log = guiLog();
    const size_t warn = log.find("[Warning]: hx3.cfg lacks tech_key, data_key, service_key");
    EXPECT_NE(std::string::npos, warn) << log;
    // The first warning's "hx3.cfg lacks" ends 24 characters after the start of the match, so a
    // search from 30 on can find only a second warning.
    EXPECT_EQ(std::string::npos, log.find("hx3.cfg lacks", warn + 30)) << "one warning";

    // An empty code in system.cfg (left by an earlier save) is not taken.
    ASSERT_TRUE(store->save(0));
    std::string doc = root->readFile(mainFile());
    ASSERT_TRUE(contains(doc, "\"pkey\":\"4082\"")) << doc;
    // The first seven characters are the quoted key and its colon. Adding a pair of quotes to them
    // gives the same key with an empty value, and the rest of the document stays as it was.
    for (const char *k : {"\"pkey\":\"4082\"", "\"dkey\":\"4082\""})
        doc.replace(doc.find(k), std::string(k).size(), std::string(k).substr(0, 7) + "\"\"");
    root->writeFile(mainFile(), doc);
    ASSERT_TRUE(store->load(0));
    EXPECT_EQ("4082", core->stdConfig.techKey);
    EXPECT_EQ("4082", core->stdConfig.dataKey);

    // An empty code in memory is not saved over the stored one.
    ASSERT_TRUE(store->save(0));
    core->stdConfig.techKey.clear();
    ASSERT_TRUE(store->save(0));
    EXPECT_FALSE(contains(root->readFile(mainFile()), "\"pkey\":\"\""));
    // A different code in memory shows that the load really puts the stored one back; a code
    // merely left alone would still read as this one.
    core->stdConfig.techKey = "9999";
    ASSERT_TRUE(store->load(0));
    EXPECT_EQ("4082", core->stdConfig.techKey) << "the stored code, not the empty one";
}

// A number past the type of its field, from either end of every width the
// reader meets (32-bit words, 64-bit, the largest JSON integer), reads as the
// field's nearest end, then takes its rule's bounds: never its low bits.
TEST_F(SystemCfgFile, NumbersPastTheirFieldTakeItsNearestEnd)
{
    ASSERT_TRUE(store->save(0));
    const std::string base = root->readFile(mainFile());
    // Puts `value` as the key's (first) number and gives what a save writes of it after a load.
    auto loaded = [&](const std::string &key, const std::string &value) {
        std::string doc = base;
        size_t at = doc.find("\"" + key + "\":");
        if (at == std::string::npos)
            return std::string("no key");
        // Skips the key, its two quotes and the colon: for "blastl" that is 6 + 3 = 9 characters,
        // which lands on the first character of the value.
        at += key.size() + 3;
        if (doc[at] == '[')
            ++at;
        doc.replace(at, doc.find_first_of(",]}", at) - at, value);
        root->writeFile(mainFile(), doc);
        if (!store->load(0) || !store->save(0))
            return std::string("not loaded");
        // For an array the returned text begins with its bracket, as in "[127", because this cut,
        // unlike the one above, doesn't step over it. That does no harm, since results are
        // compared only with other results for the same key.
        const std::string out = root->readFile(mainFile());
        const size_t v = out.find("\"" + key + "\":") + key.size() + 3;
        return out.substr(v, out.find_first_of(",}", v) - v);
    };
    // "high" and "low" are the ends of each field's type as the document writes them: 0 to 255, 0
    // to 4294967295, the signed 32-bit range, and -128 to 127. What a save writes for them is the
    // yardstick for the values beyond, so the test needn't know the narrower bounds of each
    // setting.
    struct Row {
        const char *key, *high, *low;
        // Many of these have harmless-looking low bits: 4294967306 is 2^32 + 10 and -4294967286 is
        // -2^32 + 10, so truncation to 32 bits would give a believable 10. For atlim, 2147483648
        // belongs on the low side, because its numbers are read as signed 32-bit words and 2^31 is
        // then the most negative one.
        std::vector<const char *> over, under;
    } rows[] = {
        {"blastl", "255", "0",
         {"256", "2147483648", "4294967295", "4294967306", "4294967371", "4294967396", "8589934602",
          "18446744073709551615"},
         {"-1", "-2147483649", "-4294967286", "-9223372036854775808"}},
        {"gscal", "4294967295", "0", {"4294967296", "4294967306", "8589934602", "18446744073709551615"},
         {"-1", "-4294967286"}},
        {"toffset", "2147483647", "-2147483648", {"2147483648", "3000000000", "4294967306", "18446744073709551615"},
         {"-2147483649", "-4294967286", "-9223372036854775808"}},
        {"atlim", "127", "-128", {"128", "4294967301", "8589934602", "18446744073709551615"},
         {"-129", "2147483648", "-4294967286"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        const std::string high = loaded(r.key, r.high);
        const std::string low = loaded(r.key, r.low);
        // Guards the comparisons below: if the key were absent or the load failed, both calls
        // would return the same message and every later check would agree with it.
        ASSERT_NE(high, low);
        for (const char *v : r.over)
            EXPECT_EQ(high, loaded(r.key, v)) << v;
        for (const char *v : r.under)
            EXPECT_EQ(low, loaded(r.key, v)) << v;
    }
}

// A checksum file is a line: only a plain file of a line's size is read as
// one, and a FIFO in its place is never waited on.
TEST_F(SystemCfgFile, ChecksumFileIsReadOnlyAsALine)
{
    const std::string f = root->path("/trelvan/tmp/data");
    root->writeFile("/trelvan/tmp/data", "abc");
    const std::string sha = "a9993e364706816aba3e25717850c26c9cd0d89d"; // SHA-1 of "abc"
    const std::string shaFile = f + ".sha";
    struct Case {
        const char *name;
        // Puts the checksum file in place. The padded case starts with the correct digest, so a
        // reader that looked only at the first characters would match; it has to be turned down
        // for its size.
        std::function<void()> lay;
        bool matches;
    } cases[] = {
        {"the digest line", [&] { root->writeFile("/trelvan/tmp/data.sha", sha + "\n"); }, true},
        {"the digest padded past a line's size",
         [&] { root->writeFile("/trelvan/tmp/data.sha", sha + std::string(8192, ' ')); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(shaFile.c_str(), 0644), 0); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, since mkfifo fails if the name already exists.
        std::remove(shaFile.c_str());
        // An ASSERT inside the function leaves only that function. This wrapper turns its failure
        // into an end of the test, and does so before the thread is started.
        ASSERT_NO_FATAL_FAILURE(c.lay());
        std::atomic<bool> done{false}, released{false};
        // Waits up to 250 times 20 ms, about five seconds, and leaves early once the check has
        // returned. Only a check that is still blocked by then gets the release.
        std::thread releaser([&] {
            for (int i = 0; i < 250 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (done)
                return;
            // Lets a reader that waits for a writer go, so a failing test ends.
            released = true;
            // Opening a FIFO for writing without blocking fails when nobody is reading, so this
            // thread can't get stuck itself. If a reader is waiting, the open succeeds, and the
            // close then gives that reader an end of file.
            int w = ::open(shaFile.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
        });
        // The result is kept and judged after the join, so nothing can leave the loop body while
        // the thread runs.
        const bool matched = store->compFileHash(f);
        done = true;
        releaser.join();
        EXPECT_FALSE(released) << "waited on the checksum file";
        EXPECT_EQ(matched, c.matches);
    }
    std::remove(shaFile.c_str());
}

// What an earlier panel stored under rules made narrower since: the first
// start brings each value to the nearest one the rule allows (and says so),
// never to the factory default, and the minute save and the next start keep
// that value.
TEST_F(SystemCfgFile, StoredValuesOfNarrowerRulesKeepTheirNearestAllowedValue)
{
    // Builds a one-network list. The key suits the security type: a passphrase of usual length for
    // WPA, a single character otherwise, so that only the index is in question.
    auto network = [](uint32_t sec, uint32_t index) {
        AP_CFG ap;
        ap.ssid = "Depot";
        ap.key = sec == SettingRules::SEC_WPA ? "secret passphrase" : "k";
        ap.sec = sec;
        ap.index = index;
        return std::vector<AP_CFG>{ap};
    };
    // Flattens the list into text as name, security type and key index, so one string comparison
    // covers the number of networks and their values: "Depot/1/3;" is one network of type 1 using
    // key 3.
    auto networks = [](tvCore &c) {
        std::string s;
        for (const AP_CFG &ap : c.wifi_ctrl.wifiAps)
            s += ap.ssid + "/" + std::to_string(ap.sec) + "/" + std::to_string(ap.index) + ";";
        return s;
    };
    // "set" stores a value the present rule forbids, "get" reads it back as text, "held" is what
    // must remain, and "told" is the expected log text, or empty if none is checked. The key index
    // is limited only where it is used: types 1 and 3 bring 7 and 200 down to 3, while types 4 and
    // 0 keep 4 and 9.
    const struct Row {
        const char *what;
        std::function<void(tvCore &)> set;
        std::function<std::string(tvCore &)> get;
        std::string held, told;
    } rows[] = {
        {"truck id with a quote", [](tvCore &c) { c.stdConfig.truckId = "T\"9"; },
         [](tvCore &c) { return tvCore::textCopy(c.stdConfig.truckId); }, "T'9", "now \"T'9\""},
        {"truck id of quotes only", [](tvCore &c) { c.stdConfig.truckId = "\"\""; },
         [](tvCore &c) { return tvCore::textCopy(c.stdConfig.truckId); }, "''", "now \"''\""},
        {"WPA network with an unused key index", [&](tvCore &c) { c.wifi_ctrl.wifiAps = network(4, 4); }, networks,
         "Depot/4/4;", ""},
        {"open network with an unused key index", [&](tvCore &c) { c.wifi_ctrl.wifiAps = network(0, 9); }, networks,
         "Depot/0/9;", ""},
        {"WEP network past the module's keys", [&](tvCore &c) { c.wifi_ctrl.wifiAps = network(1, 7); }, networks,
         "Depot/1/3;", "Setting wifi.ind of \"Depot\" from file 7 outside 0 to 3: now 3"},
        {"WEP-128 network past the module's keys", [&](tvCore &c) { c.wifi_ctrl.wifiAps = network(3, 200); },
         networks, "Depot/3/3;", "from file 200 outside 0 to 3: now 3"},
        {"module inrush", [](tvCore &c) { c.s2.inrush = 40; }, [](tvCore &c) { return std::to_string(c.s2.inrush); },
         "15", "Setting fact.s2.inrush 40 outside 0 to 15: now 15"},
        {"module over-current", [](tvCore &c) { c.master.oc[1] = 9; },
         [](tvCore &c) { return std::to_string(c.master.oc[1]); }, "3", "outside 0 to 3: now 3"},
        {"motor's seventh over-current", [](tvCore &c) { c.motor.oc[6] = 12; },
         [](tvCore &c) { return std::to_string(c.motor.oc[6]); }, "7", "outside 0 to 7: now 7"},
        {"channel number", [](tvCore &c) { c.spreader.ioMap.oAuger[1] = 31; },
         [](tvCore &c) { return std::to_string(c.spreader.ioMap.oAuger[1]); }, "15", "outside 0 to 15: now 15"},
        {"joystick type", [](tvCore &c) { c.joysticks[0].type = 250; },
         [](tvCore &c) { return std::to_string(c.joysticks[0].type); }, "127", "outside 0 to 127: now 127"},
        {"pre-wet current", [](tvCore &c) { c.spreader.preWet.maxCurrent = 3000; },
         [](tvCore &c) { return std::to_string(c.spreader.preWet.maxCurrent); }, "2559",
         "Setting fact.out.pwmaxc 3000 outside 50 to 2559: now 2559"},
        {"oil temperature limit", [](tvCore &c) { c.coreoper.sysSense.tempLimits[1] = -60; },
         [](tvCore &c) { return std::to_string(c.coreoper.sysSense.tempLimits[1]); }, "-40",
         "outside -40 to 127: now -40"},
        {"body output type", [](tvCore &c) { c.body[0].fcfg.type = 6; },
         [](tvCore &c) { return std::to_string(c.body[0].fcfg.type); }, "3", "outside 0 to 3: now 3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        core.reset(new tvCore());
        store = core->o.sysConfig;
        fill(*core);
        // Set after the sample data and saved straight away, so the file really holds the
        // forbidden value. For the inrush row 40 is stored, and it is the following start that has
        // to turn it into 15.
        r.set(*core);
        ASSERT_TRUE(store->save(0));
        // The first start, its minute save, and the start after.
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "first start" : "next start");
            // A fresh core has only the file to go by. The first start reads the forbidden value
            // and saves the corrected one; the second must read that back unchanged, which would
            // fail if the correction lived only in memory or moved the value again.
            core.reset(new tvCore());
            store = core->o.sysConfig;
            ASSERT_TRUE(store->init());
            EXPECT_EQ(r.held, r.get(*core));
            ASSERT_TRUE(store->save(0));
        }
        if (!r.told.empty()) {
            EXPECT_TRUE(contains(guiLog(), r.told)) << guiLog();
        }
    }
}
