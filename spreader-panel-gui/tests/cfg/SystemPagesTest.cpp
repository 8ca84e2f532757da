/*
 * Drives the system and profile pages through their buttons and entries, and checks both what they
 * display and what ends up in the shared core. The pages read core only when told to, so a test
 * sets core first, calls update or updateStatic, and then looks at the widgets. Dialogs are
 * answered by callbacks that must be registered with whenModal before the tap that opens them,
 * because the dialog has come and gone by the time tap returns. The table-driven tests also check
 * that noPageChange is held while a dialog is open and released afterwards.
 */
#include "CfgFixture.h"

#include "TextEntry.h"
#include "profile_c.h"
#include "sys_c.h"

#include <QLabel>

namespace {
// Neither cast is checked at run time: page must really be a cfgFrame, and key must name a QLabel
// on it.
QString labelText(QWidget *page, const char *key)
{
    return static_cast<QLabel *>(static_cast<cfgFrame *>(page)->findNamed(key))->text();
}
} // namespace

TEST_F(CfgFixture, SystemPageFollowsTheStick)
{
    sys_c *p = pageOf<sys_c>();
    ASSERT_NE(p, nullptr);
    auto *usb = child<QPushButton>(p, "usb");
    auto *fw = child<QPushButton>(p, "fiwmare");
    p->update();
    EXPECT_EQ(usb->text(), "USB DISCONNECTED");
    EXPECT_FALSE(fw->isEnabled());
    mountUsb();
    p->update();
    EXPECT_EQ(usb->text(), "USB CONNECTED");
    EXPECT_TRUE(fw->isEnabled());
}

TEST_F(CfgFixture, SystemPageListsTheVersionsOfReportingModules)
{
    sys_c *p = pageOf<sys_c>();
    core->runtime.driverVersion = "2.1";
    core->wifi.chipsetVersion = "4.4.1";
    p->updateStatic();
    EXPECT_EQ(labelText(p, "sw1"), "Bundle: 3.10\nGUI: 3.10.10\nDrivers: 2.1\nWiFi: 4.4.1");
    EXPECT_EQ(labelText(p, "sw2"), "");

    core->data_bus.gotInitial = true;
    // Version bytes are stored last part first: {10, 2, 3} reads 3.2.10, and a lone 7 in byte 0
    // reads 0.0.7.
    const uint8_t v[3] = {10, 2, 3};
    std::copy(v, v + 3, core->sp.c.swVersion);
    core->cy2.c.available = true;
    core->cy2.c.swVersion[2] = 1;
    // Only the flag is set here, so an available module without a version still gets its line, as
    // 0.0.0.
    core->wxsn.available = true;
    core->master.c.available = true;
    std::copy(v, v + 3, core->master.c.swVersion);
    core->mf3.c.available = true;
    core->mf3.c.swVersion[0] = 7;
    p->updateStatic();
    EXPECT_EQ(labelText(p, "sw1"),
              "Bundle: 3.10\nGUI: 3.10.10\nDrivers: 2.1\nWiFi: 4.4.1\nCTRL: 3.2.10\nPanel 2: 1.0.0\nWXSN: 0.0.0");
    // The line break at the start is part of the expected text, while a label with no reporting
    // module is wholly empty, as checked before.
    EXPECT_EQ(labelText(p, "sw2"), "\nPri: 3.2.10\nMF #3: 0.0.7");
}

// The truck id and the pass code refuse, with a message, what the remote
// road refuses by the same rule: nothing changes, nothing is pushed.
TEST_F(CfgFixture, TruckIdAndPassCodeFollowTheSettingRule)
{
    sys_c *sys = pageOf<sys_c>();
    profile_c *profile = pageOf<profile_c>();
    core->stdConfig.truckId = "T1";
    core->stdConfig.techKey = "4082";
    // The rows run in order on one core, so kept depends on the rows above: "T,200" leaves "Plow
    // 12 North #7" because that was the last id taken. Moving a row means working out kept again.
    struct Case {
        cfgFrame *page;
        const char *key;
        std::string *field;
        std::string typed;
        std::string kept;
        const char *reason; // null: taken
        bool unchanged = false; // the text as it opened: nothing to send
    } cases[] = {
        {sys, "tid", &core->stdConfig.truckId, "T100", "T100", nullptr},
        {sys, "tid", &core->stdConfig.truckId, "T100", "T100", nullptr, true},
        {sys, "tid", &core->stdConfig.truckId, "Plow 12 North #7", "Plow 12 North #7", nullptr},
        {sys, "tid", &core->stdConfig.truckId, "T,200", "Plow 12 North #7", "comma"},
        {sys, "tid", &core->stdConfig.truckId, "T|200", "Plow 12 North #7", "comma"},
        {sys, "tid", &core->stdConfig.truckId, "T200;;", "Plow 12 North #7", "comma"},
        {sys, "tid", &core->stdConfig.truckId, "", "Plow 12 North #7", "empty"},
        {sys, "tid", &core->stdConfig.truckId, "T100", "T100", nullptr},
        {profile, "pass", &core->stdConfig.techKey, "", "4082", "empty"},
        // Longer than the tablet key holds: the key is cut, not the code.
        {profile, "pass", &core->stdConfig.techKey, std::string(60, '7'), std::string(60, '7'), nullptr},
        {profile, "pass", &core->stdConfig.techKey, "Pa#4082", std::string(60, '7'), "no key"},
        {profile, "pass", &core->stdConfig.techKey, std::string(57, '7'), std::string(57, '7'), nullptr},
        {profile, "pass", &core->stdConfig.techKey, "9071", "9071", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.typed);
        // Cleared for each row, so that a flag found set afterwards comes from this row's entry.
        core->wifi_ctrl.tabletKeyChanged = false;
        int limit = 0;
        QString message;
        bool heldUnderMessage = false;
        auto kb = whenModal([&](QWidget *w) {
            auto *k = qobject_cast<KeyboardDialog *>(w);
            ASSERT_NE(k, nullptr);
            limit = k->entry()->maxLength();
            // Whatever opens once the keyboard is gone.
            whenModal([&](QWidget *m) {
                heldUnderMessage = core->runtime.noPageChange;
                for (QLabel *l : m->findChildren<QLabel *>())
                    message += l->text();
                for (QPushButton *b : m->findChildren<QPushButton *>())
                    b->click();
            });
            // The entry is emptied first so the typed text replaces what it held; for the rows
            // that type "", this alone makes the empty input.
            k->entry()->clear();
            k->entry()->insert(QString::fromStdString(c.typed));
            k->pressReturn();
        });
        tap(child<TextEntry>(c.page, c.key));
        EXPECT_TRUE(kb->ran);
        // "Plow 12 North #7" is exactly 16 characters, so it just fits. The limit is checked for
        // the id only, as the pass code row takes 60.
        if (c.page == sys) {
            EXPECT_EQ(limit, 16);
        }
        EXPECT_EQ(*c.field, c.kept);
        // Being taken is not enough to push a new key: the second "T100" is accepted but equals
        // what is stored, so the flag stays false.
        EXPECT_EQ(bool(core->wifi_ctrl.tabletKeyChanged), c.reason == nullptr && !c.unchanged);
        if (c.reason) {
            EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
            EXPECT_TRUE(heldUnderMessage);
        } else {
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        }
        EXPECT_FALSE(core->runtime.noPageChange);
        drivers.clear();
    }
}

TEST_F(CfgFixture, FirmwareUpdateChecksTheStickAndAsks)
{
    struct Case {
        const char *name;
        bool stickThere;  // at the press (the button was enabled before)
        const char *answer; // null: no question expected
        bool quits;
    } cases[] = {
        {"stick pulled since the refresh", false, nullptr, false},
        {"operator cancels", true, "CANCEL", false},
        {"operator confirms", true, "UPDATE", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mgr.reset();
        popups.clear();
        // A confirmed row sets this flag, so it is reset along with the recorded popups for the
        // checks below to speak of one row only.
        core->runtime.swupdate = false;
        mountUsb();
        sys_c *p = pageOf<sys_c>();
        int quits = 0;
        QObject::connect(&manager(), &ConfigManager::quitApp, [&] { ++quits; });
        // The refresh happens while the stick is in and enables the button. Pulling the stick
        // afterwards, without another refresh, leaves an enabled button with no stick, which the
        // press itself has to notice.
        p->update();
        if (!c.stickThere)
            pullUsb();
        bool heldDuringQuestion = false;
        auto ask = whenModal([&](QWidget *w) {
            heldDuringQuestion = core->runtime.noPageChange;
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (c.answer && b->text() == c.answer)
                    b->click();
        });
        tap(child<QPushButton>(p, "fiwmare"));
        EXPECT_EQ(ask->ran, c.answer != nullptr);
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        EXPECT_EQ(bool(core->runtime.swupdate), c.quits);
        EXPECT_FALSE(core->runtime.noPageChange);
        if (c.answer) {
            EXPECT_TRUE(heldDuringQuestion);
        } else {
            // The missing stick is reported through popups and not as a question, so the callback
            // above must not have run.
            EXPECT_EQ(popups, std::vector<std::string>{"No USB Drive Found"});
            // No update is called after the tap, so the press itself has to disable the button.
            EXPECT_FALSE(child<QPushButton>(p, "fiwmare")->isEnabled());
        }
        drivers.clear();
    }
}
