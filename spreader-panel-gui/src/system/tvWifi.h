#ifndef TVWIFI_H
#define TVWIFI_H

#include <QMutex>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Function.h"
#include "MOD_CORE.h"
#include "RepeatedLine.h"
#include "functs.h"
#include "interproc.h"

class tvCore;
class wifiParser;

// The panel's client of the WiFi daemon on /tmp/wifi.sock. process() runs one
// 500 ms pass on the core thread: keep the link, learn the module's identity,
// connection, status and scan, push the changed WiFi settings and the mode,
// and in diagnostics and tablet modes exchange data points and replies.
class tvWifi
{
public:
    typedef rapidjson::Writer<rapidjson::StringBuffer> JsonWriter;
    typedef std::map<std::string, Function> FunctionGroup;

    // A reply that does not come within this time ends the pass like a lost link.
    static const int REPLY_TIMEOUT_MS = 2000;
    // Fixed start of the tablet's WPA2 passphrase.
    static const char *const TABLET_KEY_PREFIX;

    explicit tvWifi(tvCore *core);
    ~tvWifi();
    tvWifi(const tvWifi &) = delete;
    tvWifi &operator=(const tvWifi &) = delete;

    void process();
    bool driverInit();
    void ipcSendCommand(std::string cmd, std::string payload, std::string &response);
    void processRx(std::string s);
    // The count of a bad reply still repeating goes to the log (at a stop).
    void writeRepeatCounts();
    void addStatusMsg(std::string msg);

    // Data points. masked: secrets (keys, passphrases) written as asterisks,
    // for printing on the debug console.
    std::string captureDataPointStatic(bool masked = false);
    std::string captureDataPointBuffered();
    std::string captureDataPointFunctionStruct();
    bool generateFunctionPage(const FunctionGroup &group, uint8_t groupPage, JsonWriter *wptr);
    void moduleToBuffer(const MOD_CORE *m, JsonWriter *b, int id);

    std::string tabletKey() const;

    // Guards the texts this client writes for the screens: runtime.serial,
    // runtime.driverVersion, wifi.chipsetVersion and wifi.status.l1 ... l5.
    // Readers on other threads take it (bounded) and copy.
    static QMutex &textLock();

    // A payload can't hold ";;", end in ";" or carry ESC: the frame has no escaping.
    static bool frameSafe(const std::string &payload);
    // A network name or key may not hold the list's separators.
    static bool apFieldSafe(const std::string &s);
    // ";" is written as \u003B inside JSON strings so no ";;" reaches the frame.
    static std::string frameJson(const std::string &json);

    uint8_t counter() const { return ctr; }
    uint8_t currentMode() const { return mode; }
    uint8_t acknowledgedMode() const { return lastMode; }

private:
    // The daemon can't be reached: forget what only it reports.
    void linkLost();
    void pushSetting(const char *cmd, const std::function<std::string()> &read, std::atomic<bool> &flag);
    void pushAccessPoints();
    // True when the daemon took it ("ack").
    bool sendDataPoint(const char *cmd, const std::string &json);
    void setMode(uint8_t m);
    void setText(std::string &field, const std::string &value);

    tvCore *csys;
    interproc proc;
    wifiParser *wParse;
    // A bad reply resent every pass is logged once, then counted until the reply changes.
    RepeatedLine badReply;
    functs fnts;
    uint8_t ctr;
    uint8_t mode;
    uint8_t lastMode;
    bool hasDispError;

    bool connectNoted = false;     // "Connected" was logged once
    bool answered = false;         // the driver answered since the last connect
    bool hasDispTimeout = false;   // the reply time-out was logged during this outage
    std::string truckIdSent;       // the truck id the daemon was last given
    // The function list and the static data go again until the daemon takes
    // them: it answers "busy" while its state is locked.
    bool dconfPending = false;
    bool staticPending = false;
    std::atomic<bool> replyApplied{false}; // set on the core thread when a reply was applied
    std::map<std::string, std::string> refused; // per command, the unsafe payload already logged
};

#endif
