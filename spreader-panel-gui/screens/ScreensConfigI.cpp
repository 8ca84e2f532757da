// The system information, profile, datalog and WiFi network configuration
// pages in the configuration screen, the dialogs they open, and the WiFi
// page as it is shown outside configuration.
#include "ScreenShooter.h"

#include "ConfigManager.h"
#include "ItemPickerDialog.h"
#include "LongestValues.h"
#include "SysRoot.h"
#include "TextEntry.h"
#include "cfgFrame.h"
#include "profile_c.h"
#include "sys_c.h"
#include "tvCore.h"
#include "wifi_c.h"
#include "wifi_c_wrap.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <fstream>

namespace {

// Sets what the system, profile, log, driver and WiFi pages read from the core. It has to run
// before finishFill(), which lays the variant's values over these. The core is shared with the
// other groups, so both WiFi lists are emptied before they are filled.
void fillPageValues(tvCore &c)
{
    c.stdConfig.truckId = "T-1042";
    c.stdConfig.profileName = "North Depot";
    c.stdConfig.techKey = "4082";
    c.runtime.driverVersion = "2.4.1";
    c.wifi.chipsetVersion = "2.5.1";
    c.data_bus.gotInitial = true;
    const uint8_t ctrl[3] = {12, 4, 3};
    std::copy(ctrl, ctrl + 3, c.sp.c.swVersion);
    for (CYPANEL *p : {&c.cy1, &c.cy2}) {
        p->c.available = true;
        p->c.swVersion[2] = 2;
        p->c.swVersion[1] = 1;
    }
    c.wxsn.available = true;
    c.wxsn.swVersion[2] = 1;
    c.wxsn.swVersion[0] = 5;
    for (MOD_CORE *m : {&c.master.c, &c.motor.c, &c.s1.c, &c.s2.c, &c.mf1.c}) {
        m->available = true;
        m->swVersion[2] = 3;
        m->swVersion[1] = 0;
        m->swVersion[0] = 8;
    }

    c.dataLog.timeIntervalPtr = 1;
    c.dataLog.logClear = 0;
    c.wifi_ctrl.setEmail("fleet@northdepot.example");
    const char *routes[5] = {"R12", "R14", "HWY7", "", ""};
    // The unused slots are written as empty strings too, so nothing set earlier shows through in
    // the last two routes or the last five drivers.
    for (int i = 0; i < 5; ++i)
        c.dataLog.routes[i] = routes[i];
    const char *drivers[10] = {"JB", "KL", "MR", "TS", "AV", "", "", "", "", ""};
    for (int i = 0; i < 10; ++i)
        c.dataLog.drivers[i] = drivers[i];

    c.wifi_ctrl.wifiAps.clear();
    for (const char *n : {"NorthDepot", "Shop-5G", "Salt Dome", "Fuel Island"}) {
        AP_CFG ap;
        ap.ssid = n;
        ap.key = "not-shown";
        ap.sec = 4;
        c.wifi_ctrl.change(ap, -1);
    }
    c.wifi_ctrl.wifiScan.clear();
    // The scan overlaps the stored list only in part: NorthDepot, Shop-5G and Salt Dome are in
    // both, CityGuest and Printer-22 are only in the scan, and Fuel Island is only stored.
    const struct {
        const char *ssid;
        SIG_STRENGTH str;
    } scan[] = {{"NorthDepot", SIG_SUPERSTRONG}, {"Shop-5G", SIG_STRONG}, {"CityGuest", SIG_MEDIUM},
                {"Printer-22", SIG_WEAK}, {"Salt Dome", SIG_WEAK}};
    for (const auto &s : scan) {
        WifiNetwork::AP ap;
        ap.ssid = s.ssid;
        ap.strength.val = s.str;
        ap.sec = 4;
        c.wifi_ctrl.wifiScan.push_back(ap);
    }
    c.wifi_ctrl.currentConnection.ssid = "NorthDepot";
}

// Puts the stick in or takes it out by rewriting the mount table under SysRoot, then has the core
// look again through checkUSB(). Opening the file truncates it, so each call replaces the former
// state instead of adding a line.
void setStick(tvCore &c, bool mounted)
{
    // An ofstream doesn't create directories, so the folder must exist before the table is
    // written.
    QDir().mkpath(QString::fromStdString(SysRoot::path("/proc")));
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // checkUSB() runs.
    std::ofstream(SysRoot::path("/proc/mounts"))
        << (mounted ? "/dev/sda1 " + SysRoot::path("/mnt/usb") + " vfat rw 0 0\n" : std::string("rootfs / rootfs rw 0 0\n"));
    c.checkUSB();
}

// sendEvent() delivers the press directly and returns only when the handler has finished. If the
// handler runs a modal dialog, this call blocks until that closes, which is what shootModal()
// expects of its open().
void press(QWidget *w)
{
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
}

// Returns the first page whose real type is T, so callers don't depend on its position. When there
// is none it returns null and leaves *index as it was.
template <class T> T *pageIn(ConfigManager *m, int *index)
{
    for (int i = 0; i < m->pageCount(); ++i)
        if (T *p = dynamic_cast<T *>(m->page(i))) {
            *index = i;
            return p;
        }
    return nullptr;
}

} // namespace

// Fills the core, takes the stick out, and only then builds the configuration screen. Pages are
// photographed first, then the dialogs they open, each with its page brought to the front
// beforehand.
TV_SCREENS(configIScreens)
{
    tvCore &c = *s.core();
    fillPageValues(c);
    s.finishFill();
    setStick(c, false);
    ConfigManager *mgr = new ConfigManager(QApplication::instance(), s.core(), s.host());
    mgr->load();
    mgr->show();

    // Each page as the technician first sees it: no stick in the port.
    const char *firstPages[] = {"cfg-01-system-information", "cfg-02-profile", "cfg-03-log-transfer",
                                "cfg-04-datalog-settings", "cfg-05-driver-ids"};
    for (int i = 0; i < 5; ++i) {
        mgr->showPage(i);
        s.shoot(firstPages[i], mgr);
    }

    // The stick in: buttons enabled.
    setStick(c, true);
    const char *withStick[] = {"cfg-01-system-information-usb", "cfg-02-profile-usb", "cfg-03-log-transfer-usb"};
    // Only the first three pages are taken again with the stick in.
    for (int i = 0; i < 3; ++i) {
        mgr->showPage(i);
        s.shoot(withStick[i], mgr);
    }

    int at = 0;
    if (sys_c *sys = pageIn<sys_c>(mgr, &at)) {
        mgr->showPage(at);
        s.shootModal("cfg-01-firmware-update-question", [sys] { sys->firmwareUpdate(); });
    }
    if (profile_c *prof = pageIn<profile_c>(mgr, &at)) {
        mgr->showPage(at);
        // The 8 taken off FOLDER_NAME is the length of " UNIT 11", so the two long names differ
        // only in their last character. The list is captured by reference below, which holds
        // because shootModal() returns after the picker has closed.
        const std::vector<std::string> found =
            // Folders as long as a stick takes, two of them alike up to their last letters.
            s.inVariant() ? std::vector<std::string>{"", LongestValues::name(LongestValues::FOLDER_NAME, 2),
                                                     LongestValues::phrase(LongestValues::FOLDER_NAME - 8, 1) +
                                                         " UNIT 11",
                                                     LongestValues::phrase(LongestValues::FOLDER_NAME - 8, 1) +
                                                         " UNIT 12",
                                                     "SALT & SAND"}
                          : std::vector<std::string>{"", "North Depot", "South Yard", "Airport", "Spare Truck"};
        // No exec() here: the picker's constructor runs the dialog, and the object is gone when
        // the lambda ends.
        s.shootModal("cfg-02-profile-picker", [&found, prof] { ItemPickerDialog pick(found, prof); });
        if (QWidget *pass = prof->findNamed("pass"))
            s.shootModal("cfg-02-passcode-keyboard", [pass] { press(pass); });
    }
    mgr->showPage(3);
    if (QWidget *email = mgr->page(3)->findNamed("email"))
        s.shootModal("cfg-04-email-keyboard", [email] { press(email); });

    if (wifi_c *w = pageIn<wifi_c>(mgr, &at)) {
        mgr->showPage(at);
        w->update();
        s.shoot("cfg-06-wifi-scan", mgr);
        if (QAbstractButton *view = qobject_cast<QAbstractButton *>(w->findNamed("view")))
            view->click();
        w->update();
        s.shoot("cfg-06-wifi-stored", mgr);
        w->nextClick();
        w->update();
        s.shoot("cfg-06-wifi-stored-page-2", mgr);
        // At the longest values, a stored network named with 32 bytes.
        const bool longest = s.inVariant() && !c.wifi_ctrl.wifiAps.empty();
        // The second argument goes with the network: 0 for wifiAps[0], 1 for Shop-5G, the second
        // one stored by fillPageValues().
        s.shootModal("cfg-06-wifi-network-editor", [w, &c, longest] {
            AP_CFG ap;
            ap.ssid = "Shop-5G";
            ap.key = "hidden-key";
            ap.sec = 4;
            if (longest)
                ap = c.wifi_ctrl.wifiAps[0];
            w->runEdit(ap, longest ? 0 : 1);
        });
    }
    mgr->hide();

    // Outside configuration: the page with its close button.
    wifi_c_wrap *wrap = new wifi_c_wrap(s.core(), s.host());
    wrap->show();
    // Nothing ticks the page here, so one update is made by hand before the picture.
    wrap->slowUpdate();
    s.shoot("main-wifi-settings", wrap);
    delete wrap;
    delete mgr;
}
