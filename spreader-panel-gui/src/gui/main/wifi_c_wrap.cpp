/*
 * Wraps the WiFi networks page in a window of its own, adds the close button and passes the slow
 * update on while visible.
 */
#include "wifi_c_wrap.h"

#include "WindowManager.h"
#include "wifi_c.h"

#include <QPushButton>

wifi_c_wrap::wifi_c_wrap(tvCore *&core, QWidget *parent) : Window(core, parent)
{
    wifi = new wifi_c(core, this);
    wifi->setGeometry(10, 10, 460, 255);

    QPushButton *close = new QPushButton("Close Page", wifi);
    close->setGeometry(155, 215, 150, 37);
    namedObjects["close"] = close;
    // With any other kind of parent the button is still shown, but a tap does nothing.
    if (WindowManager *wm = qobject_cast<WindowManager *>(parent))
        connect(close, &QPushButton::clicked, wm, &WindowManager::toMainRotation);
}

wifi_c_wrap::~wifi_c_wrap() = default;

void wifi_c_wrap::fastUpdate() {}

void wifi_c_wrap::slowUpdate()
{
    if (isVisible())
        wifi->update();
}

void wifi_c_wrap::updateStatic() {}
