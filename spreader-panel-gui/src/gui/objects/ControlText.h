#ifndef CONTROLTEXT_H
#define CONTROLTEXT_H

#include "BoundFlag.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Large read-out of one spreading output: the rate, an optional calculated
// value and the units, in one of four states (off, paused, running,
// running with a fault colour). Everything is read through bound pointers;
// the number and units texts are also copied into two bound strings.
// The page calls update(false) every 50 ms and updateState() every second.
// Flags take a bool* or a std::atomic<bool>* (read only).
class ControlText : public QWidget
{
    Q_OBJECT

public:
    enum SPRD_STATE { S_OFF = 0, S_PAUSED = 1, S_ON = 2, S_ERROR = 3 };

    ControlText(int w, QWidget *parent);
    ~ControlText() override;

    void setCValue(int *val);
    void setCOn(BoundFlag val);
    void setCAutoMode(BoundFlag val);
    void setCPaused(BoundFlag val);
    void setCFault(u_int8_t *val);
    void setCDValue(std::string *val);
    void setCUnits(std::string *val);
    void setCCalc(int *val);
    void setCZeroMPH(u_int8_t *tick, BoundFlag flashEnable);
    void setComplexMode(bool enableComplex, u_int8_t multi);
    // en null stops the switching.
    void setDualControlMode(int *val, QString autoUnits, QString manUnits, BoundFlag en, BoundFlag onOff, BoundFlag autoFlag,
                            u_int8_t multi);
    void set1DigMode(bool val);
    // setCUnits first.
    void setUnits(QString autoUnits, QString manUnits);

    // The 50 ms poll of the number.
    void update(bool forceDraw);
    // The 1000 ms state machine.
    void updateState();

    // What is shown, for the page and for tests.
    SPRD_STATE state() const { return currentState; }
    QString valueText() const { return val; }
    QString unitsText() const { return units; }
    QString calcText() const { return calc; }
    // The fonts the texts are drawn in: each shrunk, when it must be, to
    // keep its text whole inside the box's border.
    QFont valueFont() const;
    QFont calcFont() const;
    QFont unitsFont() const;
    static constexpr int TEXT_MARGIN = 6;
    QColor valueColor() const { return dispColor; }
    bool isDisabled() const { return disabled; }
    // The number's pixel size (34 running, 28 for "PAUSED").
    int numberPixelSize() const { return numberPx; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont bandFont(int px, const QString &text, bool bold) const;
    void publish();
    bool dualActive() const;
    // The sources in use: the dual-control ones while its flag is set,
    // else the primary ones; the units follow.
    void selectSources();
    void chooseUnits(bool autoM);
    void redraw();
    void takeCalc();
    void setPixelSize(int px);

    SPRD_STATE currentState;
    QString val;
    QString units;
    QString calc;
    QString autoUnitsText, manUnitsText;
    QString altAutoUnitsText, altManUnitsText;
    bool f_complex;
    bool f_zeroMPHFlash;
    bool f_calcValue;
    u_int8_t f_multiplier, f_multiplierAlt;
    int lastValue, lastCalc;
    int lastError;
    bool lastAutoM;
    bool flashState;
    QColor dispColor;
    bool disabled;
    bool lastDualControl;
    int *c_value, *c_valueAlt;
    int *c_calc;
    u_int8_t *c_fault;
    u_int8_t *c_tick;
    BoundFlag c_dualCtrlEn;
    BoundFlag c_flashEnable;
    BoundFlag c_on, c_onAlt;
    BoundFlag c_paused;
    BoundFlag c_autoMode, c_autoModeAlt;
    std::string *c_dispValue;
    std::string *c_units;
    bool c_1DigMode;
    BoundFlag r_curOn, r_curAutoMode;
    int *r_curValue;
    u_int8_t *r_curMultiplier;
    // Kept apart from the widget font, which a style sheet may override.
    int numberPx;
};

#endif
