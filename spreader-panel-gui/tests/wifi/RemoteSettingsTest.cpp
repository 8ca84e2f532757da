/*
 * Feeds JSON replies to the WiFi receive path and checks what they leave in the core, which push
 * flags they raise and what they write to the log. Most cases go through apply(), which clears the
 * flags, hands the text to processRx() and returns with the result ready to read. Accepted items
 * are read back from core fields; refused ones are shown by an unchanged captureDataPointStatic()
 * snapshot, no flags and one more refusal line. Many tables run row after row on one core, so a
 * row may depend on what earlier rows left. Only the daemon comparison goes further, using pass()
 * to carry changes to the daemon and reading them there.
 */
#include "WifiFixture.h"

#include <functional>
#include <sstream>

// Push flags as bits, so a case names exactly the flags it raises.
const unsigned NONE = 0, MAIN = 1, SPRD = 2, PWAI = 4, FCONFIG = 8, TKEY = 16, CLR = 32, EMAIL = 64;

// Shared by all tests here: a core set up once per test, plus the helpers that turn its scattered
// push booleans into one comparable number. The core is not reset between the rows of a table, so
// a test that needs known starting values writes them itself.
class RemoteSettings : public WifiFixture
{
protected:
    void SetUp() override
    {
        WifiFixture::SetUp();
        // A truck whose pages show every row the replies here set.
        auto &has = core->runtime.hasFeature;
        // Set ahead of checkBounds(), so that the bounds are applied to a truck that already has
        // these features.
        has.antiIce = has.dspin = has.pwratio = true;
        core->checkBounds(); // as the configuration load leaves it
    }
    // Lowers the seven flags that flags() reports, and bodyHasChanged, which flags() leaves out
    // and the body test reads directly. A new push flag needs a place both here and in flags():
    // missing here it would leak from one case into the next, missing there no case would notice
    // it.
    void clearFlags()
    {
        auto &b = core->data_bus;
        b.csend_main = b.csend_sprd = b.csend_pwai = b.csend_fconfig = false;
        auto &w = core->wifi_ctrl;
        w.tabletKeyChanged = w.clearModeChanged = w.dataLogEmailChanged = false;
        core->spreader.gen.bodyHasChanged = false;
    }
    // Folds the seven booleans into one mask. With csend_main and csend_sprd raised the result is
    // 1 | 2 = 3, so comparing it for equality with MAIN fails on the extra flag just as it would
    // on a missing one.
    unsigned flags()
    {
        auto &b = core->data_bus;
        auto &w = core->wifi_ctrl;
        return (b.csend_main ? MAIN : 0) | (b.csend_sprd ? SPRD : 0) | (b.csend_pwai ? PWAI : 0) |
               (b.csend_fconfig ? FCONFIG : 0) | (w.tabletKeyChanged ? TKEY : 0) | (w.clearModeChanged ? CLR : 0) |
               (w.dataLogEmailChanged ? EMAIL : 0);
    }
    // Runs one complete reply through the parser, without the daemon. A second call is a second
    // reply, so items that must be judged together have to be in the same string.
    void apply(const std::string &json)
    {
        // Without this the flags read afterwards could stem from the previous reply. It also drops
        // a flag raised by hand and not yet sent, so a caller that wants such a change to reach
        // the daemon has to call pass() first.
        clearFlags();
        wifi().processRx(json);
    }
};

// Every item form and the push flag it raises.
TEST_F(RemoteSettings, ItemsWriteTheCoreAndRaiseTheirFlag)
{
    // The check reads the core after the reply; flags is the exact mask expected, with NONE
    // meaning the value is stored and nothing is pushed.
    struct Case {
        const char *json;
        std::function<bool(tvCore &)> check;
        unsigned flags;
    };
    // Numbers in IDs do not map to indexes in one way: names count from 1, so c3nm is pList[2],
    // while ratios start at c2, so c6 is altRatios[4]. Row order matters too: cfg.liq.pm leaves
    // the anti-ice mode fixed, the mode in which the later cfg.liq.ps.2 is taken. A row that
    // changes a mode should not be moved without looking at those after it.
    const Case cases[] = {
        {R"({"server":{"id":"cfg.glo.f1","val":5}})", [](tvCore &c) { return c.coreoper.pwmFreqG1 == 5; }, MAIN},
        {R"({"client1":{"id":"cfg.glo.pt","val":2}})", [](tvCore &c) { return c.coreoper.unldmain.pumpType == 2; }, MAIN},
        {R"({"server":{"id":"cfg.glo.rp","val":44}})", [](tvCore &c) { return c.coreoper.unldmain.cfg_press == 44; }, MAIN},
        {R"({"server":{"id":"cfg.glo.tof","val":-5}})", [](tvCore &c) { return c.sensors.tempOffset == -5; }, NONE},
        {R"({"server":{"id":"cfg.glo.ata","val":-11}})", [](tvCore &c) { return c.sensors.atAlert == -11; }, NONE},
        {R"({"server":{"id":"tid","val":"trk0042"}})", [](tvCore &c) { return c.stdConfig.truckId == "trk0042"; }, TKEY},
        {R"({"server":{"id":"cfg.key","val":"9911"}})", [](tvCore &c) { return c.stdConfig.techKey == "9911"; }, TKEY},
        {R"({"server":{"id":"cfg.dl.dt","val":3}})", [](tvCore &c) { return c.dataLog.timeIntervalPtr == 3; }, NONE},
        {R"({"server":[{"id":"cfg.dl.rt.0","val":"Nrth"},{"id":"cfg.dl.dc","val":1}]})",
         [](tvCore &c) { return c.dataLog.routes[0] == "Nrth" && c.dataLog.logClear == 1; }, CLR},
        {R"({"server":{"id":"cfg.dl.dvr.9","val":"D10"}})", [](tvCore &c) { return c.dataLog.drivers[9] == "D10"; }, NONE},
        {R"({"server":{"id":"cfg.dl.em","val":"ops@depot.example"}})",
         [](tvCore &c) { return c.wifi_ctrl.emailCopy() == "ops@depot.example"; }, EMAIL},
        {R"({"server":{"id":"cfg.sprd.man","val":1}})", [](tvCore &c) { return c.spreader.gen.manModeEnabled; }, SPRD},
        {R"({"server":{"id":"cfg.sprd.man","val":2}})", [](tvCore &c) { return !c.spreader.gen.manModeEnabled; }, SPRD},
        {R"({"server":{"id":"cfg.sprd.zsp","val":257}})", [](tvCore &c) { return c.spreader.gen.spin0MPHDis; }, SPRD},
        {R"({"server":{"id":"cfg.sprd.blt","val":201}})", [](tvCore &c) { return c.spreader.gen.blastTime == 201; }, SPRD},
        {R"({"server":{"id":"cfg.sprd.ps.0","val":10}})",
         [](tvCore &c) { return c.spreader.auger.preset.range[0] == 10 && c.spreader.auger.preset.fixed[0] == 10; }, SPRD},
        // A fixed preset is taken where the reply leaves the mode fixed, whatever the order.
        {R"({"server":[{"id":"cfg.sprd.ps.5","val":30},{"id":"cfg.sprd.pm","val":1}]})",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[5] == 30 && c.spreader.auger.preset.fixedMode == 1; }, SPRD},
        {R"({"server":{"id":"cfg.sprd.c3nm","val":"SAND"}})", [](tvCore &c) { return c.spreader.gen.prod.pList[2] == "SAND"; }, NONE},
        {R"({"server":{"id":"cfg.sprd.gsc","val":1234}})", [](tvCore &c) { return c.sensors.groundSpeedCal == 1234; }, MAIN},
        {R"({"server":{"id":"cfg.sprd.c6","val":200}})", [](tvCore &c) { return c.spreader.gen.prod.altRatios[4] == 200; }, MAIN},
        {R"({"server":{"id":"cfg.liq.tvl","val":200}})", [](tvCore &c) { return c.coreoper.liqTank.maxVolume == 200; }, NONE},
        {R"({"server":{"id":"cfg.liq.rat","val":10}})", [](tvCore &c) { return c.spreader.preWet.ratio == 10; }, PWAI},
        {R"({"server":{"id":"cfg.liq.wgt","val":8.5}})", [](tvCore &c) { return c.spreader.preWet.lbsToGals == 8.5; }, PWAI},
        {R"({"server":{"id":"cfg.liq.wgt","val":9}})", [](tvCore &c) { return c.spreader.preWet.lbsToGals == 9.0; }, PWAI},
        {R"({"server":{"id":"cfg.liq.pm","val":1}})", [](tvCore &c) { return c.spreader.antiIce.fixedMode; }, PWAI},
        {R"({"server":{"id":"cfg.liq.ps.2","val":150}})", [](tvCore &c) { return c.spreader.antiIce.presets[2] == 150; }, PWAI},
        {R"({"server":{"id":"cfg.aux.dsm","val":1}})", [](tvCore &c) { return c.spreader.spinner.directional.laneMode; }, SPRD},
        {R"({"server":{"id":"cfg.aux.lw","val":17}})", [](tvCore &c) { return c.spreader.spinner.directional.laneWidth == 17; }, SPRD},
        {R"({"server":{"id":"cfg.aux.gsa","val":60}})", [](tvCore &c) { return c.sensors.gsAlert == 60; }, NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        apply(c.json);
        EXPECT_TRUE(c.check(*core));
        // Equality, not a bit test: a reply that raises the right flag and another one as well
        // fails.
        EXPECT_EQ(flags(), c.flags);
    }
}

// Texts the remote settings accept though a configuration page limits them:
// only the record or the peer a text goes to bounds it.
TEST_F(RemoteSettings, TextsTakeWhatTheirRecordsCarry)
{
    // Three addresses and two commas, 105 characters in all. The string is declared ahead of the
    // table because the email row's check captures it by reference and runs later, in the loop.
    const std::string recipients = "winter.ops@county-roads.example.org,depot.manager@county-roads.example.org,"
                                   "fleet@county-roads.example.org";
    struct Case {
        // A std::string, since the recipients row is joined at run time; a plain pointer into that
        // temporary would dangle once the table is built.
        std::string json;
        std::function<bool(tvCore &)> check;
        unsigned flags;
    };
    // The order of the ID and key rows builds the tablet key lengths. The 46-digit code arrives
    // while the 26-character ID stands: 2 + 26 + 46 = 74 characters, over the 63 a WPA2 passphrase
    // may have. Code 4082 then stands when ID 7 arrives: 2 + 1 + 4 = 7, one short of the minimum
    // of 8. Moving one of these rows would stop testing the cut or the filling out.
    const Case cases[] = {
        {R"({"server":[{"id":"cfg.dl.rt.0","val":"HWY7"},{"id":"cfg.dl.dc","val":1}]})",
         [](tvCore &c) { return c.dataLog.routes[0] == "HWY7" && c.dataLog.logClear == 1; }, CLR},
        {R"({"server":{"id":"cfg.dl.em","val":")" + recipients + R"("}})",
         [&](tvCore &c) { return c.wifi_ctrl.emailCopy() == recipients; }, EMAIL},
        {R"({"server":{"id":"tid","val":"Plow 12 North #7"}})",
         [](tvCore &c) { return c.stdConfig.truckId == "Plow 12 North #7"; }, TKEY},
        {R"({"server":{"id":"cfg.key","val":"x:y"}})", [](tvCore &c) { return c.stdConfig.techKey == "x:y"; }, TKEY},
        // The access point name "truck_" + id holds 32 characters: 26 are the id's.
        {R"({"server":{"id":"tid","val":"Plow 12 North #7 Route 9 A"}})",
         [](tvCore &c) { return c.stdConfig.truckId == "Plow 12 North #7 Route 9 A"; }, TKEY},
        // The tablet key "tv" + 26 + 46 is cut to what WPA2 takes; the code is kept whole.
        {R"({"server":{"id":"cfg.key","val":"7777777777777777777777777777777777777777777777"}})",
         [](tvCore &c) { return c.stdConfig.techKey == std::string(46, '7'); }, TKEY},
        {R"({"server":{"id":"cfg.key","val":"4082"}})", [](tvCore &c) { return c.stdConfig.techKey == "4082"; }, TKEY},
        // A one-character truck number: its tablet key is filled out instead.
        {R"({"server":{"id":"tid","val":"7"}})", [](tvCore &c) { return c.stdConfig.truckId == "7"; }, TKEY},
        {R"({"server":{"id":"cfg.sprd.c1nm","val":"SAND 7!"}})",
         [](tvCore &c) { return c.spreader.gen.prod.pList[0] == "SAND 7!"; }, NONE},
        // Four bytes: the longest driver ID, with a letter of two.
        {R"({"server":{"id":"cfg.dl.dvr.0","val":"Jo\u00e9"}})",
         [](tvCore &c) { return c.dataLog.drivers[0] == "Jo\xc3\xa9"; }, NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // The log grows over the whole test, so acceptance is shown by a count that stays the
        // same, not by a count of zero.
        const size_t refused = countInLog("Remote setting refused");
        apply(c.json);
        EXPECT_TRUE(c.check(*core));
        EXPECT_EQ(flags(), c.flags);
        EXPECT_EQ(countInLog("Remote setting refused"), refused);
    }
}

// A refused text's log line says what can't carry it.
TEST_F(RemoteSettings, RefusedTextSaysWhatCantCarryIt)
{
    // The items stand bare here, as the top-level object, without a server or client member around
    // them; both forms are read. Each reason is a fragment of the expected line, not its full
    // wording. The two length rows for the truck ID use 58 and 27 characters, the second just one
    // over the limit.
    const struct { const char *json, *reason; } cases[] = {
        {R"({"id":"cfg.dl.rt.0","val":"N\r\nS"})", "datalog record"},
        {R"({"id":"cfg.dl.dvr.2","val":"Smith"})", "at most 4"},
        {R"({"id":"cfg.dl.em","val":"a;;b"})", "WiFi daemon"},
        {R"({"id":"tid","val":"0123456789012345678901234567890123456789012345678901234567"})", "at most 26"},
        {R"({"id":"tid","val":"abcdefghijklmnopqrstuvwxyz0"})", "at most 26"},
        {R"({"id":"tid","val":"Trk\u00e9"})", "printable ASCII"}, // part of the tablet key
        {R"({"id":"tid","val":"a,b|c"})", "access point name"},
        {R"({"id":"tid","val":"Plow 12, North"})", "access point name"},
        {R"({"id":"tid","val":""})", "can't be empty"},
        {R"({"id":"cfg.key","val":""})", "lock configuration out"},
        {R"({"id":"cfg.key","val":"Pa#4082"})", "no key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        apply(c.json);
        const std::string log = guiLog();
        // The search for the reason starts at the newest refusal. Searching the log from its start
        // would let an earlier row answer for a later one, as with the two rows that both expect
        // "at most 26".
        const size_t line = log.rfind("Remote setting refused");
        // An ASSERT, because log.substr(line) in the next check's message would throw if line were
        // npos.
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(log.find(c.reason, line), std::string::npos) << log.substr(line);
    }
}

// A reply's own text is logged inside the line that tells of it, never as a
// line of its own.
TEST_F(RemoteSettings, RefusedIdCannotWriteALineOfItsOwn)
{
    // Looks like a complete log entry, with its own time and level, so it would pass for a real
    // one if it began a line.
    const std::string forged = "12-17-2026 20:00:00 +0000 [Error]: Panel crash detected!";
    // In the raw string \r\n stays as backslash escapes; the JSON parser turns them into a real
    // carriage return and line feed inside the ID. The logging code therefore gets actual line
    // breaks, which is the case to be tested.
    wifi().processRx(R"({"server":[{"id":"bd.9\r\n)" + forged + R"(","val":31}]})");
    const std::string log = guiLog();
    // Has to hold first: if the text were missing from the log altogether, the two checks below
    // would pass without proving anything.
    ASSERT_NE(log.find(forged), std::string::npos) << "the refusal names the item";
    EXPECT_EQ(log.find("\r\n" + forged), std::string::npos) << log;
    // Position 0 is also the start of a line, but has no line break before it that the check above
    // could find.
    EXPECT_NE(log.rfind(forged), 0u) << log;
}

// A refusal is news once: again only when the value changes or the item was taken between.
TEST_F(RemoteSettings, RefusalIsLoggedOnceUntilTheValueChanges)
{
    // The steps form one sequence and lines counts the new refusals of each. For cfg.glo.f1, 99 is
    // logged once and then stays quiet, even twice in one reply; 98 is a new value and is logged.
    // Taking 20 ends that memory, so the same 98 is logged again. The pair does the same: [60,40]
    // is logged, repeated in silence, and logged again after [40,60] was taken. For texts a change
    // of one character, N,1 to N,2, counts as a new value.
    const struct { const char *json; size_t lines; } steps[] = {
        {R"({"server":{"id":"cfg.glo.f1","val":99}})", 1},
        {R"({"server":{"id":"cfg.glo.f1","val":99}})", 0},
        {R"({"server":[{"id":"cfg.glo.f1","val":99},{"id":"cfg.glo.f1","val":99}]})", 0},
        {R"({"server":{"id":"cfg.glo.f1","val":98}})", 1},
        {R"({"server":{"id":"cfg.dl.rt.1","val":"N,1"}})", 1},
        {R"({"server":{"id":"cfg.dl.rt.1","val":"N,2"}})", 1},
        {R"({"server":{"id":"cfg.glo.f1","val":20}})", 0},
        {R"({"server":{"id":"cfg.glo.f1","val":98}})", 1},
        {R"({"server":{"id":"bd.0.f0","val":[60,40]}})", 1},
        {R"({"server":{"id":"bd.0.f0","val":[60,40]}})", 0},
        {R"({"server":{"id":"bd.0.f0","val":[40,60]}})", 0},
        {R"({"server":{"id":"bd.0.f0","val":[60,40]}})", 1},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.json);
        const size_t before = countInLog("Remote setting refused");
        apply(s.json);
        EXPECT_EQ(countInLog("Remote setting refused"), before + s.lines);
    }
}

// A value outside what the configuration pages allow is logged and changes nothing.
TEST_F(RemoteSettings, RefusedValuesChangeNothing)
{
    // Several numbers would look valid if they were narrowed before the check: 257 cut to 8 bits
    // is 1, an allowed pump type; 70000 cut to 16 bits is 4464 and -1 becomes 65535, both allowed
    // speed calibrations. Other rows have the wrong kind of value: a quoted 7, a number for a
    // text, or 75.5, which lies within 50 to 100 but is not whole. Rows sharing an ID need
    // different values, since a repeated refusal is not logged again.
    const char *cases[] = {
        R"({"id":"cfg.glo.f1","val":31})",        R"({"id":"cfg.glo.f1","val":4})",
        R"({"id":"cfg.glo.pt","val":257})",       R"({"id":"cfg.glo.tof","val":11})",
        R"({"id":"cfg.glo.rta","val":-12})",      R"({"id":"cfg.liq.rat","val":60})",
        R"({"id":"cfg.sprd.blv","val":75.5})",    R"({"id":"cfg.glo.f1","val":"7"})",
        R"({"id":"cfg.sprd.ps.3","val":31})",     R"({"id":"cfg.sprd.gsc","val":-1})",
        R"({"id":"cfg.sprd.gsc","val":18446744073709551615})",
        R"({"id":"cfg.liq.wgt","val":-1.0})",     R"({"id":"cfg.liq.wgt","val":30.0})",
        R"({"id":"cfg.dl.em","val":"a\nb"})",     R"({"id":"cfg.dl.em","val":"a;;b"})",
        R"({"id":"cfg.dl.rt.0","val":"N\r\nS"})",  R"({"id":"cfg.dl.dvr.9","val":"\u0007"})",
        R"({"id":"cfg.key","val":""})",           R"({"id":"cfg.key","val":"4082;"})",
        R"({"id":"tid","val":"\u00e9"})",         R"({"id":"tid","val":"trk\u001b"})",
        R"({"id":"tid","val":"trk;"})",
        R"({"id":"tid","val":"0123456789012345678901234567890123456789012345678901234567"})",
        R"({"id":"tid","val":"a,b|c"})",          R"({"id":"tid","val":"Plow 12, North"})",
        R"({"id":"tid","val":"abcdefghijklmnopqrstuvwxyz0"})", R"({"id":"tid","val":""})",
        R"({"id":"cfg.key","val":"wifi"})",
        R"({"id":"cfg.sprd.gsc","val":70000})",   R"({"id":"cfg.glo.rt","val":0})",
        R"({"id":"tid","val":5})",                R"({"id":"cfg.sprd.man","val":true})",
    };
    // Taken once for the whole table: no row may change anything, so a change made by one row
    // would also fail those after it.
    const std::string before = wifi().captureDataPointStatic();
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        size_t refused = countInLog("Remote setting refused");
        apply(json);
        EXPECT_EQ(flags(), NONE);
        EXPECT_EQ(wifi().captureDataPointStatic(), before);
        // A boolean is dropped without a log line, unlike a number or text that fails its rule.
        // The row is recognized by its text, so the word true must not appear in another row that
        // expects a refusal.
        bool isBool = std::string(json).find("true") != std::string::npos;
        EXPECT_EQ(countInLog("Remote setting refused") - refused, isBool ? 0u : 1u);
    }
}

TEST_F(RemoteSettings, BodyItems)
{
    // Bodies 0 and 1 exist, so bd.0 and bd.1 have a target and bd.7 has none. In these IDs f1 is
    // flows[1], cal3.1 is cal[3][1], cl1 is cloop[1] and dsd is maxSpinDist.
    core->body.resize(2);
    // Their pages show every row set below.
    for (Body &b : core->body)
        b.type = Body::B_FRS;
    // A pair takes its low and high end from the first two places of the array. The third number,
    // 90, does not keep the pair from being taken.
    apply(R"({"server":{"id":"bd.0.f1","val":[40,80,90]}})");
    EXPECT_EQ(core->body[0].ucfg.flows[1][0], 40);
    EXPECT_EQ(core->body[0].ucfg.flows[1][1], 80);
    EXPECT_TRUE(core->spreader.gen.bodyHasChanged) << "setBody applied the change";

    apply(R"({"server":{"id":"bd.1.cal3.1","val":12.5}})");
    EXPECT_EQ(core->body[1].ucfg.cal[3][1], 12.5);
    // apply() lowered this flag before the reply, so it was raised again by the item for body 1.
    EXPECT_TRUE(core->spreader.gen.bodyHasChanged);

    // Taken after both accepted items, so it holds the pair 40 and 80 and the calibration 12.5.
    // These rows check only that nothing changes; the next loop also checks the log. Here are IDs
    // that lead to no field, such as body 7, body x or an ID without a field name, and values past
    // a limit, such as 104857.6, a tenth over the highest value taken below.
    const std::string before = wifi().captureDataPointStatic();
    for (const char *ignored : {R"({"id":"bd.0.cal2.2","val":1.5})", R"({"id":"bd.7.dsd","val":20})",
                                R"({"id":"bd.0","val":20})", R"({"id":"bd.x.dsd","val":20})",
                                R"({"id":"bd.0.dsd","val":21})", R"({"id":"bd.0.f0","val":[101]})",
                                R"({"id":"bd.0.cal0.0","val":-2.0})", R"({"id":"bd.0.cal0.0","val":104857.6})",
                                R"({"id":"bd.0.cal3.1","val":250000})"}) {
        SCOPED_TRACE(ignored);
        apply(ignored);
        EXPECT_EQ(wifi().captureDataPointStatic(), before);
    }
    // The pair is judged with the values already held, here 40 and 80. [100,100] fails because the
    // low end has to be below the high end, and [90] alone would put a low end of 90 over the high
    // end of 80. For dsd, 4 is below the shortest distance taken, 6.
    for (const char *refused : {R"({"id":"bd.0.f1","val":[100,100]})", R"({"id":"bd.0.f1","val":[90]})",
                                R"({"id":"bd.0.dsh","val":5})", R"({"id":"bd.0.dsd","val":4})"}) {
        SCOPED_TRACE(refused);
        // The prefix stops at the body, so one count serves every row of this loop whatever its
        // field.
        const size_t lines = countInLog("Remote setting refused: bd.0.");
        apply(refused);
        EXPECT_EQ(countInLog("Remote setting refused: bd.0."), lines + 1);
        EXPECT_EQ(wifi().captureDataPointStatic(), before);
        EXPECT_EQ(flags(), NONE);
    }
    // The page's whole range: 6 and 8 Ft are distances too.
    for (int feet : {6, 8, 36}) {
        // The result must equal the number sent, so the distance is stored as it comes, not as a
        // place in a list of choices.
        apply(R"({"id":"bd.1.dsd","val":)" + std::to_string(feet) + "}");
        EXPECT_EQ(core->body[1].ucfg.maxSpinDist, feet);
    }
    apply(R"({"id":"bd.1.dsd","val":20})");
    apply(R"({"id":"bd.1.cl1","val":1})");
    apply(R"({"id":"bd.1.cal0.1","val":104857.5})");
    EXPECT_EQ(core->body[1].ucfg.cal[0][1], 104857.5) << "the main product sends it unscaled";
    apply(R"({"id":"bd.1.cal3.1","val":104857.5})");
    EXPECT_EQ(core->body[1].ucfg.cal[3][1], 104857.5) << "the most the controller is sent, unscaled";
    // Read again at the end, with the closed loop setting, to show that the calibration items sent
    // after them left both alone.
    EXPECT_EQ(core->body[1].ucfg.maxSpinDist, 20);
    EXPECT_TRUE(core->body[1].ucfg.cloop[1]);
}

TEST_F(RemoteSettings, FunctionItems)
{
    // This function may have its double action, flow and float set, and nothing is said of
    // pressure. What a reply may change depends on these abilities, so the rows below have to
    // match them.
    Function lift;
    lift.canSetDoubleAct = lift.canSetFlow = true;
    lift.canSetFloat = 1;
    // The map gets a copy; the checks have to read through core, as lift no longer follows what a
    // reply changes.
    core->cylinders["Plow"]["Lift"] = lift;
    apply(R"({"server":{"id":"fn.Plow.Lift.da","val":1}})");
    EXPECT_TRUE(core->cylinders["Plow"]["Lift"].doubleActEn);
    EXPECT_TRUE(core->data_bus.csend_fconfig);

    // Both ends are given, so the pair is complete and rising. These values, 20 and 60, are also
    // the base from which the refused rows below are judged.
    apply(R"({"server":{"id":"fn.Plow.Lift.f","val":[20,60]}})");
    EXPECT_EQ(core->cylinders["Plow"]["Lift"].flow[0], 20);
    EXPECT_EQ(core->cylinders["Plow"]["Lift"].flow[1], 60);

    apply(R"({"server":{"id":"fn.Plow.Lift.zz","val":1}})");
    EXPECT_TRUE(core->data_bus.csend_fconfig) << "an unknown field of an existing function still pushes";

    // The reply has to name an existing group, an existing function and a field. Each row lacks
    // one of the three, and none of them may cause a push.
    for (const char *ignored : {R"({"id":"fn.Plow.Nope.da","val":1})", R"({"id":"fn.Wing.Lift.da","val":1})",
                                R"({"id":"fn.Plow.Lift","val":1})"}) {
        SCOPED_TRACE(ignored);
        apply(ignored);
        EXPECT_FALSE(core->data_bus.csend_fconfig);
    }
    // Refused, named in the log, nothing pushed: a value outside the range,
    // a crossed pair, and what the function can't do (its page offers none of it).
    core->cylinders["Plow"]["Hold"] = Function();
    // For Lift, [60,60] fails as a pair that does not rise and [20,101] because its high end is
    // over 100. Hold was made with default settings, so values that would be in order elsewhere,
    // such as the pair 10 and 20, are refused there for want of the ability.
    for (const char *refused : {R"({"id":"fn.Plow.Lift.p","val":21})", R"({"id":"fn.Plow.Lift.f","val":[60,60]})",
                                R"({"id":"fn.Plow.Lift.f","val":[20,101]})", R"({"id":"fn.Plow.Lift.fl","val":2})",
                                R"({"id":"fn.Plow.Lift.pfp","val":5})", R"({"id":"fn.Plow.Hold.da","val":1})",
                                R"({"id":"fn.Plow.Hold.p","val":5})", R"({"id":"fn.Plow.Hold.fl","val":1})",
                                R"({"id":"fn.Plow.Hold.f","val":[10,20]})"}) {
        SCOPED_TRACE(refused);
        const size_t lines = countInLog("Remote setting refused: fn.Plow.");
        // A copy, not a reference: a reference would show the changed function on both sides of
        // the comparison and the check could not fail.
        const Function before = core->cylinders["Plow"]["Lift"];
        apply(refused);
        EXPECT_EQ(countInLog("Remote setting refused: fn.Plow."), lines + 1);
        EXPECT_FALSE(core->data_bus.csend_fconfig);
        const Function &now = core->cylinders["Plow"]["Lift"];
        EXPECT_TRUE(now.rpress == before.rpress && now.floatType == before.floatType &&
                    now.flow[0] == before.flow[0] && now.flow[1] == before.flow[1] && now.pfpress == before.pfpress);
    }
    // The same field just refused the value 2, so this shows that the refusal was about the value
    // and not about the field. The flag check proves that the row above did not block later
    // pushes.
    apply(R"({"id":"fn.Plow.Lift.fl","val":1})");
    EXPECT_EQ(core->cylinders["Plow"]["Lift"].floatType, 1);
    EXPECT_TRUE(core->data_bus.csend_fconfig);
}

// A later number under another member is no item's value; a new reply starts fresh.
TEST_F(RemoteSettings, EachReplyStartsWithAFreshState)
{
    // The 9 follows the value in the same object. If the last number won, the frequency would be
    // 9, which is inside its range of 5 to 30 and would be stored without any refusal.
    apply(R"({"id":"cfg.glo.f2","val":7,"count":9})");
    EXPECT_EQ(core->coreoper.pwmFreqG2, 7);
    apply(R"({"id":"cfg.glo.f1","val":5})");
    // The reply before this one named cfg.glo.f1. If that ID were still held, this 9 would be a
    // valid value for it.
    apply(R"({"count":9})");
    EXPECT_EQ(core->coreoper.pwmFreqG1, 5);
    // The reply with the value 5 raised this flag and apply() lowered it again, so false means
    // that the reply with only a count pushed nothing.
    EXPECT_FALSE(core->data_bus.csend_main);
    apply(R"({"val":8})");
    EXPECT_EQ(core->coreoper.pwmFreqG1, 5) << "a value before any id of its reply applies to nothing";
}

// Only an item's own "val" (or an element of an array under it) sets it, and
// only the "id" of the same object names it: the other numbers a tablet or the
// server sends beside an item (a sequence number, a count, an ack list, an
// object of their own) set nothing, and an item's value never reaches another.
TEST_F(RemoteSettings, OnlyTheValOfAnItemsOwnObjectSetsIt)
{
    // The defaults are the values the loop writes before each row, so a row states only what
    // should differ from them. lo and hi are the two ends of body 0's flows[1].
    struct Want {
        int f1 = 10, f2 = 20, lo = 10, hi = 50;
        const char *route = "R0";
        size_t noIdRefusals = 0;
    };
    auto f1 = [](int v) { Want w; w.f1 = v; return w; };
    auto f1f2 = [](int a, int b) { Want w; w.f1 = a; w.f2 = b; return w; };
    auto flow = [](int lo, int hi) { Want w; w.lo = lo; w.hi = hi; return w; };
    auto route = [](const char *r) { Want w; w.route = r; return w; };
    // Takes the expectation by value and returns the altered copy, so it can wrap any of the
    // helpers above. It adds one refusal to an otherwise unchanged expectation.
    auto refusedAnd = [](Want w) { w.noIdRefusals = 1; return w; };
    // In the row with an array inside a pair's array, 20 is at place 0 and becomes the low end.
    // The inner array uses up place 1 and sets nothing, so 60 is at place 2 and the high end keeps
    // its 50. Where client1 appears twice, both members are read in turn; a parser that kept one
    // value per name would lose a message. The stray numbers are mostly ones the item would
    // accept, so taking one by mistake shows in the fields.
    const struct {
        const char *what, *json;
        Want want;
    } rows[] = {
        // Other numbers at the item's level.
        {"a sequence number after the value", R"({"client1":{"id":"cfg.glo.f1","val":9,"seq":12}})", f1(9)},
        {"a sequence number before the id", R"({"client1":{"seq":12,"id":"cfg.glo.f1","val":9}})", f1(9)},
        {"a fraction beside the value", R"({"server":{"id":"cfg.glo.f1","val":9,"t":12.5}})", f1(9)},
        {"a number beside a pair", R"({"server":{"id":"bd.0.f1","val":[20,60],"seq":5}})", flow(20, 60)},
        {"a number beside a text", R"({"server":{"id":"cfg.dl.rt.0","val":"N1","seq":5}})", route("N1")},
        // Other numbers at the message's level.
        {"a count after a list of items", R"({"client1":{"items":[{"id":"cfg.glo.f1","val":9}],"count":12}})",
         f1(9)},
        {"a count after a bare item", R"({"client1":[{"id":"cfg.glo.f1","val":9}],"client1":{"count":12}})", f1(9)},
        {"a bare number after an item in the list", R"({"client1":[{"id":"cfg.glo.f1","val":9},12]})", f1(9)},
        // Arrays not under "val".
        {"an ack list beside the item", R"({"client1":{"id":"cfg.glo.f1","val":9,"ack":[12,13]}})", f1(9)},
        {"an ack list beside a pair", R"({"client1":{"id":"bd.0.f1","ack":[30,70],"val":[20,60]}})",
         flow(20, 60)},
        {"an array inside a pair's array", R"({"client1":{"id":"bd.0.f1","val":[20,[30,70],60]}})",
         flow(20, 50)},
        // The value before the id: held for the id of its own object.
        {"one item, its value first", R"({"client1":{"val":12,"id":"cfg.glo.f2"}})", f1f2(10, 12)},
        {"its value first after another item",
         R"({"client1":{"items":[{"id":"cfg.glo.f1","val":9},{"val":12,"id":"cfg.glo.f2"}]}})", f1f2(9, 12)},
        {"a pair, its value first", R"({"server":[{"id":"cfg.glo.f1","val":9},{"val":[20,60],"id":"bd.0.f1"}]})",
         [] { Want w; w.f1 = 9; w.lo = 20; w.hi = 60; return w; }()},
        {"a text, its value first", R"({"server":[{"id":"cfg.glo.f1","val":9},{"val":"N1","id":"cfg.dl.rt.0"}]})",
         [] { Want w; w.f1 = 9; w.route = "N1"; return w; }()},
        // A value whose object names no id: refused, never the item before.
        {"a value without an id after an item",
         R"({"client1":{"items":[{"id":"cfg.glo.f1","val":9},{"val":12}]}})", refusedAnd(f1(9))},
        {"a pair without an id after a pair", R"({"server":[{"id":"bd.0.f1","val":[20,60]},{"val":[30,70]}]})",
         refusedAnd(flow(20, 60))},
        {"an id that is no text", R"({"server":[{"id":"cfg.glo.f1","val":9},{"val":12,"id":3}]})",
         refusedAnd(f1(9))},
        // Objects inside an item.
        {"an object of numbers after the value", R"({"client1":{"id":"cfg.glo.f1","val":9,"meta":{"n":12}}})",
         f1(9)},
        {"an object of numbers before the value", R"({"client1":{"id":"cfg.glo.f1","meta":{"n":12},"val":9}})",
         f1(9)},
        {"an item inside an item, after its value",
         R"({"client1":{"id":"cfg.glo.f1","val":9,"more":{"id":"cfg.glo.f2","val":12}}})", f1f2(9, 12)},
        {"an item inside an item, before its value",
         R"({"client1":{"id":"cfg.glo.f1","more":{"id":"cfg.glo.f2","val":12},"val":9}})", f1f2(9, 12)},
        {"an item inside an item that names none yet",
         R"({"client1":{"more":{"id":"cfg.glo.f2","val":12},"val":9,"id":"cfg.glo.f1"}})", f1f2(9, 12)},
        {"a value without an id inside an item",
         R"({"client1":{"id":"cfg.glo.f1","val":9,"meta":{"val":13}}})", refusedAnd(f1(9))},
    };
    core->body.resize(1);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Back to the defaults of Want before every row. Without this a value wrongly kept out, or
        // wrongly taken, could be hidden by what the row before had stored.
        core->coreoper.pwmFreqG1 = 10;
        core->coreoper.pwmFreqG2 = 20;
        core->body[0].ucfg.flows[1][0] = 10;
        core->body[0].ucfg.flows[1][1] = 50;
        core->dataLog.routes[0] = "R0";
        // A value whose object names no ID is logged under the word val, as there is no item name
        // to give. This count therefore leaves out refusals of named items.
        const size_t before = countInLog("Remote setting refused: val");
        apply(r.json);
        EXPECT_EQ(int(core->coreoper.pwmFreqG1), r.want.f1);
        EXPECT_EQ(int(core->coreoper.pwmFreqG2), r.want.f2);
        EXPECT_EQ(int(core->body[0].ucfg.flows[1][0]), r.want.lo);
        EXPECT_EQ(int(core->body[0].ucfg.flows[1][1]), r.want.hi);
        EXPECT_EQ(core->dataLog.routes[0], r.want.route);
        EXPECT_EQ(countInLog("Remote setting refused: val"), before + r.want.noIdRefusals);
    }
}

TEST_F(RemoteSettings, MalformedReplyKeepsEarlierItemsAndWarns)
{
    // The text ends inside the second item. The first one is already complete and is kept, so a
    // reply is not undone as a whole when it turns out to be broken.
    apply(R"({"server":[{"id":"cfg.glo.f1","val":6},{"id":"cfg.glo.f2")");
    EXPECT_EQ(core->coreoper.pwmFreqG1, 6);
    // The counts in this test are running totals: 1 here, 3 more from the next three replies, 1
    // from the bad UTF-8 makes 5, and the NUL case makes 6. A broken reply added in between shifts
    // every later number.
    EXPECT_EQ(countInLog("Invalid Response from Website"), 1u);
    // Two complete objects in one text. The second makes the reply invalid, as does the empty text
    // sent next.
    apply(R"({"a":1} {"b":2})");
    apply("");
    apply(std::string(200000, '[')); // deep nesting from the network must not exhaust the stack
    // A text that is not UTF-8 ends the reply as any other bad text.
    core->dataLog.drivers[0] = "JB";
    // An ordinary literal, because \xe9 has to become the single byte 0xE9; in a raw string it
    // would reach the parser as a backslash and letters. That byte opens a three-byte UTF-8
    // sequence and a quote follows, so the text is invalid. The 7 before it is kept and the driver
    // is not touched.
    apply("{\"server\":[{\"id\":\"cfg.glo.f1\",\"val\":7},{\"id\":\"cfg.dl.dvr.0\",\"val\":\"J\xe9\"}]}");
    EXPECT_EQ(core->coreoper.pwmFreqG1, 7);
    EXPECT_EQ(core->dataLog.drivers[0], "JB");
    EXPECT_EQ(countInLog("Invalid Response from Website"), 5u);
    // A reply is read by its length: a NUL is bad text, not its end, even
    // behind a whole value.
    const std::string first = R"({"server":{"id":"cfg.glo.f1","val":8}})";
    // A valid item in itself, so frequency 2 would become 9 if the parser went on past the NUL.
    // The 20 written next makes that visible.
    const std::string behind = R"({"server":{"id":"cfg.glo.f2","val":9}})";
    core->coreoper.pwmFreqG2 = 20;
    // The NUL is added as a string of length one; written in a literal it would end the text
    // there, and the second item would not even be sent. The first value is complete and is taken,
    // yet the reply still counts as invalid.
    apply(first + std::string(1, '\0') + behind);
    EXPECT_EQ(core->coreoper.pwmFreqG1, 8);
    EXPECT_EQ(core->coreoper.pwmFreqG2, 20);
    EXPECT_EQ(countInLog("Invalid Response from Website"), 6u);
}

// Every numeric remote item over its rule: both ends are taken as the page
// takes them, the value beyond is refused, named in the log, and changes
// nothing (no field, no push).
TEST_F(RemoteSettings, EveryItemTakesItsRangeAndRefusesBeyond)
{
    // Double holds both the whole-number limits and 25.5. prepare, where given, runs before the
    // values and puts the core in the mode in which the item is shown and has this range.
    struct Case {
        std::string id;
        double lo, hi, beyond;
        std::function<double(tvCore &)> get;
        unsigned flags;
        std::function<void(tvCore &)> prepare = nullptr;
    };
// Builds a getter from a field path, so that one function type can read fields of different types.
// It serves this table alone and is undefined after it.
#define F(expr) [](tvCore &c) { return double(c.expr); }
    // The range has to be fully open: cfg.sprd.ps.0 is then tested at 0 and at 30, and 30 is still
    // accepted with a high end of 30. With a lower high end, 30 would be refused for its order and
    // not for its range.
    auto ranged = [](tvCore &c) {
        auto &p = c.spreader.auger.preset;
        p.fixedMode = 0;
        p.range[0] = 0;
        p.range[1] = 30;
    };
    auto fixed = [](tvCore &c) { c.spreader.auger.preset.fixedMode = 1; };
    // An item has two rows where both sides need a value beyond, as with cfg.liq.rat at 4 and at
    // 51, or where the mode changes the rule: cfg.sprd.ps.0 starts at 0 in ranged mode and at 1 in
    // fixed mode.
    std::vector<Case> cases = {
        {"cfg.glo.pt", 0, 2, 3, F(coreoper.unldmain.pumpType), MAIN},
        {"cfg.glo.f1", 5, 30, 31, F(coreoper.pwmFreqG1), MAIN},
        {"cfg.glo.f2", 5, 30, 4, F(coreoper.pwmFreqG2), MAIN},
        {"cfg.glo.fm", 5, 30, 31, F(coreoper.pwmFreqMotor), MAIN},
        {"cfg.glo.rp", 30, 60, 61, F(coreoper.unldmain.cfg_press), MAIN},
        {"cfg.glo.rt", 1, 10, 0, F(coreoper.unldmain.cfg_rampDuration), MAIN},
        {"cfg.glo.tof", -10, 10, 11, F(sensors.tempOffset), NONE},
        {"cfg.glo.ata", -11, 60, 61, F(sensors.atAlert), NONE},
        {"cfg.glo.rta", -11, 60, -12, F(sensors.rtAlert), NONE},
        {"cfg.dl.dt", 0, 4, 5, F(dataLog.timeIntervalPtr), NONE},
        {"cfg.dl.dc", 0, 2, 3, F(dataLog.logClear), CLR},
        {"cfg.sprd.pm", 0, 1, 2, F(spreader.auger.preset.fixedMode), SPRD},
        {"cfg.sprd.blv", 50, 100, 49, F(spreader.gen.blastLvl), SPRD},
        {"cfg.sprd.blt", 0, 201, 202, F(spreader.gen.blastTime), SPRD},
        {"cfg.sprd.ztm", 0, 50, 51, F(spreader.gen.takeOffTimer), SPRD},
        {"cfg.sprd.ps.0", 0, 30, 31, F(spreader.auger.preset.range[0]), SPRD, ranged},
        {"cfg.sprd.ps.0", 1, 30, 0, F(spreader.auger.preset.fixed[0]), SPRD, fixed},
        {"cfg.sprd.ps.1", 0, 30, 31, F(spreader.auger.preset.range[1]), SPRD, fixed},
        {"cfg.sprd.gsc", 1, 65535, 70000, F(sensors.groundSpeedCal), MAIN},
        {"cfg.liq.tvl", 0, 200, 201, F(coreoper.liqTank.maxVolume), NONE},
        {"cfg.liq.rat", 5, 50, 4, F(spreader.preWet.ratio), PWAI},
        {"cfg.liq.rat", 9, 50, 51, F(spreader.preWet.ratio), PWAI},
        {"cfg.liq.wgt", 0, 25.5, 25.6, F(spreader.preWet.lbsToGals), PWAI},
        {"cfg.aux.lw", 5, 17, 18, F(spreader.spinner.directional.laneWidth), SPRD},
        {"cfg.aux.gsa", 0, 60, 61, F(sensors.gsAlert), NONE},
    };
    // The presets page shows six fixed presets.
    for (int k = 2; k < 6; ++k)
        cases.push_back({"cfg.sprd.ps." + std::to_string(k), 0, 30, 31,
                         [k](tvCore &c) { return double(c.spreader.auger.preset.fixed[k]); }, SPRD, fixed});
    // Ratios begin at the second product, so k = 0 is cfg.sprd.c2 and k = 4 is cfg.sprd.c6.
    for (int k = 0; k < 5; ++k)
        cases.push_back({"cfg.sprd.c" + std::to_string(k + 2), 50, 200, 201,
                         [k](tvCore &c) { return double(c.spreader.gen.prod.altRatios[k]); }, MAIN});
    // The fixed mode is needed for two reasons: the third preset is refused in ranged mode, and
    // the first two would have to stay in order there.
    for (int k = 0; k < 3; ++k)
        cases.push_back({"cfg.liq.ps." + std::to_string(k), 0, 200, 201,
                         [k](tvCore &c) { return double(c.spreader.antiIce.presets[k]); }, PWAI,
                         [](tvCore &c) { c.spreader.antiIce.fixedMode = true; }});
#undef F
    // A stream writes 5.0 as 5 and 25.5 as 25.5, so whole numbers go out as JSON integers. Its
    // default precision is six digits, enough for 70000; a number of seven digits would be rounded
    // or written with an exponent.
    auto json = [](const std::string &id, double v) {
        std::ostringstream s;
        s << R"({"server":{"id":")" << id << R"(","val":)" << v << "}}";
        return s.str();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        if (c.prepare)
            c.prepare(*core);
        // The high end comes last and stays in the field. That is why the check after the refused
        // value expects hi.
        for (double v : {c.lo, c.hi}) {
            apply(json(c.id, v));
            EXPECT_EQ(c.get(*core), v);
            EXPECT_EQ(flags(), c.flags);
        }
        // Has to be taken after both ends were applied, otherwise it would differ from the later
        // snapshot by the accepted value.
        const std::string before = wifi().captureDataPointStatic();
        // The space after the ID ends the name: without it a search for cfg.glo.rt would also
        // count lines about cfg.glo.rta.
        const size_t lines = countInLog("Remote setting refused: " + c.id + " ");
        apply(json(c.id, c.beyond));
        EXPECT_EQ(c.get(*core), c.hi);
        EXPECT_EQ(flags(), NONE);
        EXPECT_EQ(wifi().captureDataPointStatic(), before);
        EXPECT_EQ(countInLog("Remote setting refused: " + c.id + " "), lines + 1);
    }
}

// The presets of the ranged modes can't be crossed from afar either.
TEST_F(RemoteSettings, RangedPresetsStayInOrder)
{
    // Both ranges start as 10 to 20. The values sent, 21 for the low end and 9 for the high end,
    // are within what each preset may hold by itself, so only the order can be the ground for
    // refusing them.
    auto &p = core->spreader.auger.preset;
    p.fixedMode = 0;
    p.range[0] = 10;
    p.range[1] = 20;
    core->spreader.antiIce.fixedMode = false;
    core->spreader.antiIce.presets[0] = 10;
    core->spreader.antiIce.presets[1] = 20;
    for (const char *json : {R"({"id":"cfg.sprd.ps.0","val":21})", R"({"id":"cfg.sprd.ps.1","val":9})",
                             R"({"id":"cfg.liq.ps.0","val":21})", R"({"id":"cfg.liq.ps.1","val":9})"}) {
        SCOPED_TRACE(json);
        apply(json);
        EXPECT_EQ(flags(), NONE);
    }
    EXPECT_EQ(p.range[0], 10);
    EXPECT_EQ(p.range[1], 20);
    EXPECT_EQ(core->spreader.antiIce.presets[0], 10);
    EXPECT_EQ(core->spreader.antiIce.presets[1], 20);
}

// The items the WiFi daemon gets, set once as their page sets them and once
// from afar: the daemon ends up holding the same. A refused value is named
// in the log and the daemon keeps what it had.
TEST_F(RemoteSettings, DaemonGetsWhatThePageWouldHaveSent)
{
    // good and bad are JSON values as written in a reply, so texts carry their quotes. get returns
    // the field as plain text, in the form that page takes, so its result can be used to put the
    // old value back.
    struct Row {
        std::string id, good, bad;
        std::function<void(tvCore &, const std::string &)> page; // field and flag, as the page's entry
        std::function<std::string(tvCore &)> get;
    };
    // The ID and the pass code raise the same flag, since the tablet key is made from both of
    // them.
    auto truckId = [](tvCore &c, const std::string &v) {
        tvCore::setText(c.stdConfig.truckId, v);
        c.wifi_ctrl.tabletKeyChanged = true;
    };
    auto passCode = [](tvCore &c, const std::string &v) {
        tvCore::setText(c.stdConfig.techKey, v);
        c.wifi_ctrl.tabletKeyChanged = true;
    };
    // Each bad value breaks a rule of its own item: 27 characters where 26 fit, a comma in the ID,
    // a # in the code, an empty code, an empty recipient, and 3 where the clear mode ends at 2.
    const Row rows[] = {
        {"tid", "\"Plow 12 North #7 Route 9 A\"", "\"Plow 12 North #7 Route 9 AB\"", truckId,
         [](tvCore &c) { return tvCore::textCopy(c.stdConfig.truckId); }},
        {"tid", "\"T1\"", "\"a,b\"", truckId, [](tvCore &c) { return tvCore::textCopy(c.stdConfig.truckId); }},
        // A code longer than the tablet key holds is taken; one the prompt can't type is not.
        {"cfg.key", "\"" + std::string(60, '9') + "\"", "\"" + std::string(55, '9') + "#\"", passCode,
         [](tvCore &c) { return tvCore::textCopy(c.stdConfig.techKey); }},
        {"cfg.key", "\"x:y\"", "\"\"", passCode, [](tvCore &c) { return tvCore::textCopy(c.stdConfig.techKey); }},
        {"cfg.dl.em", "\"ops@depot.example,fleet@depot.example\"", "\"a;;b\"",
         [](tvCore &c, const std::string &v) {
             c.wifi_ctrl.setEmail(v);
             c.wifi_ctrl.dataLogEmailChanged = true;
         },
         [](tvCore &c) { return c.wifi_ctrl.emailCopy(); }},
        {"cfg.dl.dc", "1", "3",
         [](tvCore &c, const std::string &v) {
             c.dataLog.logClear = uint8_t(std::stoi(v));
             c.wifi_ctrl.clearModeChanged = true;
         },
         [](tvCore &c) { return std::to_string(c.dataLog.logClear); }},
    };
    core->stdConfig.truckId = "trk0042";
    pass();
    // Takes all four values and not just the one a row is about, so a remote item that disturbs
    // another daemon setting is found too.
    auto held = [&] {
        return std::vector<std::string>{daemon->truckId(), daemon->tabletKey(), daemon->email(),
                                        daemon->clearLogs() ? "1" : "0"};
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id + " " + r.good);
        // Read before the page changes the field; it is needed twice, to return to the starting
        // point and to leave that for the next row.
        const std::string old = r.get(*core);
        // Drops the first and last character of a quoted value: "T1" with quotes is four
        // characters long, and substr(1, 2) gives T1. A number, such as 1, is used as it is.
        const std::string good = r.good[0] == '"' ? r.good.substr(1, r.good.size() - 2) : r.good;
        r.page(*core, good);
        pass();
        // What the daemon holds when the value is set at the page; the remote item has to end with
        // exactly this.
        const std::vector<std::string> byPage = held();
        r.page(*core, old);
        // Sends the old value back before apply() is called, which would clear the flag and leave
        // the daemon with the page's value.
        pass();
        const std::vector<std::string> before = held();
        // Guards the comparison at the end: if the good value made no difference to the daemon,
        // equal results would say nothing about the remote path.
        EXPECT_NE(byPage, before);

        const size_t lines = countInLog("Remote setting refused: " + r.id + " ");
        apply(R"({"server":{"id":")" + r.id + R"(","val":)" + r.bad + "}}");
        EXPECT_EQ(countInLog("Remote setting refused: " + r.id + " "), lines + 1);
        EXPECT_EQ(flags(), NONE);
        // Run even though no flag is up, to show that an exchange after a refusal brings nothing
        // new to the daemon.
        pass();
        EXPECT_EQ(held(), before);

        apply(R"({"server":{"id":")" + r.id + R"(","val":)" + r.good + "}}");
        EXPECT_EQ(r.get(*core), good);
        pass();
        EXPECT_EQ(held(), byPage);
        // Returns the core and the daemon to the old value. The rows share both, and two rows for
        // the same ID follow each other.
        r.page(*core, old);
        pass();
    }
}

// Items for a body or function the truck doesn't have, and an item given
// twice in one reply: the first are refused by name and change nothing; of
// the second, each value is judged alone and the last one taken stands.
TEST_F(RemoteSettings, MissingTargetsAndRepeatedItems)
{
    // With two bodies the highest index is 1, so bd.2 is the first one past the end and bd.99 lies
    // far beyond it.
    core->body.resize(2);
    Function lift;
    lift.canSetDoubleAct = lift.canSetFlow = true;
    core->cylinders["Plow"]["Lift"] = lift;
    const std::string before = wifi().captureDataPointStatic();
    // A number in a function's ID is treated as a name that is not there, for the group as well as
    // for the function. The values themselves are within range, so the missing target is what gets
    // them refused.
    for (const char *missing : {R"({"id":"bd.99.dsd","val":20})", R"({"id":"bd.99.f1","val":[20,60]})",
                                R"({"id":"bd.2.cl0","val":1})", R"({"id":"fn.300.0.da","val":1})",
                                R"({"id":"fn.Plow.300.f","val":[20,60]})", R"({"id":"fn.300.Lift.p","val":5})"}) {
        SCOPED_TRACE(missing);
        const size_t lines = countInLog("Remote setting refused: ");
        apply(missing);
        EXPECT_EQ(countInLog("Remote setting refused: "), lines + 1) << "named in the log";
        EXPECT_EQ(wifi().captureDataPointStatic(), before);
        EXPECT_EQ(flags(), NONE);
    }

    struct Twice {
        const char *json;
        std::function<bool(tvCore &)> check;
    };
    // A refused second value does not undo the first: 8 stays when 99 follows, and 25 and 65 stay
    // when the crossed pair 70 and 30 follows. Of that pair neither number is stored. The array
    // stands at the top level here, without a member around it.
    const Twice twice[] = {
        {R"([{"id":"cfg.glo.f1","val":7},{"id":"cfg.glo.f1","val":9}])", [](tvCore &c) { return c.coreoper.pwmFreqG1 == 9; }},
        {R"([{"id":"cfg.glo.f1","val":8},{"id":"cfg.glo.f1","val":99}])", [](tvCore &c) { return c.coreoper.pwmFreqG1 == 8; }},
        {R"([{"id":"bd.0.f1","val":[20,60]},{"id":"bd.0.f1","val":[30,70]}])",
         [](tvCore &c) { return c.body[0].ucfg.flows[1][0] == 30 && c.body[0].ucfg.flows[1][1] == 70; }},
        {R"([{"id":"bd.0.f1","val":[25,65]},{"id":"bd.0.f1","val":[70,30]}])",
         [](tvCore &c) { return c.body[0].ucfg.flows[1][0] == 25 && c.body[0].ucfg.flows[1][1] == 65; }},
        {R"([{"id":"tid","val":"trk1"},{"id":"tid","val":"trk2"}])", [](tvCore &c) { return c.stdConfig.truckId == "trk2"; }},
        {R"([{"id":"fn.Plow.Lift.f","val":[10,50]},{"id":"fn.Plow.Lift.f","val":[15,55]}])",
         [](tvCore &c) { return c.cylinders["Plow"]["Lift"].flow[0] == 15 && c.cylinders["Plow"]["Lift"].flow[1] == 55; }},
    };
    for (const Twice &t : twice) {
        SCOPED_TRACE(t.json);
        apply(t.json);
        EXPECT_TRUE(t.check(*core));
        // Some flag has to be up after each row, including those where the second value was
        // refused, because the first was taken and needs its push.
        EXPECT_NE(flags(), NONE);
    }
}

// An auger's calibration goes out times the chosen product's ratio: a reply
// takes a ratio and a calibration only as a pair the operating state carries
// as the whole reply leaves them, whatever the order of its items.
TEST_F(RemoteSettings, RatiosAndAugerCalibrationsAreTakenAsPairsTheFrameCarries)
{
    // The limit is calibration times ratio, at most 104857.5. At 200 %, 52428.7 gives 104857.4 and
    // fits, while 60000 gives 120000. With 80000 held, 131 % gives 104800 and 150 % gives 120000.
    // The rows with two items give the calibration or ratio that is too large first, so judging it
    // before the rest is read would refuse it. If the final pair does not fit, as 90000 at 200 %,
    // neither half is taken.
    const struct {
        const char *name;
        uint8_t ratio; // alternate 3's, before
        double cal;    // body 0's open loop auger calibration, before
        const char *json;
        uint8_t wantRatio;
        double wantCal;
    } cases[] = {
        {"main product calibration past what 200 % carries", 100, 20, R"({"id":"bd.0.cal0.0","val":80000})", 100, 80000},
        {"calibration past what the ratio set carries", 200, 20, R"({"id":"bd.0.cal0.0","val":60000})", 200, 20},
        {"the most 200 % carries", 200, 20, R"({"id":"bd.0.cal0.0","val":52428.7})", 200, 52428.7},
        {"ratio past what the calibration held carries", 100, 80000, R"({"id":"cfg.sprd.c4","val":150})", 100, 80000},
        {"the most the calibration held carries", 100, 80000, R"({"id":"cfg.sprd.c4","val":131})", 131, 80000},
        {"ratio lowered in the same reply", 200, 20, R"([{"id":"bd.0.cal0.0","val":60000},{"id":"cfg.sprd.c4","val":100}])",
         100, 60000},
        {"calibration lowered in the same reply", 100, 80000,
         R"([{"id":"cfg.sprd.c4","val":150},{"id":"bd.0.cal0.0","val":60000}])", 150, 60000},
        {"a pair that does not fit", 100, 20, R"([{"id":"cfg.sprd.c4","val":200},{"id":"bd.0.cal0.0","val":90000}])",
         100, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        core->body[0].type = Body::B_STANDARD;
        core->body[0].ucfg.cal[0][0] = c.cal;
        core->spreader.gen.prod.altRatios[2] = c.ratio;
        // Makes body 0 the active one. setBody() has to run after the calibration and ratio were
        // written, so that the spreader works from this row's values and not from those of the row
        // before.
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        apply(std::string(R"({"server":)") + c.json + "}");
        EXPECT_EQ(int(core->spreader.gen.prod.altRatios[2]), int(c.wantRatio));
        EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][0], c.wantCal);
        // The active body's calibration is held a second time in the spreader. It has to follow an
        // accepted item and stay with the old value after a refused one.
        EXPECT_DOUBLE_EQ(core->spreader.auger.calOL, c.wantCal) << "the active body's";
    }
    core->spreader.gen.prod.altRatios[2] = 100;
}

// The presets a page hides by its mode are refused, judged by the mode the
// whole reply leaves; the seventh fixed preset is on no page.
TEST_F(RemoteSettings, PresetsAreTakenOnlyWhereTheReplyLeavesTheirRowShown)
{
    // Presets are counted from 0 in the IDs and from 1 in the names, so ps.2 is preset 3. Every
    // preset starts at 7; reading 7 afterwards means refused, while 21 or 120 means taken. Both
    // orders of preset and mode occur, because the mode that counts is the one the reply ends
    // with, even if it comes after the preset.
    const struct {
        const char *name;
        bool granularFixed, antiIceFixed; // before
        const char *json;
        std::function<bool(tvCore &)> check;
    } cases[] = {
        {"granular preset 3 in ranged mode", false, false, R"({"id":"cfg.sprd.ps.2","val":21})",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[2] == 7; }},
        {"granular preset 6 in ranged mode", false, false, R"({"id":"cfg.sprd.ps.5","val":21})",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[5] == 7; }},
        {"granular preset 3 with the mode made fixed", false, false,
         R"([{"id":"cfg.sprd.ps.2","val":21},{"id":"cfg.sprd.pm","val":1}])",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[2] == 21; }},
        {"granular preset 3 with the mode made ranged", true, false,
         R"([{"id":"cfg.sprd.ps.2","val":21},{"id":"cfg.sprd.pm","val":0}])",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[2] == 7; }},
        {"granular preset 6 in fixed mode", true, false, R"({"id":"cfg.sprd.ps.5","val":21})",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[5] == 21; }},
        {"granular preset 7, on no page", true, false, R"({"id":"cfg.sprd.ps.6","val":21})",
         [](tvCore &c) { return c.spreader.auger.preset.fixed[6] == 7; }},
        {"anti-ice preset 3 in ranged mode", false, false, R"({"id":"cfg.liq.ps.2","val":120})",
         [](tvCore &c) { return c.spreader.antiIce.presets[2] == 7; }},
        {"anti-ice preset 3 with the mode made fixed", false, false,
         R"([{"id":"cfg.liq.ps.2","val":120},{"id":"cfg.liq.pm","val":1}])",
         [](tvCore &c) { return c.spreader.antiIce.presets[2] == 120; }},
        {"anti-ice preset 3 with the mode made ranged", false, true,
         R"([{"id":"cfg.liq.pm","val":0},{"id":"cfg.liq.ps.2","val":120}])",
         [](tvCore &c) { return c.spreader.antiIce.presets[2] == 7; }},
    };
    core->runtime.hasFeature.antiIce = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &preset = core->spreader.auger.preset;
        preset.fixedMode = c.granularFixed;
        core->spreader.antiIce.fixedMode = c.antiIceFixed;
        // Starts at the third preset, since the first two are shown in both modes, and includes
        // index 6, the one that is refused even in fixed mode.
        for (int k = 2; k < 7; ++k)
            preset.fixed[k] = 7;
        core->spreader.antiIce.presets[2] = 7;
        apply(std::string(R"({"server":)") + c.json + "}");
        EXPECT_TRUE(c.check(*core));
    }
}

// The daemon joins the messages of every tablet (and several of one tablet,
// and the server's) into one reply, each the value of its own member. Each
// message starts with no item: nothing one message names takes a value
// another sends, and each is judged against what the ones before it left.
TEST_F(RemoteSettings, EachMessageOfAJoinedReplyStandsAlone)
{
    struct Row {
        const char *what, *json;
        std::function<bool(tvCore &)> check;
    };
    // Shared by the rows in which only the first message names a usable item: frequency 1 takes
    // the 5 and frequency 2 keeps the 20 written before the row.
    auto f1Only = [](tvCore &c) { return c.coreoper.pwmFreqG1 == 5 && c.coreoper.pwmFreqG2 == 20; };
    // Items inside one message are judged by how that message ends, but separate messages are
    // judged one after the other. From a range of 10 to 20, the first tablet's 15 is taken; the
    // second's 12 would have suited the old range but is now below 15 and is refused. For anti-ice
    // the high end goes to 30 first, and then a low end of 40 is too high. In the array row, [30]
    // from the second message does not become the high end missing in the first.
    const Row rows[] = {
        {"two tablets", R"({"client1":{"id":"cfg.glo.f1","val":5},"client2":{"seq":7}})", f1Only},
        {"two messages of one tablet", R"({"client1":{"id":"cfg.glo.f1","val":5},"client1":{"ack":[7]}})", f1Only},
        {"a value without its id from another tablet",
         R"({"client1":{"id":"cfg.glo.f1","val":5},"client2":{"val":9}})", f1Only},
        {"its id after its value", R"({"client1":{"id":"cfg.glo.f1","val":5},"client2":{"val":9,"id":"cfg.glo.f2"}})",
         [](tvCore &c) { return c.coreoper.pwmFreqG1 == 5 && c.coreoper.pwmFreqG2 == 9; }},
        {"the server's message, then a tablet's list",
         R"({"server":{"id":"cfg.glo.f1","val":5},"client1":[{"val":9},11]})", f1Only},
        {"a tablet's bare number", R"({"client1":{"id":"cfg.glo.f1","val":5},"client2":12})", f1Only},
        {"a text for the route named before",
         R"({"client1":{"id":"cfg.dl.rt.0","val":"N1"},"client2":{"val":"XX"}})",
         [](tvCore &c) { return c.dataLog.routes[0] == "N1"; }},
        {"a pair's numbers after the pair's message",
         R"({"client1":{"id":"bd.0.f1","val":[20,60]},"client2":{"val":[30,70]}})",
         [](tvCore &c) { return c.body[0].ucfg.flows[1][0] == 20 && c.body[0].ucfg.flows[1][1] == 60; }},
        {"a pair's place in an array after the pair's message",
         R"({"client1":{"id":"bd.0.f1","val":[20]},"client2":[30]})",
         [](tvCore &c) { return c.body[0].ucfg.flows[1][0] == 20 && c.body[0].ucfg.flows[1][1] == 50; }},
        {"a bare pair after a list that named the item",
         R"({"client1":[{"id":"bd.0.f1","val":[20,60]}],"client1":{"val":[30,70]}})",
         [](tvCore &c) { return c.body[0].ucfg.flows[1][0] == 20 && c.body[0].ucfg.flows[1][1] == 60; }},
        // Each end valid against the range as the message before left it.
        {"range ends from two tablets",
         R"({"client1":{"id":"cfg.sprd.ps.0","val":15},"client2":{"id":"cfg.sprd.ps.1","val":12}})",
         [](tvCore &c) { return c.spreader.auger.preset.range[0] == 15 && c.spreader.auger.preset.range[1] == 20; }},
        {"anti-ice range ends from two messages of one tablet",
         R"({"client1":{"id":"cfg.liq.ps.1","val":30},"client1":{"id":"cfg.liq.ps.0","val":40}})",
         [](tvCore &c) { return c.spreader.antiIce.presets[0] == 10 && c.spreader.antiIce.presets[1] == 30; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from the same values, which its check relies on: a frequency of 20, a
        // high end of 50 or a range of 10 to 20 means that the item was left alone.
        core->coreoper.pwmFreqG1 = 10;
        core->coreoper.pwmFreqG2 = 20;
        core->dataLog.routes[0] = "R0";
        core->body.resize(1);
        core->body[0].ucfg.flows[1][0] = 10;
        core->body[0].ucfg.flows[1][1] = 50;
        auto &p = core->spreader.auger.preset;
        // Ranged mode has to be set before the reply, because the first two presets are held to
        // their order in this mode.
        p.fixedMode = 0;
        p.range[0] = 10;
        p.range[1] = 20;
        core->spreader.antiIce.fixedMode = false;
        core->spreader.antiIce.presets[0] = 10;
        core->spreader.antiIce.presets[1] = 20;
        apply(r.json);
        EXPECT_TRUE(r.check(*core));
    }
}
