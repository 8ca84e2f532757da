#ifndef WIFINETWORK_H
#define WIFINETWORK_H

#include "Shared.h"

#include <QMutex>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Saved access point as edited on the WiFi page.
struct AP_CFG
{
    std::string ssid;
    std::string key;
    uint32_t index = 0; // WEP key index 0-3
    uint32_t sec = 0;   // 0 none .. 6 WPA2-EAP
    bool hidden = false;

    bool operator==(const AP_CFG &o) const
    {
        return ssid == o.ssid && key == o.key && index == o.index && sec == o.sec && hidden == o.hidden;
    }
};

enum SIG_STRENGTH { SIG_NONE = 0, SIG_WEAK = 1, SIG_MEDIUM = 2, SIG_STRONG = 3, SIG_SUPERSTRONG = 4 };

// The WiFi client writes it while the screens show it.
struct WIFI_STR
{
    Shared<uint8_t> val = SIG_NONE; // a SIG_STRENGTH
    Shared<uint8_t> rssi = 0;       // smaller is stronger
};

// The panel's WiFi settings and what is known of the module. The two lists
// have their own locks; the texts that the link client writes while screens
// read them (currentConnection, server, dataLogEmail) are handed over under
// textMutex: use the copy/set helpers from another thread.
class WifiNetwork
{
public:
    struct AP
    {
        std::string ssid;
        std::string bssid;
        WIFI_STR strength;
        uint8_t sec = 0;
    };
    struct CONNECTION
    {
        std::string ssid;
        std::string bssid;
        std::string ip;
        WIFI_STR strength;
        std::string subnet;
        std::string gateway;
        std::string dns1;
        std::string dns2;
    };

    static const char *const DEFAULT_SERVER;

    WifiNetwork();

    QMutex scanMutex;
    QMutex apMutex;
    CONNECTION currentConnection;
    std::vector<AP_CFG> wifiAps;
    std::atomic<bool> accessPointsChanged;
    std::vector<AP> wifiScan;
    std::string server;
    std::atomic<bool> serverChanged;
    std::atomic<bool> tabletKeyChanged;
    int activeIndex;
    uint8_t scanLen;
    std::atomic<bool> reconnect;
    std::atomic<bool> dataLogTransfer;
    std::string dataLogEmail;
    std::atomic<bool> dataLogEmailChanged;
    std::atomic<bool> clearModeChanged;

    int in_array(const std::string &ssid);
    bool change(AP_CFG cfg, int index);
    bool change(AP_CFG cfg, std::string ssid);
    void remove(int index);
    void remove(std::string ssid);
    void up_list(int index);
    void up_list(std::string ssid);
    // Raises the network `shown` (at `position` when it was drawn) one place.
    // False when the list stayed busy: nothing was done.
    bool up_list(const AP_CFG &shown, int position);
    // The editor's changes, applied to the network it opened (`opened`, at
    // `position`; -1 for a new one) even where two share a name. An edit
    // that renames it onto another stored network's name is refused
    // (NAME_TAKEN); a new network of a stored name replaces that one.
    // LIST_BUSY: the list stayed held past the wait, nothing was changed.
    enum EDIT_RESULT { EDITED, NAME_TAKEN, NOT_EDITED, LIST_BUSY };
    EDIT_RESULT edit(const AP_CFG &opened, int position, const AP_CFG &cfg);
    // False when the list stayed busy: nothing was removed.
    bool remove(const AP_CFG &opened, int position);
    unsigned cfgSize() const { return static_cast<unsigned>(wifiAps.size()); }
    std::string configToString();
    void scanFromString(std::string s);
    void connectionFromString(std::string s);
    // The daemon is gone: no network is joined and nothing is uploaded.
    void connectionLost();
    static void rssiToStrength(WIFI_STR *str);

    // Thread-safe hand-over of the shared texts.
    CONNECTION connectionCopy() const;
    std::string serverCopy() const;
    void setServer(const std::string &s);
    std::string emailCopy() const;
    void setEmail(const std::string &s);

private:
    // Where the opened network is now: its position if the list kept it
    // there, else the first equal record, else the first of its name; -1
    // when gone. Under apMutex.
    int locate(const AP_CFG &opened, int position) const;
    // The first stored network of that name, -1 for none. Under apMutex.
    int named(const std::string &ssid) const;

    mutable QMutex textMutex;
};

#endif
