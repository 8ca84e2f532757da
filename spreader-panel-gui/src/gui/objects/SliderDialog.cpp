/*
 * Builds a 480 by 272 overlay holding a small box of Up, Down and Close keys, and turns a held key
 * into repeated steps of the bound record. A press goes through startHold() to run(), which steps
 * at once through SliderValue and then again on timer ticks until release() stops it. btnPressed
 * says which key is held, and clearing it in stopHold() ends the hold wherever the end comes from.
 * The dialog does not own the record, so the owner calls detach() before the record goes away.
 */
#include "SliderDialog.h"
#include "SliderValue.h"
#include "HeldKeyGuard.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

int SliderDialog::boxTop(int y)
{
    // The box is 95 high, so it goes below a button in the upper part and above a lower one: y 100
    // gives 140, while y 200 gives 100 and the box ends at 195, clear of the button.
    return y < 141 ? y + 40 : y - 100;
}

SliderDialog::SliderDialog(int y, SLIDER_CONFIG *c, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), config(c), btnPressed(BTN_NONE), holdTime(0)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(480, 272);
    move(0, 0);

    mainFrm = new QFrame(this);
    mainFrm->setObjectName("blkBox");
    mainFrm->setGeometry(40, boxTop(y), 400, 95);

    value = new QLabel("TEST", mainFrm);
    value->setObjectName("header3");
    // Styled larger than other captions; a pair's longer text wraps.
    value->setProperty("sliderValue", c && c->is2DSlider ? "pair" : "single");
    value->setWordWrap(c && c->is2DSlider);
    value->setAlignment(Qt::AlignCenter);
    value->setGeometry(100, 0, 200, 50);

    const bool pair = c && c->is2DSlider;
    auto makeKey = [this](const char *text, const char *name, int x, int ky) {
        QPushButton *b = new QPushButton(text, mainFrm);
        b->setObjectName(name);
        b->setGeometry(x, ky, 100, 40);
        b->setFocusPolicy(Qt::NoFocus);
        // Qt's own repeat would send extra pressed and released signals, starting and ending
        // holds; tmr does the repeating instead.
        b->setAutoRepeat(false);
        return b;
    };
    auto holdKey = [this, makeKey](const char *text, const char *name, int x, int ky) {
        QPushButton *b = makeKey(text, name, x, ky);
        holdGuard->watch(b);
        return b;
    };
    // Must exist before the first holdKey() call, which registers its key here.
    holdGuard = new HeldKeyGuard(this);
    QPushButton *down1 = holdKey("Down", "sliderDown1", 5, pair ? 50 : 30);
    QPushButton *up1 = holdKey("Up", "sliderUp1", pair ? 5 : 295, pair ? 5 : 30);
    connect(up1, &QPushButton::pressed, this, &SliderDialog::up1Press);
    connect(up1, &QPushButton::released, this, &SliderDialog::release);
    connect(down1, &QPushButton::pressed, this, &SliderDialog::down1Press);
    connect(down1, &QPushButton::released, this, &SliderDialog::release);
    if (pair) {
        QPushButton *up2 = holdKey("Up", "sliderUp2", 295, 5);
        QPushButton *down2 = holdKey("Down", "sliderDown2", 295, 50);
        connect(up2, &QPushButton::pressed, this, &SliderDialog::up2Press);
        connect(up2, &QPushButton::released, this, &SliderDialog::release);
        connect(down2, &QPushButton::pressed, this, &SliderDialog::down2Press);
        connect(down2, &QPushButton::released, this, &SliderDialog::release);
    }
    QPushButton *closeBtn = makeKey("Close", "sliderClose", 150, 50);
    connect(closeBtn, &QPushButton::clicked, this, &SliderDialog::close);

    tmr = new QTimer(this);
    tmr->setInterval(REPEAT_MS);
    connect(tmr, &QTimer::timeout, this, &SliderDialog::run);

    refreshValue();
}

SliderDialog::~SliderDialog()
{
    // The base class hides the dialog after these members are gone.
    delete holdGuard;
    stopHold();
    delete tmr;
    delete value;
}

void SliderDialog::detach()
{
    stopHold();
    config = nullptr;
    done(QDialog::Rejected);
}

void SliderDialog::refreshValue()
{
    if (!value || !config)
        return;
    QString t = SliderValue::text(*config);
    // A pair's two halves go on a line each rather than wrap mid-phrase.
    if (config->is2DSlider)
        t.replace(QStringLiteral(" / "), QStringLiteral("\n"));
    value->setText(t);
}

void SliderDialog::startHold(uint32_t button)
{
    // An earlier hold may have left the fast interval set, so the count and the speed both start
    // over.
    holdTime = 0;
    btnPressed = button;
    if (tmr)
        tmr->setInterval(REPEAT_MS);
    run();
    // A slot on stepped() may have ended the hold during run(); the timer must not start after
    // that.
    if (tmr && btnPressed != BTN_NONE)
        tmr->start();
}

void SliderDialog::stopHold()
{
    if (tmr)
        tmr->stop();
    btnPressed = BTN_NONE;
}

void SliderDialog::up1Press() { startHold(BTN_UP1); }
void SliderDialog::down1Press() { startHold(BTN_DOWN1); }
void SliderDialog::up2Press() { startHold(BTN_UP2); }
void SliderDialog::down2Press() { startHold(BTN_DOWN2); }

void SliderDialog::release()
{
    // The timer stops first, so no tick steps the value while the slots of changed() run.
    stopHold();
    emit changed();
}

void SliderDialog::run()
{
    // A tick that outlived its key (or the record) steps nothing.
    if (!config || btnPressed == BTN_NONE) {
        stopHold();
        return;
    }
    if (!config->containers[0])
        return;
    SliderValue::step(*config, btnPressed);
    // Only single values speed up: the first step counts as one, so the 21st switches from 150 to
    // 50 ms. The count stops at 255 because holdTime is a byte and would wrap.
    if (!config->is2DSlider) {
        if (holdTime < 255)
            ++holdTime;
        if (holdTime > FAST_AFTER_STEPS && tmr && tmr->interval() != FAST_REPEAT_MS)
            tmr->setInterval(FAST_REPEAT_MS);
    }
    refreshValue();
    // Each step is live: whoever keeps a rule between fields keeps it at every step of a hold.
    emit stepped();
}

void SliderDialog::done(int result)
{
    // Whatever ends the dialog ends the hold with it.
    stopHold();
    QDialog::done(result);
}

void SliderDialog::hideEvent(QHideEvent *event)
{
    stopHold();
    QDialog::hideEvent(event);
}

void SliderDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawRect(rect());
}
