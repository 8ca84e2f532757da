/*
 * Tests the WiFi page and the dialog that edits one network, and follows their changes through the
 * core's link client to the simulated daemon. A tap only changes fields in the core; the daemon
 * learns of it when process() runs, and the tests call that themselves through passUntil. The
 * dialog writes straight into the variables it is given, so its caller decides whether the edited
 * copy is stored. Nested dialogs such as the keyboard or an alert are answered by handlers
 * installed before the tap.
 */
#include "ScreensFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ListButton.h"
#include "SimWifiDaemon.h"
#include "TextEntry.h"
#include "WifiDialog.h"
#include "tvWifi.h"
#include "wifi.h"

namespace {

// The diagnostics connection page and the network dialog on a core whose
// WiFi link client talks to the simulated daemon on its socket. The core's
// clock is not started: the tests run the client's passes.
class WifiScreen : public ScreensFixture
{
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        daemon.reset(new SimWifiDaemon);
        // Set before the first pass, so the client gets this address the first time it asks.
        daemon->setReply("get_mac", "00:1d:c9:a0:33:7e");
        host.reset(new QWidget);
        host->resize(480, 272);
        page = new wifi(corePtr, host.get());
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        ScreensFixture::TearDown();
        // The daemon goes last, so the client still has its peer while the page and the base
        // fixture are taken down.
        daemon.reset();
    }

    // Runs the client's passes until the daemon holds `cond`.
    bool passUntil(const std::function<bool()> &cond)
    {
        // Checks before each pass, so a condition that already holds costs no pass, and gives up
        // after 40. The call after the loop judges the result of the last pass.
        for (int i = 0; i < 40 && !cond(); ++i)
            core->o.wifi->process();
        return cond();
    }

    std::unique_ptr<SimWifiDaemon> daemon;
    std::unique_ptr<QWidget> host;
    wifi *page = nullptr;
};

TEST_F(WifiScreen, ModeButtonsReachTheDaemon)
{
    ASSERT_TRUE(passUntil([&] { return daemon->mode() == 1; })) << "datalogging while nothing is switched on";
    QWidget *diag = page->named("diag");
    QWidget *tablet = page->named("tablet");
    EXPECT_EQ(text(*page, "diag"), "START");

    tap(diag);
    EXPECT_TRUE(core->wifi.diagnosticsMode);
    EXPECT_EQ(text(*page, "diag"), "STOP");
    EXPECT_TRUE(passUntil([&] { return daemon->mode() == 2; }));

    tap(tablet);
    EXPECT_EQ(text(*page, "tablet"), "Tablet Access: ON");
    // The mode is already 2, so passUntil would return without a pass. Two are run directly to
    // give a wrong switch the chance to happen.
    core->o.wifi->process();
    core->o.wifi->process();
    EXPECT_EQ(daemon->mode(), 2) << "diagnostics win over tablet access";

    // Tablet access is still on, so ending diagnostics leads to mode 3 and not back to 1. Only
    // when both are off does the daemon return to datalogging.
    tap(diag);
    EXPECT_EQ(text(*page, "diag"), "START");
    EXPECT_TRUE(passUntil([&] { return daemon->mode() == 3; }));

    tap(tablet);
    EXPECT_TRUE(passUntil([&] { return daemon->mode() == 1; }));
}

TEST_F(WifiScreen, IdentityAndStatusLinesComeFromTheDaemon)
{
    daemon->addStatusLine("Joining Depot");
    daemon->addStatusLine("Connected to Depot");
    ASSERT_TRUE(passUntil([&] {
        // These strings are shared with the link client. The lock lasts for this one look and is
        // released before the next pass.
        std::lock_guard<QMutex> l(tvWifi::textLock());
        return !core->runtime.serial.empty() && !core->wifi.status.l1.empty();
    }));
    core->runtime.fullGuiRefresh = true;
    page->slowUpdate();
    EXPECT_FALSE(core->runtime.fullGuiRefresh);
    // The colons of the daemon's address are dropped for display.
    EXPECT_EQ(text(*page, "mac"), "ID: 001dc9a0337e");
    QStringList lines;
    // The five lines are searched together, so the test does not depend on which of them carries
    // the newest status.
    for (int i = 1; i <= 5; ++i)
        lines << text(*page, "status" + std::to_string(i));
    EXPECT_TRUE(lines.join('|').contains("Connected to Depot")) << lines.join('|').toStdString();

    host->hide();
    core->runtime.fullGuiRefresh = true;
    page->slowUpdate();
    EXPECT_TRUE(core->runtime.fullGuiRefresh) << "left for the page that is shown";
}

TEST_F(WifiScreen, BodyLogAndTankControls)
{
    core->body.resize(2);
    core->body[0].name = "Dump";
    core->body[1].name = "Tanker";
    core->spreader.gen.bodyIndex = 0;
    // Cleared first, so finding it set shows that the tap marked the change and not just moved the
    // index.
    core->spreader.gen.bodyChanged = false;
    page->updateStatic();
    EXPECT_EQ(text(*page, "body"), "Body: Dump");
    tap(page->named("body"));
    EXPECT_EQ(core->spreader.gen.bodyIndex, 1);
    EXPECT_TRUE(core->spreader.gen.bodyChanged);
    EXPECT_EQ(text(*page, "body"), "Body: Tanker");

    core->runtime.runHRLog = false;
    tap(page->named("hrlog"));
    EXPECT_TRUE(core->runtime.runHRLog);
    EXPECT_EQ(text(*page, "hrlog"), "High Res Log: ON");

    // With maxVolume at 4, filling gives a curVolume of 200, so the two fields are not in the same
    // unit.
    core->coreoper.liqTank.maxVolume = 4;
    core->coreoper.liqTank.curVolume = 12;
    tap(button(page, "LIQUID TANK FILLED"));
    EXPECT_EQ(core->coreoper.liqTank.curVolume, 200);
}

class WifiNetworkDialog : public WifiScreen
{
protected:
    // The dialog holds pointers into this record, so ap is declared before dlg and outlives it. In
    // order, the values are name, key, key index 0, security 4 and hidden off.
    AP_CFG ap{"Depot", "s3cret-pass", 0, 4, false};
    std::unique_ptr<WifiDialog> dlg;

    void open()
    {
        dlg.reset(new WifiDialog(&ap.ssid, &ap.key, &ap.hidden, &ap.index, &ap.sec, nullptr));
        dlg->show();
    }
    void TearDown() override
    {
        // Closes the dialog before the host and the core go.
        dlg.reset();
        WifiScreen::TearDown();
    }
};

TEST_F(WifiNetworkDialog, SecurityShowsTheFieldsItNeeds)
{
    open();
    EXPECT_TRUE(dlg->keyShown());
    EXPECT_FALSE(dlg->indexShown());
    // Each tap moves one type on: 4 to 5, 6, then round to 0 and on to 1. The key field is hidden
    // for 0, and the index field appears for WEP.
    tap(child(dlg.get(), "security")); // WPA-EAP
    tap(child(dlg.get(), "security")); // WPA2-EAP
    EXPECT_EQ(ap.sec, 6u);
    tap(child(dlg.get(), "security")); // None
    EXPECT_EQ(ap.sec, 0u);
    EXPECT_FALSE(dlg->keyShown());
    EXPECT_FALSE(dlg->indexShown());
    tap(child(dlg.get(), "security")); // WEP-KEY
    EXPECT_TRUE(dlg->keyShown());
    EXPECT_TRUE(dlg->indexShown());
    tap(child(dlg.get(), "index"));
    tap(child(dlg.get(), "index"));
    // The index is stored from zero and shown from one, so 2 reads "3".
    EXPECT_EQ(ap.index, 2u);
    EXPECT_EQ(qobject_cast<ListButton *>(child(dlg.get(), "index"))->text(), "3");
}

TEST_F(WifiNetworkDialog, PassphraseIsNeverShown)
{
    open();
    auto *key = qobject_cast<TextEntry *>(child(dlg.get(), "key"));
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->displayText().contains("s3cret")) << key->displayText().toStdString();
    auto kb = typeOnKeyboards("n3w-phrase");
    tap(key);
    drivers.clear();
    EXPECT_EQ(kb->opened, 1);
    EXPECT_TRUE(kb->masked);
    EXPECT_EQ(ap.key, "n3w-phrase");
    // The new key has to stay hidden after the field has been painted again, not just at the
    // moment of typing.
    dlg->repaint();
    EXPECT_FALSE(key->displayText().contains("n3w")) << key->displayText().toStdString();

    auto name = typeOnKeyboards("SPREADER-YARD-NORTH-DEPOT");
    tap(child(dlg.get(), "ssid"));
    drivers.clear();
    EXPECT_FALSE(name->masked);
    EXPECT_EQ(name->shownText, "Depot");
    EXPECT_EQ(ap.ssid, "SPREADER-YARD-NORTH-DEPOT");

    // A name longer than its field is read from its first letter.
    dlg->repaint();
    for (const char *field : {"ssid", "key"}) {
        SCOPED_TRACE(field);
        auto *entry = qobject_cast<TextEntry *>(child(dlg.get(), field));
        // With the cursor at 0 the field is scrolled to its start, so the beginning of a long text
        // is visible.
        EXPECT_EQ(entry->cursorPosition(), 0);
    }
}

TEST_F(WifiNetworkDialog, SeparatorsAreRefusedAsTyped)
{
    struct Case {
        const char *field;
        const char *typed;
    };
    for (const Case &c : {Case{"ssid", "Depot,2"}, Case{"ssid", "Yard|B"}, Case{"key", "pa,ss"}, Case{"key", "pa|ss"}}) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        // Every row starts from the same network with a new dialog, so an accepted value cannot
        // carry over into the next row.
        ap = AP_CFG{"Depot", "s3cret-pass", 0, 4, false};
        open();
        typeOnKeyboards(c.typed);
        // Needed alongside the keyboard handler: the refusal opens an alert, and without an answer
        // the tap would not return.
        auto alerts = closeAlerts();
        tap(child(dlg.get(), c.field));
        drivers.clear();
        EXPECT_EQ(ap.ssid, "Depot");
        EXPECT_EQ(ap.key, "s3cret-pass");
        ASSERT_EQ(alerts->size(), 1);
        EXPECT_TRUE(alerts->at(0).contains("comma (,) or a bar (|)")) << alerts->at(0).toStdString();
        // Both refused keys begin with "pa", so the wording of the message itself must not contain
        // these letters either.
        EXPECT_FALSE(alerts->at(0).contains("pa")) << "the refused key is not shown back";
    }
}

TEST_F(WifiNetworkDialog, EditedNetworkReachesTheDaemon)
{
    ASSERT_TRUE(passUntil([&] { return daemon->mode() == 1; }));
    // Index -1 adds a network; 0 or more, as used below, replaces the one at that place.
    core->wifi_ctrl.change(ap, -1);
    ASSERT_TRUE(passUntil([&] { return daemon->accessPoints().size() == 1; }));

    struct Case {
        const char *name;
        std::function<void(WifiDialog *)> close;
        std::vector<std::vector<std::string>> sent;
    };
    // The rows build on each other: the first stores the new key and hidden on, the second must
    // leave exactly that, and the third empties the list. Cancel's handler switches hidden off
    // again, but only in the copy.
    const Case cases[] = {
        {"Edit stores the copy", [](WifiDialog *d) { tap(button(d, "Edit")); },
         {{"Depot", "n3w-phrase", "0", "4", "1"}}},
        {"Cancel drops the copy", [](WifiDialog *d) { tap(button(d, "Cancel")); },
         {{"Depot", "n3w-phrase", "0", "4", "1"}}},
        {"Remove deletes the network", [](WifiDialog *d) { tap(button(d, "Remove")); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // What the WiFi networks page does with the dialog.
        AP_CFG copy = core->wifi_ctrl.wifiAps.at(0);
        WifiDialog d(&copy.ssid, &copy.key, &copy.hidden, &copy.index, &copy.sec, nullptr);
        typeOnKeyboards("n3w-phrase");
        // Runs inside exec() below. Tapping the key opens the keyboard from within this handler,
        // and the handler installed above answers it.
        onEachModal("WifiDialog", [&](QWidget *w) {
            tap(child(w, "hidden"));
            tap(child(w, "key"));
            c.close(static_cast<WifiDialog *>(w));
        });
        const int result = d.exec();
        drivers.clear();
        // Remove also ends as accepted, so wasDeleted has to be asked before the copy is stored.
        if (result == QDialog::Accepted) {
            if (d.wasDeleted())
                core->wifi_ctrl.remove(0);
            else
                core->wifi_ctrl.change(copy, 0);
        }
        ASSERT_TRUE(passUntil([&] { return daemon->accessPoints() == c.sent; }))
            << "daemon holds " << daemon->accessPoints().size() << " networks";
    }
}

} // namespace

