#ifndef WIFI_H
#define WIFI_H

#include <QThread>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "LogSnapshot.h"
#include "SysData.h"
#include "TabletText.h"
#include "crypto.h"
#include "functs.h"
#include "gs1000.h"
#include "logger.h"

// The service thread of TvWifi: reads the settings, sets up the module, then
// each pass does the work of the current mode (join and upload logs, join and
// stream to the diagnostics server, or run the access point for the tablet).
class wifi : public QThread
{
    Q_OBJECT
public:
    static constexpr const char *VERSION = "3.8.0";
    // Word the datalogging poll answers with and the diagnostics handshake sends.
    static const char *const GREETING;
    // Defaults of the settings that TvMain normally overrides.
    static const char *const DEFAULT_SERVER;
    static const char *const DEFAULT_TABLET_KEY;
    // CA certificate installed into the module for the HTTPS servers.
    static const char *const CA_CERT_PATH;
    static const char *const TABLET_PORT;

    explicit wifi(SysData *core);
    ~wifi() override;

    bool getCanRun() const { return canRun; }
    bool infastructurePollConnection();
    void logAction(const std::string &act);
    void infraDatalogging();
    void infraDiagnostics();
    void apDiagnostics();
    // The whole messages of every tablet to its backlog.
    void takeTabletObjects();
    // Fills the reply queue from the backlogs: each reply carries every
    // waiting message of every tablet.
    void queueTabletReplies();
    void dropTabletBacklog();
    // True once for each tablet session ended since the last call.
    bool tabletSessionEnded();
    // Percent-encodes everything but unreserved characters, for query and form values.
    static std::string escapeValue(const std::string &s);
    // "on" unless the value is one of the usual words for off (any case).
    static bool debugIsOn(std::string value);
    // Why the module cannot run an access point of that name and passphrase;
    // empty when it can.
    static std::string apRefusal(const std::string &ssid, const std::string &key);

    // Moves the staged log lines into the log folder.
    void flushLog();

protected:
    void run() override;

private:
    void passEnd();
    void afterModuleCheck();
    bool ensureCertificate();
    void requeue(std::deque<std::string> &points);
    void sleepMs(int ms);
    void flushLogIfDue();
    // Puts back every log snapshot an interrupted upload left aside; false
    // when one stays aside.
    bool putBackSnapshots();
    enum class Sent {
        ALL,     // the server took all of it
        REFUSED, // a part was refused
        STOPPED  // the mode changed or the program ends: the rest waits
    };
    // Sends a log file's snapshot, from what `done` says the server took of
    // it on, in parts when it is larger than a request, and puts back what
    // the server did not take.
    Sent sendSnapshot(const std::string &name, const std::string &file, const std::string &aside,
                      const std::string &text, LogSnapshot::Progress done, const std::string &server,
                      const std::string &ids, std::string &reply);
    // The upload ends between two requests when the operator left the mode.
    bool uploadStopped();
    // Tells a tablet how many of its messages were not passed on.
    void tellTablet(char id, size_t dropped);
    // The access point as it should run now.
    std::string apSsid() const;
    // Every few tablet passes: the module still answers and still runs the
    // access point `ssid`; one that went down is started again.
    void checkAccessPoint(const std::string &ssid);

    logger *log = nullptr;
    gs1000 *gainspan = nullptr;
    struct {
        bool isConnected = false;
        bool isApMode = false;
        bool connActionFlag = false;
        int32_t scanTimer = 0;
        int32_t dlFailCtr = 0;
    } conn;
    struct {
        bool serverAck = false;
        bool started = false;
        std::string ackServer; // the server that accepted the handshake
        uint32_t failCtr = 0;
        uint32_t successCtr = 0;
    } http;
    functs fn{functs::CM_KEEP};
    crypto cr;
    SysData *coreObj;
    bool canRun = false;
    std::string path;
    int64_t lastFlushMs = 0;
    // Tablet passes since the module was last checked.
    int apPasses = 0;
    // Name and key the running access point was started with.
    std::string apStartedSsid, apStartedKey;
    std::map<char, TabletText> tabletText;
    // The driver's arrival count per id when its text was last taken.
    std::map<char, unsigned> tabletArrivals;
    // A tablet's messages waiting for the panel, and the bytes it has sent
    // in the current window.
    struct Backlog {
        std::deque<std::string> messages;
        int64_t windowStart = 0;
        size_t windowBytes = 0;
    };
    std::map<char, Backlog> tabletBacklog;
    // Queues a tablet's messages just read from `text` for the panel, those
    // it can read and the window has room for; returns how many were dropped
    // (with what `text` gave up), each logged.
    size_t passOn(char id, const TabletText &text, std::vector<std::string> list, Backlog &backlog);
    // The backlog of `id`, its window begun anew once it has run out.
    Backlog &backlogOf(char id, int64_t now);
    // The tablet `id`'s text ends: a message left unfinished is dropped, logged.
    void endTabletText(char id);
    unsigned sessionsSeen = 0;
    // The last pass ran in tablet mode; a tablet pass after one that did not
    // begins a session.
    bool tabletPassBefore = false;
};

#endif
