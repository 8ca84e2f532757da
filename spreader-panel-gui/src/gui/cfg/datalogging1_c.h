#ifndef DATALOGGING1_C_H
#define DATALOGGING1_C_H

#include "cfgFrame.h"

#include <string>

// Third configuration page: log files to the USB stick, clearing the logs
// and the totals, and the panel's date, time and time zone.
class datalogging1_c : public cfgFrame
{
    Q_OBJECT

public:
    datalogging1_c(tvCore *&core, QWidget *parent);
    ~datalogging1_c() override;

    void update() override;
    void updateStatic() override;

    // Serial number without ":" + "_" + truck id: the start of every copied name.
    static std::string transferPrefix(const std::string &serial, const std::string &truckId);

public slots:
    void transferLogs();
    void clearLogs();
    void clearTotals();
    void setDateTime();

private:
    void showUsbState(bool connected);

    bool lastUpdateStatus;
};

#endif
