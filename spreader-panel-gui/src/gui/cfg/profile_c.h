#ifndef PROFILE_C_H
#define PROFILE_C_H

#include "cfgFrame.h"

#include <string>

// Second configuration page: truck profiles to and from the USB stick, the
// push of the whole configuration to the controller, and the pass code.
class profile_c : public cfgFrame
{
    Q_OBJECT

public:
    profile_c(tvCore *&core, QWidget *parent);
    ~profile_c() override;

    void update() override;
    void updateStatic() override;

    // The package's path under the stick for a location the stick offers
    // ("" or "default" is its root).
    static std::string packagePath(const std::string &location);

public slots:
    void loadProfile();
    void saveProfile();
    void syncProfile();

private:
    void showUsbState(bool connected);
    // Unpack, load and install the package; the outcome alert's id.
    std::string loadPackage(const std::string &path);
    // Install the unpacked configuration, alert definitions and files as one set.
    std::string installPackage();
    void emptyTempFolder();

    bool lastUpdateStatus;
};

#endif
