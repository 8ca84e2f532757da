#ifndef SYS_C_H
#define SYS_C_H

#include "cfgFrame.h"

#include <QString>

struct MOD_CORE;

// First configuration page: truck identifier, USB stick, firmware update,
// SAVE && EXIT, and the software versions of the panel and its modules.
class sys_c : public cfgFrame
{
    Q_OBJECT

public:
    sys_c(tvCore *&core, QWidget *parent);
    ~sys_c() override;

    void update() override;
    void updateStatic() override;

    // "major.minor.patch" from the module's three version bytes.
    static QString version(const MOD_CORE &m);

public slots:
    void firmwareUpdate();

private:
    void showUsbState(bool connected);

    bool lastUpdateStatus;
};

#endif
