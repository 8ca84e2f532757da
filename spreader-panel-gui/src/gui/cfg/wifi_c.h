#ifndef WIFI_C_H
#define WIFI_C_H

#include "cfgFrame.h"

#include <QString>

#include <cstdint>

#include "WifiNetwork.h"

class ButtonLabel;
class QStackedLayout;

// The WiFi networks the module may join: the stored list (add, edit, remove,
// raise a network's place) or the last scan with its signal bars. Every
// change goes through the network list's own operations, which raise the
// flag that sends the list to the WiFi daemon.
class wifi_c : public cfgFrame
{
    Q_OBJECT

public:
    wifi_c(tvCore *&core, QWidget *parent);
    ~wifi_c() override;

    void update() override;
    void updateStatic() override;

    // Runs the network editor on the copy and applies what it ends with;
    // position -1 appends.
    void runEdit(AP_CFG &network, int position);

    // Told when the stored list stays held past the wait (a remote change or
    // a load on another thread): the tap did nothing.
    static const QString LIST_BUSY_TEXT;

    uint8_t pages() const { return pageCount; }
    uint8_t page() const { return curPage; }
    bool storedView() const { return displayMode; }

public slots:
    void nextClick();
    void prevClick();
    void configClick();
    void priorityClick();
    void labelClick();

private:
    void setRow(int row, const std::string &ssid, const std::string &connected);
    void keepPageInList();
    // The view's list is busy: no row may keep the other view's network,
    // so each shows nothing (the stored view its add row) until it is read.
    void blankRows();
    void showBars();

    // What each row shows since the last redraw: a tap acts on that, not on
    // what has come to the same place in the list since (a new scan is
    // sorted afresh, remote settings change the stored list).
    struct Shown
    {
        bool used = false;
        WifiNetwork::AP scanned;
        AP_CFG stored;
        int position = -1;
    };
    Shown shown[4];

    QStackedLayout *rightPane;
    bool displayMode;
    uint8_t str[4];
    ButtonLabel *lbls[4];
    uint8_t pageCount;
    uint8_t curPage;
};

#endif
