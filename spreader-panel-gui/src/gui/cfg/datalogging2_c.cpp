/*
 * Builds the datalog settings page and rereads the stored values when its static part is
 * refreshed. The constructor binds two list buttons directly to bytes in the core's dataLog
 * record, while the e-mail and route entries go through shared-text accessors. Each entry is
 * stored in namedObjects under a key that updateStatic() looks up again, so a key has to change in
 * both places.
 */
#include "datalogging2_c.h"

#include "ListButton.h"
#include "SettingRules.h"
#include "SharedTextEntry.h"
#include "tvCore.h"

#include <QFrame>
#include <QLabel>

datalogging2_c::datalogging2_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore &c = *csys;
    QFrame *headers = new QFrame(this);
    headers->setObjectName("cfgheaders");
    headers->setGeometry(0, 0, 165, PAGE_HEIGHT);
    const char *titles[] = {"Time Interval", "Log Clear", "Log E-Mail", "Route IDs"};
    for (uint8_t row = 0; row < 4; ++row)
        getGeometry(TITLE, row, new QLabel(titles[row], headers));

    ListButton *ti = new ListButton(this);
    getGeometry(FULL_ROW, 0, ti);
    ti->setContainer(&c.dataLog.timeIntervalPtr, ListButton::UINT8, 0);
    for (const char *item : {"10 SEC", "30 SEC", "60 SEC", "90 SEC", "120 SEC"})
        ti->addItem(item);
    namedObjects["ti"] = ti;

    ListButton *clr = new ListButton(this);
    getGeometry(FULL_ROW, 1, clr);
    // transferLogs() in datalogging1_c clears copied logs only while this byte is 0, so the stored
    // values must keep their meaning.
    clr->setContainer(&c.dataLog.logClear, ListButton::UINT8, 0);
    for (const char *item : {"AUTO", "DAILY", "NEVER"})
        clr->addItem(item);
    clr->setTrigger(&c.wifi_ctrl.clearModeChanged);
    namedObjects["clr"] = clr;

    // The link client reads the address under the network record's own lock.
    WifiNetwork *net = &c.wifi_ctrl;
    // Both lambdas hold a bare pointer to the core's wifi_ctrl, so the core has to outlive this
    // entry.
    SharedTextEntry *email = new SharedTextEntry(
        "Enter Datalog E-mail", this, [net] { return net->emailCopy(); },
        [net](const std::string &s) { net->setEmail(s); });
    getGeometry(FULL_ROW, 2, email);
    email->setLock(&c.runtime.noPageChange);
    email->setSharedTrigger(&c.wifi_ctrl.dataLogEmailChanged);
    email->setRefusal(SharedTextEntry::byRule("The e-mail address",
                                              [](const std::string &s) {
                                                  return SettingRules::textRefusal(SettingRules::T_DAEMON, s);
                                              }),
                      &c.runtime.noPageChange);
    namedObjects["email"] = email;

    for (int k = 0; k < 5; ++k) {
        SharedTextEntry *r = SharedTextEntry::forCoreText("Enter Route ID", this, &c.dataLog.routes[k]);
        // Two entries share a grid row: k = 0 and 1 fill the halves of row 3, k = 2 and 3 those of
        // row 4, and k = 4 the first half of row 5.
        getGeometry(k % 2 == 0 ? HALF_ROW_1 : HALF_ROW_2, uint8_t(3 + k / 2), r);
        r->setLengthLimit(SettingRules::RECORD_TEXT_MAX);
        r->setRefusal(SharedTextEntry::byRule("The route ID",
                                              [](const std::string &s) {
                                                  return SettingRules::textRefusal(SettingRules::T_RECORD, s);
                                              }),
                      &c.runtime.noPageChange);
        r->setLock(&c.runtime.noPageChange);
        // Keys count from 1 while the array counts from 0: routes[0] is found as "r1".
        namedObjects["r" + std::to_string(k + 1)] = r;
    }
}

datalogging2_c::~datalogging2_c() = default;

void datalogging2_c::update() {}

void datalogging2_c::updateStatic()
{
    setPageTitle("Datalogging Pg. 4");
    processNamed<ListButton>("ti");
    processNamed<ListButton>("clr");
    for (const std::string key : {"email", "r1", "r2", "r3", "r4", "r5"})
        if (SharedTextEntry *e = dynamic_cast<SharedTextEntry *>(findNamed(key)))
            e->refresh();
}
