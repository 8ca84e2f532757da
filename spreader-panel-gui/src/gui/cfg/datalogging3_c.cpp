/*
 * Lays out ten text entries for the driver identifiers, each bound to one slot of the core's
 * dataLog.drivers. The constructor registers them as "d1" to "d10", and updateStatic() walks the
 * same keys to reread the stored text.
 */
#include "datalogging3_c.h"

#include "SettingRules.h"
#include "SharedTextEntry.h"
#include "tvCore.h"

#include <QFrame>
#include <QLabel>

datalogging3_c::datalogging3_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore &c = *csys;
    QFrame *headers = new QFrame(this);
    headers->setObjectName("cfgheaders");
    headers->setGeometry(0, 0, 165, PAGE_HEIGHT);
    getGeometry(TITLE, 0, new QLabel("Driver IDs", headers));

    for (int k = 0; k < 10; ++k) {
        SharedTextEntry *d = SharedTextEntry::forCoreText("Enter Driver ID", this, &c.dataLog.drivers[k]);
        // The remainder picks the half and the quotient the row: k = 7 lands in the second half of
        // row 3.
        getGeometry(k % 2 == 0 ? HALF_ROW_1 : HALF_ROW_2, uint8_t(k / 2), d);
        d->setLengthLimit(SettingRules::RECORD_TEXT_MAX);
        d->setRefusal(SharedTextEntry::byRule("The driver ID",
                                              [](const std::string &s) {
                                                  return SettingRules::textRefusal(SettingRules::T_RECORD, s);
                                              }),
                      &c.runtime.noPageChange);
        d->setLock(&c.runtime.noPageChange);
        namedObjects["d" + std::to_string(k + 1)] = d;
    }
}

datalogging3_c::~datalogging3_c() = default;

void datalogging3_c::update() {}

void datalogging3_c::updateStatic()
{
    setPageTitle("Datalogging Pg. 5");
    // Runs from 1 to 10 to match the registered keys; where the cast gives null, the key is
    // skipped.
    for (int k = 1; k <= 10; ++k)
        if (SharedTextEntry *e = dynamic_cast<SharedTextEntry *>(findNamed("d" + std::to_string(k))))
            e->refresh();
}
