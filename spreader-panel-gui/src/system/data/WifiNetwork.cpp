/*
 * Keeps the stored networks, the latest scan and the current connection, and converts them to and
 * from delimited text. apMutex guards the stored list, scanMutex the scan, textMutex the
 * connection, server and e-mail texts. Edits to the stored list are checked by SettingRules first,
 * made under one timed hold of apMutex, and then raise accessPointsChanged. Where scanMutex and
 * textMutex are both needed, scanMutex is taken first. The connection and scan parsers replace
 * their records from incoming text, and connectionLost() empties both.
 */
#include "WifiNetwork.h"

#include "SettingRules.h"

#include <algorithm>
#include <cstdlib>

// Placeholder host until a configuration names the diagnostics server.
const char *const WifiNetwork::DEFAULT_SERVER = "diag.example.net";

namespace {
// Longest wait for either list, in milliseconds. On a timeout the method gives up and leaves that
// list as it was.
const int LIST_LOCK_MS = 500;

// Decimal text to its low 8 bits; text without a leading number reads as 0.
uint8_t lowByte(const std::string &s)
{
    // "60" gives 60 and "300" gives 44. A signed "-60" would become 196, which rssiToStrength()
    // rates as no signal, so strengths must arrive without a minus.
    return static_cast<uint8_t>(std::strtol(s.c_str(), nullptr, 10) & 0xFF);
}
}

// The change flags start raised, so code that tests them treats the initial values as a change.
WifiNetwork::WifiNetwork()
    : accessPointsChanged(true), server(DEFAULT_SERVER), serverChanged(true), tabletKeyChanged(true),
      activeIndex(-1), scanLen(0), reconnect(false), dataLogTransfer(false), dataLogEmailChanged(true),
      clearModeChanged(true)
{
}

// Returns -1 both for a name not stored and for a busy list. The position holds only until another
// edit, as the lock is released before returning.
int WifiNetwork::in_array(const std::string &ssid)
{
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return -1;
    int found = -1;
    for (size_t i = 0; i < wifiAps.size(); ++i)
        if (wifiAps[i].ssid == ssid) {
            found = static_cast<int>(i);
            break;
        }
    apMutex.unlock();
    return found;
}

// An index outside the list appends: with three networks, 1 replaces the second, while -1 or 3
// adds a fourth. False means refused or busy, with nothing changed.
bool WifiNetwork::change(AP_CFG cfg, int index)
{
    if (!SettingRules::networkRefusal(cfg.ssid, cfg.key, cfg.sec, cfg.index).empty())
        return false;
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return false;
    if (index < 0 || static_cast<size_t>(index) >= wifiAps.size())
        wifiAps.push_back(cfg);
    else
        wifiAps[index] = cfg;
    apMutex.unlock();
    // Raised once the record is in the list; raised earlier, the flag could be consumed before
    // there was anything new to read.
    accessPointsChanged = true;
    return true;
}

// Found and replaced under one hold of the lock: a busy lock changes nothing
// rather than adding the network a second time.
bool WifiNetwork::change(AP_CFG cfg, std::string ssid)
{
    if (!SettingRules::networkRefusal(cfg.ssid, cfg.key, cfg.sec, cfg.index).empty())
        return false;
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return false;
    auto at = std::find_if(wifiAps.begin(), wifiAps.end(), [&](const AP_CFG &a) { return a.ssid == ssid; });
    if (at == wifiAps.end())
        wifiAps.push_back(cfg);
    else
        *at = cfg;
    apMutex.unlock();
    accessPointsChanged = true;
    return true;
}

// Later networks move down one place, so positions taken before the call no longer fit them.
void WifiNetwork::remove(int index)
{
    if (index < 0)
        return;
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return;
    bool removed = false;
    if (static_cast<size_t>(index) < wifiAps.size()) {
        wifiAps.erase(wifiAps.begin() + index);
        removed = true;
    }
    apMutex.unlock();
    if (removed)
        accessPointsChanged = true;
}

// Of several networks with this name, the first alone is removed.
void WifiNetwork::remove(std::string ssid)
{
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return;
    auto at = std::find_if(wifiAps.begin(), wifiAps.end(), [&](const AP_CFG &a) { return a.ssid == ssid; });
    const bool found = at != wifiAps.end();
    if (found)
        wifiAps.erase(at);
    apMutex.unlock();
    if (found)
        accessPointsChanged = true;
}

// The record opened, wherever it is now; else, changed behind the editor,
// the network at its place if that is the only one of its name. Where it
// can't be told from a twin it is not found.
int WifiNetwork::locate(const AP_CFG &opened, int position) const
{
    // The caller must hold apMutex. The remembered place is tried first because of identical
    // records: a search from the start would return the earlier twin.
    if (position >= 0 && size_t(position) < wifiAps.size() && wifiAps[size_t(position)] == opened)
        return position;
    const auto at = std::find(wifiAps.begin(), wifiAps.end(), opened);
    if (at != wifiAps.end())
        return int(at - wifiAps.begin());
    // If "Depot" was opened at 2 and its key has changed since, 2 is still the answer while no
    // other "Depot" is stored; with a second one the result is -1.
    const auto sameName = [&](const AP_CFG &a) { return a.ssid == opened.ssid; };
    if (position >= 0 && size_t(position) < wifiAps.size() && sameName(wifiAps[size_t(position)]) &&
        std::count_if(wifiAps.begin(), wifiAps.end(), sameName) == 1)
        return position;
    return -1;
}

// Takes no lock itself: the caller must hold apMutex for as long as it uses the position.
int WifiNetwork::named(const std::string &ssid) const
{
    const auto at = std::find_if(wifiAps.begin(), wifiAps.end(), [&](const AP_CFG &a) { return a.ssid == ssid; });
    return at == wifiAps.end() ? -1 : int(at - wifiAps.begin());
}

// Finding the target, checking for a name clash and writing share one hold of the lock, so no
// other edit can shift positions between them.
WifiNetwork::EDIT_RESULT WifiNetwork::edit(const AP_CFG &opened, int position, const AP_CFG &cfg)
{
    // The editor tells the operator why; nothing else reaches this list unchecked.
    if (!SettingRules::networkRefusal(cfg.ssid, cfg.key, cfg.sec, cfg.index).empty())
        return NOT_EDITED;
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return LIST_BUSY;
    // A new network whose name is already stored replaces that record instead of adding a twin.
    const bool isNew = position < 0 || opened.ssid.empty();
    const int target = isNew ? named(cfg.ssid) : locate(opened, position);
    // Renamed onto another's name, or gone behind the editor while one of its
    // name is stored: writing either would overwrite that other network.
    bool taken = false;
    // With A and B stored, renaming A to B gives target 0 and a match at 1, so it is refused. An
    // edit that keeps its name and finds its record skips the check, so twins already stored can
    // still be edited.
    if (!isNew && (cfg.ssid != opened.ssid || target < 0))
        for (size_t i = 0; i < wifiAps.size() && !taken; ++i)
            taken = int(i) != target && wifiAps[i].ssid == cfg.ssid;
    if (!taken) {
        // A network removed while its editor was open is added again at the end, provided its name
        // is free.
        if (target < 0)
            wifiAps.push_back(cfg);
        else
            wifiAps[size_t(target)] = cfg;
    }
    apMutex.unlock();
    if (taken)
        return NAME_TAKEN;
    accessPointsChanged = true;
    return EDITED;
}

// False means the list was busy. A record that can't be located also returns true, with nothing
// removed and no change flagged.
bool WifiNetwork::remove(const AP_CFG &opened, int position)
{
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return false;
    const int target = locate(opened, position);
    if (target >= 0)
        wifiAps.erase(wifiAps.begin() + target);
    apMutex.unlock();
    if (target >= 0)
        accessPointsChanged = true;
    return true;
}

// Returns true even when nothing moves, because the network is already first or can't be located;
// false means the list was busy.
bool WifiNetwork::up_list(const AP_CFG &shown, int position)
{
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return false;
    const int at = locate(shown, position);
    if (at >= 1)
        std::swap(wifiAps[size_t(at) - 1], wifiAps[size_t(at)]);
    apMutex.unlock();
    if (at >= 1)
        accessPointsChanged = true;
    return true;
}

void WifiNetwork::up_list(int index)
{
    // Covers the first network, which has none above it, and the -1 that in_array() passes on
    // through the overload by name.
    if (index < 1)
        return;
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return;
    bool moved = false;
    if (static_cast<size_t>(index) < wifiAps.size()) {
        std::swap(wifiAps[index - 1], wifiAps[index]);
        moved = true;
    }
    apMutex.unlock();
    if (moved)
        accessPointsChanged = true;
}

void WifiNetwork::up_list(std::string ssid)
{
    up_list(in_array(ssid));
}

// Writes ssid, key, index, security and hidden flag per network in list order, such as
// "Depot,key,1,2,0|". An empty result can mean an empty list or a busy one.
std::string WifiNetwork::configToString()
{
    if (!apMutex.tryLock(LIST_LOCK_MS))
        return std::string();
    std::string out;
    for (const AP_CFG &ap : wifiAps)
        out += ap.ssid + "," + ap.key + "," + std::to_string(ap.index) + "," + std::to_string(ap.sec) + "," +
               (ap.hidden ? "1" : "0") + "|";
    apMutex.unlock();
    return out;
}

// A larger number is a weaker signal: up to 35 is superstrong, 36 to 67 strong, 68 to 75 medium,
// 76 to 90 weak. Zero counts as none, which is also what lowByte() gives for text without a
// number.
void WifiNetwork::rssiToStrength(WIFI_STR *str)
{
    const uint8_t r = str->rssi;
    if (r == 0 || r >= 91)
        str->val = SIG_NONE;
    else if (r <= 35)
        str->val = SIG_SUPERSTRONG;
    else if (r <= 67)
        str->val = SIG_STRONG;
    else if (r <= 75)
        str->val = SIG_MEDIUM;
    else
        str->val = SIG_WEAK;
}

// A field counts only when a comma ends it: "aa,Depot,60," updates the bssid, ssid and strength
// and leaves the other fields as they were.
void WifiNetwork::connectionFromString(std::string s)
{
    std::string fields[8];
    int have = 0;
    size_t pos = 0;
    while (have < 8) {
        size_t comma = s.find(',', pos);
        if (comma == std::string::npos)
            break;
        fields[have++] = s.substr(pos, comma - pos);
        pos = comma + 1;
    }
    if (have == 0)
        return;

    QMutexLocker lock(&textMutex);
    CONNECTION &c = currentConnection;
    // The null slot marks the third field, the strength, which is stored as a number and rated
    // instead of copied as text.
    std::string *targets[8] = {&c.bssid, &c.ssid, nullptr, &c.ip, &c.subnet, &c.gateway, &c.dns1, &c.dns2};
    for (int i = 0; i < have; ++i) {
        if (targets[i]) {
            *targets[i] = fields[i];
        } else {
            c.strength.rssi = lowByte(fields[i]);
            rssiToStrength(&c.strength);
        }
    }
    // The text after the eighth comma must be exactly "1" to turn the transfer on; a shorter
    // message leaves the flag alone.
    if (have == 8)
        dataLogTransfer = s.substr(pos) == "1";
}

void WifiNetwork::connectionLost()
{
    dataLogTransfer = false;
    {
        // Released before the wait for scanMutex. scanFromString() takes textMutex while holding
        // scanMutex, so holding them the other way round here could stall both threads until the
        // timed lock gave up.
        QMutexLocker lock(&textMutex);
        currentConnection = CONNECTION();
    }
    // The networks in range are the daemon's too; a list held by the page
    // is emptied at a later pass.
    if (scanMutex.tryLock(LIST_LOCK_MS)) {
        wifiScan.clear();
        scanLen = 0;
        scanMutex.unlock();
    }
}

void WifiNetwork::scanFromString(std::string s)
{
    if (!scanMutex.tryLock(LIST_LOCK_MS))
        return;
    const std::string current = connectionCopy().ssid;
    wifiScan.clear();
    scanLen = 0;

    size_t start = 0;
    // Only entries closed by a bar are read; a cut-off tail is dropped.
    for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1) {
        const std::string entry = s.substr(start, bar - start);
        size_t c1 = entry.find(',');
        size_t c2 = c1 == std::string::npos ? c1 : entry.find(',', c1 + 1);
        size_t c3 = c2 == std::string::npos ? c2 : entry.find(',', c2 + 1);
        // An entry with fewer than three commas ends the parse, keeping the networks already read.
        // In "aa,Depot,60,2|" the commas fall at 2, 8 and 11, giving strength 60 and security 2.
        if (c3 == std::string::npos)
            break;
        AP ap;
        ap.bssid = entry.substr(0, c1);
        // The daemon ends each network with "|" and a line feed: not part of the next bssid.
        while (!ap.bssid.empty() && (ap.bssid[0] == '\n' || ap.bssid[0] == '\r'))
            ap.bssid.erase(0, 1);
        ap.ssid = entry.substr(c1 + 1, c2 - c1 - 1);
        ap.strength.rssi = lowByte(entry.substr(c2 + 1, c3 - c2 - 1));
        rssiToStrength(&ap.strength);
        ap.sec = lowByte(entry.substr(c3 + 1, 1));
        if (ap.ssid == current)
            wifiScan.insert(wifiScan.begin(), ap);
        else
            wifiScan.push_back(ap);
        ++scanLen;
    }
    // Strongest first, as smaller is stronger. The stable sort keeps the current network, put in
    // at the front, ahead of others of equal strength: at 60 it precedes another 60 but follows a
    // 40.
    std::stable_sort(wifiScan.begin(), wifiScan.end(),
                     [](const AP &a, const AP &b) { return a.strength.rssi < b.strength.rssi; });
    scanMutex.unlock();
}

// Copies the whole record under one hold, so the caller gets fields that belong together and needs
// no lock to use them.
WifiNetwork::CONNECTION WifiNetwork::connectionCopy() const
{
    QMutexLocker lock(&textMutex);
    return currentConnection;
}

std::string WifiNetwork::serverCopy() const
{
    QMutexLocker lock(&textMutex);
    return server;
}

// Stores the text alone and leaves serverChanged as it is.
void WifiNetwork::setServer(const std::string &s)
{
    QMutexLocker lock(&textMutex);
    server = s;
}

std::string WifiNetwork::emailCopy() const
{
    QMutexLocker lock(&textMutex);
    return dataLogEmail;
}

// Like setServer(), this does not touch the matching change flag, dataLogEmailChanged.
void WifiNetwork::setEmail(const std::string &s)
{
    QMutexLocker lock(&textMutex);
    dataLogEmail = s;
}
