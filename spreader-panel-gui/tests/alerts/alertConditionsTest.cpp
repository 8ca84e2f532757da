/*
 * Sets state in a core built in a temporary root, runs the alert controller over it with
 * process_trigger(), and checks which alerts come up, stay or go. Results are read back through
 * getAlert(), the controller's signals, the core's error list and GUI.log. Order matters: the
 * definitions are loaded first, one pass with the link up opens the gate, and only a later pass
 * raises the alerts held behind it. The last test checks the definitions themselves and the sound
 * and icon files they name.
 */
#include "CoreRoot.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <set>

namespace {

// Every built-in condition, evaluated on the default definitions of rootfs/.
class AlertConditions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp() keeps the test body from running, so the tests can rely on a
        // loaded table and an open gate.
        ASSERT_TRUE(ctl().init());
        core().data_bus.gotInitial = true;
        core().data_bus.lostComm = false;
        // Keep every module present, required ones too, so nothing else fires.
        for (MOD_CORE *m : modules())
            m->available = true;
        // The modules are marked present before this pass because it raises none of the gated
        // alerts; the next pass would report a primary module that is still absent.
        ctl().process_trigger(); // opens the gate
        ASSERT_TRUE(ctl().gateOpen());
    }
    // Pointers into the core's own members, so writing available through them changes what the
    // controller evaluates. Joysticks are not among them; a test that needs some fills
    // core().joysticks itself.
    std::vector<MOD_CORE *> modules()
    {
        tvCore &c = core();
        return {&c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c, &c.master.c, &c.motor.c, &c.s1.c,
                &c.s2.c,  &c.s3.c,  &c.s4.c,  &c.mf1.c, &c.mf2.c,    &c.mf3.c};
    }
    tvCore &core() { return *env.core; }
    tvAlertsController &ctl() { return env.alerts(); }
    // False means either idle or not defined at all. That the ids have definitions is checked
    // separately, in DefaultDefinitionsCoverEveryRaisedId.
    bool raised(const std::string &id)
    {
        ALERT a;
        return ctl().getAlert(id, a) && a.isTriggered;
    }

    // Built anew for each test along with the fixture, so no alert state or log line carries over
    // from one test to the next.
    CoreRoot env;
};

// One row of the table. set runs on a core that was just reset, so it changes only what its
// condition depends on and need not undo anything.
struct ConditionCase
{
    const char *name;
    std::function<void(tvCore &)> set;
    const char *id;
    bool expected;
};

TEST_F(AlertConditions, EachConditionRaisesItsAlert)
{
    // Many rows sit on either side of a limit. The air limit is in Fahrenheit and the reading in
    // Celsius: against 34, 1.0 C is 33.8 F and raises the alert, 1.2 C is 34.16 F and does not.
    // Ground speed raises at its limit (20 against 20), the screen only below its own (-26, not
    // -25). For outputs, fault 4 raises the _oc alert and 2 the _sc one, while 3 raises neither.
    // On an FRS body motor output 1 follows fault[7] instead of fault[0].
    const std::vector<ConditionCase> cases = {
        {"required s4 absent", [](tvCore &c) { c.s4.c.available = false; c.s4.c.required = true; }, "s4_mis", true},
        {"s4 absent, not required", [](tvCore &c) { c.s4.c.available = false; }, "s4_mis", false},
        {"required cy4 absent", [](tvCore &c) { c.cy4.c.available = false; c.cy4.c.required = true; }, "cy4_mis", true},
        {"cy4 absent, not required", [](tvCore &c) { c.cy4.c.available = false; }, "cy4_mis", false},
        {"primary absent needs no flag", [](tvCore &c) { c.master.c.available = false; }, "mas_mis", true},
        {"motor lost", [](tvCore &c) { c.motor.c.lostCom = true; }, "mot_dis", true},
        {"mf2 lost while absent", [](tvCore &c) { c.mf2.c.available = false; c.mf2.c.lostCom = true; }, "mf2_dis", false},
        {"avl before its time", [](tvCore &c) { c.coreoper.avlIsInit = false; }, "avl_mis", false},
        {"avl after three minutes", [](tvCore &c) { c.coreoper.canCheckAvl = true; }, "avl_mis", true},
        {"digital input 7", [](tvCore &c) { c.motor.digital[2] = true; }, "dig7", true},
        {"digital input 18", [](tvCore &c) { c.mf3.digital[1] = true; }, "dig18", true},
        {"liquid low computed without sensor", [](tvCore &c) { c.coreoper.liqTank.lowLevelCalc = true; }, "liqlow", true},
        {"liquid low computed with sensor", [](tvCore &c) { c.coreoper.liqTank.lowLevelCalc = true; c.coreoper.liqTank.hasAnaSensor = true; }, "liqlow", false},
        {"lockout bypass", [](tvCore &c) { c.coreoper.lockout.bypass = true; }, "ptobyp", true},
        {"ground speed off", [](tvCore &c) { c.sensors.gsAlert = 0; c.sensors.groundSpeed = 90; }, "gsalert", false},
        {"ground speed at limit", [](tvCore &c) { c.sensors.gsAlert = 20; c.sensors.groundSpeed = 20; }, "gsalert", true},
        {"ground speed below", [](tvCore &c) { c.sensors.gsAlert = 20; c.sensors.groundSpeed = 19; }, "gsalert", false},
        {"air temp switched off", [](tvCore &c) { c.sensors.atAlert = -11; c.sensors.airTemp[0] = -40; }, "atalert", false},
        {"air 1.0 C under 34 F", [](tvCore &c) { c.sensors.atAlert = 34; c.sensors.airTemp[0] = 1.0; }, "atalert", true},
        {"air 1.2 C over 34 F", [](tvCore &c) { c.sensors.atAlert = 34; c.sensors.airTemp[0] = 1.2; }, "atalert", false},
        {"air no reading", [](tvCore &c) { c.sensors.atAlert = 34; c.sensors.airTemp[0] = 4095; }, "atalert", false},
        {"road no reading", [](tvCore &c) { c.sensors.rtAlert = 34; c.sensors.roadTemp[0] = 4095; }, "rtalert", false},
        {"road cold", [](tvCore &c) { c.sensors.rtAlert = -10; c.sensors.roadTemp[0] = -24; }, "rtalert", true},
        {"auger drive error", [](tvCore &c) { c.spreader.auger.errCode = 1; }, "augde", true},
        {"auger other error code", [](tvCore &c) { c.spreader.auger.errCode = 2; }, "augde", false},
        {"auger feedback needs closed loop", [](tvCore &c) { c.runtime.errorNum = 0x10; }, "augfb", false},
        {"auger feedback", [](tvCore &c) { c.runtime.errorNum = 0x10; c.spreader.gen.cLoop = true; }, "augfb", true},
        {"second auger feedback never", [](tvCore &c) { c.runtime.errorNum = 0xFF; c.spreader.gen.cLoop = true; }, "aug2fb", false},
        {"spinner feedback never", [](tvCore &c) { c.runtime.errorNum = 0xFF; c.spreader.gen.cLoop = true; }, "spinfb", false},
        {"liquid feedback bit", [](tvCore &c) { c.runtime.errorNum = 0x80; }, "liqfb", true},
        {"speed fail bit", [](tvCore &c) { c.runtime.errorNum = 0x01; }, "speedfail", true},
        {"motor output 1 on FRS", [](tvCore &c) { c.spreader.gen.mode = Body::B_FRS; c.motor.fault[7] = 4; }, "mto1_oc", true},
        {"motor fault 0 ignored on FRS", [](tvCore &c) { c.spreader.gen.mode = Body::B_FRS; c.motor.fault[0] = 4; }, "mto1_oc", false},
        {"motor output 1 standard", [](tvCore &c) { c.motor.fault[0] = 4; }, "mto1_oc", true},
        {"s3 output 12 short", [](tvCore &c) { c.s3.fault[11] = 2; }, "s3o12_sc", true},
        {"fault code 3 is neither (sc)", [](tvCore &c) { c.s1.fault[0] = 3; }, "s1o1_sc", false},
        {"fault code 3 is neither (oc)", [](tvCore &c) { c.s1.fault[0] = 3; }, "s1o1_oc", false},
        {"faults of a lost module", [](tvCore &c) { c.s2.fault[0] = 4; c.s2.c.lostCom = true; }, "s2o1_oc", false},
        {"panel 2 lost", [](tvCore &c) { c.cy2.c.lostCom = true; }, "cy2_dis", true},
        {"panel 3 lost while absent", [](tvCore &c) { c.cy3.c.available = false; c.cy3.c.lostCom = true; }, "cy3_dis", false},
        {"screen at -25 C", [](tvCore &c) { c.sp.lcdTemp = -25; }, "lcdtmp", false},
        {"screen below -25 C", [](tvCore &c) { c.sp.lcdTemp = -26; }, "lcdtmp", true},
        {"screen at its coldest", [](tvCore &c) { c.sp.lcdTemp = -128; }, "lcdtmp", true},
        {"forced reset", [](tvCore &c) { c.runtime.forcedReset = true; }, "imx_fres", true},
        {"datalog transfer", [](tvCore &c) { c.wifi_ctrl.dataLogTransfer = true; }, "dlogxfer", true},
        {"heater on", [](tvCore &c) { c.sp.heaterRunning = true; }, "heateron", true},
        {"emergency retract", [](tvCore &c) { c.coreoper.eretract.eng = true; }, "eret", true},
        {"emergency stop", [](tvCore &c) { c.coreoper.estop.eng = true; }, "estop", true},
        {"plow power float", [](tvCore &c) { c.coreoper.isPowerFloating = true; }, "plowbal", true},
        {"lockout engaged", [](tvCore &c) { c.coreoper.lockout.engaged = true; }, "ptoeng", true},
        {"oil too cold", [](tvCore &c) { c.coreoper.sysSense.lowTempTriggered = true; }, "lowtmp", true},
        {"oil too hot", [](tvCore &c) { c.coreoper.sysSense.highTempTriggered = true; }, "hitmp", true},
        {"oil low", [](tvCore &c) { c.coreoper.sysSense.lowOilTriggered = true; }, "lowoil", true},
    };
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Back to a quiet, linked-up panel with a fresh table.
        core().var_reset();
        // Set again after var_reset(), so that a row does not depend on what the reset leaves in
        // the link flag and the modules.
        core().data_bus.gotInitial = true;
        for (MOD_CORE *m : modules())
            m->available = true;
        ASSERT_TRUE(ctl().load(false));
        // Runs before the row's change, so that a pass which merely opens the gate is not the one
        // being judged.
        ctl().process_trigger();
        c.set(core());
        ctl().process_trigger();
        // EXPECT rather than ASSERT: a failing row is reported under its traced name and the
        // remaining rows still run.
        EXPECT_EQ(raised(c.id), c.expected) << c.id;
    }
}

TEST_F(AlertConditions, GateHoldsBackAllButTheFirstTable)
{
    // A core of its own, because SetUp() has already opened the gate of the one in env.
    CoreRoot e;
    ASSERT_TRUE(e.alerts().init());
    tvCore &c = *e.core;
    c.master.c.available = false; // would raise "mas_mis"
    c.sp.heaterRunning = true;
    c.data_bus.lostComm = true;
    // With the link down and the gate shut, the lost link and the heater are still evaluated,
    // while the absent master is held back.
    e.alerts().process_trigger();
    ALERT a;
    EXPECT_TRUE(e.alerts().getAlert("pic_dis", a) && a.isTriggered);
    EXPECT_TRUE(e.alerts().getAlert("heateron", a) && a.isTriggered);
    EXPECT_FALSE(e.alerts().getAlert("mas_mis", a) && a.isTriggered);

    c.data_bus.lostComm = false;
    // A link that is up is not enough: until gotInitial is set as well, the gate stays shut.
    e.alerts().process_trigger(); // not yet up: gotInitial missing
    c.data_bus.gotInitial = true;
    e.alerts().process_trigger(); // opens the gate only
    EXPECT_TRUE(e.alerts().gateOpen());
    EXPECT_FALSE(e.alerts().getAlert("mas_mis", a) && a.isTriggered);
    EXPECT_FALSE(e.alerts().getAlert("pic_dis", a) && a.isTriggered);
    // First pass that starts with the gate open, so the master that has been absent all along is
    // reported now.
    e.alerts().process_trigger();
    EXPECT_TRUE(e.alerts().getAlert("mas_mis", a) && a.isTriggered);

    // Losing the link shuts the gate again. Alerts behind it are then no longer evaluated, so one
    // that was up is neither cleared nor raised anew.
    c.data_bus.lostComm = true;
    e.alerts().process_trigger();
    EXPECT_FALSE(e.alerts().gateOpen());
    EXPECT_TRUE(e.alerts().getAlert("mas_mis", a) && a.isTriggered); // keeps its state
}

TEST_F(AlertConditions, AnyMissingJoystickKeepsJoyMisOn)
{
    // One required joystick absent and one present: judged one by one, the present one would clear
    // the alert that the absent one had just raised.
    JOYSTICK missing, present;
    missing.required = true;
    present.required = true;
    present.available = true;
    core().joysticks = {missing, present};
    // Several passes, because toggling would show up as a lowered alert or as further log lines
    // and not necessarily in the first pass.
    for (int i = 0; i < 3; ++i) {
        ctl().process_trigger();
        EXPECT_TRUE(raised("joy_mis")) << i;
    }
    // Raised once, not toggled on and off by the joystick that is there.
    EXPECT_EQ(env.countInLog("Joystick Missing"), 1u);
    // Element 0 is the copy of missing, so now both required joysticks are present and a single
    // pass clears the alert.
    core().joysticks[0].available = true;
    ctl().process_trigger();
    EXPECT_FALSE(raised("joy_mis"));
}

TEST_F(AlertConditions, BeepIsOneEvaluationPerRequest)
{
    // The flag is a request that process_trigger() consumes: the first pass raises b_press and
    // resets the flag, and the second finds no request and lowers the alert.
    core().runtime.beep = true;
    ctl().process_trigger();
    EXPECT_TRUE(raised("b_press"));
    EXPECT_FALSE(core().runtime.beep);
    ctl().process_trigger();
    EXPECT_FALSE(raised("b_press"));
}

// An alert up when the definitions are loaded again (a profile load while
// the controller link is down) leaves the screen and the active list with its
// condition, and comes back up where the condition still holds.
TEST_F(AlertConditions, AlertUpAcrossAReloadFollowsItsCondition)
{
    std::set<std::string> shown; // what the banner and the icon panels hold
    // Connected without a receiver object, so the lambdas run directly inside the emitting call
    // and shown is up to date once process_trigger() returns. Banner and icon alerts share the one
    // set, since an id counts as shown wherever it appears.
    QObject::connect(&ctl(), &tvAlertsController::triggerAlert,
                     [&](std::string id, std::string, bool) { shown.insert(id); });
    QObject::connect(&ctl(), &tvAlertsController::triggerAlertIcon,
                     [&](std::string id, std::string) { shown.insert(id); });
    QObject::connect(&ctl(), &tvAlertsController::alertOff, [&](std::string id) { shown.erase(id); });
    // The comma before and the bars after pin the whole id: a search for dig1 does not match an
    // entry for dig10.
    auto listed = [&](const std::string &id) {
        return core().errorListCopy().find("," + id + "||") != std::string::npos;
    };

    // The bool lets one row both raise and clear its condition, which the loop does at different
    // points around the reload.
    struct Row
    {
        const char *id;
        std::function<void(tvCore &, bool)> condition;
    };
    const Row rows[] = {
        {"lowoil", [](tvCore &c, bool on) { c.coreoper.sysSense.lowOilTriggered = on; }}, // banner, clears itself
        {"hitmp", [](tvCore &c, bool on) { c.coreoper.sysSense.highTempTriggered = on; }}, // banner, clears itself
        {"plowbal", [](tvCore &c, bool on) { c.coreoper.isPowerFloating = on; }},         // icon
        {"ptoeng", [](tvCore &c, bool on) { c.coreoper.lockout.engaged = on; }},          // icon with a sound
    };
    for (const Row &r : rows)
        for (const bool holds : {false, true}) {
            SCOPED_TRACE(std::string(r.id) + (holds ? ", condition holds" : ", condition gone"));
            // The alert has to be up on screen and in the list before the reload, or its later
            // absence would prove nothing.
            r.condition(core(), true);
            ctl().process_trigger();
            ASSERT_TRUE(shown.count(r.id));
            ASSERT_TRUE(listed(r.id)) << core().errorListCopy();

            // The pass with the link down shuts the gate, so the table is replaced while the alert
            // is up and its condition is not being evaluated. The condition takes its final value
            // before the link returns, so the change is first seen against the new table.
            core().data_bus.lostComm = true;
            ctl().process_trigger();
            ASSERT_TRUE(ctl().load(false));
            r.condition(core(), holds);
            core().data_bus.lostComm = false;
            // The first pass can do no more than open the gate, the second evaluates the
            // condition, and the third shows that the result is stable.
            for (int i = 0; i < 3; ++i)
                ctl().process_trigger();
            // Screen, active list and alert table are checked separately because they must agree:
            // an alert dropped from the table alone would stay on screen with nothing left to
            // clear it.
            EXPECT_EQ(shown.count(r.id), holds ? 1u : 0u);
            EXPECT_EQ(listed(r.id), holds) << core().errorListCopy();
            EXPECT_EQ(raised(r.id), holds);

            // Clears the condition in both variants, so the next round starts with this alert
            // down.
            r.condition(core(), false);
            ctl().process_trigger();
            EXPECT_FALSE(shown.count(r.id));
            EXPECT_FALSE(listed(r.id)) << core().errorListCopy();
        }
    EXPECT_FALSE(shown.count("pic_dis")) << "the link is back";
}

TEST_F(AlertConditions, ClosedLoopErrorAsksForAcceptance)
{
    bool *ack = nullptr;
    std::string text;
    // The popup signal carries the address of a flag, and the receiver answers by writing through
    // it. Here the answer is given at once, inside the signal.
    QObject::connect(&ctl(), &tvAlertsController::triggerPopup, [&](std::string t, bool *a) {
        text = t;
        ack = a;
        *a = true; // the operator accepts
    });
    core().spreader.auger.clError = true;
    ctl().process_trigger();
    // Comparing addresses shows that the popup was handed the core's own override flag and not a
    // copy, so the operator's answer takes effect in the core.
    EXPECT_EQ(ack, core().spreader.auger.clOverride.address());
    EXPECT_TRUE(core().spreader.auger.clOverride);
    // The expected text is read from the definitions, so rewording the alert does not break the
    // test.
    std::string defined;
    ctl().getAlertText("augcle", defined);
    EXPECT_EQ(text, defined);
}

// Every id the panel raises has a definition, with files that exist and
// icons that fit their 45 x 45 slots.
TEST_F(AlertConditions, DefaultDefinitionsCoverEveryRaisedId)
{
    // Ids that follow no pattern are spelled out; the module, digital input and output ids are
    // generated below. A newly raised id has to be added here to be covered.
    std::vector<std::string> ids = {"pic_dis", "imx_fres", "dlogxfer", "heateron", "lcdtmp", "joy_mis", "avl_mis",
                                    "b_press", "eret", "estop", "plowbal", "ptoeng", "ptobyp", "lowtmp", "hitmp",
                                    "lowoil", "liqlow", "gsalert", "atalert", "rtalert", "augde", "augcle", "augfb",
                                    "aug2de", "aug2cle", "aug2fb", "spinde", "spincle", "spinfb", "pwde", "pwcle",
                                    "aide", "aicle", "liqfb", "speedfail", "pass_bad", "cfg_bad", "usb_not_active",
                                    "profilesave_fail", "file_trans", "profileload_nofile", "profileload_fail",
                                    "profileload_success"};
    // Each of the 13 modules has an alert for being absent and one for being lost, 26 ids in all.
    for (const char *m : {"cy1", "cy2", "cy3", "cy4", "mas", "mot", "s1", "s2", "s3", "s4", "mf1", "mf2", "mf3"}) {
        ids.push_back(std::string(m) + "_mis");
        ids.push_back(std::string(m) + "_dis");
    }
    for (int i = 1; i <= 20; ++i)
        ids.push_back("dig" + std::to_string(i));
    // Prefix and number of outputs, counted from 1, with two ids per output: {"mto", 7} gives
    // mto1_oc and mto1_sc up to mto7_sc, 14 ids.
    const std::pair<const char *, int> outs[] = {{"mo", 6}, {"mto", 7}, {"s1o", 12}, {"s2o", 12}, {"s3o", 12}, {"s4o", 12}};
    for (const auto &o : outs)
        for (int n = 1; n <= o.second; ++n)
            for (const char *k : {"_oc", "_sc"})
                ids.push_back(o.first + std::to_string(n) + k);

    for (const std::string &id : ids) {
        ALERT a;
        // Fatal, because the checks below read the fields that getAlert() fills in.
        ASSERT_TRUE(ctl().getAlert(id, a)) << id;
        EXPECT_FALSE(a.text.empty()) << id;
        // size() counts bytes, so a character outside ASCII uses up more than one of the 63 in
        // UTF-8.
        EXPECT_LE(a.text.size(), 63u) << id;
        EXPECT_EQ(a.text.find('%'), std::string::npos) << id;
        // Sound and image are optional, so their files are checked only where the definition names
        // one.
        if (!a.sound.empty()) {
            EXPECT_TRUE(env.root.exists("/trelvan/files/" + a.sound)) << id;
            EXPECT_EQ(env.root.readFile("/trelvan/files/" + a.sound).size() % 2, 0u) << id;
        }
        if (a.isImage) {
            const std::string png = env.root.readFile("/trelvan/files/" + a.image);
            // A PNG begins with an 8-byte signature and the 8-byte length and type of its first
            // chunk, then the width at offset 16 and the height at 20, four bytes each. That makes
            // 24 bytes the least that be32() needs below, and a shorter or empty file stops the
            // test here.
            ASSERT_GE(png.size(), 24u) << id;
            // PNG stores numbers with the high byte first: 00 00 00 2D is 45, the largest size
            // accepted. The cast to uint8_t comes first so that a byte above 0x7F is not
            // sign-extended where char is signed.
            auto be32 = [&](size_t o) {
                return (uint32_t(uint8_t(png[o])) << 24) | (uint32_t(uint8_t(png[o + 1])) << 16) |
                       (uint32_t(uint8_t(png[o + 2])) << 8) | uint32_t(uint8_t(png[o + 3]));
            };
            // Compared from offset 1, since the signature starts with the non-text byte 0x89.
            EXPECT_EQ(png.substr(1, 3), "PNG") << id;
            EXPECT_LE(be32(16), 45u) << id;
            EXPECT_LE(be32(20), 45u) << id;
        }
    }
    // The screens' messages show each time they happen.
    for (const char *id : {"pass_bad", "usb_not_active", "file_trans", "profileload_success"}) {
        ALERT a;
        // The result needs no check, as these four ids are also in the list above, where a missing
        // definition already ended the test.
        ctl().getAlert(id, a);
        EXPECT_TRUE(a.show && !a.latch) << id;
    }
    EXPECT_EQ(core().runtime.rstrings.dnames[0], "Pri Digital 1");
}

} // namespace
