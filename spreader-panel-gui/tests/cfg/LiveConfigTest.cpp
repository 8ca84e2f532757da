/*
 * Checks that what is done on the configuration pages leaves the panel: a tap on sync has to end
 * as configuration frames at the controller, and typed or tapped settings as values held by the
 * WiFi daemon. The tests act through the page widgets and then poll the simulated peers with a
 * time limit, because the results arrive some time after the tap. SetUp swaps the fixture's core
 * for one wired to those peers, so the link settings, the daemon and the popup connection have to
 * be in place before init.
 */
#include "CfgFixture.h"

#include "ButtonLabel.h"
#include "ConfigPush.h"
#include "ListButton.h"
#include "SimController.h"
#include "SimWifiDaemon.h"
#include "TextEntry.h"
#include "datalogging2_c.h"
#include "logger.h"
#include "profile_c.h"
#include "sys_c.h"
#include "tvWifi.h"
#include "wifi_c.h"

#include <QLabel>

#include <set>

// The pages against a running core: its link on a pseudo-terminal to the
// simulated controller and its WiFi client on the simulated daemon's socket.
class LiveConfig : public CfgFixture
{
protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        // The raw pointer is cleared before its object is destroyed and set again only when the
        // replacement exists, so it never dangles in between.
        corePtr = nullptr;
        core.reset();
        // Written before the new core is constructed, so that it starts on the simulated
        // controller's pseudo-terminal.
        root->setConfigKey("up_mbus", sim.slaveName());
        root->setConfigKey("ub_mbus", "460800");
        root->setConfigKey("tech_key", "4082");
        daemon.reset(new SimWifiDaemon);
        core.reset(new tvCore);
        corePtr = core.get();
        // The alerts controller belongs to the new core, so popups have to be connected again.
        // Doing it before init also records alerts raised during start-up.
        QObject::connect(core->o.alertsController.data(), &tvAlertsController::triggerPopup, host(),
                         [this](std::string text, bool *) { popups.push_back(text); });
        core->init();
        ASSERT_TRUE(daemon->waitForCommand("set_accesspoints")) << "no hand-shake with the WiFi daemon";
    }
    void TearDown() override
    {
        CfgFixture::TearDown();
        daemon.reset();
    }

    // Waits for the daemon to hold what `check` looks for, keeping the GUI alive.
    bool daemonHas(const std::function<bool()> &check) { return waitFor(check, 15000); }

    SimController sim;
    std::unique_ptr<SimWifiDaemon> daemon;
};

TEST_F(LiveConfig, SyncPushesEveryBlockToTheController)
{
    // Either frame proves that the link is up; a sync pressed earlier could time out for reasons
    // unrelated to the page.
    ASSERT_TRUE(waitFor(
        [&] { return sim.count(SimController::ID_TEST_RUN) > 0 || sim.count(SimController::ID_RUN_STATE) > 0; },
        15000))
        << "the link is not talking";
    const std::set<uint8_t> blocks = {ConfigPush::CFG_MAIN, ConfigPush::CFG_JOY,   ConfigPush::CFG_SPRD,
                                      ConfigPush::CFG_PWAI, ConfigPush::CFG_OUT,   ConfigPush::CFG_PPID,
                                      ConfigPush::CFG_FINIT, ConfigPush::CFG_EQUIP, ConfigPush::CFG_IOMAP};
    std::set<uint8_t> seen;
    // Blocks add up over repeated polls and frames with other ids are ignored, so equality means
    // that all the listed blocks have arrived.
    auto everyBlockSeen = [&] {
        for (const auto &f : sim.frames())
            if (blocks.count(f.id))
                seen.insert(f.id);
        return seen == blocks;
    };
    // The start-up pushes first (they carry only some blocks): all nine
    // blocks after this can come only from the sync.
    auto &bus = core->data_bus;
    waitFor([&] {
        return !(bus.csend_main || bus.csend_joy || bus.csend_sprd || bus.csend_pwai || bus.csend_iomap ||
                 bus.csend_equip || bus.csend_out || bus.csend_fsetup || bus.csend_fconfig || bus.csend_all);
    });
    // Both records are emptied after the pending flags have dropped; a start-up frame left in
    // either would count as the sync's work.
    sim.clear();
    seen.clear();
    profile_c *p = pageOf<profile_c>();
    tap(child<QPushButton>(p, "sync"));
    EXPECT_TRUE(waitFor(everyBlockSeen, 15000)) << seen.size() << " of " << blocks.size() << " blocks arrived";
    EXPECT_EQ(sim.badFrames(), 0u);
}

TEST_F(LiveConfig, WifiSettingsEditedOnThePagesReachTheDaemon)
{
    // Baseline for the check at the end that the edits travelled over the link already open.
    const int links = daemon->connections();

    auto kb = typeOnKeyboard("T200");
    tap(child<TextEntry>(pageOf<sys_c>(), "tid"));
    ASSERT_TRUE(kb->ran);
    EXPECT_TRUE(daemonHas([&] { return daemon->truckId() == "T200"; })) << daemon->truckId();

    auto pass = typeOnKeyboard("7731");
    tap(child<TextEntry>(pageOf<profile_c>(), "pass"));
    ASSERT_TRUE(pass->ran);
    EXPECT_TRUE(daemonHas([&] { return daemon->tabletKey() == core->o.wifi->tabletKey(); }));
    // The key contains the truck id followed by the pass code: T200 and 7731 give T2007731, so
    // both edits above must have taken effect.
    EXPECT_NE(daemon->tabletKey().find("T2007731"), std::string::npos);

    datalogging2_c *dl = pageOf<datalogging2_c>();
    auto mail = typeOnKeyboard("fleet@depot.example");
    tap(child<TextEntry>(dl, "email"));
    ASSERT_TRUE(mail->ran);
    EXPECT_TRUE(daemonHas([&] { return daemon->email() == "fleet@depot.example"; })) << daemon->email();

    // NEVER -> AUTO -> DAILY: the daemon follows each tap.
    core->dataLog.logClear = 2;
    // logClear was set directly in the core, so the page is refreshed before the first tap steps
    // on from it.
    dl->updateStatic();
    tap(child<ListButton>(dl, "clr"));
    EXPECT_TRUE(daemonHas([&] { return daemon->clearLogs(); })) << "AUTO did not reach the daemon";
    tap(child<ListButton>(dl, "clr"));
    EXPECT_TRUE(daemonHas([&] { return !daemon->clearLogs(); })) << "DAILY did not reach the daemon";

    // A network added on the WiFi page, with its key typed in.
    wifi_c *w = pageOf<wifi_c>();
    tap(child<ListButton>(w, "view"));
    // Set up before the tap on the row, which opens the dialog. The keyboard helpers inside are
    // likewise set up before the tap that needs them.
    auto editor = whenModal([&](QWidget *dlg) {
        typeOnKeyboard("Depot");
        tap(dlg->findChild<TextEntry *>("ssid"));
        ListButton *security = nullptr;
        for (ListButton *b : dlg->findChildren<ListButton *>())
            if (b->text() == "None")
                security = b;
        // Four taps step the choice on from None, which is the "4" in the record expected below.
        for (int i = 0; security && i < 4; ++i)
            tap(security); // WPA/WPA2
        typeOnKeyboard("s3cretKey");
        tap(dlg->findChild<TextEntry *>("key"));
        for (QPushButton *b : dlg->findChildren<QPushButton *>())
            if (b->text() == "Edit")
                b->click();
    });
    tap(child<QLabel>(w, "row1"));
    ASSERT_TRUE(editor->ran);
    const std::vector<std::string> depot = {"Depot", "s3cretKey", "0", "4", "0"};
    EXPECT_TRUE(daemonHas([&] {
        for (const auto &ap : daemon->accessPoints())
            if (ap == depot)
                return true;
        return false;
    })) << "set_accesspoints never carried the new network";

    EXPECT_EQ(daemon->connections(), links) << "the settings needed a reconnect";
    core->o.log->log_file_process();
    const std::string log = guiLogAll();
    // Searching for 7731 also catches the whole tablet key, since T2007731 contains it.
    for (const char *secret : {"s3cretKey", "7731"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " written to the log";
}
