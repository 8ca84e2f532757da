/*
 * Checks that the Wi-Fi page's four rows, its paging, its up buttons and the network editor agree
 * with the stored and scanned lists in wifi_ctrl. A test typically fills the lists, redraws the
 * page, registers callbacks for the dialogs to come, taps a widget and then compares the stored
 * list. The lists can change or be locked by another thread between a redraw and a tap, so many
 * tests alter them behind the page on purpose and expect the action to follow the network shown.
 * One test runs the page inside its host window instead.
 */
#include "CfgFixture.h"

#include "ButtonLabel.h"
#include "ListButton.h"
#include "TextEntry.h"
#include "WifiDialog.h"
#include "WindowManager.h"
#include "WifiStrength.h"
#include "logger.h"
#include "wifi_c.h"
#include "wifi_c_wrap.h"

#include <QLabel>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class WifiPage : public CfgFixture
{
protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        page = new wifi_c(corePtr, host());
        page->show();
    }
    void TearDown() override
    {
        // The page was given corePtr and the fixture's host, so it goes first, while the base
        // fixture is still up.
        delete page;
        CfgFixture::TearDown();
    }

    // Adds networks at the end of the stored list in the order given (index -1 means a new
    // record). The key is built from the name, so a test can tell from "passkey-Yard" whose key it
    // finds. A failed ASSERT leaves only this helper, not the calling test.
    void store(const std::vector<std::string> &names)
    {
        for (const std::string &n : names) {
            AP_CFG ap;
            ap.ssid = n;
            ap.key = "passkey-" + n; // WPA takes 8 to 63 characters
            ap.sec = 4;
            ASSERT_TRUE(core->wifi_ctrl.change(ap, -1));
        }
    }
    // Replaces the whole scan with Scan1 to Scan<n>. Strengths repeat from 0 to 4, so Scan4 (i =
    // 3) and Scan9 (i = 8) both get 3; scanned(0) just empties the list.
    void scanned(int n)
    {
        core->wifi_ctrl.wifiScan.clear();
        for (int i = 0; i < n; ++i) {
            WifiNetwork::AP ap;
            ap.ssid = "Scan" + std::to_string(i + 1);
            ap.strength.val = uint8_t(i % 5);
            ap.sec = 4;
            core->wifi_ctrl.wifiScan.push_back(ap);
        }
    }
    // Redraws the page before reading the labels, so some tests call it for the redraw alone. Do
    // not call it between a change made behind the page and the tap that is meant to meet the old
    // rows.
    QStringList rows()
    {
        page->update();
        QStringList out;
        for (int r = 1; r <= 4; ++r)
            out << child<QLabel>(page, "row" + std::to_string(r))->text();
        return out;
    }
    std::vector<std::string> storedNames()
    {
        std::vector<std::string> out;
        for (const AP_CFG &ap : core->wifi_ctrl.wifiAps)
            out.push_back(ap.ssid);
        return out;
    }
    void toStoredView()
    {
        // The button toggles, so this helper works only from the scan view. Its text names the
        // view it leads to, hence "View Scan" once the stored list is shown.
        tap(child<ListButton>(page, "view"));
        ASSERT_TRUE(page->storedView());
        ASSERT_EQ(child<ListButton>(page, "view")->text(), "View Scan");
    }
    // Runs the network editor: type a key (when given), then press `button`.
    std::shared_ptr<ModalDriver> editNetwork(const char *button, const std::string &newKey = std::string())
    {
        // The callback runs when the dialog opens, after this method has returned, so it captures
        // by copy. Only the pointer of button is copied, so its text must live until then.
        return whenModal([=](QWidget *w) {
            if (!newKey.empty()) {
                // The typing is arranged before the tap, since the tap is what opens the keyboard.
                typeOnKeyboard(newKey);
                tap(w->findChild<TextEntry *>("key"));
            }
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == button) {
                    b->click();
                    // Leaves the loop at once, because the click may end the dialog that owns the
                    // remaining buttons.
                    return;
                }
        });
    }

    wifi_c *page = nullptr;
};

TEST_F(WifiPage, StoredViewPagesThreeNetworksBelowTheAddRow)
{
    store({"One", "Two", "Three", "Four"});
    toStoredView();
    EXPECT_EQ(rows(), (QStringList{"[Add Network]", "One", "Two", "Three"}));
    // The add row takes one of the four rows on every page, leaving three for networks: four
    // networks need two pages. page() counts from 0, so the last one is 1.
    EXPECT_EQ(page->pages(), 2);
    tap(child<QPushButton>(page, "next"));
    EXPECT_EQ(rows(), (QStringList{"[Add Network]", "Four", "", ""}));
    tap(child<QPushButton>(page, "next"));
    EXPECT_EQ(page->page(), 1) << "Next went past the last page";
    tap(child<QPushButton>(page, "prev"));
    tap(child<QPushButton>(page, "prev"));
    EXPECT_EQ(page->page(), 0);
}

TEST_F(WifiPage, ScanViewPagesFourNetworksWithTheirBars)
{
    EXPECT_EQ(rows(), (QStringList{"", "", "", ""}));
    // With an empty list Next must stay on page 0.
    tap(child<QPushButton>(page, "next"));
    EXPECT_EQ(page->page(), 0);

    scanned(9);
    EXPECT_EQ(rows(), (QStringList{"Scan1", "Scan2", "Scan3", "Scan4"}));
    // All four rows hold networks in this view, so nine of them fill two pages and put one on a
    // third.
    EXPECT_EQ(page->pages(), 3);
    EXPECT_EQ(child<WifiStrength>(page, "bars4")->shownBars(), 3);
    tap(child<QPushButton>(page, "next"));
    tap(child<QPushButton>(page, "next"));
    EXPECT_EQ(rows(), (QStringList{"Scan9", "", "", ""}));
    EXPECT_EQ(child<WifiStrength>(page, "bars1")->shownBars(), 3);
    // A row left empty on the last page must show no bars either, not those of an earlier page.
    EXPECT_EQ(child<WifiStrength>(page, "bars2")->shownBars(), 0);
    tap(child<QLabel>(page, "row2")); // an empty row opens nothing
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WifiPage, ConnectedNetworkIsYellowInBothViews)
{
    // Yard is the only scanned network but the second stored one. The add row shifts the stored
    // list down by one, so the same network is row1 in the scan view and row3 in the stored view.
    store({"Depot", "Yard"});
    scanned(0);
    WifiNetwork::AP ap;
    ap.ssid = "Yard";
    core->wifi_ctrl.wifiScan.push_back(ap);
    core->wifi_ctrl.currentConnection.ssid = "Yard";
    page->update();
    EXPECT_TRUE(child<QLabel>(page, "row1")->styleSheet().contains("#ff0"));
    toStoredView();
    page->update();
    EXPECT_FALSE(child<QLabel>(page, "row2")->styleSheet().contains("#ff0"));
    EXPECT_TRUE(child<QLabel>(page, "row3")->styleSheet().contains("#ff0"));
}

TEST_F(WifiPage, UpRaisesTheNetworkBesideIt)
{
    store({"A", "B", "C", "D", "E"});
    toStoredView();
    // Button upN belongs to row N+1, as the first row is the add row. Here up1 is beside A, which
    // is already first, so nothing moves; up2 is beside B and lifts it over A.
    tap(child<QPushButton>(page, "up1"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    tap(child<QPushButton>(page, "up2"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"B", "A", "C", "D", "E"}));
    rows();
    tap(child<QPushButton>(page, "next"));
    // The first raise may have set the flag already, so it is cleared to show that the raise on
    // the second page sets it too.
    core->wifi_ctrl.accessPointsChanged = false;
    tap(child<QPushButton>(page, "up1")); // position 3 goes above position 2
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"B", "A", "D", "C", "E"}));
    EXPECT_TRUE(core->wifi_ctrl.accessPointsChanged);
}

TEST_F(WifiPage, EditorChangesTheStoredListOnlyAsItEnds)
{
    store({"Depot", "Yard"});
    // The rows share one stored list and build on each other: the key saved from the scan view,
    // "scanKey-long", is still expected in the two remove rows. The cancel row types a key as
    // well, to show that typing alone stores nothing.
    struct Case {
        const char *name;
        bool stored;     // view
        const char *row; // row tapped
        const char *button;
        std::string key;
        std::vector<std::string> names;
        std::string yardKey;
    } cases[] = {
        {"cancel leaves the list", true, "row3", "Cancel", "changed", {"Depot", "Yard"}, "passkey-Yard"},
        {"edit replaces the record in place", true, "row3", "Edit", "n3wKey-long", {"Depot", "Yard"}, "n3wKey-long"},
        {"a scanned network that is stored opens its record", false, "row1", "Edit", "scanKey-long", {"Depot", "Yard"},
         "scanKey-long"},
        {"remove from the add row changes nothing", true, "row1", "Remove", "", {"Depot", "Yard"}, "scanKey-long"},
        {"remove drops the network", true, "row2", "Remove", "", {"Yard"}, "scanKey-long"},
    };
    scanned(0);
    WifiNetwork::AP yard;
    yard.ssid = "Yard";
    yard.sec = 4;
    core->wifi_ctrl.wifiScan.push_back(yard);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The button toggles, so it is tapped only when the page is in the other view.
        if (page->storedView() != c.stored)
            tap(child<ListButton>(page, "view"));
        page->update();
        bool held = false;
        // This callback only looks at the flag and is registered before the one that ends the
        // editor, so it reads the flag while the editor is still open.
        auto held_ = whenModal([&](QWidget *) { held = core->runtime.noPageChange; });
        auto ed = editNetwork(c.button, c.key);
        tap(child<QLabel>(page, c.row));
        ASSERT_TRUE(ed->ran);
        EXPECT_TRUE(held);
        EXPECT_FALSE(core->runtime.noPageChange);
        EXPECT_EQ(storedNames(), c.names);
        // Yard stays stored in every row, though its position changes once Depot is removed. It is
        // therefore looked up by name, and a negative result must be caught before it is used as
        // an index.
        const int at = core->wifi_ctrl.in_array("Yard");
        ASSERT_GE(at, 0);
        EXPECT_EQ(core->wifi_ctrl.wifiAps[size_t(at)].key, c.yardKey);
        drivers.clear();
    }
    // The log is processed before it is read, so that the search covers what the edits above
    // wrote. A passphrase typed by the operator must not appear there.
    core->o.log->log_file_process();
    EXPECT_EQ(guiLogAll().find("n3wKey-long"), std::string::npos);
}

// A list that shrinks behind the page (remote settings, a shorter scan)
// takes the page number back to its last page.
TEST_F(WifiPage, PageNumberFollowsAShrinkingList)
{
    store({"A", "B", "C", "D", "E", "F", "G"});
    toStoredView();
    rows();
    tap(child<QPushButton>(page, "next"));
    tap(child<QPushButton>(page, "next"));
    ASSERT_EQ(page->page(), 2);
    // Removing index 0 moves the rest down, so five rounds take A to E away. F and G fit on one
    // page, and page 2 must fall back to page 0.
    for (int i = 0; i < 5; ++i)
        core->wifi_ctrl.remove(0);
    EXPECT_EQ(rows(), (QStringList{"[Add Network]", "F", "G", ""}));
    EXPECT_EQ(page->page(), 0);

    tap(child<ListButton>(page, "view"));
    scanned(9);
    rows();
    tap(child<QPushButton>(page, "next"));
    tap(child<QPushButton>(page, "next"));
    ASSERT_EQ(page->page(), 2);
    // Five networks need two pages, so page 2 falls back only to page 1, where Scan5 stands alone.
    // The page number is cut to the last page, not reset to the first.
    scanned(5);
    EXPECT_EQ(rows(), (QStringList{"Scan5", "", "", ""}));
    EXPECT_EQ(page->page(), 1);
    scanned(0);
    EXPECT_EQ(rows(), (QStringList{"", "", "", ""}));
    EXPECT_EQ(page->page(), 0);
}

// The editor's result goes to the network it opened, found by its name when
// it is applied: the list may change behind the dialog, and a scanned
// network that is stored is never added a second time.
TEST_F(WifiPage, EditorAppliesToTheNetworkItOpened)
{
    // Yard is at index 1 when the editor opens. After up_list(1) that index holds Depot, and after
    // Depot is removed it lies past the end, so a remembered index would hit the wrong record or
    // none. An empty yardKey means Yard itself is gone and its key is not checked.
    struct Case {
        const char *name;
        bool stored;
        const char *row, *button;
        std::function<void()> meanwhile; // while the editor is open
        bool listBusyAtOpen;
        std::vector<std::string> names;
        std::string yardKey;
    } cases[] = {
        {"moved up behind the editor", true, "row3", "Edit", [this] { core->wifi_ctrl.up_list(1); }, false,
         {"Yard", "Depot"}, "n3wKey-long"},
        {"removed from the front behind the editor", true, "row3", "Remove",
         [this] { core->wifi_ctrl.remove(std::string("Depot")); }, false, {}, ""},
        {"scanned while the stored list is busy", false, "row1", "Edit", [] {}, true, {"Depot", "Yard"}, "n3wKey-long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core->wifi_ctrl.wifiAps.clear();
        store({"Depot", "Yard"});
        scanned(0);
        WifiNetwork::AP yard;
        yard.ssid = "Yard";
        yard.sec = 4;
        core->wifi_ctrl.wifiScan.push_back(yard);
        if (page->storedView() != c.stored)
            tap(child<ListButton>(page, "view"));
        // Redrawn before the list is locked, so the row to be tapped already shows its network.
        page->update();

        // Another thread holds the stored list while the editor opens.
        std::atomic<bool> held{false}, release{false};
        std::thread holder;
        if (c.listBusyAtOpen) {
            holder = std::thread([&] {
                core->wifi_ctrl.apMutex.lock();
                held = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                core->wifi_ctrl.apMutex.unlock();
            });
            // The tap below must meet a locked list, so the test waits until the other thread
            // really has the mutex.
            ASSERT_TRUE(waitFor([&] { return held.load(); }));
        }
        auto ed = whenModal([&](QWidget *w) {
            // The list is busy only while the editor opens. Joining the thread ensures the mutex
            // is free before the list is changed and the edit applied; rows without a thread skip
            // the join.
            release = true;
            if (holder.joinable())
                holder.join();
            c.meanwhile();
            if (c.button == std::string("Edit")) {
                typeOnKeyboard("n3wKey-long");
                tap(w->findChild<TextEntry *>("key"));
            }
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == c.button) {
                    b->click();
                    return;
                }
        });
        tap(child<QLabel>(page, c.row));
        // Done again in case the editor never opened and its callback never let the thread go. It
        // has to come before the ASSERT below: leaving the test with an unjoined std::thread would
        // end the whole program.
        release = true;
        if (holder.joinable())
            holder.join();
        ASSERT_TRUE(ed->ran);
        EXPECT_EQ(storedNames(), c.names);
        const int at = core->wifi_ctrl.in_array("Yard");
        if (!c.yardKey.empty()) {
            ASSERT_GE(at, 0);
            EXPECT_EQ(core->wifi_ctrl.wifiAps[size_t(at)].key, c.yardKey);
        }
        // Depot is the neighbour a stale index would hit, so wherever it is still stored its key
        // must be untouched.
        const int depot = core->wifi_ctrl.in_array("Depot");
        if (depot >= 0) {
            EXPECT_EQ(core->wifi_ctrl.wifiAps[size_t(depot)].key, "passkey-Depot") << "another network was changed";
        }
        drivers.clear();
    }
}

// Two stored networks of one name: the editor acts on the one it opened.
// A rename onto another stored network's name is refused.
TEST_F(WifiPage, NetworksOfOneNameAreEditedAsOpened)
{
    toStoredView();
    // names and keys are parallel lists in stored order. The two Depots can be told apart only by
    // their keys, "passkey-Depot" and "passkey2-Depot".
    struct Row {
        const char *what;
        const char *button;
        const char *field; // entry typed into, or none
        std::string typed;
        std::vector<std::string> names;
        std::vector<std::string> keys;
        bool refused;
    } rows[] = {
        {"edit the second", "Edit", "key", "n3wKey-long", {"Depot", "Depot", "Yard"}, {"passkey-Depot", "n3wKey-long", "passkey-Yard"},
         false},
        {"remove the second", "Remove", nullptr, "", {"Depot", "Yard"}, {"passkey-Depot", "passkey-Yard"}, false},
        {"rename onto a stored name", "Edit", "ssid", "Yard", {"Depot", "Depot", "Yard"},
         {"passkey-Depot", "passkey2-Depot", "passkey-Yard"}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        core->wifi_ctrl.wifiAps.clear();
        store({"Depot"});
        AP_CFG twin;
        twin.ssid = "Depot";
        twin.key = "passkey2-Depot";
        twin.sec = 4;
        // The twin goes straight into the list, so the setup does not depend on whether change
        // would take a second Depot. Yard is stored after it to give the order Depot, Depot, Yard.
        core->wifi_ctrl.wifiAps.push_back(twin);
        store({"Yard"});
        page->update();
        bool told = false;
        auto ed = whenModal([&](QWidget *w) {
            if (r.field) {
                typeOnKeyboard(r.typed);
                tap(w->findChild<TextEntry *>(r.field));
            }
            // Registered before the button is pressed, since the press is what brings up the
            // message.
            if (r.refused)
                whenModal([&](QWidget *msg) {
                    told = true;
                    msg->close();
                });
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == r.button) {
                    b->click();
                    return;
                }
        });
        tap(child<QLabel>(page, "row3")); // the second Depot
        ASSERT_TRUE(ed->ran);
        EXPECT_EQ(storedNames(), r.names);
        std::vector<std::string> keys;
        for (const AP_CFG &ap : core->wifi_ctrl.wifiAps)
            keys.push_back(ap.key);
        EXPECT_EQ(keys, r.keys);
        EXPECT_EQ(told, r.refused) << "the operator is told of a refusal";
        drivers.clear();
    }
}

// The list changes behind the page between two redraws (a new scan sorted
// afresh, a remote change of the stored list): a tap acts on the network its
// row shows.
TEST_F(WifiPage, TapsActOnTheNetworkShown)
{
    // after is compared only for the row that opens no editor; the other two rows cancel the
    // editor and compare the name it opened with.
    struct Row {
        const char *what;
        bool storedView;
        const char *tapped;
        const char *opens; // the editor's name, or none
        std::vector<std::string> after;
    } cases[] = {
        {"scan row", false, "row1", "Scan1", {}},
        {"stored row", true, "row2", "A", {}},
        {"up beside a stored row", true, "up2", nullptr, {"C", "B", "A"}},
    };
    for (const Row &r : cases) {
        SCOPED_TRACE(r.what);
        core->wifi_ctrl.wifiAps.clear();
        store({"A", "B", "C"});
        scanned(4);
        if (page->storedView() != r.storedView)
            tap(child<ListButton>(page, "view"));
        // This call redraws the page, and nothing redraws it between here and the tap, so the rows
        // keep the old order. The index allows for the add row: the first stored network is in the
        // second label.
        ASSERT_EQ(rows()[r.storedView ? 1 : 0], r.storedView ? "A" : "Scan1");
        // Behind the page: the scan re-sorted, the stored list reordered.
        auto &scan = core->wifi_ctrl.wifiScan;
        // Index 0 now holds Scan4 while row1 still shows Scan1, so a tap that went by position
        // would open the wrong network.
        std::swap(scan[0], scan[3]);
        auto &aps = core->wifi_ctrl.wifiAps;
        // The up2 button still stands beside B, now at index 2. Raising B gives C, B, A; raising
        // whatever is at B's old index 1 would give A, C, B.
        std::rotate(aps.begin(), aps.begin() + 2, aps.end()); // C, A, B
        QString opened;
        auto ed = whenModal([&](QWidget *w) {
            opened = w->findChild<TextEntry *>("ssid")->valueText();
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == "Cancel")
                    b->click();
        });
        // Looked up as a plain QWidget because the table names both labels and an up button.
        tap(child<QWidget>(page, r.tapped));
        if (r.opens) {
            ASSERT_TRUE(ed->ran);
            EXPECT_EQ(opened, r.opens);
        } else {
            EXPECT_FALSE(ed->ran);
            EXPECT_EQ(storedNames(), r.after) << "the network shown went up one place";
        }
        drivers.clear();
    }
}

// A scanned name was never typed: Edit checks the whole record by the rule
// that decides what is sent to the module, and a record that would not be
// sent is not stored.
TEST_F(WifiPage, EditChecksTheScannedNameAsItIsSent)
{
    // Semicolons are the fine point: one inside a name is stored, but a double or trailing one is
    // refused, as are commas, bars and control characters. The escape literal is split in two
    // because B and a are hex digits and would otherwise be read as part of \x1b.
    struct Row {
        std::string name;
        bool stored;
    } cases[] = {
        {"Cafe;;Bar", false}, {"Cafe\x1b" "Bar", false}, {"Cafe,Bar", false}, {"Cafe|Bar", false},
        {"Cafe;", false}, {"Cafe\tBar", false}, {"Cafe;Bar", true}, {std::string(32, 'W'), true},
    };
    for (const Row &r : cases) {
        SCOPED_TRACE(r.name);
        core->wifi_ctrl.wifiAps.clear();
        core->wifi_ctrl.wifiScan.clear();
        WifiNetwork::AP ap;
        ap.ssid = r.name;
        ap.sec = 4;
        core->wifi_ctrl.wifiScan.push_back(ap);
        rows();
        bool told = false;
        auto ed = whenModal([&](QWidget *w) {
            // The key is a valid passphrase, so the name is the only possible ground for a
            // refusal.
            typeOnKeyboard("secret12");
            tap(w->findChild<TextEntry *>("key"));
            // A refused Edit leaves the editor open under the message, so this callback closes the
            // message and then cancels the editor; otherwise the tap below would not return.
            whenModal([&](QWidget *msg) {
                told = true;
                msg->close();
                for (QPushButton *b : w->findChildren<QPushButton *>())
                    if (b->text() == "Cancel")
                        b->click();
            });
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == "Edit")
                    b->click();
        });
        tap(child<QLabel>(page, "row1"));
        ASSERT_TRUE(ed->ran);
        EXPECT_EQ(told, !r.stored) << "the operator is told";
        EXPECT_EQ(storedNames(), r.stored ? std::vector<std::string>{r.name} : std::vector<std::string>{});
        // What Edit stored survives the next start.
        ASSERT_TRUE(core->o.sysConfig->save(0));
        // Emptied between saving and loading, so the names compared next can only come from the
        // file.
        core->wifi_ctrl.wifiAps.clear();
        ASSERT_TRUE(core->o.sysConfig->load(0));
        EXPECT_EQ(storedNames(), r.stored ? std::vector<std::string>{r.name} : std::vector<std::string>{});
        drivers.clear();
    }
}

// An alert popup that opens and closes over the network editor must not
// give the page keys back while the editor is still open.
TEST_F(WifiPage, PopupOverTheEditorKeepsPageKeysHeld)
{
    WindowManager wm(app(), core.get());
    bool heldAfterPopup = false;
    auto ed = whenModal([&](QWidget *w) {
        // Registered first because popupAlert opens a modal of its own, which has to be closed
        // before the next line can run.
        auto closePopup = pressOnModal("Close");
        wm.popupAlert("Ground Speed Warning", nullptr);
        // Read after the popup has closed and before the editor is cancelled. If closing the popup
        // simply cleared the flag, the editor's own hold would be lost here.
        heldAfterPopup = core->runtime.noPageChange;
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text() == "Cancel")
                b->click();
    });
    toStoredView();
    // Nothing is stored, so row1 is the add row, which opens the editor as well.
    tap(child<QLabel>(page, "row1"));
    ASSERT_TRUE(ed->ran);
    EXPECT_TRUE(heldAfterPopup);
    EXPECT_FALSE(core->runtime.noPageChange);
}

TEST_F(CfgFixture, HostPageRefreshesOnlyWhileShownAndClosesToTheSystemScreen)
{
    AP_CFG ap;
    ap.ssid = "Depot";
    core->wifi_ctrl.change(ap, -1);
    WindowManager wm(app(), core.get());
    wm.show();
    wifi_c_wrap *wrap = wm.findChild<wifi_c_wrap *>();
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(wrap->page()->geometry(), QRect(10, 10, 460, 255));
    // Switches to the stored view while the page is still hidden. Yard is added only after that,
    // and would take row3, below the add row and Depot, as soon as the page is refreshed.
    tap(child<ListButton>(wrap->page(), "view"));
    ap.ssid = "Yard";
    core->wifi_ctrl.change(ap, -1);
    auto *row3 = child<QLabel>(wrap->page(), "row3");
    wrap->slowUpdate();
    EXPECT_NE(row3->text(), "Yard") << "refreshed while hidden";

    // The same slowUpdate call now has to take effect, which shows that being hidden was what held
    // it back before.
    wm.toWifiPage();
    wrap->slowUpdate();
    EXPECT_EQ(row3->text(), "Yard");
    // The flag is set by hand to act as an open dialog. The first click on close must do nothing,
    // and the second, with the flag cleared, must leave the page.
    core->runtime.noPageChange = true;
    static_cast<QPushButton *>(wrap->named("close"))->click();
    EXPECT_TRUE(core->runtime.wifiMode) << "left the page under an open dialog";
    core->runtime.noPageChange = false;
    static_cast<QPushButton *>(wrap->named("close"))->click();
    EXPECT_FALSE(core->runtime.wifiMode);
    EXPECT_EQ(wm.currentIndex(), 1);
}

// Edit stores only what the daemon can join, and tells the operator why not:
// a name of 1 to 32 bytes, a WPA passphrase of 8 to 63 characters. WEP keys
// are derived from any passphrase, and an open network needs none.
TEST_F(WifiPage, EditRefusesWhatNoModuleCanJoin)
{
    // The cases sit on both sides of each limit: keys of 7 and 8, and of 63 and 64 characters, and
    // names of 32 and 33 bytes. The short key "abc" is refused with sec 4 but stored with sec 2,
    // and the name limit still applies to an open network.
    struct Row {
        const char *what;
        std::string name, key;
        uint8_t sec;
        bool stored;
    } cases[] = {
        {"WPA passphrase of 8", "Cafe", "secret12", 4, true},
        {"WPA passphrase of 63", "Cafe", std::string(63, 'k'), 4, true},
        {"name of 32 bytes", std::string(32, 'W'), "secret12", 4, true},
        {"name of 33 bytes", std::string(33, 'W'), "secret12", 4, false},
        {"WPA passphrase of 3", "Cafe", "abc", 4, false},
        {"WPA passphrase of 7", "Cafe", "secret1", 4, false},
        {"WPA passphrase of 64", "Cafe", std::string(64, 'k'), 4, false},
        {"WPA passphrase of 70", "Cafe", std::string(70, 'k'), 4, false},
        {"WEP-64 passphrase of 3", "Cafe", "abc", 2, true},
        {"open network", "Cafe", "", 0, true},
        {"open name of 33 bytes", std::string(33, 'W'), "", 0, false},
    };
    for (const Row &r : cases) {
        SCOPED_TRACE(r.what);
        core->wifi_ctrl.wifiAps.clear();
        core->wifi_ctrl.wifiScan.clear();
        WifiNetwork::AP ap;
        ap.ssid = r.name;
        ap.sec = r.sec;
        core->wifi_ctrl.wifiScan.push_back(ap);
        rows();
        QString told;
        auto ed = whenModal([&](QWidget *w) {
            if (!r.key.empty()) {
                typeOnKeyboard(r.key);
                tap(w->findChild<TextEntry *>("key"));
            }
            // Collects the text of the refusal, closes it and then cancels the editor still open
            // below. When the network is stored no message comes up, and told stays empty.
            whenModal([&](QWidget *msg) {
                for (QLabel *l : msg->findChildren<QLabel *>())
                    told += l->text();
                msg->close();
                for (QPushButton *b : w->findChildren<QPushButton *>())
                    if (b->text() == "Cancel")
                        b->click();
            });
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == "Edit")
                    b->click();
        });
        tap(child<QLabel>(page, "row1"));
        ASSERT_TRUE(ed->ran);
        EXPECT_EQ(told.isEmpty(), r.stored) << told.toStdString();
        if (!r.stored) {
            // Only the opening words are fixed here, since the rest depends on the reason for the
            // refusal.
            EXPECT_TRUE(told.startsWith("The network was not changed")) << told.toStdString();
        }
        EXPECT_EQ(storedNames(), r.stored ? std::vector<std::string>{r.name} : std::vector<std::string>{});
        drivers.clear();
    }
}

// A view switched while its list is busy shows no rows of the other view:
// a tap acts on what the row shows, in both directions.
TEST_F(WifiPage, TapAfterABusySwitchOpensWhatTheRowShows)
{
    store({"Home"});
    scanned(1);
    // The order matters: the first round leaves the page in the stored view, which is where the
    // second one starts.
    for (bool toStored : {true, false}) {
        SCOPED_TRACE(toStored ? "to the stored view" : "to the scan view");
        ASSERT_EQ(page->storedView(), !toStored);
        rows();
        // The mutex is that of the list being switched to, so the page cannot read the new rows
        // during the tap. It must not keep the old ones either: after a switch to the stored view,
        // row1 could otherwise still read Scan1.
        QMutex &busy = toStored ? core->wifi_ctrl.apMutex : core->wifi_ctrl.scanMutex;
        std::atomic<bool> held{false}, release{false};
        std::thread holder([&] {
            busy.lock();
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            busy.unlock();
        });
        // Without this wait the tap could come before the lock and find the list free.
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tap(child<ListButton>(page, "view"));
        release = true;
        holder.join();
        for (const char *row : {"row1", "row2"}) {
            SCOPED_TRACE(row);
            const QString shown = child<QLabel>(page, row)->text();
            // A value of its own for the case where nothing opens, because the editor opened from
            // the add row has an empty name.
            QString opened = "(no editor)";
            auto ed = whenModal([&](QWidget *w) {
                opened = w->findChild<TextEntry *>("ssid")->text();
                for (QPushButton *b : w->findChildren<QPushButton *>())
                    if (b->text() == "Cancel")
                        b->click();
            });
            tap(child<QLabel>(page, row));
            // The expected result comes from the text on the row, not from the list: the add row
            // opens an editor without a name, an empty row opens none, and a network's row opens
            // that network.
            const QString expected = shown == "[Add Network]" ? QString() : shown.isEmpty() ? "(no editor)" : shown;
            EXPECT_EQ(opened, expected) << "row shows '" << shown.toStdString() << "'";
            drivers.clear();
        }
        // Once the list is free the view fills.
        EXPECT_EQ(rows().mid(0, 2), toStored ? QStringList({"[Add Network]", "Home"}) : QStringList({"Scan1", ""}));
    }
}

// The stored list held past the page's wait (a remote change or a load on
// another thread): every action of the page tells the operator it did
// nothing, and leaves the list as it was; once the list is free it acts.
TEST_F(WifiPage, EveryActionOnABusyListIsToldAndChangesNothing)
{
    // Holds the stored list from another thread while it lives.
    struct Holder {
        QMutex &m;
        std::atomic<bool> held{false}, release{false};
        // Declared after the flags and the mutex reference on purpose: members are initialised in
        // order of declaration, and the thread uses all three as soon as it starts.
        std::thread t;
        explicit Holder(QMutex &mutex) : m(mutex), t([this] {
            m.lock();
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m.unlock();
        })
        {
            // The constructor returns only once the mutex is taken, so whoever creates a Holder
            // can count on the list being busy.
            while (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ~Holder()
        {
            // The thread that locked the mutex also unlocks it, and the join makes sure that has
            // happened before the Holder is gone.
            release = true;
            t.join();
        }
    };
    std::unique_ptr<Holder> holder;
    // The old holder must have been released before this is called. The new one is built before
    // reset lets go of the old, and would wait forever for a mutex the old one still holds.
    auto holdList = [&] { holder.reset(new Holder(core->wifi_ctrl.apMutex)); };
    // Opens the editor from `row`, types into `field` (when given), then
    // holds the list (when asked) and presses `button`.
    auto editor = [&](const char *row, const char *field, const std::string &typed, const char *button) {
        // The returned function is kept in the table and runs later, so row, field, typed and
        // button are copied, while holdList is a local of the test and outlives it.
        return [=, &holdList](bool busy) {
            auto ed = whenModal([=, &holdList](QWidget *w) {
                if (field) {
                    typeOnKeyboard(typed);
                    tap(w->findChild<TextEntry *>(field));
                }
                // The list is locked only after the editor has opened and the text is typed, so it
                // is the pressed button that meets the busy list.
                if (busy)
                    holdList();
                for (QPushButton *b : w->findChildren<QPushButton *>())
                    if (b->text() == button) {
                        b->click();
                        return;
                    }
            });
            tap(child<QLabel>(page, row));
            EXPECT_TRUE(ed->ran);
        };
    };
    // Reads the stored list without taking its mutex, so the holder has to be gone before it is
    // called.
    auto keys = [&] {
        std::vector<std::string> out;
        for (const AP_CFG &ap : core->wifi_ctrl.wifiAps)
            out.push_back(ap.ssid + "/" + ap.key);
        return out;
    };
    // Each action runs twice from the same starting list: first with the list held, when nothing
    // may change, then with it free, when it must give after. An entry such as "Shop/" is a
    // network added without a key.
    struct Row {
        const char *what;
        bool storedView;
        std::function<void(bool busy)> act;
        std::vector<std::string> after; // once the list is free
    };
    const Row actions[] = {
        {"edit a stored network", true, editor("row2", "key", "n3wKey-long", "Edit"),
         {"Home/n3wKey-long", "Yard/passkey-Yard"}},
        {"add a network", true, editor("row1", "ssid", "Shop", "Edit"),
         {"Home/passkey-Home", "Yard/passkey-Yard", "Shop/"}},
        {"remove a stored network", true, editor("row3", nullptr, "", "Remove"), {"Home/passkey-Home"}},
        {"raise a network one place", true,
         [&](bool busy) {
             // No editor is involved here, so the list is locked right before the tap.
             if (busy)
                 holdList();
             tap(child<QPushButton>(page, "up2"));
         },
         {"Yard/passkey-Yard", "Home/passkey-Home"}},
        {"edit a scanned network", false, editor("row1", "key", "n3wKey-long", "Edit"),
         {"Home/n3wKey-long", "Yard/passkey-Yard"}},
    };
    for (const Row &r : actions) {
        SCOPED_TRACE(r.what);
        core->wifi_ctrl.wifiAps.clear();
        store({"Home", "Yard"});
        // The scanned Home is stored as well, so editing it from the scan view must change the
        // stored key and not add a third network.
        core->wifi_ctrl.wifiScan.clear();
        WifiNetwork::AP seen;
        seen.ssid = "Home";
        seen.sec = 4;
        core->wifi_ctrl.wifiScan.push_back(seen);
        if (page->storedView() != r.storedView)
            tap(child<ListButton>(page, "view"));
        rows();
        const std::vector<std::string> before = keys();
        {
            // The inner block ends this watch before the next one is made, so the second run
            // starts with an empty record.
            MessageWatch told;
            r.act(true);
            // The whole list of messages is compared, so a busy list must be reported exactly once
            // and with no other message.
            EXPECT_EQ(told.shown, std::vector<std::string>{wifi_c::LIST_BUSY_TEXT.simplified().toStdString()});
            // Frees the list before keys reads it, and leaves it free for the second run.
            holder.reset();
            EXPECT_EQ(keys(), before) << "nothing changed";
        }
        rows();
        MessageWatch told;
        // The same action on the free list must go through without a message, which shows that the
        // refusal came from the lock alone.
        r.act(false);
        EXPECT_TRUE(told.shown.empty());
        EXPECT_EQ(keys(), r.after);
        drivers.clear();
    }
}
