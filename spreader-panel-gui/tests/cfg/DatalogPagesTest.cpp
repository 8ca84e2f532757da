#include "CfgFixture.h"

#include <cstdlib>

#include "DateTimeDialog.h"
#include "ListButton.h"
#include "SharedTextEntry.h"
#include "TextEntry.h"
#include "datalogging1_c.h"
#include "datalogging2_c.h"
#include "datalogging3_c.h"
#include "logger.h"
#include "tvDatalog.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>

// Starts each test with the first datalogging page, a known serial and truck id, and two logs of
// known content. The tests use datahr.log as the marker for the clear: if it is still in the
// folder, nothing was cleared.
class LogTransfer : public CfgFixture
{
protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        page = pageOf<datalogging1_c>();
        ASSERT_NE(page, nullptr);
        core->runtime.serial = "00:1D:C9:AB:CD:EF";
        core->stdConfig.truckId = "T100";
        root->writeFile("/trelvan/logs/data.log", "date,rate\n01/02/26,150\n");
        root->writeFile("/trelvan/logs/datahr.log", "hr\n");
    }

    QStringList onStick() const
    {
        return QDir(QString::fromStdString(root->path("/mnt/usb"))).entryList(QDir::Files, QDir::Name);
    }
    QStringList logFolder() const
    {
        return QDir(QString::fromStdString(root->path("/trelvan/logs"))).entryList(QDir::Files, QDir::Name);
    }
    // Calls the slot by name, past the button and its enabled state. Page and caller share a
    // thread, so the call is direct and the transfer is over on return. Emptying popups first
    // leaves just the messages of this transfer.
    void transfer()
    {
        popups.clear();
        QMetaObject::invokeMethod(page, "transferLogs");
    }
    // One data and one high-resolution record, staged and not yet flushed;
    // returns the data record.
    std::string stageRecords()
    {
        core->dataLog.timeInterval = 1;
        core->runtime.runHRLog = true;
        // Built just before process() stages its own, so the caller has the text to look for in
        // the files.
        const std::string record = core->o.datalog->buildRecord();
        core->o.datalog->process();
        return record;
    }
    // Finds a copy by the end of its name, because the time stamp in the middle isn't known
    // beforehand. Returns an empty string if there is no such copy, so a search in the result
    // simply fails.
    std::string copyOf(const std::string &log) const
    {
        for (const QString &f : onStick())
            if (f.endsWith("_" + QString::fromStdString(log)))
                return root->readFile("/mnt/usb/" + f.toStdString());
        return "";
    }

    datalogging1_c *page = nullptr;
};

TEST_F(LogTransfer, CopiesEveryLogUnderItsTruckName)
{
    core->dataLog.logClear = 1; // DAILY: the folder keeps its files
    mountUsb();
    // The button follows the stick only when the page is refreshed.
    page->update();
    ASSERT_TRUE(child<QPushButton>(page, "xfer")->isEnabled());
    // Neither this line nor the record below is in a file yet. They can turn up in the copies only
    // if the transfer flushes before it copies.
    core->logNotice("staged before the transfer");
    const std::string record = stageRecords();
    popups.clear();
    tap(child<QPushButton>(page, "xfer"));
    EXPECT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
    EXPECT_TRUE(umountCalled());

    // The serial loses its colons, and truck id, date, time and the log's own name follow, the
    // last captured as group 1. With the values from SetUp, a name starts with 001DC9ABCDEF_T100_.
    const QRegularExpression name("^001DC9ABCDEF_T100_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_(.+)$");
    QStringList copied;
    for (const QString &f : onStick()) {
        auto m = name.match(f);
        ASSERT_TRUE(m.hasMatch()) << f.toStdString();
        copied << m.captured(1);
        if (m.captured(1) == "data.log") {
            const std::string text = root->readFile("/mnt/usb/" + f.toStdString());
            // rfind with position 0 tests for a prefix: the old content must open the copy, with
            // the staged record somewhere after it.
            EXPECT_EQ(text.rfind("date,rate\n01/02/26,150\n", 0), 0u);
            EXPECT_NE(text.find(record), std::string::npos) << "the staged record was not flushed first";
        }
        if (m.captured(1) == "GUI.log") {
            EXPECT_NE(root->readFile("/mnt/usb/" + f.toStdString()).find("staged before the transfer"),
                      std::string::npos)
                << "the staged log lines were not flushed first";
        }
    }
    copied.sort();
    // DAILY leaves the folder as it was, so it can serve as the expected list. A log that was
    // missed or copied twice makes the two differ.
    EXPECT_EQ(copied, logFolder());
    EXPECT_TRUE(logFolder().contains("datahr.log"));
}

// The names the copies get on the stick, whatever is known of the panel yet.
TEST_F(LogTransfer, PrefixBeforeTheSerialIsKnown)
{
    // Colons are dropped, so the six question marks give six underscores and the separator after
    // the serial makes seven. An empty truck id leaves both separators standing, hence the two
    // underscores after 001DC9ABCDEF. A serial that has no colons stays as it is.
    struct Row {
        const char *serial, *truck, *prefix;
    } rows[] = {
        // Not a name a FAT stick takes: the unknown digits become "_".
        {"??:??:??", "T100", "_______T100_"},
        {"00:1D:C9:AB:CD:EF", "", "001DC9ABCDEF__"},
        {"001DC9ABCDEF", "T100", "001DC9ABCDEF_T100_"},
    };
    core->dataLog.logClear = 1; // DAILY: the folder keeps its files
    for (const Row &r : rows) {
        SCOPED_TRACE(r.serial);
        // Empties the stick, so that the copy found below can only come from this row.
        sh("rm -rf '" + root->path("/mnt/usb") + "' && mkdir -p '" + root->path("/mnt/usb") + "'");
        core->runtime.serial = r.serial;
        core->stdConfig.truckId = r.truck;
        mountUsb();
        transfer();
        ASSERT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
        const QRegularExpression name("^" + QRegularExpression::escape(r.prefix) +
                                      "\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_data\\.log$");
        QStringList matched = onStick().filter(name);
        EXPECT_EQ(matched.size(), 1) << onStick().join(' ').toStdString();
    }
}

TEST_F(LogTransfer, AutoClearsOnlyAfterACompleteTransfer)
{
    // Copied into a string, because setenv() may invalidate the pointer that getenv() returned.
    const std::string path = getenv("PATH");
    // The stick function sets up the stick and the failure just before the transfer. The unmounted
    // flag says whether umount was called, not whether it worked: it is true in the row where
    // umount itself fails.
    struct Case {
        const char *name;
        std::function<void()> stick;
        const char *popup;
        bool cleared, unmounted;
    } cases[] = {
        {"every copy made", [&] { mountUsb(); }, "Files Transferred To USB Drive", true, true},
        // The copies may still be in the panel's cache, not on the stick.
        {"stick not unmounted",
         [&] {
             mountUsb();
             setenv("TV_STUB_RC_umount", "1", 1);
         },
         "File Transfer To USB Drive Failed", false, true},
        {"stick's write-back fails",
         [&] {
             mountUsb();
             // Fails only for the stick: a sync that doesn't name it checks nothing.
             root->writeFile("/failing/sync", "#!/bin/sh\nfor a; do [ \"$a\" = '" + root->path("/mnt/usb") +
                                                  "' ] && exit 1; done\nexit 0\n");
             sh("chmod +x '" + root->path("/failing/sync") + "'");
             // The folder with the failing sync goes to the front of PATH, so it is found before
             // any other.
             setenv("PATH", (root->path("/failing") + ":" + path).c_str(), 1);
         },
         "File Transfer To USB Drive Failed", false, true},
        {"stick gone since the refresh",
         [&] {
             mountUsb();
             // The page sees the stick here, and pullUsb() doesn't tell the core that it is gone.
             // The transfer has to find that out by itself.
             page->update();
             pullUsb();
         },
         "No USB Drive Found", false, false},
        {"copies fail on a stick that went away under its mount point",
         [&] {
             mountUsb();
             // The mount table still lists the stick, but its mount point is now a link to a
             // folder that isn't there, so no copy can be created.
             sh("rm -rf '" + root->path("/mnt/usb") + "' && ln -s '" + root->path("/gone") + "' '" +
                root->path("/mnt/usb") + "'");
         },
         "File Transfer To USB Drive Failed", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -rf '" + root->path("/mnt/usb") + "' && mkdir -p '" + root->path("/mnt/usb") + "'");
        // The clear in the first row removes this file, so each row writes it again.
        root->writeFile("/trelvan/logs/datahr.log", "hr\n");
        root->clearStubCalls();
        core->dataLog.logClear = 0; // AUTO
        const std::string record = stageRecords();
        c.stick();
        transfer();
        EXPECT_EQ(popups, std::vector<std::string>{c.popup});
        EXPECT_EQ(!logFolder().contains("datahr.log"), c.cleared);
        EXPECT_EQ(umountCalled(), c.unmounted) << "only a complete copy unmounts the stick";
        // Undone after every row, so that a failure set up in one can't reach the next.
        unsetenv("TV_STUB_RC_umount");
        setenv("PATH", path.c_str(), 1);
        // After a failed transfer the record may still be staged, so it is written out before
        // data.log is read.
        core->flushLogs();
        const std::string kept = root->readFile("/trelvan/logs/data.log");
        if (c.cleared) {
            // Every staged record is on the stick; the new data.log starts with its header.
            EXPECT_NE(copyOf("data.log").find(record), std::string::npos);
            EXPECT_EQ(copyOf("datahr.log").substr(0, 3), "hr\n");
            // The text written at the start of the row is three characters long, so a larger copy
            // must hold something appended to it.
            EXPECT_GT(copyOf("datahr.log").size(), 4u) << "the staged high-resolution record";
            EXPECT_EQ(kept, core->o.datalog->buildHeader() + "\r\n");
        } else {
            EXPECT_NE(kept.find(record), std::string::npos) << "a failed transfer keeps every record";
        }
    }
}

// The date-and-time dialog from the page: what it set, what the log and the
// screen say of it (a failure by what failed: a zone that can't be installed
// is not the clock, a clock set without its hardware clock is not the zone), the page
// keys held while it is open and the threads restarted once it closed.
TEST_F(LogTransfer, DateAndZoneAreSetAndEachFailureIsNamed)
{
    // These index both texts and Row::logged. Everything from ZONE_FAILED on is a failure, and the
    // order is the one in which the screen message lists them.
    enum { CHANGED, ZONE_FAILED, CLOCK_FAILED, HWCLOCK_FAILED, TEXTS };
    const char *const texts[TEXTS] = {"Changed Date/Time Settings", "Could not set Time Zone",
                                      "Could not set Date/Time", "Could not set Hardware Clock"};
    struct Row {
        const char *what;
        bool zoneFiles;        // the zone files are there
        bool zoneInstalled;    // the installed zone is the one the dialog opens on
        const char *tapped;    // "ampm" changes the clock, "zone" the zone
        const char *failing;   // the stand-in that fails, or none
        bool dateSet, hwclock; // what ran
        bool zoneWritten;      // a zone file was installed
        bool logged[TEXTS];
    };
    // In the last row, for example, date is called and fails, so hwclock isn't run and no zone
    // gets installed. Both failures are logged and the success text is not.
    const Row rows[] = {
        {"clock changed", true, false, "ampm", nullptr, true, true, true, {true, false, false, false}},
        {"clock changed, the zone files gone", false, false, "ampm", nullptr, true, true, false,
         {true, true, false, false}},
        {"zone changed alone", true, true, "zone", nullptr, false, false, true, {true, false, false, false}},
        {"zone changed alone, the zone files gone", false, false, "zone", nullptr, false, false, false,
         {false, true, false, false}},
        {"clock refused", true, true, "ampm", "TV_STUB_RC_date", true, false, false, {false, false, true, false}},
        {"hardware clock refused", true, true, "ampm", "TV_STUB_RC_hwclock", true, true, false,
         {true, false, false, true}},
        {"clock refused, the zone files gone", false, false, "ampm", "TV_STUB_RC_date", true, false, false,
         {false, true, true, false}},
    };
    // The restart is counted, not run: the core's threads stay down in this test.
    QObject::disconnect(core.get(), &tvCore::threadResetSignal, core.get(), &tvCore::runThreadReset);
    int restarts = 0;
    QObject::connect(core.get(), &tvCore::threadResetSignal, [&] { ++restarts; });
    // Counts occurrences by stepping over each match. The log keeps growing from row to row, so
    // the checks use the difference between two counts.
    auto count = [](const std::string &log, const std::string &text) {
        size_t n = 0;
        for (size_t p = 0; (p = log.find(text, p)) != std::string::npos; p += text.size())
            ++n;
        return n;
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        sh("rm -rf '" + root->path("/etc/zoneinfo") + "' && mkdir -p '" + root->path("/etc/zoneinfo") + "'");
        if (r.zoneFiles)
            for (uint8_t z = 0; z < DateTimeDialog::ZONE_COUNT; ++z)
                root->writeFile(DateTimeDialog::zoneFile(z), "TZif zone " + std::to_string(z));
        // The second text matches none of the zone files. With it in place the dialog installs its
        // zone even if only the clock was changed, as the first row expects.
        root->writeFile("/trelvan/config/localtime", r.zoneInstalled ? "TZif zone 0" : "an unknown zone");
        if (r.failing)
            setenv(r.failing, "1", 1);
        root->clearStubCalls();
        // Writes out pending lines, so that the count taken before the dialog includes everything
        // logged earlier.
        core->o.log->log_file_process();
        const std::string before = guiLogAll();
        restarts = 0;
        bool held = false;
        // Made anew for each row and before the dialog opens, so it holds the messages of this row
        // alone.
        MessageWatch told;
        auto close = whenModal([&](QWidget *w) {
            // Read from inside the open dialog, since the flag is down again by the time the tap
            // on the button returns.
            held = core->runtime.noPageChange;
            tap(w->findChild<QWidget *>(r.tapped));
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == "Close") {
                    b->click();
                    break;
                }
        });
        tap(child<QPushButton>(page, "datetime"));
        if (r.failing)
            unsetenv(r.failing);
        ASSERT_TRUE(close->ran);
        EXPECT_TRUE(held) << "page keys held while the dialog is open";
        EXPECT_FALSE(core->runtime.noPageChange);
        EXPECT_EQ(restarts, 1);
        bool dateSet = false, hwclock = false;
        for (const std::string &l : root->stubCalls()) {
            // The date argument varies, so only the start is compared, while the hwclock call must
            // match as a whole.
            dateSet = dateSet || l.rfind("date -s", 0) == 0;
            hwclock = hwclock || l == "hwclock --utc --systohc";
        }
        EXPECT_EQ(dateSet, r.dateSet);
        EXPECT_EQ(hwclock, r.hwclock);
        if (!r.dateSet && !r.hwclock) {
            EXPECT_TRUE(root->stubCalls().empty()) << "the clock was not touched";
        }
        // A zone file is in place either because the row began with one or because the dialog
        // wrote it. Otherwise the unknown text must still be there.
        EXPECT_EQ(root->readFile("/trelvan/config/localtime").rfind("TZif zone", 0) == 0,
                  r.zoneWritten || r.zoneInstalled);
        if (r.zoneWritten && !r.zoneInstalled) {
            EXPECT_NE(root->readFile("/trelvan/config/localtime"), "an unknown zone");
        }
        core->o.log->log_file_process();
        const std::string after = guiLogAll();
        for (int i = 0; i < TEXTS; ++i)
            EXPECT_EQ(count(after, texts[i]) - count(before, texts[i]), r.logged[i] ? 1u : 0u)
                << texts[i] << "\n" << after.substr(before.size());
        // What failed is said on the screen too, once the dialog closed as if all was set.
        std::string failures;
        // Skips CHANGED, which is no failure. Two failures are joined by a space into a single
        // message, so the screen shows at most one per dialog.
        for (int i = ZONE_FAILED; i < TEXTS; ++i)
            if (r.logged[i])
                failures += (failures.empty() ? "" : " ") + std::string(texts[i]);
        EXPECT_EQ(told.shown, failures.empty() ? std::vector<std::string>{} : std::vector<std::string>{failures});
    }
}

// AUTO clears only what reached the stick: a line another program writes to
// its log between the copy and the clear stays for the next transfer.
TEST_F(LogTransfer, LineWrittenAfterTheCopyOutlivesTheAutoClear)
{
    root->writeFile("/trelvan/logs/wifi.log", "wifi before\n");
    // The unmount comes between the copy and the clear.
    sh("mkdir -p '" + root->path("/late-stubs") + "'");
    // The exit status 0 matters: if the unmount failed, AUTO would clear nothing and the line
    // would survive for the wrong reason.
    root->writeFile("/late-stubs/umount",
                    "#!/bin/sh\necho 'wifi after the copy' >> \"$TV_SYSROOT/trelvan/logs/wifi.log\"\nexit 0\n");
    sh("chmod +x '" + root->path("/late-stubs/umount") + "'");
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (root->path("/late-stubs") + ":" + oldPath).c_str(), 1);
    core->dataLog.logClear = 0; // AUTO
    mountUsb();
    page->update();
    transfer();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
    // The copy has the old line only, which confirms that the second one was written after the
    // copying.
    EXPECT_EQ(copyOf("wifi.log"), "wifi before\n");
    EXPECT_NE(root->readFile("/trelvan/logs/wifi.log").find("wifi after the copy"), std::string::npos)
        << "a line the stick never got was deleted";
    EXPECT_FALSE(logFolder().contains("datahr.log")) << "what was copied whole is cleared";
}

// AUTO clears what the stick holds and nothing else, and at once: the popup
// waits for a tap, and an upload meanwhile may remove data.log, whose inode the
// next data.log is given at once (the unmount here rewrites it in place, as
// that does). Records that never reached the stick outlive the clear.
TEST_F(LogTransfer, AutoClearTakesOnlyWhatTheStickHolds)
{
    // 83 bytes, against the 23 of the data.log that gets copied. A clear that merely cut off the
    // first 23 bytes would take the 14 of the first line and 9 of the first record.
    const std::string fresh = "-uid=\"00:1D\"\r\n20261218000100: new 1\r\n20261218000110: new 2\r\n"
                              "20261218000120: new 3\r\n";
    sh("mkdir -p '" + root->path("/upload-stubs") + "'");
    // The script takes the text from the environment and prints it through %s, so quotes and line
    // ends arrive unchanged. The redirection truncates the existing file instead of replacing it,
    // which keeps its inode.
    root->writeFile("/upload-stubs/umount", "#!/bin/sh\nprintf '" + std::string("%s") +
                                                "' \"$FRESH\" > \"$TV_SYSROOT/trelvan/logs/data.log\"\nexit 0\n");
    sh("chmod +x '" + root->path("/upload-stubs/umount") + "'");
    setenv("FRESH", fresh.c_str(), 1);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (root->path("/upload-stubs") + ":" + oldPath).c_str(), 1);
    // What the folder holds when the operator sees the popup.
    std::vector<std::string> atPopup;
    // Runs beside the fixture's own connection and notes the folder at the moment the popup is
    // raised, not after the transfer has returned.
    QObject::connect(core->o.alertsController.data(), &tvAlertsController::triggerPopup, host(),
                     [this, &atPopup](std::string, bool *) {
                         for (const QString &f : logFolder())
                             atPopup.push_back(f.toStdString());
                     });
    core->dataLog.logClear = 0; // AUTO
    mountUsb();
    page->update();
    transfer();
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("FRESH");
    EXPECT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
    EXPECT_EQ(copyOf("data.log"), "date,rate\n01/02/26,150\n");
    // Waits until the datalog has nothing left to write, since reading the file earlier could miss
    // a late change.
    ASSERT_TRUE(core->o.datalog->waitFlushed(20000));
    EXPECT_EQ(root->readFile("/trelvan/logs/data.log"), fresh) << "records the stick never got were cut";
    EXPECT_EQ(std::count(atPopup.begin(), atPopup.end(), "datahr.log"), 0)
        << "the clear waited for the popup";
}

TEST_F(CfgFixture, DatalogSettingsEditTheCore)
{
    datalogging2_c *p = pageOf<datalogging2_c>();
    ASSERT_NE(p, nullptr);
    manager().showPage(3);
    EXPECT_EQ(static_cast<QLabel *>(manager().named("title"))->text(), "Datalogging Pg. 4");

    auto *ti = child<ListButton>(p, "ti");
    // From index 0, five taps go once round the list: the four later values, then 10 SEC and index
    // 0 again.
    core->dataLog.timeIntervalPtr = 0;
    p->updateStatic();
    QStringList seen;
    for (int i = 0; i < 5; ++i) {
        tap(ti);
        seen << ti->text();
    }
    EXPECT_EQ(seen, (QStringList{"30 SEC", "60 SEC", "90 SEC", "120 SEC", "10 SEC"}));
    EXPECT_EQ(core->dataLog.timeIntervalPtr, 0);

    auto *clr = child<ListButton>(p, "clr");
    // Cleared first, so that only the tap can have set it.
    core->wifi_ctrl.clearModeChanged = false;
    tap(clr);
    EXPECT_EQ(core->dataLog.logClear, 1);
    EXPECT_EQ(clr->text(), "DAILY");
    EXPECT_TRUE(core->wifi_ctrl.clearModeChanged);

    // With the domain the address is 134 characters long, so a tighter limit would cut it. The
    // expected 32767 is the default maximum length of a QLineEdit.
    const std::string longMail(120, 'm');
    core->wifi_ctrl.dataLogEmailChanged = false;
    int limit = 0;
    auto kb = typeOnKeyboard(longMail + "@depot.example", nullptr, &limit);
    tap(child<TextEntry>(p, "email"));
    ASSERT_TRUE(kb->ran);
    EXPECT_EQ(limit, 32767);
    EXPECT_EQ(core->wifi_ctrl.emailCopy(), longMail + "@depot.example");
    EXPECT_TRUE(core->wifi_ctrl.dataLogEmailChanged);
    // The text entry must give the page keys back once the keyboard has closed.
    EXPECT_FALSE(core->runtime.noPageChange);

    // Keys count from 1 and the arrays from 0, so r5 edits routes[4] and d10 edits drivers[9].
    // Checking the first and last key of each page would show an index that is off by one.
    struct Entry {
        cfgFrame *page;
        const char *key;
        std::string *field;
    } entries[] = {
        {p, "r1", &core->dataLog.routes[0]},
        {p, "r5", &core->dataLog.routes[4]},
        {pageOf<datalogging3_c>(), "d1", &core->dataLog.drivers[0]},
        {pageOf<datalogging3_c>(), "d10", &core->dataLog.drivers[9]},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.key);
        // Reset so that the 4 expected below must come from this keyboard and not from the round
        // before.
        limit = 0;
        auto typed = typeOnKeyboard("R7", nullptr, &limit);
        tap(child<TextEntry>(e.page, e.key));
        ASSERT_TRUE(typed->ran);
        EXPECT_EQ(limit, 4);
        EXPECT_EQ(*e.field, "R7");
        drivers.clear();
    }
}
