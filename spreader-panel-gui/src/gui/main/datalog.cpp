/*
 * Shows totals, averages, truck data and hour meters on labels built once in the constructor and
 * refilled by slowUpdate while the page is visible. Labels that change are registered in
 * namedObjects under a key, and slowUpdate writes them through setText with the same key. Tapping
 * GRAN, LIQ or their figures opens a dialog whose text is made from the core's totals at that
 * moment.
 */
#include "datalog.h"

#include "AlertDialog.h"
#include "ButtonLabel.h"
#include "DialogHold.h"
#include "TextFit.h"
#include "tvCore.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <cstdio>
#include <ctime>

namespace {
// Longest wait for the calendar lock in slowUpdate; a busy lock leaves the old date and time until
// the next pass.
const int LOCK_WAIT_MS = 200;

// The granular totals two to a line, as "Total A: 1 LBS        Total B: 2 LBS",
// turned to one a line: products in their order.
QString oneTotalPerLine(const QString &text)
{
    // Must match the separator granularTotalsText puts between two totals, down to the spaces.
    // With other spacing nothing splits and the text stays two to a line.
    const QString gap = QStringLiteral("        Total ");
    QStringList first, second;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList pair = line.split(gap);
        first << pair.value(0);
        // The split swallowed "Total ", so it is put back. Anything after a further gap is joined
        // on again rather than lost.
        if (pair.size() > 1)
            second << "Total " + QStringList(pair.mid(1)).join(gap);
    }
    // The lines hold products 0 and 3, 1 and 4, 2 and 5, so all left halves followed by all right
    // halves read 0 to 5.
    return (first + second).join('\n');
}

struct Cell
{
    int x, y, w, h;
    const char *text;
    const char *key; // nullptr: not registered
};

QString total(double v)
{
    return QString::asprintf("%07.0f", v);
}

// Whole units for the totals dialogs, truncated; out-of-range values pinned.
unsigned whole(double v)
{
    // Written as a negation so that NaN also gives 0. The pin below matters because converting a
    // double beyond the unsigned range is undefined in C++.
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? 4294967295u : unsigned(v);
}

// For these two bodies slowUpdate shows the anti-ice figures as the liquid ones; for the others it
// shows the pre-wet.
bool liquidIsAntiIce(const tvCore &c)
{
    return c.spreader.gen.mode == Body::B_ANTIICE || c.spreader.gen.mode == Body::B_SPRAY;
}
}

datalog::datalog(tvCore *&core, QWidget *parent) : Window(core, parent)
{
    auto frame = [this](int x, int y, int w, int h) {
        QFrame *f = new QFrame(this);
        f->setObjectName("blkBox");
        f->setGeometry(x, y, w, h);
        return f;
    };
    // Positions are relative to the frame passed as parent, not to the page. Only cells with a key
    // can be reached later by setText.
    auto labels = [this](QWidget *parent, std::initializer_list<Cell> cells) {
        for (const Cell &c : cells) {
            QLabel *l = new QLabel(c.text, parent);
            l->setGeometry(c.x, c.y, c.w, c.h);
            l->setAlignment(Qt::AlignCenter);
            if (c.key)
                namedObjects[c.key] = l;
        }
    };
    auto tappable = [this](QWidget *parent, const Cell &c, void (datalog::*slot)()) {
        ButtonLabel *b = new ButtonLabel(c.text, parent);
        b->setGeometry(c.x, c.y, c.w, c.h);
        b->setAlignment(Qt::AlignCenter);
        connect(b, &ButtonLabel::clicked, this, slot);
        if (c.key)
            namedObjects[c.key] = b;
    };

    QFrame *totals = frame(10, 10, 220, 125);
    labels(totals, {{0, 0, 220, 25, "TOTALS", nullptr},
                    {0, 75, 60, 25, "AUTO", nullptr},
                    {0, 100, 60, 25, "MAN", nullptr},
                    {60, 75, 100, 25, "0000000", "total_auto"},
                    {60, 100, 100, 25, "0000000", "total_man"},
                    {160, 25, 60, 25, "LBS", nullptr},
                    {160, 50, 60, 25, "GAL", nullptr},
                    {160, 75, 60, 25, "MI", nullptr},
                    {160, 100, 60, 25, "MI", nullptr}});
    // The caption and its figure share a slot, so tapping either opens the dialog.
    tappable(totals, {0, 25, 60, 25, "GRAN", nullptr}, &datalog::granTextClicked);
    tappable(totals, {0, 50, 60, 25, "LIQ", nullptr}, &datalog::liquidTextClicked);
    tappable(totals, {60, 25, 100, 25, "0000000", "total_gran"}, &datalog::granTextClicked);
    tappable(totals, {60, 50, 100, 25, "0000000", "total_liq"}, &datalog::liquidTextClicked);

    QLabel *speed = new QLabel("SPEED: 00 MPH", this);
    speed->setObjectName("blkBox");
    speed->setGeometry(10, 140, 220, 25);
    speed->setAlignment(Qt::AlignCenter);
    namedObjects["speed"] = speed;

    QFrame *avg = frame(10, 170, 220, 100);
    labels(avg, {{0, 0, 220, 25, "AVERAGES", nullptr},
                 {0, 25, 60, 25, "GRAN", nullptr},
                 {0, 50, 60, 25, "LIQ", nullptr},
                 {0, 75, 60, 25, "SPEED", nullptr},
                 {60, 25, 100, 25, "0000000", "avg_gran"},
                 {60, 50, 100, 25, "0000000", "avg_liq"},
                 {60, 75, 100, 25, "0000000", "avg_speed"},
                 {160, 25, 60, 25, "LBS", nullptr},
                 {160, 50, 60, 25, "GAL", nullptr},
                 {160, 75, 60, 25, "MPH", nullptr}});

    QFrame *truck = frame(250, 10, 220, 40);
    labels(truck, {{0, 0, 220, 40, "Truck ID: ASDF", "truckid"}});
    // Has to follow the labels() call that registers the key: operator[] on a missing key would
    // insert a null pointer.
    namedObjects["truckid"]->setObjectName("header2");

    QFrame *clock = frame(250, 60, 220, 60);
    labels(clock, {{0, 0, 220, 60, "Mon, Jan 1 1999\n12:22 PM", "datetime"}});
    namedObjects["datetime"]->setObjectName("header2");

    QFrame *system = frame(250, 130, 220, 135);
    labels(system, {{0, 0, 220, 25, "SYSTEM", nullptr},
                    {0, 25, 120, 25, "LIQUID TANK", nullptr},
                    {0, 50, 120, 25, "CURRENT RUN", nullptr},
                    {0, 75, 120, 25, "TOTAL RUN", nullptr},
                    {120, 25, 90, 25, "100%", "tank_vol"},
                    {120, 50, 90, 25, "0 HR", "run_cur"},
                    {120, 75, 90, 25, "0 HR", "run_total"}});
}

void datalog::fastUpdate() {}

void datalog::updateStatic() {}

void datalog::setText(const std::string &key, const QString &text)
{
    // find() rather than operator[], so an unknown key does not add an empty entry; the call then
    // does nothing.
    auto it = namedObjects.find(key);
    if (it == namedObjects.end())
        return;
    if (QLabel *l = qobject_cast<QLabel *>(it->second))
        TextFit::setText(l, text);
}

void datalog::slowUpdate()
{
    if (!isVisible())
        return;
    const tvCore &c = *csys;
    const auto &d = c.dataLog;
    const bool ai = liquidIsAntiIce(c);
    const uint8_t prod = c.spreader.gen.prod.index;

    // The index test keeps an out-of-range product number from reading past the six totals; it
    // shows as 0000000.
    setText("total_gran", total(prod < 6 ? double(d.totals.gran[prod]) : 0));
    setText("total_liq", total(ai ? d.totals.antiIce : d.totals.prewet));
    setText("total_auto", total(d.totals.autoM));
    setText("total_man", total(d.totals.manM));
    setText("avg_gran", total(d.avg.product));
    setText("avg_liq", total(ai ? d.avg.antiIce : d.avg.prewet));
    setText("avg_speed", total(d.avg.speed));
    setText("speed", QString::asprintf("Speed: %02d MPH", int(c.sensors.groundSpeed)));
    setText("truckid", "Truck ID: " + QString::fromStdString(tvCore::textCopy(c.stdConfig.truckId)));
    const uint8_t tank = c.coreoper.liqTank.fullPercent;
    // 255 is the error value rather than a percentage.
    setText("tank_vol", tank == 255 ? QString("ERR") : QString("%1%").arg(tank));
    setText("run_cur", QString("%1 HR").arg(d.hourmeter.current / 3600));
    setText("run_total", QString("%1 HR").arg(d.hourmeter.lifetime / 3600));

    // The snapshot is rewritten by the core thread once a minute.
    tvCore &core = *csys;
    // lTime is tested again once the lock is held, since it may have changed in between. The text
    // goes into a local buffer so the lock is released before the label is touched, and a length
    // of 0 from strftime leaves the old text in place.
    if (core.calendar.lTime && core.calendar.lTimeLock.tryLock(LOCK_WAIT_MS)) {
        char buf[40] = {};
        const size_t n = core.calendar.lTime ? std::strftime(buf, sizeof buf, "%a, %b %d %Y\n %I:%M %p", core.calendar.lTime) : 0;
        core.calendar.lTimeLock.unlock();
        if (n > 0)
            setText("datetime", QString::fromLatin1(buf));
    }
}

QString datalog::granularTotalsText() const
{
    const tvCore &c = *csys;
    const auto &names = c.spreader.gen.prod.pList;
    const auto &gran = c.dataLog.totals.gran;
    // Row i pairs product i with product i + 3, which oneTotalPerLine relies on to restore the
    // order.
    QString text;
    // One multi-argument pass: a product name holding "%2" stays as typed.
    for (int i = 0; i < 3; ++i)
        text += QString("Total %1: %2 LBS        Total %3: %4 LBS\n")
                    .arg(QString::fromStdString(tvCore::textCopy(names[i])), QString::number(whole(gran[i])),
                         QString::fromStdString(tvCore::textCopy(names[i + 3])), QString::number(whole(gran[i + 3])));
    return text;
}

QString datalog::liquidTotalsText() const
{
    const auto &t = csys->dataLog.totals;
    return QString("Pre-Wet: %1 Gals\nAnti-Ice %2 Gals").arg(whole(t.prewet)).arg(whole(t.antiIce));
}

void datalog::showTotals(const QString &text)
{
    // Like every popup, it holds the page keys: the screen behind stays put.
    DialogHold hold(csys->runtime.noPageChange);
    // exec() runs its own event loop, in which this page and with it the dialog may be destroyed.
    // The QPointer then turns null, and deleting null does nothing.
    QPointer<AlertDialog> dlg = new AlertDialog(text, nullptr, this);
    // Six totals on three lines: styled smaller than an alert.
    dlg->setObjectName("totalsDialog");
    // A line is one row of the table: wrapped, a total would land under the
    // other column; a long one takes a smaller type instead.
    if (QLabel *msg = dlg->findChild<QLabel *>("alertText")) {
        msg->setWordWrap(false);
        TextFit::setText(msg, text);
        // Long names: a total per line, in the order of the products.
        if (TextFit::fullText(msg) != msg->text())
            TextFit::setText(msg, oneTotalPerLine(text));
    }
    dlg->exec();
    delete dlg.data();
}

void datalog::granTextClicked()
{
    showTotals(granularTotalsText());
}

void datalog::liquidTextClicked()
{
    showTotals(liquidTotalsText());
}
