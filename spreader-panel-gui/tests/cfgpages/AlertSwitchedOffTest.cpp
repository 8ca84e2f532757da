// An alert whose setting the operator switches off while it is up goes like
// any other alert that went away: off the banner, out of the active list the
// diagnostics server and the tablet read, and no longer latched, so switching
// it on again while its condition holds raises it again.
#include "PageFixture.h"

#include "AlertBox.h"
#include "SliderButton.h"
#include "auxspread_c.h"
#include "global2_c.h"
#include "tvAlertsController.h"

#include <functional>

namespace {

class AlertSwitchedOff : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        ASSERT_TRUE(alerts().init());
        banner.reset(new AlertBox(nullptr));
        // As the operating screen connects its banner.
        QObject::connect(&alerts(), &tvAlertsController::triggerAlert, banner.get(), &AlertBox::triggerAlert);
        QObject::connect(&alerts(), &tvAlertsController::alertOff, banner.get(), &AlertBox::alertOff);
        core->data_bus.gotInitial = true;
        core->data_bus.lostComm = false;
        // Every module there, so no other alert comes up.
        for (MOD_CORE *m : {&core->cy1.c, &core->cy2.c, &core->cy3.c, &core->cy4.c, &core->master.c, &core->motor.c,
                            &core->s1.c, &core->s2.c, &core->s3.c, &core->s4.c, &core->mf1.c, &core->mf2.c,
                            &core->mf3.c})
            m->available = true;
        alerts().process_trigger(); // opens the gate
    }
    void TearDown() override
    {
        banner.reset();
        PageFixture::TearDown();
    }
    tvAlertsController &alerts() { return *core->o.alertsController; }

    // What the operator, the remote side and the next evaluation see of `id`.
    struct Seen {
        bool onBanner, listed, latched;
    };
    Seen seen(const std::string &id)
    {
        ALERT a;
        EXPECT_TRUE(alerts().getAlert(id, a));
        return {banner->searchQueue(id) != banner->queue().end(),
                core->errorListCopy().find("," + id + "||") != std::string::npos, a.isTriggered};
    }
    void expectSeen(const std::string &id, bool up, const char *when)
    {
        const Seen s = seen(id);
        EXPECT_EQ(s.onBanner, up) << when << ": banner";
        EXPECT_EQ(s.listed, up) << when << ": active list " << core->errorListCopy();
        EXPECT_EQ(s.latched, up) << when << ": latched";
    }
    // The slider's own dialog, its key tapped `times`.
    void step(QWidget *slider, const char *key, int times)
    {
        tapWith(slider, [&](QWidget *d) { tap(d, key, times); });
    }

    std::unique_ptr<AlertBox> banner;
};

TEST_F(AlertSwitchedOff, ClearsAndComesBackWhenSwitchedOnAgain)
{
    struct Row {
        const char *setting;
        const char *slider;
        std::function<cfgFrame *()> page;
        std::function<void(tvCore &)> conditionHolds;
        const char *id;
        int stepsToOff;
        std::function<bool(tvCore &)> isOff;
    };
    const Row rows[] = {
        {"Air Temp Alert", "atalert", [&] { return showPage<global2_c>(); },
         [](tvCore &c) {
             c.sensors.airTemp[0] = -5.0; // 23 F
             c.sensors.atAlert = 34;
         },
         "atalert", 34 + 11, [](tvCore &c) { return c.sensors.atAlert == -11; }},
        {"Road Temp Alert", "rtalert", [&] { return showPage<global2_c>(); },
         [](tvCore &c) {
             c.sensors.roadTemp[0] = -5.0;
             c.sensors.rtAlert = 34;
         },
         "rtalert", 34 + 11, [](tvCore &c) { return c.sensors.rtAlert == -11; }},
        {"Groundspeed Warning", "gsalert", [&] { return showPage<auxspread_c>(); },
         [](tvCore &c) {
             c.sensors.groundSpeed = 50;
             c.sensors.gsAlert = 45;
         },
         "gsalert", 45, [](tvCore &c) { return c.sensors.gsAlert == 0; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.setting);
        r.conditionHolds(*core);
        cfgFrame *page = r.page();
        alerts().process_trigger();
        expectSeen(r.id, true, "condition holds");

        step(named(page, r.slider), "Down", r.stepsToOff);
        ASSERT_TRUE(r.isOff(*core)) << named<SliderButton>(page, r.slider)->valueText().toStdString();
        alerts().process_trigger();
        expectSeen(r.id, false, "switched off");
        EXPECT_EQ(banner->displayText(), "");

        // Back to where it was while the condition still holds.
        step(named(page, r.slider), "Up", r.stepsToOff);
        ASSERT_FALSE(r.isOff(*core));
        alerts().process_trigger();
        expectSeen(r.id, true, "switched on again");
        EXPECT_FALSE(banner->displayText().isEmpty());

        // The condition goes: the alert goes.
        core->sensors.airTemp[0] = core->sensors.roadTemp[0] = 20.0;
        core->sensors.groundSpeed = 0;
        alerts().process_trigger();
        expectSeen(r.id, false, "condition gone");
        delete page;
    }
}

} // namespace
