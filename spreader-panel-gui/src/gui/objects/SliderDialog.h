#ifndef SLIDERDIALOG_H
#define SLIDERDIALOG_H

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class HeldKeyGuard;

// Modal dialog that steps a slider button's bound value (or low/high pair)
// in place with held Up and Down keys; every step is stored at once.
class SliderDialog : public QDialog
{
    Q_OBJECT

public:
    // What one bound pointer addresses.
    enum TYPE {
        UINT8 = 0,      // one unsigned byte
        UINT32 = 1,     // one unsigned 32-bit word
        INT8 = 2,       // one signed byte
        UINT8_ARR = 3,  // two unsigned bytes: [0] low, [1] high
        INT32 = 4,      // one signed 32-bit word
        DOUBLE = 5      // a double holding a whole number
    };

    // The binding record of one slider button, stepped in place by the dialog.
    struct SLIDER_CONFIG
    {
        void *containers[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};  // [0] live, [1..4] mirrors
        TYPE cType[5] = {UINT8, UINT8, UINT8, UINT8, UINT8};
        int32_t min = 0;
        int32_t max = 100;
        uint32_t inc = 1;
        double multi = 1.0;
        std::string format;
        bool is2DSlider = false;
        bool isDecimal = false;
        std::string minText;
        std::string maxText;
        bool minMaxAltText = false;
        // A value below min means "off" (no tank, alert disabled): shown as
        // offText and kept as stored by the button's poll.
        std::string offText;
        bool offBelowMin = false;
        // The mirror that also takes a value the poll corrects (the copy the
        // core sends); 0 for none. Other mirrors (test levels) stay as they are.
        uint8_t pollMirror = 0;
        // A single byte that is one end (0 low, 1 high) of an ordered pair
        // whose other end is the byte beside it (a RangePair): each step
        // stores the pair whole, the other end pulled along. -1: no pair.
        int8_t pairEnd = -1;
        // While this says no (the presets are fixed ones), the pair is free.
        std::function<bool()> pairKept;
        // A top that follows other settings, which may change while the
        // dialog is open: each step goes no higher than it (nor than max).
        std::function<int32_t()> maxNow;
    };

    // The button held (btnPressed).
    enum { BTN_NONE = 0, BTN_UP1 = 1, BTN_DOWN1 = 2, BTN_UP2 = 3, BTN_DOWN2 = 4 };

    static constexpr int REPEAT_MS = 150;
    static constexpr int FAST_REPEAT_MS = 50;
    static constexpr int FAST_AFTER_STEPS = 20;

    // y: the calling button's top position, which places the box.
    SliderDialog(int y, SLIDER_CONFIG *c, QWidget *parent);
    ~SliderDialog() override;

    // The record's owner is going away: stop stepping, forget it and close.
    void detach();

    // The box's top for a button top position y.
    static int boxTop(int y);

signals:
    // On every release of an Up or Down key.
    void changed();
    // After every step, held or not, before its release.
    void stepped();

public slots:
    void up1Press();
    void up2Press();
    void down1Press();
    void down2Press();
    void release();
    void run();
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    void refreshValue();
    void startHold(uint32_t button);
    void stopHold();

    QPointer<QLabel> value;
    SLIDER_CONFIG *config;
    QPointer<QTimer> tmr;
    QFrame *mainFrm;
    uint32_t btnPressed;
    uint8_t holdTime;
    HeldKeyGuard *holdGuard;
};

#endif
