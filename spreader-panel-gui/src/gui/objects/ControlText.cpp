/*
 * Turns bound controller values into the text, colour and fonts of one output's read-out. The
 * setters store pointers and flags, and selectSources() picks the set in use, primary or
 * dual-control, into the r_cur members. Two polls then drive it: updateState() handles the slow
 * changes (enabling, units, off, pause, fault colour, flashing), while update() formats the number
 * and the calculated value. Both share lastValue: setting it to FORCE makes the next update()
 * format the number again even if the source has not moved. New text goes through redraw(), which
 * copies it to the bound string before painting.
 */
#include "ControlText.h"
#include "TextFit.h"

#include <QFontMetrics>
#include <QPainter>
#include <cstdio>

namespace {

// Marks "nothing shown yet" in lastValue and lastCalc, so it must stay a number the sources do not
// deliver.
const int FORCE = -99999;

// The value is passed as long long, so each format handed in needs an lld conversion.
QString num(const char *fmt, long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return QString::fromLatin1(buf);
}

// A code without its own case, 5 for instance, gives white, which paintEvent() draws in the
// palette's text colour.
QColor faultColour(int code)
{
    switch (code) {
    case 1: return QColor("#f80");
    case 2: return QColor("#F86");
    case 3: return QColor("#7FF");
    case 4: return QColor("#FC0");
    case 6: return QColor("#05F");
    case 7: return QColor("#B7F");
    default: return QColor("#FFF");
    }
}

} // namespace

// Starts disabled, so nothing is painted until updateState() finds the needed sources bound.
ControlText::ControlText(int w, QWidget *parent)
    : QWidget(parent), currentState(S_OFF), val("OFF"), units("Units"), calc("0000"), f_complex(false),
      f_zeroMPHFlash(false), f_calcValue(false), f_multiplier(1), f_multiplierAlt(1), lastValue(FORCE),
      lastCalc(FORCE), lastError(0), lastAutoM(false), flashState(false), dispColor(Qt::white), disabled(true),
      lastDualControl(false), c_value(nullptr), c_valueAlt(nullptr), c_calc(nullptr), c_fault(nullptr),
      c_tick(nullptr), c_dispValue(nullptr), c_units(nullptr), c_1DigMode(false), r_curValue(nullptr),
      r_curMultiplier(&f_multiplier), numberPx(34)
{
    setGeometry(0, 0, w, 100);
}

ControlText::~ControlText() = default;

// A binding changed: the read-out follows the sources its dual-control
// flag picks now, never a second source an earlier layout switched it to.
void ControlText::setCValue(int *v)
{
    c_value = v;
    selectSources();
}

void ControlText::setCOn(BoundFlag v)
{
    c_on = v;
    selectSources();
}

void ControlText::setCAutoMode(BoundFlag v)
{
    c_autoMode = v;
    selectSources();
}
void ControlText::setCPaused(BoundFlag v) { c_paused = v; }
void ControlText::setCFault(u_int8_t *v) { c_fault = v; }
void ControlText::setCDValue(std::string *v) { c_dispValue = v; }
void ControlText::setCUnits(std::string *v) { c_units = v; }

// Binding a source also switches paintEvent() to the three-band layout; null goes back to two
// bands.
void ControlText::setCCalc(int *v)
{
    c_calc = v;
    f_calcValue = v != nullptr;
}

void ControlText::setCZeroMPH(u_int8_t *tick, BoundFlag flashEnable)
{
    c_tick = tick;
    c_flashEnable = flashEnable;
    f_zeroMPHFlash = tick != nullptr;
}

void ControlText::setComplexMode(bool enableComplex, u_int8_t multi)
{
    f_complex = enableComplex;
    f_multiplier = multi;
    selectSources();
}

void ControlText::setDualControlMode(int *v, QString autoUnits, QString manUnits, BoundFlag en, BoundFlag onOff,
                                     BoundFlag autoFlag, u_int8_t multi)
{
    c_valueAlt = v;
    altAutoUnitsText = autoUnits;
    altManUnitsText = manUnits;
    c_dualCtrlEn = en;
    c_onAlt = onOff;
    c_autoModeAlt = autoFlag;
    f_multiplierAlt = multi;
    selectSources();
}

bool ControlText::dualActive() const
{
    return c_dualCtrlEn.isBound() && c_dualCtrlEn.get();
}

// Value, on flag and auto flag each fall back to the primary source when their alternate is not
// bound. The multiplier has no such fallback: it follows the dual flag alone.
void ControlText::selectSources()
{
    const bool dual = dualActive();
    if (dual != lastDualControl) {
        std::printf(dual ? "Dual Control on\n" : "Dual control off\n");
        std::printf("Dual control state changed\n");
        std::fflush(stdout);
    }
    // Stored before chooseUnits() runs, which reads it to pick between the two pairs of unit
    // texts.
    lastDualControl = dual;
    r_curValue = dual && c_valueAlt ? c_valueAlt : c_value;
    r_curOn = dual && c_onAlt.isBound() ? c_onAlt : c_on;
    r_curAutoMode = dual && c_autoModeAlt.isBound() ? c_autoModeAlt : c_autoMode;
    r_curMultiplier = dual ? &f_multiplierAlt : &f_multiplier;
    lastValue = FORCE;
    // The units follow the sources at once, so the captions others read
    // never pair one source's number with another's units.
    if (!disabled && c_units && r_curAutoMode.isBound())
        chooseUnits(r_curAutoMode.get());
}

// Writes through c_units without a test, so callers must have made sure it is bound. The automatic
// text needs complex mode as well as the auto flag; otherwise the manual text is used.
void ControlText::chooseUnits(bool autoM)
{
    const QString &a = lastDualControl ? altAutoUnitsText : autoUnitsText;
    const QString &m = lastDualControl ? altManUnitsText : manUnitsText;
    units = (autoM && f_complex) ? a : m;
    *c_units = units.toLatin1().toStdString();
    lastAutoM = autoM;
    repaint();
}

void ControlText::set1DigMode(bool v)
{
    if (c_1DigMode == v)
        return;
    c_1DigMode = v;
    // The number shown takes the new format now, not at its next change.
    lastValue = FORCE;
    update(true);
}

void ControlText::setUnits(QString autoUnits, QString manUnits)
{
    autoUnitsText = autoUnits;
    manUnitsText = manUnits;
    units = manUnits;
    if (c_units)
        *c_units = units.toLatin1().toStdString();
    // The manual text is showing now, so an output already in auto counts as changed at the next
    // updateState() and gets its automatic text.
    lastAutoM = false;
    repaint();
}

void ControlText::publish()
{
    if (c_dispValue)
        *c_dispValue = val.toLatin1().toStdString();
}

void ControlText::redraw()
{
    publish();
    repaint();
}

void ControlText::takeCalc()
{
    lastCalc = sharedLoad(c_calc);
    calc = num("%04lld", lastCalc);
}

// Hides QWidget::update(), so painting is asked for with repaint(). While the output is off or
// paused the number branch is skipped, which keeps "OFF" or "PAUSED" in place.
void ControlText::update(bool forceDraw)
{
    if (disabled || !r_curValue)
        return;
    const bool calcChanged = f_calcValue && c_calc && sharedLoad(c_calc) != lastCalc;
    if (r_curOn.get() && !c_paused.get() && sharedLoad(r_curValue) != lastValue) {
        const int v = sharedLoad(r_curValue);
        lastValue = v;
        // Tested on the raw reading, before any multiplier: 199 with a multiplier of 10 shows
        // "1990", 200 shows "MAX".
        if (v >= 200) {
            val = "MAX";
        } else if (f_complex && r_curAutoMode.get()) {
            const int m = r_curMultiplier ? sharedLoad(r_curMultiplier) : 1;
            // A reading of 12 shows "0120" with a multiplier of 10 and "012" with a multiplier of
            // 1.
            val = m > 1 ? num("%04lld", (long long)v * m) : num("%03lld", v);
        } else {
            val = num(c_1DigMode ? "%01lld" : "%03lld", v);
        }
        // Taken along here so that one repaint shows both new numbers.
        if (calcChanged)
            takeCalc();
        redraw();
    } else if (calcChanged) {
        takeCalc();
        redraw();
    } else if (forceDraw) {
        redraw();
    }
}

void ControlText::setPixelSize(int px)
{
    numberPx = px;
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
}

// The order of the tests sets the priority: off beats paused, and paused beats a fault. Changes
// are gathered in due, so a pass that reaches the end draws once.
void ControlText::updateState()
{
    bool forceUnits = false;
    if (dualActive() != lastDualControl) {
        selectSources();
        forceUnits = true;
    }

    if (disabled) {
        if (r_curAutoMode.isBound() && c_paused.isBound() && r_curOn.isBound() && c_units && c_dispValue &&
            r_curValue) {
            disabled = false;
            // Sources picked while it could not show them yet.
            forceUnits = true;
        } else {
            return;
        }
    }
    if (!r_curValue)
        return;

    const bool autoM = r_curAutoMode.get();
    bool due = false;
    if (forceUnits || autoM != lastAutoM) {
        chooseUnits(autoM);
        // The format depends on the mode, so an unchanged reading must still be formatted again.
        lastValue = FORCE;
        due = true;
    }

    const bool on = r_curOn.get();
    // Switching on ends this pass; pause and faults are looked at from the next call on.
    if (currentState == S_OFF) {
        if (on) {
            currentState = S_ON;
            lastValue = FORCE;
            due = true;
        }
        if (due)
            update(true);
        lastAutoM = autoM;
        return;
    }
    if (!on) {
        val = "OFF";
        calc = "0000";
        // Whatever came before (a pause), the next run starts at the running size.
        setPixelSize(34);
        dispColor = QColor("#FFF");
        lastError = 0;
        currentState = S_OFF;
        update(true);
        lastAutoM = autoM;
        return;
    }
    if (c_paused.get()) {
        if (currentState != S_PAUSED) {
            val = "PAUSED";
            calc = "0000";
            setPixelSize(28);
            dispColor = QColor("#FFF");
            // Forgetting the fault makes one that is still present after the pause count as new,
            // so its colour returns on resuming.
            lastError = 0;
            currentState = S_PAUSED;
            due = true;
        }
        if (due)
            update(true);
        lastAutoM = autoM;
        return;
    }

    if (currentState == S_PAUSED) {
        currentState = S_ON;
        setPixelSize(34);
        lastValue = FORCE;
        due = true;
    }
    const int f = c_fault ? sharedLoad(c_fault) : 0;
    // A fault that stays the same causes no redraw, while a change from 1 to 2 recolours the
    // number at once.
    if (f != 0 && f != lastError) {
        dispColor = faultColour(f);
        currentState = S_ERROR;
        lastError = f;
        due = true;
    } else if (f == 0 && currentState == S_ERROR) {
        dispColor = QColor("#FFF");
        currentState = S_ON;
        lastError = 0;
        due = true;
    } else if (f == 0) {
        lastError = 0;
    }

    if (f_zeroMPHFlash && c_tick) {
        if (!c_flashEnable.get()) {
            // If flashing ends during the blank phase, the number has to be brought back here.
            if (flashState) {
                flashState = false;
                lastValue = FORCE;
                due = true;
            }
        } else {
            if (sharedLoad(c_tick) == 0) {
                flashState = false;
                lastValue = FORCE;
            } else if (sharedLoad(c_tick) == 1) {
                // The blank lasts while the reading stays the same, because update() rewrites the
                // text only when the reading differs from lastValue. Tick values other than 0 and
                // 1 leave the text as it is.
                val = QString();
                flashState = true;
            }
            due = true;
        }
    }
    if (due)
        update(true);
    lastAutoM = autoM;
}

QFont ControlText::bandFont(int px, const QString &text, bool bold) const
{
    QFont f = font();
    f.setPixelSize(px);
    // Set before the fitting below, since bold text is wider. At a width of 100 the text gets 88
    // pixels.
    f.setBold(bold);
    // The read-out sits at the edge of its framed box: keep clear of the
    // border. Only the width counts; each text is centred in its band.
    const QSize room(width() - 2 * TEXT_MARGIN, QWIDGETSIZE_MAX);
    f.setPixelSize(TextFit::pixelSize(f, {text}, room));
    return f;
}

QFont ControlText::valueFont() const
{
    return bandFont(numberPx, val, true);
}

QFont ControlText::calcFont() const
{
    return bandFont(18, calc, font().bold());
}

QFont ControlText::unitsFont() const
{
    return bandFont(21, units, font().bold());
}

void ControlText::paintEvent(QPaintEvent *)
{
    if (disabled)
        return;
    QPainter p(this);
    const int W = width(), H = height();
    const QColor text = palette().color(QPalette::Text);
    // White stands for "no fault" and is swapped for the palette's text colour, so the normal
    // number follows the widget's style.
    const QColor numColour = dispColor == QColor(255, 255, 255) ? text : dispColor;

    // With a height of 100 the bands are 50, 16 and 34 pixels when a calculated value is shown,
    // else 66 and 34, so the units start at 66 either way.
    const int numH = f_calcValue ? H / 2 : (2 * H) / 3;
    p.setPen(numColour);
    p.setFont(valueFont());
    p.drawText(QRect(0, 0, W, numH), Qt::AlignCenter, val);
    int y = numH;
    if (f_calcValue) {
        p.setFont(calcFont());
        p.drawText(QRect(0, y, W, H / 6), Qt::AlignCenter, calc);
        y += H / 6;
    }
    p.setFont(unitsFont());
    p.setPen(text);
    p.drawText(QRect(0, y, W, H - y), Qt::AlignCenter, units);
}
