#ifndef OPER_H
#define OPER_H

#include "ProductChoice.h"
#include "ShownTexts.h"
#include "Window.h"

#include <cstdint>

class AlertBox;
class AlertIconPanel;
class HeldKeyGuard;
class QPushButton;
class QStackedLayout;

// The operating screen: rate read-outs, MAN/AUTO and product choice, hot and
// boom buttons, temperatures, pressures, totals, joystick, WiFi bars and alerts.
// It writes only tvCore fields; the core thread sends them to the controller.
class oper : public Window
{
    Q_OBJECT

public:
    oper(tvCore *&core, QWidget *parent);
    ~oper() override;

public slots:
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;

    void hb1Pressed();
    void hb1Released();
    void hb2Pressed();
    void hb2Released();
    void hb3Pressed();
    void hb3Released();
    void prodTotalClicked();
    void liqTotalClicked();
    void autoManChangedXzalt();

private slots:
    void productTapped();

private:
    template <class T> T *find(const char *key);
    void buildTemperatureBox();
    void buildTopBox();
    void buildRightTop();
    void buildAlertBanner();
    void buildBottom();
    void bindReadouts();

    void layoutProducts();
    void layoutNoSpread();
    void layoutAntiIce();
    void layoutDirectional();
    void layoutStandard();
    // Shows and places the spinner's read-out, counting lanes or not.
    void placeSpinner(bool lanes);
    void setLaneArrows();
    void nameButton(const char *key, const std::string &field);
    void setPrewetSecondValue(const char *key);
    void clearSecondValue(const char *key);

    void showProduct();
    void setLamp(const char *key, bool lit);
    void updateAutoManEnable();
    void updateReadings();
    void updateAlertsAndTotals();
    void rotateTemperatureBox();
    void updateJoystick();
    void updateSprayMixer();

    // Lets the hot and boom buttons go when their release can't come.
    HeldKeyGuard *heldGuard = nullptr;
    QStackedLayout *topStack;
    QStackedLayout *tempStack;
    QStackedLayout *botStack;
    AlertBox *abox;
    AlertIconPanel *apanelPri;
    AlertIconPanel *apanelSec;
    bool autoManBtnDis;
    uint8_t flashCtr;
    uint8_t wxsnCtr;
    bool canFlash;
    bool canFlash2;
    bool autoCopy;
    bool wxsnMode;
    bool sprayMixerShowing;
    uint8_t lastSpraySetting[2];
    uint8_t sprayMixerTimer;
    // The reading labels start empty: the first refresh fills them whatever
    // the core's last-shown copies hold (they may equal the live values).
    bool readingsShown = false;

    // The product button steps through list positions; the core keeps the
    // product number.
    ProductChoice products;
    uint8_t productPosition = 0;
    // What the read-outs show reaches the core's captions through here.
    ShownTexts shown;
};

#endif
