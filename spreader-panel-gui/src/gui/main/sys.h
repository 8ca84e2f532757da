#ifndef SYS_H
#define SYS_H

#include "Window.h"

#include <string>

class QPushButton;

// The operator's own settings (brightness by period, day/night, volume,
// datalog route and driver) and the passcode entry into configuration, the
// WiFi settings and the sensor status pages.
class sys : public Window
{
    Q_OBJECT

public:
    // Where an entered passcode leads.
    enum PASS_RESULT { PASS_BAD, PASS_CONFIG, PASS_WIFI, PASS_SENSOR };

    sys(tvCore *&tvc, QWidget *parent);

    // A key opens only when it is set and the entry equals it byte for byte:
    // an unset key must never let an empty entry in.
    static bool keyMatches(const std::string &entry, const std::string &key);
    // Acts on `passkey` as the passcode keyboard left it: emits the signal of
    // the page it opens (and clears it), or raises the bad-passcode alert.
    PASS_RESULT checkPasskey();

signals:
    void enterConfig();
    void enterSensorStatus();
    void enterWifiPage();

public slots:
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;
    void configButtonPressed();
    void updateBacklight();
    void updateDayNight();
    void updateVolume();

private:
    std::string passkey;
    bool lastDayNight;
    QPushButton *enterButton;
};

#endif
