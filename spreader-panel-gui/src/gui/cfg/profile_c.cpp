/*
 * Moves the truck profile between the panel and a USB stick and edits the pass code. A load runs
 * from loadProfile(), which chooses the folder, through loadPackage(), which unpacks it, to
 * installPackage(), which applies it and tells the manager when lists were replaced; an outcome
 * key travels back up to be shown. A save stages, packs and unmounts in that order. update()
 * follows the core's USB flag and enables the two transfer buttons with it.
 */
#include "profile_c.h"

#include "ConfigManager.h"
#include "ItemPickerDialog.h"
#include "ProfileInstall.h"
#include "SysRoot.h"
#include "SettingRules.h"
#include "SharedTextEntry.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"
#include "TextFit.h"
#include "tvCore.h"

#include <QLabel>
#include <QPushButton>

#include <vector>

profile_c::profile_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent), lastUpdateStatus(false)
{
    QPushButton *usb = new QPushButton("USB DISCONNECTED", this);
    usb->setGeometry(5, 10, 220, 45);
    namedObjects["usb"] = usb;
    // Without a manager the button stays unconnected, and a press does nothing.
    if (cfgMgr)
        connect(usb, &QPushButton::clicked, cfgMgr, &ConfigManager::checkUSB);

    QPushButton *load = new QPushButton("LOAD PROFILE", this);
    load->setGeometry(5, 60, 220, 45);
    // Starts disabled to agree with lastUpdateStatus being false: update() acts only on a change,
    // so both must begin in the same state.
    load->setEnabled(false);
    namedObjects["load"] = load;
    connect(load, &QPushButton::clicked, this, &profile_c::loadProfile);

    QPushButton *download = new QPushButton("DOWNLOAD PROFILE", this);
    download->setGeometry(5, 110, 220, 45);
    download->setEnabled(false);
    namedObjects["download"] = download;
    connect(download, &QPushButton::clicked, this, &profile_c::saveProfile);

    QPushButton *sync = new QPushButton("SYNC PROFILE", this);
    sync->setGeometry(5, 160, 220, 45);
    namedObjects["sync"] = sync;
    connect(sync, &QPushButton::clicked, this, &profile_c::syncProfile);

    QLabel *profHeader = new QLabel("TRUCK PROFILE", this);
    profHeader->setObjectName("ulheader");
    profHeader->setAlignment(Qt::AlignCenter);
    profHeader->setGeometry(240, 0, 220, 40);

    QLabel *prof = new QLabel("Default", this);
    prof->setObjectName("header3");
    prof->setAlignment(Qt::AlignCenter);
    prof->setGeometry(240, 40, 220, 30);
    namedObjects["prof"] = prof;

    QLabel *passHeader = new QLabel("PASS CODE", this);
    passHeader->setObjectName("ulheader");
    passHeader->setAlignment(Qt::AlignCenter);
    passHeader->setGeometry(240, 100, 220, 40);

    SharedTextEntry *pass = SharedTextEntry::forCoreText("Enter Passcode", this, &csys->stdConfig.techKey);
    pass->setGeometry(260, 140, 180, 40);
    pass->setMasked(true);
    pass->setLock(&csys->runtime.noPageChange);
    // The tablet key is built from the technician key.
    pass->setSharedTrigger(&csys->wifi_ctrl.tabletKeyChanged);
    pass->setRefusal(SharedTextEntry::byRule("The pass code", SettingRules::passCodeRefusal),
                     &csys->runtime.noPageChange);
    namedObjects["pass"] = pass;
}

profile_c::~profile_c() = default;

void profile_c::showUsbState(bool connected)
{
    // Remembered here so that update() touches the widgets again only when the flag differs.
    lastUpdateStatus = connected;
    if (QPushButton *usb = qobject_cast<QPushButton *>(findNamed("usb")))
        usb->setText(connected ? "USB CONNECTED" : "USB DISCONNECTED");
    for (const char *key : {"load", "download"})
        if (QWidget *w = findNamed(key))
            w->setEnabled(connected);
}

void profile_c::update()
{
    const bool connected = csys->runtime.usbConnected;
    if (connected != lastUpdateStatus)
        showUsbState(connected);
}

void profile_c::updateStatic()
{
    setPageTitle("System Profile Pg. 2");
    if (QLabel *prof = qobject_cast<QLabel *>(findNamed("prof")))
        TextFit::setText(prof, QString::fromStdString(tvCore::textCopy(csys->stdConfig.profileName)));
    if (SharedTextEntry *pass = dynamic_cast<SharedTextEntry *>(findNamed("pass")))
        pass->refresh();
}

std::string profile_c::packagePath(const std::string &location)
{
    // Only the empty entry is the root: a folder may be called "default".
    if (location.empty())
        return "truckprofile.tgzs";
    // A folder named "default" gives "default/truckprofile.tgzs".
    return location + "/truckprofile.tgzs";
}

void profile_c::loadProfile()
{
    // Checked again because the button is only as current as the last update().
    if (!csys->runtime.usbConnected) {
        showOutcome("usb_not_active");
        return;
    }
    std::vector<std::string> locations = csys->o.sysConfig->usbProfiles();
    if (locations.empty()) {
        showOutcome("profileload_nofile");
        // An unmount is tried even when the stick holds no profile, and the check after it brings
        // the USB flag up to date.
        csys->umountFlashDrive();
        csys->checkUSB();
        return;
    }

    std::string picked = locations.front();
    // A single location is taken without asking; the picker opens only for two or more.
    if (locations.size() > 1) {
        ItemPickerDialog picker(locations, this);
        // Closed without a choice: nothing is loaded, the stick stays as it is.
        if (!picker.picked())
            return;
        picked = picker.pickedItem();
    }

    // The outcome is kept across the unmount, so the unmount has already been tried when the
    // message appears.
    const std::string outcome = loadPackage(packagePath(picked));
    csys->umountFlashDrive();
    showOutcome(outcome);
    csys->checkUSB();
}

std::string profile_c::loadPackage(const std::string &path)
{
    tvCore &c = *csys;
    // Whatever an earlier attempt left unpacked (alert definitions, files)
    // must not be installed with this package.
    emptyTempFolder();
    bool refused = false;
    // A failed unpack has two outcomes: with refused set it is reported as a failed load,
    // otherwise as no file found.
    if (!c.o.sysConfig->unpack(path, &refused))
        return refused ? "profileload_fail" : "profileload_nofile";
    const std::string outcome = installPackage();
    // The unpacked profile holds the pass code and the WiFi keys.
    emptyTempFolder();
    return outcome;
}

std::string profile_c::installPackage()
{
    ProfileInstall install(*csys);
    // The lists may have been replaced even when the install fails, so listsReplaced() is asked
    // whatever the outcome is.
    const std::string outcome = install.run();
    // Whatever the load left in the lists, no page may keep pointing into
    // the bodies and groups it replaced.
    if (cfgMgr && install.listsReplaced())
        cfgMgr->profileLoaded();
    return outcome;
}

void profile_c::emptyTempFolder()
{
    const std::string tmp = SysRoot::path("/trelvan/tmp");
    // A missing folder counts as empty already; a failed delete is only logged.
    if (csys->o.fnts.isDirectory(tmp) && !csys->o.fnts.rmDir(tmp, true, true))
        csys->logWarning("Could not delete profile temporary directory");
}

void profile_c::saveProfile()
{
    if (!csys->runtime.usbConnected) {
        showOutcome("usb_not_active");
        return;
    }
    tvCore &c = *csys;
    // Only this export's files go into the package, never a cut one's.
    c.o.sysConfig->discardStaging();
    // Each step runs only if the one before succeeded, and a missing alerts controller counts as a
    // failure. The sysConfig pack() must come last, as it packs what the first two prepared.
    const bool ok = c.o.sysConfig->save(1) && c.o.alertsController && c.o.alertsController->pack() &&
                    c.o.sysConfig->pack();
    if (!ok) {
        // Leftovers of a failed export are dropped; the stick is not unmounted on this path.
        c.o.sysConfig->discardStaging();
        showOutcome("profilesave_fail");
        return;
    }
    // The profile is on the stick only once it was synced and unmounted.
    const bool safe = c.umountFlashDrive();
    showOutcome(safe ? "file_trans" : "profilesave_fail");
    c.checkUSB();
}

void profile_c::syncProfile()
{
    // Only raises the flag; nothing is sent within this call, and no stick is needed.
    csys->data_bus.csend_all = true;
}
