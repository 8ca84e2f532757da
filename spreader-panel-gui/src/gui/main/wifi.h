#ifndef WIFI_SCREEN_H
#define WIFI_SCREEN_H

#include "Window.h"

// The "DIAGNOSTICS CONNECTION" page: remote diagnostics and tablet access
// switches (the WiFi link client turns them into the daemon's mode), the
// high-resolution log, the active body, the tank refill, the panel's id and
// the daemon's latest status lines.
class wifi : public Window
{
    Q_OBJECT

public:
    wifi(tvCore *&core, QWidget *parent);

public slots:
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;
    void fillLiquidTank();

private:
    // The body list could not be read (its lock was busy): read it next second.
    bool bodiesPending = false;
};

#endif
