/*
 * Implements mode changes, locked text copies and bounded buffering for the shared record. Mode
 * and texts synchronise themselves, while the log, reply and access point appends take no lock and
 * rely on the caller's.
 */
#include "SysData.h"

#include <QMutexLocker>

SysData::SysData() = default;

MODE SysData::mode() const
{
    uint8_t m = i.load();
    return m > AP_DIAGNOSTICS ? IDLE : static_cast<MODE>(m);
}

void SysData::setMode(uint8_t m)
{
    const uint8_t next = m > AP_DIAGNOSTICS ? static_cast<uint8_t>(IDLE) : m;
    // Compared before the store below, while the old mode is still readable; setting
    // AP_DIAGNOSTICS again ends no session.
    if (mode() == AP_DIAGNOSTICS && next != AP_DIAGNOSTICS)
        ++tabletSessionsEnded;
    i = next;
}

std::string SysData::get(const std::string &field) const
{
    QMutexLocker l(&textLock);
    // The copy is built before the lock is released.
    return field;
}

void SysData::set(std::string &field, const std::string &value)
{
    QMutexLocker l(&textLock);
    field = value;
}

void SysData::appendLog(const std::string &line)
{
    logBuffer += line;
    logBuffer += ",";
    if (logBuffer.size() > MAX_LOG_BUFFER) {
        // Keep whole lines: cut after the first separator past the excess.
        size_t cut = logBuffer.find(',', logBuffer.size() - MAX_LOG_BUFFER);
        // At 16390 bytes the search starts at index 6, and erasing through the comma found leaves
        // at most 16383.
        logBuffer.erase(0, cut == std::string::npos ? logBuffer.size() : cut + 1);
    }
}

size_t SysData::appendRx(const std::string &reply)
{
    if (reply.empty())
        return 0;
    rxBuffer.push_back(reply);
    size_t dropped = 0;
    for (; rxBuffer.size() > MAX_RX_BUFFER; ++dropped)
        rxBuffer.pop_front();
    return dropped;
}

// The same ssid added twice gives two entries.
void SysData::addAccessPoint(const std::string &ssid, const std::string &key, uint8_t sec, uint8_t ind, bool hidden)
{
    gs1000::AP ap;
    ap.ssid = ssid;
    ap.bssid.clear();
    ap.rssi = 0;
    ap.key = key;
    ap.index = ind;
    ap.sec = sec;
    ap.hidden = hidden;
    config.accessPts.push_back(ap);
}
