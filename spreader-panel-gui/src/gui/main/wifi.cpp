/*
 * Builds the page once in the constructor, then refreshes it from slowUpdate while it is visible.
 * The switches are given the addresses of core fields, so the core must outlive the page, and
 * process() keeps each button in step with its field. Widgets needed later are kept in
 * namedObjects under string keys, which must match between the constructor and the update methods.
 * The body labels come from updateStatic, which slowUpdate repeats until the body list could be
 * read.
 */
#include "wifi.h"

#include "BodyChoice.h"
#include "ListButton.h"
#include "TextFit.h"
#include "tvCore.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <string>

namespace {
// The status lines in the right box.
const int STATUS_X = 5, STATUS_TOP = 30, STATUS_ROW = 20, STATUS_WIDTH = 210, STATUS_BOTTOM = 130;

// The coordinates are relative to `parent`, which also owns the label.
QLabel *centred(const QString &text, QWidget *parent, int x, int y, int w, int h)
{
    QLabel *l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
}

wifi::wifi(tvCore *&core, QWidget *parent) : Window(core, parent)
{
    tvCore &c = *csys;

    QFrame *left = new QFrame(this);
    left->setObjectName("blkBox");
    left->setGeometry(10, 10, 220, 135);
    centred("DIAGNOSTICS CONNECTION", left, 0, 0, 220, 30);
    namedObjects["mac"] = centred("ID: ", left, 0, 30, 220, 20);
    centred("Support: call your dealer", left, 0, 105, 220, 20);

    ListButton *diag = new ListButton(this);
    diag->setGeometry(20, 60, 190, 45);
    // The item order follows the value: the first label stands for false, the second for true.
    diag->setContainer(&c.wifi.diagnosticsMode, ListButton::BOOL, 0);
    diag->addItem("START");
    diag->addItem("STOP");
    namedObjects["diag"] = diag;

    QFrame *right = new QFrame(this);
    right->setObjectName("blkBox");
    right->setGeometry(250, 10, 220, 135);
    centred("CONNECTION STATUS", right, 0, 0, 220, 30);
    // The keys run from status1 to status5; slowUpdate builds the same keys to pair each label
    // with its line.
    for (int i = 0; i < 5; ++i) {
        QLabel *l = new QLabel(right);
        l->setObjectName("wifiStatus");
        l->setGeometry(STATUS_X, STATUS_TOP + STATUS_ROW * i, STATUS_WIDTH, STATUS_ROW);
        namedObjects["status" + std::to_string(i + 1)] = l;
    }

    QPushButton *fill = new QPushButton("LIQUID TANK FILLED", this);
    fill->setGeometry(10, 155, 220, 50);
    connect(fill, &QPushButton::clicked, this, &wifi::fillLiquidTank);

    // No items are added here: updateStatic fills them from the body list.
    ListButton *body = new ListButton(this);
    body->setGeometry(10, 210, 220, 50);
    body->setContainer(&c.spreader.gen.bodyIndex, ListButton::UINT8, 0);
    body->setTrigger(&c.spreader.gen.bodyChanged);
    namedObjects["body"] = body;

    ListButton *hr = new ListButton(this);
    hr->setGeometry(250, 155, 220, 50);
    hr->setContainer(&c.runtime.runHRLog, ListButton::BOOL, 0);
    hr->addItem("High Res Log: OFF");
    hr->addItem("High Res Log: ON");
    namedObjects["hrlog"] = hr;

    ListButton *tablet = new ListButton(this);
    tablet->setGeometry(250, 210, 220, 50);
    tablet->setContainer(&c.wifi.tabletMode, ListButton::BOOL, 0);
    tablet->addItem("Tablet Access: OFF");
    tablet->addItem("Tablet Access: ON");
    namedObjects["tablet"] = tablet;
}

void wifi::fastUpdate() {}

void wifi::updateStatic()
{
    tvCore &c = *csys;
    if (ListButton *body = qobject_cast<ListButton *>(namedObjects["body"]))
        bodiesPending = !BodyChoice::fill(body, c); // a remote change may hold the list
    if (QLabel *mac = qobject_cast<QLabel *>(namedObjects["mac"]))
        mac->setText("ID: " + QString::fromStdString(tvCore::textCopy(c.runtime.serial)));
}

void wifi::slowUpdate()
{
    // Returning before the exchange below leaves fullGuiRefresh raised, so a refresh asked for
    // while this page is hidden is not used up here.
    if (!isVisible())
        return;
    tvCore &c = *csys;
    if (c.runtime.fullGuiRefresh.exchange(false) || bodiesPending)
        updateStatic();
    for (const char *k : {"diag", "hrlog", "tablet", "body"})
        if (ListButton *b = qobject_cast<ListButton *>(namedObjects[k]))
            b->process();
    const auto &st = c.wifi.status;
    const std::string lines[5] = {tvCore::textCopy(st.l1), tvCore::textCopy(st.l2), tvCore::textCopy(st.l3),
                                  tvCore::textCopy(st.l4), tvCore::textCopy(st.l5)};
    // Newest first; a long line takes the rows below it (a daemon error
    // keeps its reason), and an older line without room left drops off whole.
    int y = STATUS_TOP;
    // With 30 to 130 to fill, a first line of three 16-pixel rows takes 48 and moves y to 78. Two
    // one-row lines then sit at 78 and 98, and the fourth finds 12 pixels at 118, less than a row,
    // and is blanked.
    for (int i = 0; i < 5; ++i) {
        QLabel *l = qobject_cast<QLabel *>(namedObjects["status" + std::to_string(i + 1)]);
        if (!l)
            continue;
        const int room = STATUS_BOTTOM - y;
        // An empty line still uses up a row; the std::min keeps its cleared label inside the box.
        if (lines[i].empty() || room < STATUS_ROW) {
            l->clear();
            l->setGeometry(STATUS_X, std::min(y, STATUS_BOTTOM - STATUS_ROW), STATUS_WIDTH, STATUS_ROW);
            y += STATUS_ROW;
            continue;
        }
        l->clear(); // laid out again in the room it has now
        // The label first gets all the room left, so the fitting can break the text into rows; the
        // breaks it put in are then counted to shrink the label to its real height.
        l->setGeometry(STATUS_X, y, STATUS_WIDTH, room);
        TextFit::setText(l, QString::fromStdString(lines[i]));
        const int rows = int(l->text().count(QLatin1Char('\n'))) + 1;
        const int h = std::min(room, std::max(STATUS_ROW, rows * QFontMetrics(l->font()).height()));
        l->setGeometry(STATUS_X, y, STATUS_WIDTH, h);
        y += h;
    }
}

void wifi::fillLiquidTank()
{
    auto &tank = csys->coreoper.liqTank;
    tank.curVolume = tank.maxVolume * 50.0;
}
