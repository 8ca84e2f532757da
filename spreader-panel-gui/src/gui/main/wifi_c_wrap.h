#ifndef WIFI_C_WRAP_H
#define WIFI_C_WRAP_H

#include "Window.h"

class wifi_c;

// The WiFi networks page outside configuration, with a button back to the
// main rotation.
class wifi_c_wrap : public Window
{
    Q_OBJECT

public:
    // parent: the window manager, whose main rotation "Close Page" returns to.
    wifi_c_wrap(tvCore *&core, QWidget *parent);
    ~wifi_c_wrap() override;

    wifi_c *page() const { return wifi; }

public slots:
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;

private:
    wifi_c *wifi;
};

#endif
