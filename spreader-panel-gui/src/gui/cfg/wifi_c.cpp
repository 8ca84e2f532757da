/*
 * Shows either the stored networks or the last scan in the same four rows, with Up buttons or
 * signal bars beside them. update reads the list of the current view under its mutex, works out
 * the page count and records in shown what each row displays. Taps act on that record: labelClick
 * turns it into a network and a position for runEdit, and priorityClick hands it to up_list.
 * Changes go through WifiNetwork's own operations, which get the record as displayed as well as
 * its position. A list that stays locked past the wait blanks the rows or brings up the busy
 * message.
 */
#include "wifi_c.h"

#include "ButtonLabel.h"
#include "DialogHold.h"
#include "ListButton.h"
#include "StoredText.h"
#include "TextFit.h"
#include "WifiDialog.h"
#include "WifiStrength.h"
#include "tvCore.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>

#include <vector>

namespace {
// Bounds each wait for a list, since update and the tap handlers would otherwise stall the screen
// for as long as another thread holds it.
const int LIST_LOCK_MS = 500;
const char *const CONNECTED_STYLE = "color: #ff0; font-size: 20px;";
const char *const ROW_STYLE = "color: #fff; font-size: 20px;";
}

wifi_c::wifi_c(tvCore *&core, QWidget *parent)
    : cfgFrame(core, parent), rightPane(new QStackedLayout), displayMode(false), str{0, 0, 0, 0}, pageCount(0),
      curPage(0)
{
    for (int r = 0; r < 4; ++r) {
        lbls[r] = new ButtonLabel(QString("Network #%1").arg(r + 1), this);
        lbls[r]->setGeometry(10, 5 + 40 * r, 340, 40);
        lbls[r]->setAlignment(Qt::AlignCenter);
        lbls[r]->setObjectName("header3");
        // The four rows share one slot, which reads this property from sender() to learn which was
        // tapped.
        lbls[r]->setProperty("index", r);
        connect(lbls[r], &ButtonLabel::clicked, this, &wifi_c::labelClick);
        namedObjects["row" + std::to_string(r + 1)] = lbls[r];
    }

    QFrame *bars = new QFrame(this);
    bars->setGeometry(350, 0, 110, 160);
    for (int r = 0; r < 4; ++r) {
        // The widget is given the address of the strength byte, so update writes str first and
        // showBars then has the widgets process it.
        WifiStrength *w = new WifiStrength(false, 4, &str[r], bars);
        w->setGeometry(0, 5 + 40 * r, 90, 35);
        namedObjects["bars" + std::to_string(r + 1)] = w;
    }
    QFrame *ups = new QFrame(this);
    ups->setGeometry(350, 0, 110, 160);
    for (int i = 0; i < 3; ++i) {
        QPushButton *up = new QPushButton("Up", ups);
        // Offset by one row: button 0 at y 45 stands beside row 1, because row 0 is the add row in
        // the stored view.
        up->setGeometry(0, 45 + 40 * i, 90, 35);
        up->setProperty("index", i);
        connect(up, &QPushButton::clicked, this, &wifi_c::priorityClick);
        namedObjects["up" + std::to_string(i + 1)] = up;
    }
    // The order of adding sets the indexes configClick uses: 0 for the bars, 1 for the Up buttons.
    rightPane->addWidget(bars);
    rightPane->addWidget(ups);
    rightPane->setCurrentIndex(0);

    QPushButton *prev = new QPushButton("Previous", this);
    prev->setGeometry(15, 165, 130, 45);
    connect(prev, &QPushButton::clicked, this, &wifi_c::prevClick);
    namedObjects["prev"] = prev;
    QPushButton *next = new QPushButton("Next", this);
    next->setGeometry(165, 165, 130, 45);
    connect(next, &QPushButton::clicked, this, &wifi_c::nextClick);
    namedObjects["next"] = next;

    ListButton *view = new ListButton(this);
    view->setGeometry(315, 165, 130, 45);
    // The button is bound to displayMode itself, so configClick reads the new view from there and
    // doesn't flip it.
    view->setContainer(&displayMode, ListButton::BOOL, 0);
    view->addItem("View Config");
    view->addItem("View Scan");
    connect(view, &ListButton::changed, this, &wifi_c::configClick);
    namedObjects["view"] = view;
}

wifi_c::~wifi_c()
{
    // The layout was made without a parent and is never set on a widget, so Qt won't delete it.
    // The two frames are children of the page and go with it.
    delete rightPane;
}

void wifi_c::setRow(int row, const std::string &ssid, const std::string &connected)
{
    // A name of 32 bytes is as long as a network name gets.
    if (ssid.empty())
        lbls[row]->setText(QString());
    else
        TextFit::setText(lbls[row], StoredText::show(ssid), ssid == connected ? CONNECTED_STYLE : ROW_STYLE);
}

void wifi_c::update()
{
    WifiNetwork &w = csys->wifi_ctrl;
    const std::string connected = w.connectionCopy().ssid;
    if (displayMode) {
        // A copy under the list's lock: remote settings change it from the core thread.
        if (!w.apMutex.tryLock(LIST_LOCK_MS)) {
            blankRows();
            return;
        }
        const std::vector<AP_CFG> stored = w.wifiAps;
        // Released before any drawing; the rows below are filled from the copy.
        w.apMutex.unlock();

        // Three records fit on a page, since row 0 is the add row. Rounded up, 7 records give (7 +
        // 2) / 3 = 3 pages, and an empty list gives 0.
        pageCount = uint8_t((stored.size() + 2) / 3);
        keepPageInList();
        TextFit::setText(lbls[0], "[Add Network]", ROW_STYLE);
        shown[0] = Shown();
        for (int r = 1; r < 4; ++r) {
            // On page 1, row 2 shows index 3 * 1 + 1 = 4, the fifth record.
            const size_t at = size_t(3) * curPage + size_t(r - 1);
            shown[r] = Shown();
            if (at < stored.size()) {
                shown[r].used = true;
                shown[r].stored = stored[at];
                shown[r].position = int(at);
            }
            setRow(r, shown[r].stored.ssid, connected);
        }
        return;
    }

    if (!w.scanMutex.tryLock(LIST_LOCK_MS)) {
        blankRows();
        return;
    }
    const size_t n = w.wifiScan.size();
    // All four rows hold networks here: 9 of them give (9 + 3) / 4 = 3 pages.
    pageCount = uint8_t((n + 3) / 4);
    keepPageInList();
    for (int r = 0; r < 4; ++r) {
        const size_t at = size_t(4) * curPage + size_t(r);
        shown[r] = Shown();
        if (at < n) {
            shown[r].used = true;
            shown[r].scanned = w.wifiScan[at];
            setRow(r, w.wifiScan[at].ssid, connected);
            str[r] = uint8_t(w.wifiScan[at].strength.val);
        } else {
            setRow(r, std::string(), connected);
            str[r] = 0;
        }
    }
    // The scan is read in place, not copied, so the lock is kept until the last row is filled.
    w.scanMutex.unlock();
    showBars();
}

void wifi_c::blankRows()
{
    pageCount = 0; // nothing to page through until the list is read
    for (int r = 0; r < 4; ++r) {
        shown[r] = Shown();
        setRow(r, std::string(), std::string());
        str[r] = 0;
    }
    // The add row opens an empty editor whatever the list holds.
    if (displayMode)
        TextFit::setText(lbls[0], "[Add Network]", ROW_STYLE);
    showBars();
}

void wifi_c::showBars()
{
    for (int r = 0; r < 4; ++r)
        if (WifiStrength *bars = dynamic_cast<WifiStrength *>(findNamed("bars" + std::to_string(r + 1))))
            bars->process();
}

// A list that shrank (a remote change, a shorter scan) leaves no page past its end.
void wifi_c::keepPageInList()
{
    // With curPage 4 and only 2 pages left, the view falls back to page 1, the last. With no pages
    // it returns to 0, so the subtraction never starts from zero.
    if (curPage >= pageCount)
        curPage = pageCount > 0 ? uint8_t(pageCount - 1) : 0;
}

void wifi_c::updateStatic()
{
    setPageTitle("WiFi Settings Pg. 6");
}

void wifi_c::nextClick()
{
    // The sum is done as int, so a page count of 0 simply refuses the step.
    if (curPage + 1 < pageCount) {
        ++curPage;
        update();
    }
}

void wifi_c::prevClick()
{
    if (curPage > 0) {
        --curPage;
        update();
    }
}

void wifi_c::configClick()
{
    rightPane->setCurrentIndex(displayMode ? 1 : 0);
    // The views hold three and four networks to a page, so a page number from one means nothing in
    // the other.
    curPage = 0;
    update();
}

const QString wifi_c::LIST_BUSY_TEXT = QStringLiteral("The network list is busy.\nNothing was changed.\nPlease try again.");

void wifi_c::priorityClick()
{
    QObject *from = sender();
    if (!from)
        return;
    const int i = from->property("index").toInt();
    // Button 0 belongs to row 1, hence the offset. The row is copied before the list is touched.
    const Shown row = shown[i + 1];
    if (displayMode && row.used && !csys->wifi_ctrl.up_list(row.stored, row.position))
        showMessage(LIST_BUSY_TEXT);
}

void wifi_c::labelClick()
{
    QObject *from = sender();
    if (!from)
        return;
    const int r = from->property("index").toInt();
    WifiNetwork &w = csys->wifi_ctrl;

    if (r < 0 || r >= 4)
        return;
    const Shown row = shown[r];
    AP_CFG record;
    int position = -1;
    if (displayMode) {
        // The add row leaves the record empty and the position at -1, which makes runEdit append.
        if (r != 0) {
            // The editor applies to the record shown, wherever it is now.
            if (!row.used)
                return;
            record = row.stored;
            position = row.position;
        }
    } else {
        if (!row.used)
            return;
        const WifiNetwork::AP &scanned = row.scanned;
        position = w.in_array(scanned.ssid);
        bool found = false;
        if (position >= 0 && w.apMutex.tryLock(LIST_LOCK_MS)) {
            // The position was found before this lock was taken, so both the bound and the name
            // are checked again in case the list moved in between.
            if (size_t(position) < w.wifiAps.size() && w.wifiAps[size_t(position)].ssid == scanned.ssid) {
                record = w.wifiAps[size_t(position)];
                found = true;
            }
            w.apMutex.unlock();
        }
        if (!found) {
            // A network not stored yet: the editor starts from what the scan saw.
            record = AP_CFG();
            record.ssid = scanned.ssid;
            record.sec = scanned.sec;
            position = -1;
        }
    }
    runEdit(record, position);
}

void wifi_c::runEdit(AP_CFG &network, int position)
{
    WifiNetwork &w = csys->wifi_ctrl;
    // The edit is applied to the network opened, found again by its whole
    // record: the list may have been changed behind the dialog (remote
    // settings, priorities), and two stored networks may share a name.
    const AP_CFG opened = network;
    bool accepted = false, removed = false;
    {
        DialogHold hold(csys->runtime.noPageChange);
        // The dialog is given pointers to the fields of network and edits them in place, which is
        // why the opened record was copied first. As a child of this page it can be destroyed
        // while exec runs; the QPointer then turns null and the edit counts as not accepted.
        QPointer<WifiDialog> dlg =
            new WifiDialog(&network.ssid, &network.key, &network.hidden, &network.index, &network.sec, this);
        accepted = dlg->exec() == QDialog::Accepted && dlg;
        if (dlg) {
            // Has to be read before the dialog is deleted just below.
            removed = dlg->wasDeleted();
            dlg->hide();
            delete dlg.data();
        }
    }
    if (!accepted)
        return;
    if (removed) {
        // A network that was never stored has position -1, so there is nothing to remove and no
        // message.
        if (position >= 0 && !w.remove(opened, position))
            showMessage(LIST_BUSY_TEXT);
        return;
    }
    // Passes the record as opened, to find the entry, and the edited one to put in its place.
    // Results other than these two need no message.
    switch (w.edit(opened, position, network)) {
    case WifiNetwork::NAME_TAKEN:
        showMessage(QString("Another stored network\nhas that name.\nIt was not changed."));
        break;
    case WifiNetwork::LIST_BUSY:
        showMessage(LIST_BUSY_TEXT);
        break;
    default:
        break;
    }
}
