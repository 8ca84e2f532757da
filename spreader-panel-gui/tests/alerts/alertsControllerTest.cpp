/*
 * Drives a tvAlertsController inside a CoreRoot, which supplies a file tree, the core's run-time
 * state and a log that can be counted. A fixture test writes a JSON definition file, loads it with
 * init(), then connects a SignalLog and feeds conditions in through processAlert() or trigger().
 * The outcome is read back from the recorded signals, the alert's table entry, the core's error
 * list and the log lines. Loading comes before connecting, so signals sent during the first load
 * stay out of the expected lists. Template formatting is checked apart from this, through a static
 * call that needs no controller.
 */
#include "CoreRoot.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

namespace {

// Both paths are as the panel names them; root.path() turns them into real paths, which direct
// calls such as std::remove need.
const char *const CFG = "/trelvan/config/alerts.cfg";
const char *const BACKUP = "/trelvan/backup/alerts.cfg";

// Records every signal of the controller in order, as short texts.
struct SignalLog
{
    std::vector<std::string> events;
    // The pointer carried by the latest popup signal. It is compared with the caller's flag and
    // not read through.
    bool *lastAck = nullptr;
    // Runs inside the popup slot, thus while the controller is still emitting; left empty, it is
    // skipped.
    std::function<void()> onPopup;

    // The lambdas hold this and are connected without a context object, so they run directly in
    // the emitting thread and their events can be read as soon as the call returns. The log must
    // keep its address while connected, and attaching twice would record each signal twice.
    void attach(tvAlertsController &c)
    {
        // The reshow flag decides the first word: "banner" for a new entry, "front" for an alert
        // raised again while it is still in the banner.
        QObject::connect(&c, &tvAlertsController::triggerAlert, [this](std::string id, std::string text, bool reshow) {
            events.push_back((reshow ? "front " : "banner ") + id + " " + text);
        });
        QObject::connect(&c, &tvAlertsController::alertOff,
                         [this](std::string id) { events.push_back("off " + id); });
        QObject::connect(&c, &tvAlertsController::triggerAlertIcon,
                         [this](std::string id, std::string image) { events.push_back("icon " + id + " " + image); });
        // The event is stored before onPopup runs, so signals caused by the callback are listed
        // after the popup that led to them.
        QObject::connect(&c, &tvAlertsController::triggerPopup, [this](std::string text, bool *ack) {
            events.push_back("popup " + text);
            lastAck = ack;
            if (onPopup)
                onPopup();
        });
    }
    // Swapping empties the log, so each comparison covers just the signals since the previous
    // take().
    std::vector<std::string> take()
    {
        std::vector<std::string> e;
        e.swap(events);
        return e;
    }
};

class AlertsController : public ::testing::Test
{
protected:
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with
    // whatever was loaded.
    void useConfig(const std::string &json)
    {
        env.root.writeFile(CFG, json);
        ASSERT_TRUE(ctl().init());
    }
    tvAlertsController &ctl() { return env.alerts(); }
    // Uses EXPECT because a fatal assertion can't be used in a function that returns a value. For
    // an unknown id the test is marked failed and a default ALERT comes back.
    ALERT get(const std::string &id)
    {
        ALERT a;
        EXPECT_TRUE(ctl().getAlert(id, a)) << id;
        return a;
    }
    // Each entry reads ",id||text,", so two neighbours meet in a double comma: ",auto||goes
    // away,,stay||stays,".
    std::string errors() { return env.core->errorListCopy(); }

    CoreRoot env;
    SignalLog sig;
};

// --- loading ---

TEST_F(AlertsController, ShortOrBrokenFileFallsBackToBackup)
{
    struct Case
    {
        const char *name;
        const char *main; // nullptr: no file
        const char *backup;
        bool initOk;
        bool usedBackup;
        // Ids that must be in the table after init(), even where init() itself fails.
        std::vector<std::string> present;
    };
    // "{      }" is well-formed JSON of eight bytes and is still refused, so the length alone
    // decides; {"ab":{}} has nine and is parsed. In the last case the text breaks off after "part"
    // and the backup is empty: init() fails, yet the entry already read stays.
    const std::vector<Case> cases = {
        {"eight bytes refused", "{      }", R"({"fromBackup": {}})", true, true, {"fromBackup"}},
        {"nine bytes parsed", R"({"ab":{}})", R"({"fromBackup": {}})", true, false, {"ab"}},
        {"missing main", nullptr, R"({"fromBackup": {}})", true, true, {"fromBackup"}},
        {"both broken keeps partial", R"({"part": {"disp": "x"}, "b": )", "", false, true, {"part"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case starts the log counts at zero and keeps entries of the previous
        // case out of the table.
        CoreRoot e;
        // Removed first so that the nullptr case really has no main file, whatever the root was
        // set up with.
        std::remove(e.root.path(CFG).c_str());
        if (c.main)
            e.root.writeFile(CFG, c.main);
        e.root.writeFile(BACKUP, c.backup);
        EXPECT_EQ(e.alerts().init(), c.initOk);
        for (const std::string &id : c.present) {
            ALERT a;
            EXPECT_TRUE(e.alerts().getAlert(id, a)) << id;
        }
        EXPECT_EQ(e.countInLog("[Error]: Alerts file corrupt, loading from backup"), c.usedBackup ? 1u : 0u);
        // One line for each file that fails: none when the main file loads, one when the backup
        // steps in, two when both fail.
        EXPECT_EQ(e.countInLog("[Error]: Could not load Alerts File"), c.usedBackup ? (c.initOk ? 1u : 2u) : 0u);
    }
}

TEST_F(AlertsController, ShortFileLeavesTableAsItWas)
{
    useConfig(R"({"keep": {"disp": "kept"}})");
    const size_t before = ctl().alertCount();
    // An empty file is refused with the old table left in place, unlike the cut-off file above,
    // whose readable part is taken in.
    env.root.writeFile(CFG, "");
    EXPECT_FALSE(ctl().load(false));
    EXPECT_EQ(ctl().alertCount(), before);
    EXPECT_EQ(get("keep").text, "kept");
    EXPECT_EQ(env.countInLog("[Error]: Could not load Alerts File"), 1u);
}

TEST_F(AlertsController, TemplatesFillOnlyMissingIds)
{
    // openerr_def supplies the _oc alerts of the outputs and mod_misdef the _mis alerts of the
    // modules. s1o3_oc is defined by the file itself, so the template must not replace it.
    useConfig(R"({"openerr_def": {"disp": "%s output %d is open", "clr": true},
                  "mod_misdef": {"disp": "%s missing", "show": true},
                  "s1o3_oc": {"disp": "own text"}})");
    EXPECT_EQ(get("s1o3_oc").text, "own text");
    EXPECT_EQ(get("s1o4_oc").text, "S1 output 4 is open");
    // The template's flags are inherited along with its text: clr in openerr_def becomes autoClear
    // here.
    EXPECT_TRUE(get("s1o4_oc").autoClear);
    EXPECT_EQ(get("mto7_oc").text, "Motor output 7 is open");
    EXPECT_EQ(get("mo6_oc").text, "Primary output 6 is open");
    EXPECT_EQ(get("cy2_mis").text, "Panel #2 missing");
    EXPECT_EQ(get("mf3_mis").text, "MF #3 missing");
    ALERT none;
    EXPECT_FALSE(ctl().getAlert("cy2_dis", none)); // its template is not in the file
    // The range of generated ids depends on the module: mo6_oc and mto7_oc exist, mo7_oc does not.
    EXPECT_FALSE(ctl().getAlert("mo7_oc", none));

    // A missing output template becomes an empty, silent placeholder.
    const ALERT sc = get("s2o1_sc");
    EXPECT_EQ(sc.text, "");
    EXPECT_FALSE(sc.log);
    EXPECT_EQ(sc.countTrigger, 0u);
    // The placeholder is also stored under the template's own id, with its run-time counter at
    // zero.
    EXPECT_EQ(get("shorterr_def").timeSinceTrig, 0);
    sig.attach(ctl());
    // Raising the placeholder must emit nothing and must not leave an error line with no text in
    // the log.
    ctl().processAlert("s2o1_sc", true, false, logger::LOG_ERROR);
    EXPECT_TRUE(sig.take().empty());
    EXPECT_EQ(env.countInLog("[Error]: \r\n"), 0u);
}

// A template is filled in when it holds one %s, optionally followed by one %d or %i where a number
// is allowed; %% gives a percent sign. Other conversions, a different order or a second %s leave
// the text as written.
TEST(AlertTemplates, OnlyExpectedConversionsAreFormatted)
{
    struct Case
    {
        std::string fmt;
        bool withNumber;
        std::string expected;
    };
    // Long enough to pass the limit of 63 characters: "S1" plus 61 x makes 63, and in the last
    // case the cut falls before the %s.
    const std::string longText(80, 'x');
    const std::vector<Case> cases = {
        {"%s output %d", true, "S1 output 4"},
        {"%s output %i, 100%%", true, "S1 output 4, 100%"},
        {"plain text", true, "plain text"},
        {"%s only", true, "S1 only"},
        {"%s lost", false, "S1 lost"},
        {"%d before %s", true, "%d before %s"},
        {"%s %s", true, "%s %s"},
        {"%n%s", true, "%n%s"},
        {"%s %d", false, "%s %d"},
        {"%.40s %x", true, "%.40s %x"},
        {"trailing %", true, "trailing %"},
        {"%s" + longText, true, "S1" + longText.substr(0, 61)},
        {longText + "%s", true, longText.substr(0, 63)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tvAlertsController::formatTemplate(c.fmt, "S1", 4, c.withNumber), c.expected) << c.fmt;
}

TEST_F(AlertsController, DigitalInputNamesComeFromDefinitions)
{
    // Index 5 belongs to dig6, which the file doesn't define, so this marker must survive the
    // load. The ids count from 1 and the array from 0: dig5 goes to index 4, dig20 to index 19.
    env.core->runtime.rstrings.dnames[5] = "unchanged";
    useConfig(R"({"dig5": {"disp": "Tailgate"}, "dig20": {"disp": "Last"}})");
    EXPECT_EQ(env.core->runtime.rstrings.dnames[4], "Tailgate");
    EXPECT_EQ(env.core->runtime.rstrings.dnames[19], "Last");
    EXPECT_EQ(env.core->runtime.rstrings.dnames[5], "unchanged");
}

// --- evaluation ---

TEST_F(AlertsController, CountTriggerNeedsConsecutivePresence)
{
    useConfig(R"({"cnt": {"disp": "counted", "count": 3}})");
    // The absent third call throws away the two before it. The count runs 1, 2, 0, 1, 2, 3, so the
    // alert is raised on the sixth call and not on the fourth.
    const bool pattern[] = {true, true, false, true, true, true};
    std::vector<bool> raised;
    for (bool p : pattern) {
        ctl().processAlert("cnt", p, false, logger::LOG_WARNING);
        raised.push_back(get("cnt").isTriggered);
    }
    EXPECT_EQ(raised, (std::vector<bool>{false, false, false, false, false, true}));
}

TEST_F(AlertsController, RetriggerRaisesAgainWhileConditionHolds)
{
    useConfig(R"({"rt": {"disp": "retriggered", "show": true, "canDup": true, "ttrig": 60}})");
    sig.attach(ctl());
    std::vector<int> raisedOn;
    // The loop doesn't wait, so ttrig counts calls rather than time. The first call raises at
    // once, and later raises fall on multiples of 60, which puts the second one 59 calls after the
    // first.
    for (int call = 1; call <= 180; ++call) {
        ctl().processAlert("rt", true, false, logger::LOG_WARNING);
        if (!sig.take().empty())
            raisedOn.push_back(call);
    }
    EXPECT_EQ(raisedOn, (std::vector<int>{1, 60, 120, 180}));
    // Raising again while the banner is still up shows the alert anew but adds no second log line.
    EXPECT_EQ(env.countInLog("[Warning]: retriggered"), 1u);
}

TEST_F(AlertsController, UndefinedAndShortIds)
{
    useConfig(R"({"known": {"disp": "k"}})");
    sig.attach(ctl());
    const size_t before = ctl().alertCount();
    // Ids of fewer than two characters are ignored and create no entry.
    ctl().trigger("", false);
    ctl().trigger("q", true);
    EXPECT_EQ(ctl().alertCount(), before);

    // A longer unknown id gets an entry with a standard text. It is logged once for the two
    // triggers and reaches neither the signals nor the error list.
    ctl().trigger("zz", false);
    ctl().trigger("zz", false);
    EXPECT_EQ(get("zz").text, "Undefined Alert Triggered: zz");
    EXPECT_EQ(env.countInLog("[Warning]: Undefined Alert Triggered: zz"), 1u);
    EXPECT_TRUE(sig.events.empty());
    EXPECT_EQ(errors(), "");
}

TEST_F(AlertsController, LatchedTriggerNeedsClearTrigger)
{
    // No "latch" key is given, so the alert latches by default; tests that need repeated raises
    // set it to false.
    useConfig(R"({"lat": {"disp": "latched", "show": true, "canDup": true}})");
    sig.attach(ctl());
    ctl().trigger("lat", false);
    ctl().trigger("lat", false);
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"banner lat latched"}));
    // Releases the latch but leaves the banner entry, so the next raise arrives as "front". canDup
    // is what lets an alert that is already showing be sent again.
    ctl().clearTrigger("lat");
    ctl().trigger("lat", false);
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"front lat latched"}));

    // A reload starts every alert's run-time state afresh: what was up comes
    // down with the old table and is raised again by the fresh one.
    ctl().trigger("lat", false);
    ASSERT_TRUE(ctl().load(false));
    ctl().trigger("lat", false);
    // The trigger before the reload was still latched and adds no event. The raise after it is a
    // "banner", not a "front", because the showing state was reset as well.
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"off lat", "banner lat latched"}));
}

TEST_F(AlertsController, BannerAlertsAndTheErrorList)
{
    useConfig(R"({"auto": {"disp": "goes away", "show": true, "clr": true},
                  "stay": {"disp": "stays", "show": true, "latch": false}})");
    sig.attach(ctl());

    ctl().processAlert("auto", true, false, logger::LOG_ERROR);
    ctl().processAlert("stay", true, false, logger::LOG_ERROR);
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"banner auto goes away", "banner stay stays"}));
    EXPECT_EQ(errors(), ",auto||goes away,,stay||stays,");

    // The condition goes away: the auto-clear alert leaves banner and list.
    ctl().processAlert("auto", false, false, logger::LOG_ERROR);
    // "stay" has no clr, so the end of its condition changes neither banner nor error list; it
    // remains until alertCleared().
    ctl().processAlert("stay", false, false, logger::LOG_ERROR);
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"off auto"}));
    EXPECT_EQ(errors(), ",stay||stays,");
    EXPECT_FALSE(get("auto").isShowing);
    EXPECT_TRUE(get("stay").isShowing);

    // Still in the banner: raised again, not added again and not logged again.
    ctl().processAlert("stay", true, false, logger::LOG_ERROR);
    EXPECT_TRUE(sig.take().empty());
    EXPECT_EQ(env.countInLog("[Error]: stays"), 1u);

    // The operator taps it away; the next raise shows it again.
    ctl().alertCleared("stay");
    EXPECT_EQ(errors(), "");
    EXPECT_FALSE(get("stay").isShowing);
    ctl().processAlert("stay", true, false, logger::LOG_ERROR);
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"banner stay stays"}));
    // Clearing an unknown id must leave the other entries of the error list alone.
    ctl().alertCleared("not-there");
    EXPECT_EQ(errors(), ",stay||stays,");
}

TEST_F(AlertsController, IconAlertsComeAndGo)
{
    useConfig(R"({"ico": {"disp": "heater", "img": "heater.png", "isImg": true, "latch": false}})");
    sig.attach(ctl());
    ctl().processAlert("ico", true, false, logger::LOG_WARNING);
    ctl().processAlert("ico", true, false, logger::LOG_WARNING);
    // An icon raise is sent on each call even if the icon is already up, while the error list
    // takes the alert once.
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"icon ico heater.png", "icon ico heater.png"}));
    EXPECT_EQ(errors(), ",ico||heater,");
    // isShowing stands for the banner, so an icon alert doesn't set it.
    EXPECT_FALSE(get("ico").isShowing);

    // An icon goes off with its condition although clr isn't set, and leaves the error list too.
    ctl().processAlert("ico", false, false, logger::LOG_WARNING);
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"off ico"}));
    EXPECT_EQ(errors(), "");
}

TEST_F(AlertsController, PopupEveryRaiseNeverShowing)
{
    useConfig(R"({"pop": {"disp": "Accept?", "show": true, "latch": false}})");
    sig.attach(ctl());
    Shared<bool> ack = true;
    // With the popup argument true, the alert goes to the dialog instead of the banner despite
    // "show". It never counts as showing, so no raise is held back: three calls give three popups
    // and three log lines, with nothing in the error list.
    for (int i = 0; i < 3; ++i)
        ctl().processAlert("pop", true, true, &ack, logger::LOG_ERROR);
    EXPECT_EQ(sig.take(), (std::vector<std::string>(3, "popup Accept?")));
    // The caller's flag must reach the receiver by address, since the answer is written elsewhere
    // than in the controller's table.
    EXPECT_EQ(sig.lastAck, ack.address());
    EXPECT_FALSE(get("pop").isShowing);
    EXPECT_EQ(env.countInLog("[Error]: Accept?"), 3u);
    EXPECT_EQ(errors(), "");
}

// With debug on, standard output tells each raise and clear in one line, for a
// person watching the panel's terminal.
TEST_F(AlertsController, DebugTraceTellsRaisesAndClears)
{
    useConfig(R"({"auto": {"disp": "goes away", "show": true, "clr": true},
                  "ico": {"disp": "heater", "img": "heater.png", "isImg": true, "latch": false},
                  "pop": {"disp": "Accept?", "show": true, "latch": false}})");
    Shared<bool> ack = true;
    env.core->runtime.debug = true;
    testing::internal::CaptureStdout();
    ctl().processAlert("auto", true, false, logger::LOG_ERROR);
    ctl().processAlert("auto", true, false, logger::LOG_ERROR); // still in the banner
    ctl().processAlert("ico", true, false, logger::LOG_WARNING);
    ctl().processAlert("pop", true, true, &ack, logger::LOG_ERROR);
    ctl().processAlert("auto", false, false, logger::LOG_ERROR);
    ctl().processAlert("ico", false, false, logger::LOG_WARNING);
    ctl().processAlert("ico", false, false, logger::LOG_WARNING); // already gone
    // Switched off before the last raise, which does take place, as "auto" was cleared before, but
    // must print nothing.
    env.core->runtime.debug = false;
    ctl().processAlert("auto", true, false, logger::LOG_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Alert auto raised: goes away\n"
                                                      "Alert ico raised: heater\n"
                                                      "Alert pop raised: Accept?\n"
                                                      "Alert auto cleared\n"
                                                      "Alert ico cleared\n");
}

// A popup runs a modal dialog right inside the emit when raised from the GUI
// thread; whatever the dialog's code calls back must not find the table locked.
TEST_F(AlertsController, ReceiversMayCallBackIntoTheController)
{
    useConfig(R"({"pop": {"disp": "first", "show": true, "latch": false},
                  "next": {"disp": "second", "show": true}})");
    sig.attach(ctl());
    std::string seen;
    // Reads, raises and clears another alert from within the emit of "pop", so each of these calls
    // needs the table while trigger() is still running.
    sig.onPopup = [&] {
        ctl().getAlertText("next", seen);
        ctl().trigger("next", false);
        ctl().alertCleared("next");
    };
    const auto start = std::chrono::steady_clock::now();
    ctl().trigger("pop", true);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(seen, "second");
    // alertCleared() sends no alertOff, so the list ends with the banner of "next" although that
    // alert is already gone.
    EXPECT_EQ(sig.take(), (std::vector<std::string>{"popup first", "banner next second"}));
    EXPECT_FALSE(get("next").isShowing);
    // A nested call that had to wait out the table lock would take at least this long; the "busy"
    // count checks the same thing through the log.
    EXPECT_LT(took, std::chrono::milliseconds(tvAlertsController::TABLE_LOCK_MS));
    EXPECT_EQ(env.countInLog("busy"), 0u);
}

// --- truck profile ---

// The install of a profile's definitions and files is one set with its
// configuration (see the profile tests); here only what an export stages.
TEST_F(AlertsController, PackStagesProfileFiles)
{
    useConfig(R"({"old": {"disp": "old"}})");
    env.root.writeFile("/trelvan/tmp/truckprofile/truckprofile.tvc", "{}");
    EXPECT_TRUE(ctl().pack());
    // The staged copy must match the configuration byte for byte, without being parsed and written
    // anew.
    EXPECT_EQ(env.root.readFile("/trelvan/tmp/truckprofile/alerts.cfg"), R"({"old": {"disp": "old"}})");
    EXPECT_TRUE(env.root.exists("/trelvan/tmp/truckprofile/files/alarm.raw"));
}

} // namespace
