#ifndef SYSDATA_H
#define SYSDATA_H

#include <QMutex>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gs1000.h"

// What the service thread does on each pass.
enum MODE { IDLE = 0, INFRA_DATALOGGING = 1, INFRA_DIAGNOSTICS = 2, AP_DIAGNOSTICS = 3 };

// The one state record shared by the socket side (main thread) and the
// service thread. The four named mutexes guard the buffers; the texts that
// cross without one of them go through get()/set(), which hold a short lock
// of their own so a reader never sees a string half-written.
class SysData
{
public:
    struct Config {
        std::string truckId = "???";
        std::string tabletKey;
        std::string server;
        std::vector<gs1000::AP> accessPts;
        std::string email;
        std::atomic<bool> clearLogs{false};
    };

    // Bounds on what waits for a client that does not come to fetch it.
    static constexpr size_t MAX_LOG_BUFFER = 16384;
    static constexpr size_t MAX_RX_BUFFER = 64;
    static constexpr size_t MAX_TX_POINTS = 120;

    SysData();
    SysData(const SysData &) = delete;
    SysData &operator=(const SysData &) = delete;

    Config config;
    // 8-bit view of the mode as set_mode writes it.
    std::atomic<uint8_t> i{IDLE};
    std::atomic<unsigned> tabletSessionsEnded{0};

    QMutex wifiScan;
    QMutex txInProgress;
    QMutex rxInProgress;
    QMutex logInProgress;

    std::deque<std::string> txBuffer;
    std::deque<std::string> rxBuffer;
    std::string staticBuffer;
    std::string txTabletBuffer;
    std::string dcfgStructBuffer;
    std::string logBuffer;
    std::string mac;
    std::string version;
    std::string connectionDatabuffer;
    std::string scanBuffer;

    MODE mode() const;
    // Called under rxInProgress; leaving tablet mode ends its session.
    void setMode(uint8_t m);
    // Tablet sessions ended so far: a mode that left tablet mode and came
    // back within one service pass still shows as a change here.
    unsigned tabletSessions() const { return tabletSessionsEnded.load(); }

    // Short-locked copy in and out of the texts shared without a named lock.
    std::string get(const std::string &field) const;
    void set(std::string &field, const std::string &value);

    // Appends under the caller's lock, dropping the oldest entries past the bound.
    void appendLog(const std::string &line);
    // The number of oldest replies dropped to keep the bound.
    size_t appendRx(const std::string &reply);

    void setSendingLogFiles(bool b) { logFilesSending = b; }
    bool isSendingLogFiles() const { return logFilesSending; }
    void resetServerConnection() { resetServer = true; }
    bool isResetServerConnection() const { return resetServer; }
    void reconnect() { resetConn = true; }
    void clearReconnect() { resetConn = false; }
    bool isReconnect() const { return resetConn; }
    void setServerConnected(bool b) { serverConnected = b; }
    bool isServerConnected() const { return serverConnected; }

    // Caller holds wifiScan.
    void addAccessPoint(const std::string &ssid, const std::string &key, uint8_t sec, uint8_t ind, bool hidden);

private:
    mutable QMutex textLock;
    std::atomic<bool> logFilesSending{false};
    std::atomic<bool> resetServer{false};
    std::atomic<bool> resetConn{false};
    std::atomic<bool> serverConnected{false};
};

#endif
