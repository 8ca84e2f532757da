#include "PageFixture.h"

#include "KeyboardDialog.h"
#include "ListButton.h"
#include "RangeEntry.h"
#include "SliderButton.h"
#include "body_c.h"
#include "liquid_c.h"
#include "spreader2_c.h"
#include "spreader3_c.h"

#include <QLineEdit>

// What a page offers and shows is what the panel keeps and the controller runs.
class SettingsThatStick : public PageFixture
{
protected:
    void type(QWidget *entry, const QString &text)
    {
        tapWith(entry, [&](QWidget *d) {
            qobject_cast<KeyboardDialog *>(d)->entry()->setText(text);
            tap(d, "kbReturn");
        });
    }
    static std::string shown(QLineEdit *e)
    {
        e->repaint();
        return e->text().toStdString();
    }
};

// A typed value the field can't take is refused, and the entry says so
// instead of showing the old value as if it had been stored.
TEST_F(SettingsThatStick, RefusedTypedValueSaysSo)
{
    core->runtime.hasFeature.pwratio = true;
    core->sensors.groundSpeedCal = 1234;
    core->spreader.preWet.lbsToGals = 8.5;
    // A body whose auger calibrations are typed on its own page.
    Body b;
    b.name = "Dump";
    b.type = Body::B_STANDARD;
    b.prewet = Body::PW_OFF;
    b.ucfg.cal[0][0] = 11;
    b.ucfg.cal[0][1] = 22;
    core->body = {b};
    core->spreader.gen.bodyIndex = 0;
    core->setBody();
    spreader2_c *s = showPage<spreader2_c>();
    liquid_c *l = showPage<liquid_c>();
    std::unique_ptr<body_c> cal(showPage<body_c>(&core->body[0], uint8_t(0)));
    struct Case {
        cfgFrame *page;
        const char *key, *typed, *shown, *shownAfter;
    } cases[] = {
        {s, "gscal", "0", "Out Of Range", "1234"},      {s, "gscal", "70000", "Out Of Range", "1234"},
        {s, "gscal", "65535", "65535", "65535"},        {l, "pwweight", "30", "Out Of Range", "8.5"},
        {l, "pwweight", "12.5", "12.5", "12.5"},
        // Past what the controller's frame carries.
        {cal.get(), "cal1_0", "999999", "Out Of Range", "11.0"},
        {cal.get(), "cal1_1", "999999", "Out Of Range", "22.0"},
        {cal.get(), "cal1_0", "12.5", "12.5", "12.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " typed " + c.typed);
        QLineEdit *e = named<QLineEdit>(c.page, c.key);
        ASSERT_TRUE(e);
        type(e, c.typed);
        EXPECT_EQ(shown(e), c.shown);
        // Shown again, the entry shows the value it holds.
        c.page->updateStatic();
        EXPECT_EQ(shown(e), c.shownAfter);
    }
}

// The XZ body runs closed loop whatever its record says (the core reverts
// anything else): its pages offer nothing else and show what is sent.
TEST_F(SettingsThatStick, ClosedLoopOnlyWhereTheCoreKeepsIt)
{
    struct Case {
        Body::BODY_TYPE type;
        const char *shown;
        bool enabled;
    } cases[] = {{Body::B_XZALT, "Closed Loop", false}, {Body::B_STANDARD, "Open Loop", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Body b;
        b.name = "Test";
        b.type = c.type;
        b.prewet = Body::PW_CONTROL;
        b.ucfg.cloop[0] = b.ucfg.cloop[1] = false;
        core->body = {b};
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        core->checkBounds();
        for (uint8_t pg = 0; pg < 2; ++pg) {
            std::unique_ptr<body_c> page(new body_c(&core->body[0], pg, corePtr, host.get()));
            page->show();
            page->updateStatic();
            ListButton *l = named<ListButton>(page.get(), pg == 0 ? "cl1" : "cl2");
            ASSERT_TRUE(l);
            EXPECT_EQ(l->text().toStdString(), c.shown);
            EXPECT_EQ(l->isEnabled(), c.enabled);
        }
        core->data_bus.csend_sprd = true;
        const std::vector<uint8_t> d = pushed(0xA2);
        ASSERT_GE(d.size(), 22u);
        EXPECT_EQ((d[21] >> 1) & 1, c.enabled ? 0 : 1) << "the controller runs what the page shows";
    }
}

// In ranged mode the fixed presets are not sent: a first preset of 0 is
// shown and kept as stored; in fixed mode it becomes what the core makes it.
TEST_F(SettingsThatStick, FirstFixedPresetShownAsStored)
{
    auto &preset = core->spreader.auger.preset;
    preset.fixedMode = 0;
    preset.fixed[0] = 0;
    spreader3_c *p = showPage<spreader3_c>();
    SliderButton *p1 = named<SliderButton>(p, "p1");
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->valueText(), "0 Lbs/MI");
    EXPECT_EQ(preset.fixed[0], 0);
    EXPECT_FALSE(anyPushFlag());

    preset.fixedMode = 1;
    p->updateStatic();
    EXPECT_EQ(p1->valueText(), "250 Lbs/MI");
    EXPECT_EQ(preset.fixed[0], 5);
    const std::vector<uint8_t> d = pushed(0xA2);
    ASSERT_GE(d.size(), 11u);
    EXPECT_EQ(d[10], 5);
}
