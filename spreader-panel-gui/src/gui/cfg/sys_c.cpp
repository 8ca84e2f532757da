/*
 * Lays out the truck id, the USB, firmware and exit buttons, and two columns of software versions.
 * The constructor registers the widgets in namedObjects, and the other methods find them again by
 * key. update compares the USB flag with the last state shown and touches the buttons when it
 * flips, while updateStatic refreshes the id and rebuilds the version text. firmwareUpdate checks
 * the stick, asks the operator, checks again, and raises the update flag before it requests the
 * quit.
 */
#include "sys_c.h"

#include "ConfigManager.h"
#include "ConfirmDialog.h"
#include "DialogHold.h"
#include "SettingRules.h"
#include "SharedTextEntry.h"
#include "tvCore.h"
#include "TextFit.h"
#include "tvWifi.h"

#include <QLabel>
#include <QPushButton>

namespace {
const char *const BUNDLE_VERSION = "3.10";
const char *const GUI_VERSION = "3.10.10";
// The texts the WiFi link client writes are read under its lock.
const int TEXT_LOCK_MS = 200;
const int TRUCK_ID_TYPED = 16;
}

sys_c::sys_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent), lastUpdateStatus(false)
{
    QLabel *tidLabel = new QLabel("Truck ID:", this);
    tidLabel->setObjectName("header2");
    tidLabel->setAlignment(Qt::AlignCenter);
    tidLabel->setGeometry(5, 5, 110, 40);

    SharedTextEntry *tid = SharedTextEntry::forCoreText("Enter Truck ID", this, &csys->stdConfig.truckId);
    tid->setGeometry(115, 5, 100, 40);
    // What the keyboard lets one type; the rule takes longer ids from a file or afar.
    tid->setLengthLimit(TRUCK_ID_TYPED);
    tid->setLock(&csys->runtime.noPageChange);
    // The tablet key is built from the truck id; the link client sends the
    // new id itself (set_truckid) on its next pass.
    tid->setSharedTrigger(&csys->wifi_ctrl.tabletKeyChanged);
    // The truck id names the tablets' access point and starts the tablet key.
    tid->setRefusal(SharedTextEntry::byRule("The truck ID", SettingRules::truckIdRefusal),
                    &csys->runtime.noPageChange);
    namedObjects["tid"] = tid;

    QPushButton *usb = new QPushButton("USB DISCONNECTED", this);
    usb->setGeometry(5, 60, 210, 45);
    namedObjects["usb"] = usb;
    // Without a manager the button is still shown but has nothing connected to it.
    if (cfgMgr)
        connect(usb, &QPushButton::clicked, cfgMgr, &ConfigManager::checkUSB);

    QPushButton *fw = new QPushButton("UPDATE FIRMWARE", this);
    fw->setGeometry(5, 110, 210, 45);
    // Starts disabled to agree with lastUpdateStatus, which starts false; showUsbState enables it
    // once a stick is seen.
    fw->setEnabled(false);
    // showUsbState looks the button up by this exact spelling, so the two have to change together.
    namedObjects["fiwmare"] = fw;
    connect(fw, &QPushButton::clicked, this, &sys_c::firmwareUpdate);

    // Qt takes a single ampersand as a shortcut mark; the doubled one shows as one.
    QPushButton *exitBtn = new QPushButton("SAVE && EXIT", this);
    exitBtn->setGeometry(5, 160, 210, 45);
    namedObjects["exit"] = exitBtn;
    if (cfgMgr)
        connect(exitBtn, &QPushButton::clicked, cfgMgr, &ConfigManager::exitConfig);

    QLabel *swHeader = new QLabel("Software Versions", this);
    swHeader->setObjectName("ulheader");
    swHeader->setAlignment(Qt::AlignCenter);
    swHeader->setGeometry(220, 0, 240, 40);

    // Wide enough for "Panel 1: 255.255.255" in the narrow face, with a
    // gap before the second column.
    QLabel *sw1 = new QLabel("", this);
    sw1->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    sw1->setGeometry(220, 40, 118, 190);
    namedObjects["sw1"] = sw1;
    QLabel *sw2 = new QLabel("", this);
    sw2->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    sw2->setGeometry(344, 40, 116, 190);
    namedObjects["sw2"] = sw2;
}

sys_c::~sys_c() = default;

QString sys_c::version(const MOD_CORE &m)
{
    // The bytes are stored lowest part first: 7, 2, 1 in swVersion gives "1.2.7".
    return QString::asprintf("%d.%d.%d", int(m.swVersion[2]), int(m.swVersion[1]), int(m.swVersion[0]));
}

void sys_c::showUsbState(bool connected)
{
    // Remembered here, so callers that show a state directly also keep update's comparison right.
    lastUpdateStatus = connected;
    if (QPushButton *usb = qobject_cast<QPushButton *>(findNamed("usb")))
        usb->setText(connected ? "USB CONNECTED" : "USB DISCONNECTED");
    if (QWidget *fw = findNamed("fiwmare"))
        fw->setEnabled(connected);
}

void sys_c::update()
{
    const bool connected = csys->runtime.usbConnected;
    if (connected != lastUpdateStatus)
        showUsbState(connected);
}

void sys_c::updateStatic()
{
    setPageTitle("System Information Pg. 1");
    if (SharedTextEntry *tid = dynamic_cast<SharedTextEntry *>(findNamed("tid")))
        tid->refresh();

    tvCore &c = *csys;
    std::string driver = "??", chipset;
    if (tvWifi::textLock().tryLock(TEXT_LOCK_MS)) {
        driver = c.runtime.driverVersion;
        chipset = c.wifi.chipsetVersion;
        // Both texts are copies by now, so the lock isn't held while the columns are built.
        tvWifi::textLock().unlock();
    }

    QString col1 = QString("Bundle: ") + BUNDLE_VERSION;
    col1 += QString("\nGUI: ") + GUI_VERSION;
    col1 += "\nDrivers: " + QString::fromStdString(driver);
    col1 += "\nWiFi: " + QString::fromStdString(chipset);
    // The controller's version is listed only once gotInitial is set.
    if (c.data_bus.gotInitial)
        col1 += "\nCTRL: " + version(c.sp.c);
    const CYPANEL *panels[] = {&c.cy1, &c.cy2, &c.cy3, &c.cy4};
    // The number comes from the panel's place, not from a running count: with only the first and
    // third available, the lines read Panel 1 and Panel 3.
    for (int i = 0; i < 4; ++i)
        if (panels[i]->c.available)
            col1 += QString("\nPanel %1: ").arg(i + 1) + version(panels[i]->c);
    if (c.wxsn.available)
        col1 += "\nWXSN: " + version(c.wxsn);
    if (QLabel *sw1 = qobject_cast<QLabel *>(findNamed("sw1")))
        TextFit::setText(sw1, col1);

    QString col2;
    const struct {
        const char *name;
        const MOD_CORE *m;
    } outputs[] = {{"Pri: ", &c.master.c}, {"Motor: ", &c.motor.c}, {"Sec #1: ", &c.s1.c},
                   {"Sec #2: ", &c.s2.c},  {"Sec #3: ", &c.s3.c},   {"Sec #4: ", &c.s4.c},
                   {"MF #1: ", &c.mf1.c},  {"MF #2: ", &c.mf2.c},   {"MF #3: ", &c.mf3.c}};
    // Each entry puts its line break first, so the column opens with an empty line and its first
    // version stands level with the second line of the left column.
    for (const auto &o : outputs)
        if (o.m->available)
            col2 += "\n" + QString(o.name) + version(*o.m);
    if (QLabel *sw2 = qobject_cast<QLabel *>(findNamed("sw2")))
        TextFit::setText(sw2, col2);
}

void sys_c::firmwareUpdate()
{
    // The stick may have gone since the button was enabled.
    csys->checkUSB();
    if (!csys->runtime.usbConnected) {
        showUsbState(false);
        showOutcome("usb_not_active");
        return;
    }
    bool go;
    {
        // The braces end the hold as soon as the dialog is answered, before the stick is checked
        // again.
        DialogHold hold(csys->runtime.noPageChange);
        ConfirmDialog ask("Update the firmware from the USB drive?\nThe panel will close and restart.", "UPDATE",
                          "CANCEL", this);
        go = ask.exec() == QDialog::Accepted;
    }
    if (!go)
        return;
    // The stick may have been pulled while the question was open, so the earlier check no longer
    // counts.
    csys->checkUSB();
    if (!csys->runtime.usbConnected) {
        showUsbState(false);
        showOutcome("usb_not_active");
        return;
    }
    // Raised before the quit is requested, so the flag is already set when the program starts to
    // close.
    csys->runtime.swupdate = true;
    csys->logNotice("Firmware update started from the configuration");
    if (cfgMgr)
        cfgMgr->sendQuitApp();
}
