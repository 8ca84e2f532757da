/*
 * Exercises the profile page's export to and load from a USB stick, along with its sync button and
 * pass code field. The tests put known values into the core, press the page's buttons, and judge
 * the result by the popups, the files on the stick and the core's values and flags. An export
 * writes a sealed package at the stick's root and, when the profile name yields a usable folder
 * name, another in that folder; a load takes a lone package directly and opens a picker when there
 * are several. The blast level serves as the marker that tells which package was loaded. The page
 * has to be updated after the stick changes, because its buttons follow the stick's presence.
 */
#include "CfgFixture.h"

#include "ItemPickerDialog.h"
#include "TextEntry.h"
#include "logger.h"
#include "profile_c.h"
#include "safeFile.h"

#include <QDir>
#include <QFrame>
#include <QLabel>

#include <fstream>
#include <sstream>

namespace {

// Reads in binary so that archive bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

class ProfilePage : public CfgFixture
{
protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        // The stick is mounted before the page is refreshed, because load and download are
        // disabled without one and a tap would do nothing.
        mountUsb();
        page = pageOf<profile_c>();
        ASSERT_NE(page, nullptr);
        page->update();
    }

    // Old popups are dropped first, so a test can compare the whole list with what this one press
    // raised.
    void download()
    {
        popups.clear();
        tap(child<QPushButton>(page, "download"));
    }
    // Like download, starts from an empty popup list. A test that expects the picker has to set up
    // its whenModal helper before calling this.
    void load()
    {
        popups.clear();
        tap(child<QPushButton>(page, "load"));
    }

    // The package holds a gzip'd tar archive followed by the archive's SHA-1 in hex.
    void expectSealedPackage(const std::string &path)
    {
        const std::string bytes = fileBytes(path);
        // Guards the subtractions below: with fewer than 40 bytes the unsigned size would wrap
        // round. The assertion leaves only this helper, not the calling test.
        ASSERT_GT(bytes.size(), 40u) << path;
        const std::string archive = root->path("/archive.tgz");
        // The unnamed stream is closed at the end of the statement, so the archive is complete on
        // disk before its checksum is taken. From a 1040 byte package the first 1000 bytes are
        // written.
        std::ofstream(archive, std::ios::binary) << bytes.substr(0, bytes.size() - 40);
        EXPECT_EQ(bytes.substr(bytes.size() - 40), tvConfigLoader::sha1File(archive)) << path;
        // The pipeline's exit status is that of grep, so an archive without the configuration
        // gives a failing command.
        sh("tar -tzf '" + archive + "' | grep -q truckprofile.tvc");
    }

    // A package made by hand from a staging folder holding `tvc` as the configuration.
    void writePackage(const std::string &usbPath, const std::string &tvc, bool withAlerts = true)
    {
        // The staging folder is rebuilt on each call, so nothing from an earlier handmade package
        // can slip in.
        const std::string st = root->path("/handmade/");
        sh("rm -rf '" + st + "' && mkdir -p '" + st + "files' && cp '" + root->path("/trelvan/config/alerts.cfg") +
           "' '" + st + "'");
        root->writeFile("/handmade/truckprofile.tvc", tvc);
        const std::string tgz = root->path("/handmade.tgz");
        // The definitions are copied to staging in either case; withAlerts only decides whether
        // they are packed. Leaving them out gives a correctly sealed but incomplete package.
        sh("tar -C '" + st + "' -czf '" + tgz + "' " + (withAlerts ? "alerts.cfg " : "") + "files truckprofile.tvc");
        const std::string bytes = fileBytes(tgz) + tvConfigLoader::sha1File(tgz);
        // Opening the stream does not create folders, so a caller that passes a path with a folder
        // has to make that folder on the stick first.
        std::ofstream(root->path("/mnt/usb/" + usbPath), std::ios::binary) << bytes;
    }

    profile_c *page = nullptr;
};

TEST_F(ProfilePage, DownloadWritesASealedPackageAndUnmounts)
{
    // A name that is usable as a folder, so two packages are expected: the root one and a second
    // under fleet.
    core->stdConfig.profileName = "fleet";
    download();
    EXPECT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
    expectSealedPackage(root->path("/mnt/usb/truckprofile.tgzs"));
    expectSealedPackage(root->path("/mnt/usb/fleet/truckprofile.tgzs"));
    EXPECT_TRUE(umountCalled());
    // The staged configuration holds keys: nothing of it stays behind.
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile/truckprofile.tvc"));
}

TEST_F(ProfilePage, DownloadThatCannotWriteFailsAndKeepsTheOldPackage)
{
    // The export writes to a temporary name first. A directory already sitting at that name makes
    // the write fail before the old package is touched.
    root->writeFile("/mnt/usb/truckprofile.tgzs", "OLD PACKAGE");
    // the stick refuses the write
    sh("mkdir -p '" + safeFile::tempFor(root->path("/mnt/usb/truckprofile.tgzs")) + "'");
    download();
    EXPECT_EQ(popups, std::vector<std::string>{"Profile Save Failed"});
    EXPECT_EQ(root->readFile("/mnt/usb/truckprofile.tgzs"), "OLD PACKAGE");
    EXPECT_FALSE(umountCalled()) << "the stick stays mounted after a failed save";
}

// A stick that could not be unmounted may not hold the package yet.
TEST_F(ProfilePage, DownloadWhoseStickIsNotUnmountedFails)
{
    setenv("TV_STUB_RC_umount", "1", 1);
    download();
    unsetenv("TV_STUB_RC_umount");
    EXPECT_EQ(popups, std::vector<std::string>{"Profile Save Failed"});
    // The unmount was attempted; it is its result that turns a written package into a reported
    // failure.
    EXPECT_TRUE(umountCalled());
}

// Whatever step of an export fails, the staged copy with its keys goes.
TEST_F(ProfilePage, FailedDownloadLeavesNoStagedProfile)
{
    const std::string alerts = root->path("/trelvan/config/alerts.cfg");
    struct Case {
        const char *name;
        // Each breakIt has a mend that undoes it exactly, so the next case starts from a working
        // panel and fails only for its own reason.
        std::function<void()> breakIt, mend;
    } cases[] = {
        {"alert definitions unreadable", [&] { sh("mv '" + alerts + "' '" + alerts + ".away'"); },
         [&] { sh("mv '" + alerts + ".away' '" + alerts + "'"); }},
        {"stick refuses the package",
         [&] { sh("mkdir -p '" + safeFile::tempFor(root->path("/mnt/usb/truckprofile.tgzs")) + "'"); },
         [&] { sh("rmdir '" + safeFile::tempFor(root->path("/mnt/usb/truckprofile.tgzs")) + "'"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        download();
        // Repaired before the checks, so a failed expectation cannot leave the fault in place for
        // the next case.
        c.mend();
        EXPECT_EQ(popups, std::vector<std::string>{"Profile Save Failed"});
        // Looks for the whole staging folder, not just the configuration file, so any remnant in
        // it counts as a failure.
        EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile")) << "the pass code and WiFi keys stay on the disk";
    }
}

// The folder beside the root package is one a FAT stick takes and the picker
// can load again ("default" too), within the 255 bytes a name can have and
// never ending in half a letter; the root package is written whatever the name.
TEST_F(ProfilePage, ProfileNamesGiveFoldersTheStickTakes)
{
    // Repeats a letter given as its UTF-8 bytes, so the count is in letters and not bytes: 130
    // two-byte letters make 260 bytes.
    auto letters = [](const char *letter, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += letter;
        return s;
    };
    // Characters FAT forbids become underscores, and dots and spaces at the end are dropped, which
    // leaves nothing of "..". Cutting to 255 bytes comes with two follow-ups. A split letter goes
    // entirely: 127 two-byte letters fill 254 bytes and the next would need 256. A dot that the
    // cut leaves at the end goes too, so 254 letters followed by ". North" keep just the 254.
    const struct {
        std::string profile;
        std::string folder; // "" for none
    } rows[] = {
        {"default", "default"}, {"DEFAULT", "DEFAULT"}, {"Route:7?*", "Route_7__"}, {"a<b>|\"c\\", "a_b___c_"},
        {"North yard. ", "North yard"}, {"..", ""}, {"Fleet 12", "Fleet 12"},
        {std::string(255, 'A'), std::string(255, 'A')},
        {std::string(256, 'B'), std::string(255, 'B')},
        {letters("\xc3\xa9", 130), letters("\xc3\xa9", 127)},
        {std::string(254, 'c') + "\xc3\xa9", std::string(254, 'c')},
        {std::string(254, 'd') + ". North", std::string(254, 'd')},
    };
    for (const auto &r : rows) {
        // Long names are shortened in the trace to 20 bytes and a length, to keep a failure
        // message readable.
        SCOPED_TRACE(r.profile.size() > 40 ? r.profile.substr(0, 20) + "... (" + std::to_string(r.profile.size()) +
                                                 " bytes)"
                                           : r.profile);
        // The stick is emptied for each row, otherwise the folder from the row before would appear
        // in the profile list.
        sh("find '" + root->path("/mnt/usb") + "' -mindepth 1 -delete");
        core->stdConfig.profileName = r.profile;
        mountUsb();
        page->update();
        download();
        EXPECT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
        expectSealedPackage(root->path("/mnt/usb/truckprofile.tgzs"));
        std::vector<std::string> expected;
        // The empty string stands for the root package and comes first in the list. For the name
        // ".." it is the only entry.
        expected.push_back("");
        if (!r.folder.empty()) {
            expected.push_back(r.folder);
            expectSealedPackage(root->path("/mnt/usb/" + r.folder + "/truckprofile.tgzs"));
        }
        EXPECT_EQ(expected, core->o.sysConfig->usbProfiles());
    }
}

TEST_F(ProfilePage, LoadRestoresTheSavedTruckAndRebuildsItsPages)
{
    core->stdConfig.profileName.clear(); // one package: no question asked
    // Saved as 77 and then changed to 60, so reading 77 after the load shows that the value came
    // out of the package.
    core->spreader.gen.blastLvl = 77;
    download();
    ASSERT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});

    core->spreader.gen.blastLvl = 60;
    // These flags are lowered here because the load is expected to raise them; one left over from
    // earlier work would make the checks pass without it.
    core->data_bus.csend_all = false;
    core->wifi_ctrl.accessPointsChanged = false;
    core->wifi_ctrl.clearModeChanged = false;
    // Kept only to compare addresses. The load replaces the body pages, so this pointer must not
    // be dereferenced afterwards.
    cfgFrame *bodyPage = manager().page(manager().bodyStart());
    // Forgets the unmount made by the export, so that umountCalled below speaks for the load
    // alone.
    root->clearStubCalls();
    load();
    EXPECT_EQ(popups, std::vector<std::string>{"Profile Loaded Successfully"});
    EXPECT_EQ(core->spreader.gen.blastLvl, 77);
    EXPECT_TRUE(core->data_bus.csend_all);
    EXPECT_TRUE(core->wifi_ctrl.accessPointsChanged);
    EXPECT_TRUE(core->wifi_ctrl.clearModeChanged);
    EXPECT_TRUE(umountCalled());
    EXPECT_NE(manager().page(manager().bodyStart()), bodyPage) << "body page still points into the old list";
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile.tvc"));
}

TEST_F(ProfilePage, SeveralPackagesAreOfferedInThePicker)
{
    // fleetA is saved with 55 and fleetB with 88, and the second export also replaces the root
    // package. A level of 55 after the load can therefore come only from the fleetA folder.
    core->stdConfig.profileName = "fleetA";
    core->spreader.gen.blastLvl = 55;
    download();
    core->stdConfig.profileName = "fleetB";
    core->spreader.gen.blastLvl = 88;
    download(); // also the root package

    core->spreader.gen.blastLvl = 60;
    std::vector<QString> offered;
    auto pick = whenModal([&](QWidget *w) {
        // Collects the labels before clicking anything, because the click ends the choice.
        // Disabled buttons and the two paging buttons are not entries on offer.
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->isEnabled() && b->text() != "PREV" && b->text() != "NEXT")
                offered.push_back(b->text());
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text() == "fleetA") {
                b->click();
                break;
            }
    });
    load();
    ASSERT_TRUE(pick->ran);
    EXPECT_EQ(offered, (std::vector<QString>{ItemPickerDialog::ROOT_LABEL, "fleetA", "fleetB"}));
    EXPECT_EQ(popups, std::vector<std::string>{"Profile Loaded Successfully"});
    EXPECT_EQ(core->spreader.gen.blastLvl, 55);
}

// The picker hands back the folder's own name, whatever its bytes (one the
// panel wrote itself from a non-ASCII profile name, one in Latin-1 from
// another machine); closing it without a choice loads nothing.
TEST_F(ProfilePage, PickedFolderIsLoadedByItsOwnName)
{
    core->spreader.gen.blastLvl = 55;
    // Saving writes the plain configuration to the staging folder. It is read back as text for a
    // handmade package, and the folder is then removed so the export below does not meet it.
    ASSERT_TRUE(core->o.sysConfig->save(1));
    const std::string truck55 = root->readFile("/trelvan/tmp/truckprofile/truckprofile.tvc");
    sh("rm -rf '" + root->path("/trelvan/tmp/truckprofile") + "'");
    // The literal is split because a hex escape takes in as many hex digits as follow, and the
    // letter e would be read as part of \x9f.
    core->stdConfig.profileName = "Stra\xc3\x9f" "e-N\xc3\xb6rd"; // as the panel writes it
    core->spreader.gen.blastLvl = 77;
    download();
    ASSERT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
    // A single byte 0xfc is not valid UTF-8, so converting this name to a QString loses the byte.
    // The load can find the folder only if the picker kept the original name beside the label.
    const std::string latin1 = "Gr\xfcn";
    sh("mkdir -p '" + root->path("/mnt/usb/" + latin1) + "'");
    writePackage(latin1 + "/truckprofile.tgzs", truck55);

    // Each outcome has its own level: 77 from the exported package, 55 from the handmade one, and
    // 60 when nothing is loaded.
    struct Case {
        const char *what;
        std::string folder; // empty: the picker is closed without a choice
        std::vector<std::string> popups;
        int blastLvl;
    } cases[] = {
        {"non-ASCII name the panel wrote", core->stdConfig.profileName, {"Profile Loaded Successfully"}, 77},
        {"Latin-1 name", latin1, {"Profile Loaded Successfully"}, 55},
        {"closed without a choice", "", {}, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mountUsb();
        page->update();
        core->spreader.gen.blastLvl = 60;
        root->clearStubCalls();
        auto pick = whenModal([&](QWidget *w) {
            auto *picker = qobject_cast<ItemPickerDialog *>(w);
            ASSERT_NE(picker, nullptr);
            if (c.folder.empty()) {
                w->close();
                return;
            }
            // The label is matched after the same lossy conversion, so the Latin-1 folder is found
            // by how it reads, not by its bytes.
            const QString label = QString::fromStdString(c.folder);
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == label) {
                    b->click();
                    return;
                }
            // Closing the picker after the failure lets load return; otherwise the test would hang
            // in the open dialog.
            ADD_FAILURE() << "not offered";
            w->close();
        });
        load();
        ASSERT_TRUE(pick->ran);
        EXPECT_EQ(popups, c.popups);
        EXPECT_EQ(core->spreader.gen.blastLvl, c.blastLvl);
        // A load unmounts the stick, while closing the picker without a choice leaves it mounted.
        EXPECT_EQ(umountCalled(), !c.folder.empty());
    }
}

TEST_F(ProfilePage, BadPackagesAreReportedEveryTime)
{
    // Latching definitions must still show on each press.
    std::string alerts = root->readFile("/trelvan/config/alerts.cfg");
    // The search string is 14 characters long. The position is not advanced after a replacement,
    // which is fine because the new text no longer matches, so the loop ends once no occurrence is
    // left.
    for (size_t p = 0; (p = alerts.find("\"latch\": false", p)) != std::string::npos;)
        alerts.replace(p, 14, "\"latch\": true");
    root->writeFile("/trelvan/config/alerts.cfg", alerts);
    // The controller has to read the edited file again, or the alerts would still follow the old
    // latch settings.
    ASSERT_TRUE(core->o.alertsController->load(false));

    // A profile made on another truck, with the blast level 90.
    core->spreader.gen.blastLvl = 90;
    ASSERT_TRUE(core->o.sysConfig->save(1));
    const std::string otherTruck = root->readFile("/trelvan/tmp/truckprofile/truckprofile.tvc");
    sh("rm -rf '" + root->path("/trelvan/tmp/truckprofile") + "'");
    // Back to 60, the value each failed load has to leave alone; 90 would show that the refused
    // package got through.
    core->spreader.gen.blastLvl = 60;

    // Alert definitions an earlier, interrupted load left unpacked.
    const std::string stale = "{ \"stale_alert\": { \"disp\": \"From Another Package\" } }";
    // One way a package can be unusable, with the popup it must raise and the state the panel must
    // be in afterwards.
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *popup;
        bool rebuilt;
        bool pushed; // the loaded configuration goes to the controller
        int blastLvl;
    } cases[] = {
        {"no package", [] {}, "No Profile Found On USB Drive", false, false, 60},
        {"checksum does not match",
         [&] {
             writePackage("truckprofile.tgzs", otherTruck);
             std::string b = fileBytes(root->path("/mnt/usb/truckprofile.tgzs"));
             // Changes only the last digit of the checksum, to another valid hex digit, so the
             // archive itself stays intact and the mismatch is the sole reason for refusal.
             b.back() = b.back() == '0' ? '1' : '0';
             std::ofstream(root->path("/mnt/usb/truckprofile.tgzs"), std::ios::binary) << b;
         },
         "No Profile Found On USB Drive", false, false, 60},
        // Found and sound, but not a truck's configuration: the load failed.
        {"configuration refused", [&] { writePackage("truckprofile.tgzs", "{ \"not\": \"a truck\" }"); },
         "Profile Load Failed", false, false, 60},
        // Old or new, never a mix: without its alert definitions the
        // configuration stays out too, and no other package's are installed.
        {"alert definitions missing",
         [&] {
             // The package is correctly sealed and its configuration is good; just the alert
             // definitions are left out. The stale file written next is the one that could wrongly
             // be taken in their place.
             writePackage("truckprofile.tgzs", otherTruck, false);
             root->writeFile("/trelvan/tmp/alerts.cfg", stale);
         },
         "Profile Load Failed", false, false, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::remove(root->path("/mnt/usb/truckprofile.tgzs").c_str());
        c.prepare();
        // Two presses on the same package: with latching definitions, a second alert appears only
        // if the first does not block it.
        for (int press = 0; press < 2; ++press) {
            mountUsb();
            page->update();
            core->data_bus.csend_all = false;
            cfgFrame *bodyPage = manager().page(manager().bodyStart());
            load();
            EXPECT_EQ(popups, std::vector<std::string>{c.popup}) << "press " << press;
            // An unchanged body page shows that a refused load did not rebuild the pages.
            EXPECT_EQ(manager().page(manager().bodyStart()) != bodyPage, c.rebuilt);
            EXPECT_EQ(bool(core->data_bus.csend_all), c.pushed);
            // The whole temporary folder has to be empty, which includes the stale definitions
            // planted in the last case.
            EXPECT_TRUE(QDir(QString::fromStdString(root->path("/trelvan/tmp"))).isEmpty())
                << "the unpacked profile stayed behind";
        }
        EXPECT_EQ(core->spreader.gen.blastLvl, c.blastLvl);
    }
    // The definitions in use must not have been replaced by the planted ones.
    EXPECT_EQ(root->readFile("/trelvan/config/alerts.cfg").find("stale_alert"), std::string::npos);
}

TEST_F(ProfilePage, WithoutAStickNothingHappensButTheAlert)
{
    pullUsb();
    // Lets the core notice that the stick is gone before the page's methods are called.
    core->checkUSB();
    for (const char *key : {"load", "download"}) {
        popups.clear();
        // Invoked by name and not by a tap, so the call gets through whatever state the buttons
        // are in and the methods' own check for a stick is what is tested.
        QMetaObject::invokeMethod(page, key == std::string("load") ? "loadProfile" : "saveProfile");
        EXPECT_EQ(popups, std::vector<std::string>{"No USB Drive Found"}) << key;
    }
    page->update();
    EXPECT_FALSE(child<QPushButton>(page, "load")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(page, "download")->isEnabled());
    EXPECT_FALSE(umountCalled());

    core->data_bus.csend_all = false;
    // Sync concerns the controller and not the stick, so it still has to work with none present.
    tap(child<QPushButton>(page, "sync"));
    EXPECT_TRUE(core->data_bus.csend_all);
}

TEST_F(ProfilePage, PassCodeIsMaskedAndNeverLogged)
{
    auto *pass = child<TextEntry>(page, "pass");
    ASSERT_NE(pass, nullptr);
    EXPECT_TRUE(pass->isMasked());
    core->wifi_ctrl.tabletKeyChanged = false;
    bool maskedKeyboard = false;
    // The last argument receives whether the keyboard itself was masked. That is separate from the
    // masking of the field checked above, and both must hide the code.
    auto kb = typeOnKeyboard("S3cr3tKey", nullptr, nullptr, &maskedKeyboard);
    tap(pass);
    ASSERT_TRUE(kb->ran);
    EXPECT_TRUE(maskedKeyboard);
    EXPECT_EQ(core->stdConfig.techKey, "S3cr3tKey");
    EXPECT_TRUE(core->wifi_ctrl.tabletKeyChanged);
    // repaint draws at once instead of waiting for the event loop, so the displayed text is
    // checked after the new code has been painted.
    pass->repaint();
    // Looks for the first six characters only, so a partly masked code is caught as well.
    EXPECT_EQ(pass->displayText().indexOf("S3cr3t"), -1);
    core->o.log->log_file_process();
    EXPECT_EQ(guiLogAll().find("S3cr3tKey"), std::string::npos);
}

// Only the root entry is the root package: a folder called "default" (which
// the picker shows beside the root's label) is a package of its own.
TEST_F(ProfilePage, FolderNamedDefaultLoadsItsOwnPackage)
{
    // Two configurations that differ in their blast level, 55 for the root package and 77 for the
    // folder's, so the level after a load names the package it came from.
    core->spreader.gen.blastLvl = 55;
    ASSERT_TRUE(core->o.sysConfig->save(1));
    const std::string truck55 = root->readFile("/trelvan/tmp/truckprofile/truckprofile.tvc");
    core->spreader.gen.blastLvl = 77;
    ASSERT_TRUE(core->o.sysConfig->save(1));
    const std::string truck77 = root->readFile("/trelvan/tmp/truckprofile/truckprofile.tvc");
    sh("rm -rf '" + root->path("/trelvan/tmp/truckprofile") + "'");
    // The first two cases have a single package and expect no question even though it lies in a
    // folder; the other two put a root package beside it and tap each entry in turn.
    struct Case {
        const char *what;
        bool withRoot;
        const char *folder;
        int tap; // the picker's button, -1: no picker
        int blastLvl;
    } cases[] = {
        {"only a folder named default", false, "default", -1, 77},
        {"only a folder named Default", false, "Default", -1, 77},
        {"root and folder default, the folder tapped", true, "default", 1, 77},
        {"root and folder default, the root tapped", true, "default", 0, 55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh("find '" + root->path("/mnt/usb") + "' -mindepth 1 -delete; mkdir -p '" +
           root->path(std::string("/mnt/usb/") + c.folder) + "'");
        if (c.withRoot)
            writePackage("truckprofile.tgzs", truck55);
        writePackage(std::string(c.folder) + "/truckprofile.tgzs", truck77);
        mountUsb();
        page->update();
        core->spreader.gen.blastLvl = 60;
        QStringList offered;
        auto pick = whenModal([&](QWidget *w) {
            // Only buttons inside the entry box are taken, which leaves out the paging buttons.
            // Index 0 is the root entry when there is a root package, and the folder follows at 1.
            const auto btns = w->findChild<QFrame *>("blkBox")->findChildren<QPushButton *>();
            for (int i = 0; i < 4; ++i)
                if (btns[i]->isEnabled())
                    offered << btns[i]->text();
            // In the cases that expect no picker, the first button is pressed all the same, so an
            // unexpected one closes and is reported by the check on ran instead of stalling the
            // test.
            btns[c.tap < 0 ? 0 : c.tap]->click();
        });
        load();
        EXPECT_EQ(pick->ran, c.tap >= 0);
        if (c.tap >= 0) {
            EXPECT_EQ(offered, (QStringList{ItemPickerDialog::ROOT_LABEL, "default"}));
        }
        EXPECT_EQ(popups, std::vector<std::string>{"Profile Loaded Successfully"});
        EXPECT_EQ(int(core->spreader.gen.blastLvl), c.blastLvl);
        // The lambda refers to variables of this pass, and where no picker opened it has not been
        // used up, so it is dropped before the next pass begins.
        drivers.clear();
    }
}

// A truck whose profile is called "default" in any case keeps its own folder:
// a later export of another truck replaces only the root package.
TEST_F(ProfilePage, ProfileNamedDefaultSurvivesALaterExport)
{
    for (const char *name : {"Default", "default"}) {
        SCOPED_TRACE(name);
        sh("find '" + root->path("/mnt/usb") + "' -mindepth 1 -delete");
        mountUsb();
        page->update();
        core->stdConfig.profileName = name;
        core->spreader.gen.blastLvl = 55;
        download();
        ASSERT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
        // The export unmounts the stick, so it is mounted again and the page refreshed before the
        // next press.
        mountUsb();
        page->update();
        core->stdConfig.profileName = "fleetB";
        core->spreader.gen.blastLvl = 88;
        download();
        mountUsb();
        page->update();
        // The root package, the folder of the first truck and fleetB. Two entries would mean that
        // the first truck had no folder of its own.
        ASSERT_EQ(core->o.sysConfig->usbProfiles().size(), 3u);
        core->spreader.gen.blastLvl = 60;
        auto pick = whenModal([&](QWidget *w) {
            // The search below starts at 1 because entry 0 is the root package, which by now holds
            // fleetB with 88. Only the folder can give back 55.
            const auto btns = w->findChild<QFrame *>("blkBox")->findChildren<QPushButton *>();
            // Past the root entry, the folder of that name.
            for (int i = 1; i < 4; ++i)
                if (btns[i]->text() == name) {
                    btns[i]->click();
                    return;
                }
            ADD_FAILURE() << "not offered";
            w->close();
        });
        load();
        ASSERT_TRUE(pick->ran);
        EXPECT_EQ(popups, std::vector<std::string>{"Profile Loaded Successfully"});
        EXPECT_EQ(int(core->spreader.gen.blastLvl), 55) << "the truck exported as " << name;
        drivers.clear();
    }
}

// Exports of "default" then "fleetB", and a folder an ext4 stick can hold
// that is named as a label might read: the root entry (the last export) and
// no folder read alike.
TEST_F(ProfilePage, PickerLabelsTellEntriesApart)
{
    sh("find '" + root->path("/mnt/usb") + "' -mindepth 1 -delete");
    mountUsb();
    page->update();
    core->stdConfig.profileName = "default";
    core->spreader.gen.blastLvl = 55;
    download();
    mountUsb();
    page->update();
    core->stdConfig.profileName = "fleetB";
    core->spreader.gen.blastLvl = 88;
    download();
    const std::string usb = root->path("/mnt/usb/");
    // A copy of the root package is enough here, because the test compares labels and not what
    // gets loaded. The quotes keep the shell from reading the angle brackets as redirections.
    sh("mkdir '" + usb + "<last export>' && cp '" + usb + "truckprofile.tgzs' '" + usb + "<last export>/'");
    mountUsb();
    page->update();
    QStringList offered;
    auto pick = whenModal([&](QWidget *w) {
        const auto btns = w->findChild<QFrame *>("blkBox")->findChildren<QPushButton *>();
        for (int i = 0; i < 4; ++i)
            if (btns[i]->isEnabled())
                offered << btns[i]->text();
        // Any choice would do; the click closes the picker so that load can return.
        btns[0]->click();
    });
    load();
    ASSERT_TRUE(pick->ran);
    // Root, default, fleetB and the handmade folder make four. The count is checked first because
    // removeDuplicates on the next line shortens the list.
    EXPECT_EQ(offered.size(), 4) << offered.join(" | ").toStdString();
    // removeDuplicates returns how many entries it took out, so zero means that no two labels are
    // alike.
    EXPECT_EQ(offered.removeDuplicates(), 0) << offered.join(" | ").toStdString();
}

// An export starts from an empty staging folder: what an earlier export left
// there (a cut one, a stale alert file) never rides along.
TEST_F(ProfilePage, DownloadPacksOnlyThePanelsFiles)
{
    const std::string st = root->path("/trelvan/tmp/truckprofile/");
    // Plants a leftover file in the staging folder itself, inside the files folder that goes into
    // the archive.
    sh("mkdir -p '" + st + "files' && echo stale > '" + st + "files/stale.raw'");
    download();
    ASSERT_EQ(popups, std::vector<std::string>{"Files Transferred To USB Drive"});
    const std::string bytes = fileBytes(root->path("/mnt/usb/truckprofile.tgzs"));
    ASSERT_GT(bytes.size(), 40u);
    const std::string archive = root->path("/archive.tgz");
    // The checksum's 40 characters are cut off so that tar is given the plain archive.
    std::ofstream(archive, std::ios::binary) << bytes.substr(0, bytes.size() - 40);
    sh("tar -tzf '" + archive + "' | sort > '" + root->path("/members.txt") + "'");
    const std::string members = root->readFile("/members.txt");
    // The member list is added to the message, so a failure shows everything that was packed.
    EXPECT_EQ(members.find("stale.raw"), std::string::npos) << members;
}
