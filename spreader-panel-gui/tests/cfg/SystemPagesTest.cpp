#include "CfgFixture.h"

#include "TextEntry.h"
#include "sys_c.h"

#include <QLabel>

namespace {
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
    const uint8_t v[3] = {10, 2, 3};
    std::copy(v, v + 3, core->sp.c.swVersion);
    core->cy2.c.available = true;
    core->cy2.c.swVersion[2] = 1;
    core->wxsn.available = true;
    core->master.c.available = true;
    std::copy(v, v + 3, core->master.c.swVersion);
    core->mf3.c.available = true;
    core->mf3.c.swVersion[0] = 7;
    p->updateStatic();
    EXPECT_EQ(labelText(p, "sw1"),
              "Bundle: 3.10\nGUI: 3.10.10\nDrivers: 2.1\nWiFi: 4.4.1\nCTRL: 3.2.10\nPanel 2: 1.0.0\nWXSN: 0.0.0");
    EXPECT_EQ(labelText(p, "sw2"), "\nPri: 3.2.10\nMF #3: 0.0.7");
}

TEST_F(CfgFixture, TruckIdEditRaisesTheTabletKeyFlag)
{
    sys_c *p = pageOf<sys_c>();
    core->stdConfig.truckId = "T1";
    struct Case {
        const char *typed;
        const char *kept;
        bool refused; // a message tells why, the old id stays, nothing is pushed
    } cases[] = {
        {"T100", "T100", false},
        {"T100", "T100", false}, // unchanged: the flag is raised all the same
        {"T,200", "T100", true},  // the module can't name the tablets' access point so
        {"T200;;", "T100", true}, // the daemon link can't carry it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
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
            k->entry()->clear();
            k->entry()->insert(c.typed);
            k->pressReturn();
        });
        tap(child<TextEntry>(p, "tid"));
        EXPECT_TRUE(kb->ran);
        EXPECT_EQ(limit, 16);
        EXPECT_EQ(core->stdConfig.truckId, c.kept);
        EXPECT_EQ(bool(core->wifi_ctrl.tabletKeyChanged), !c.refused);
        EXPECT_EQ(message.contains("comma"), c.refused) << message.toStdString();
        if (c.refused) {
            EXPECT_TRUE(heldUnderMessage);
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
        core->runtime.swupdate = false;
        mountUsb();
        sys_c *p = pageOf<sys_c>();
        int quits = 0;
        QObject::connect(&manager(), &ConfigManager::quitApp, [&] { ++quits; });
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
            EXPECT_EQ(popups, std::vector<std::string>{"No USB Drive Found"});
            EXPECT_FALSE(child<QPushButton>(p, "fiwmare")->isEnabled());
        }
        drivers.clear();
    }
}
