#include "datalogging1_c.h"

#include "ConfigManager.h"
#include "DateTimeDialog.h"
#include "DialogHold.h"
#include "logger.h"
#include "logoper.h"
#include "tvCore.h"
#include "tvDatalog.h"
#include "tvWifi.h"

#include <QPushButton>
#include <QStringList>

#include <ctime>

namespace {
const int TIME_LOCK_MS = 200;
const char *const TRANSFER_FAILED = "file_trans_fail";
}

datalogging1_c::datalogging1_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent), lastUpdateStatus(false)
{
    QPushButton *usb = new QPushButton("USB DISCONNECTED", this);
    usb->setGeometry(5, 10, 220, 45);
    namedObjects["usb"] = usb;
    if (cfgMgr)
        connect(usb, &QPushButton::clicked, cfgMgr, &ConfigManager::checkUSB);

    QPushButton *xfer = new QPushButton("TRANSFER LOGS", this);
    xfer->setGeometry(5, 60, 220, 45);
    xfer->setEnabled(false);
    namedObjects["xfer"] = xfer;
    connect(xfer, &QPushButton::clicked, this, &datalogging1_c::transferLogs);

    QPushButton *clrLogs = new QPushButton("CLEAR LOGS", this);
    clrLogs->setGeometry(5, 110, 220, 45);
    namedObjects["clrlogs"] = clrLogs;
    connect(clrLogs, &QPushButton::clicked, this, &datalogging1_c::clearLogs);

    QPushButton *clrTotals = new QPushButton("CLEAR TOTALS", this);
    clrTotals->setGeometry(5, 160, 220, 45);
    namedObjects["clrtotals"] = clrTotals;
    connect(clrTotals, &QPushButton::clicked, this, &datalogging1_c::clearTotals);

    QPushButton *dt = new QPushButton("SET DATE/TIME", this);
    dt->setGeometry(240, 10, 210, 45);
    namedObjects["datetime"] = dt;
    connect(dt, &QPushButton::clicked, this, &datalogging1_c::setDateTime);
}

datalogging1_c::~datalogging1_c() = default;

void datalogging1_c::showUsbState(bool connected)
{
    lastUpdateStatus = connected;
    if (QPushButton *usb = qobject_cast<QPushButton *>(findNamed("usb")))
        usb->setText(connected ? "USB CONNECTED" : "USB DISCONNECTED");
    if (QWidget *xfer = findNamed("xfer"))
        xfer->setEnabled(connected);
}

void datalogging1_c::update()
{
    const bool connected = csys->runtime.usbConnected;
    if (connected != lastUpdateStatus)
        showUsbState(connected);
}

void datalogging1_c::updateStatic()
{
    setPageTitle("Datalogging Pg. 3");
}

std::string datalogging1_c::transferPrefix(const std::string &serial, const std::string &truckId)
{
    std::string prefix;
    for (char ch : serial)
        if (ch != ':')
            prefix += ch;
    return prefix + "_" + truckId;
}

void datalogging1_c::transferLogs()
{
    tvCore &c = *csys;
    // The stick may have gone since the last refresh.
    c.checkUSB();
    if (!c.runtime.usbConnected) {
        showUsbState(false);
        showOutcome("usb_not_active");
        return;
    }
    // Every staged line goes to the stick: the clear below removes what was copied.
    c.flushLogs();

    std::string serial = "??:??:??";
    if (tvWifi::textLock().tryLock(TIME_LOCK_MS)) {
        serial = c.runtime.serial;
        tvWifi::textLock().unlock();
    }
    const std::string prefix = transferPrefix(serial, tvCore::textCopy(c.stdConfig.truckId));
    std::string problems;
    logoper::CopiedFiles copied;
    const int failed = c.o.logAct ? c.o.logAct->copyToUSB(prefix, &problems, &copied) : 1;

    // A stick pulled during the copy makes every later copy fail or land
    // in the empty mount point: it must be there still.
    c.checkUSB();
    const bool stillThere = c.runtime.usbConnected;
    if (failed != 0 || !stillThere) {
        c.logError("Log transfer to USB drive failed: " + std::to_string(failed) + " file(s) not copied" +
                   (stillThere ? "" : ", drive gone") + (problems.empty() ? "" : " (" + problems + ")"));
        if (!stillThere) {
            showUsbState(false);
            showOutcome("usb_not_active");
        } else {
            showOutcome(TRANSFER_FAILED);
        }
        return;
    }

    // A stick that was not synced and unmounted may not hold the copies yet:
    // the logs stay, and the operator is told the transfer failed.
    const bool safe = c.umountFlashDrive();
    c.checkUSB();
    if (!safe) {
        c.logError("Log transfer to USB drive failed: the drive could not be synced and unmounted");
        showOutcome(TRANSFER_FAILED);
        return;
    }
    // Only logs that safely reached the stick are cleared, and at once: the
    // popup below stays until the operator taps it, and meanwhile an upload
    // may take a log away and a new one begin under its name. Lines written
    // since the copy stay for the new files.
    if (c.dataLog.logClear == 0 && c.o.datalog)
        c.o.datalog->clearCopied(copied);
    showOutcome("file_trans");
}

void datalogging1_c::clearLogs()
{
    if (csys->o.datalog)
        csys->o.datalog->clear_logs();
}

void datalogging1_c::clearTotals()
{
    if (csys->o.datalog)
        csys->o.datalog->clear_totals();
}

void datalogging1_c::setDateTime()
{
    tvCore &c = *csys;
    QWidget *owner = cfgMgr ? static_cast<QWidget *>(cfgMgr) : static_cast<QWidget *>(this);
    DateTimeDialog *dlg;
    QStringList notSet;
    {
        DialogHold hold(c.runtime.noPageChange);
        dlg = new DateTimeDialog(owner);
        dlg->exec();
        dlg->setTime();
        // A zone changed alone is a change too.
        if (dlg->clockWasSet() || dlg->zoneWasSet())
            c.logNotice("Changed Date/Time Settings");
        // Each failure by its own name: a zone that failed is not the clock.
        const unsigned failed = dlg->failures();
        const struct {
            unsigned bit;
            const char *text;
        } failures[] = {{DateTimeDialog::FAILED_ZONE, "Could not set Time Zone"},
                        {DateTimeDialog::FAILED_CLOCK, "Could not set Date/Time"},
                        {DateTimeDialog::FAILED_HWCLOCK, "Could not set Hardware Clock"}};
        for (const auto &f : failures)
            if (failed & f.bit) {
                c.logError(f.text);
                notSet << QString::fromLatin1(f.text);
            }
        if (c.calendar.lTimeLock.tryLock(TIME_LOCK_MS)) {
            // The snapshot is refreshed in place; the core thread owns its record.
            time_t now = time(nullptr);
            static struct tm firstSnapshot;
            if (!c.calendar.lTime && localtime_r(&now, &firstSnapshot))
                c.calendar.lTime = &firstSnapshot;
            else if (c.calendar.lTime)
                localtime_r(&now, c.calendar.lTime);
            c.calendar.lTimeLock.unlock();
        }
    }
    c.restartThreads();
    delete dlg;
    // The dialog closed as if all was set: what was not must be said.
    if (!notSet.isEmpty())
        showMessage(notSet.join(QLatin1Char('\n')));
}
