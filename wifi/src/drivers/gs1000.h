#ifndef GS1000_H
#define GS1000_H

#include "crypto.h"
#include "functs.h"
#include "logger.h"
#include "uart.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

// Driver of the GS1000 WiFi module, spoken to with its AT command set over a
// serial line. Only one thread uses a driver at a time; it takes no locks.
// Commands return 0 for success, -1 for a time-out, anything else failure.
class gs1000
{
public:
    // One WiFi network: a saved one or a scan entry.
    struct AP {
        std::string ssid;
        std::string bssid;
        int32_t rssi = 0;
        std::string key;
        int32_t index = 0;
        int32_t sec = 0; // 0 open, 1 WEP ASCII, 2 WEP-40 pass, 3 WEP-104 pass, 4 WPA/WPA2
        bool hidden = false;
    };

    // `l` designates the owner's logger; every line goes through it as it is then.
    explicit gs1000(logger *&l);
    ~gs1000();
    gs1000(const gs1000 &) = delete;
    gs1000 &operator=(const gs1000 &) = delete;

    // The speed a module comes up at, where autoBaud finds it.
    static constexpr int FACTORY_BAUD = 115200;

    // Set-up: port open at `baud`, echo off, numeric codes, status, version, first scan.
    bool init(const std::string &port, int baud);

    // Command channel
    bool currentStatus();
    // True after a re-initialisation or when the probe got the invalid-input code.
    bool checkRx(bool s);
    void flushBuffer();
    void closeAllConnections();
    std::string getMACAddress();
    std::string getSoftwareVersion();
    bool isConnected();
    // The network name the last status read reported.
    std::string currentSsid() const { return currentConnection.ssid; }
    bool gotReset();
    // True once after the module was set up again following a reset.
    bool takeReinitialised();
    // A light check that the module still answers as set up, for times when
    // the command-line check can't run (tablet traffic would be lost to it).
    // A reply in words, or silence several times in a row (a reset at
    // another baud rate garbles the banner), raises the reset flag.
    bool moduleAnswers();
    void resetConnection();

    // Networks
    bool wifiScan(std::string *scanCopy = nullptr);
    std::string ssidToBSSID(const std::string &ssid);
    bool connectToInfastructureNetwork(const AP &accessPoint);
    std::string getCurrentConnection();

    // Soft access point
    bool setupSoftAp(const std::string &ssid, const std::string &key);

    // HTTP client
    bool setSSLVerification(bool off);
    // Installs the CA certificate (three attempts); it is installed again
    // whenever the module has reset.
    bool setSSLCertificate(const std::string &path, bool bin);
    bool certificateInstalled() const { return cert.installed; }
    bool httpHeader(int header, const std::string &value, bool reset);
    bool sendHttpData(const std::string &server, const std::string &uri, const std::string *data,
                      std::string *response, bool post, bool ssl, unsigned timeout);
    bool sendHttpFile(const std::string &server, const std::string &uri, const std::string &fname,
                      const std::string *data, std::string *response, bool ssl, unsigned timeout);
    bool httpSend(const std::string &server, const std::string &uri, const std::string *data,
                  std::string *response, bool post, const std::string &port, bool ssl,
                  unsigned timeout);

    // TCP server
    bool tcpServerStart(const std::string &port);
    bool tcpServerStatus();
    void tcpServerPoll(unsigned pollTime);
    // To every connected tablet, or to `only` alone.
    bool tcpServerTx(const std::string *data, char only = 0);
    std::map<char, std::string> *tcpServerGetClients();
    // Connections the module has reported on `id` so far: a change means a
    // new tablet, whose text starts afresh.
    unsigned tcpServerArrivals(char id) const;
    // What a tablet had sent and was not taken when the next one arrived on
    // its id; `arrival` is its own arrival count on the id.
    struct EarlierText {
        unsigned arrival;
        std::string text;
        bool operator==(const EarlierText &o) const { return arrival == o.arrival && text == o.text; }
    };
    // Those texts of every id, oldest first per id; handed over once, whether
    // the id is in use now or not. Kept apart so that none of it is read as
    // a later tablet's.
    std::map<char, std::vector<EarlierText>> tcpServerTakeEarlier();
    // A tablet session ends: everything tablets sent that was not taken goes,
    // the texts, the frames kept while commands waited and the frame under
    // way (its rest is read and dropped). The connections stay. Returns the
    // bytes dropped.
    size_t tcpServerForget();

    // Network probes
    std::string dnsLookup(const std::string &ip);
    bool ping(const std::string &ip);
    void traceroute(const std::string &ip);

    // What the module takes in AT fields and as a WPA passphrase.
    static bool atFieldSafe(const std::string &s);
    static bool passphraseUsable(const std::string &key);
    // A name the module takes and its status report gives back whole
    // (SsidText: the panel's rules ask the same).
    static bool ssidUsable(const std::string &ssid);

    // Text a poll collects per client at most; beyond it the poll ends and
    // the rest waits in the port, so no text is ever cut.
    static constexpr size_t MAX_CLIENT_TEXT = 16384;
    // A CA certificate is a few KB: a larger file is not sent to the module.
    static constexpr size_t MAX_CERT_BYTES = 16384;

    std::list<AP> currentScan;
    std::list<std::string> currentScanContains;

private:
    friend class gs1000Access; // test access to the command channel

    int statusCommand(const std::string &command, unsigned timeout);
    int responseCommand(const std::string &command, unsigned timeout, char *buffer, int max,
                        int startMode);
    // Tablet frames that come while a command waits go to tcpStash.
    struct FrameDivert {
        int frame = 0;   // 1 after ESC, 2 inside ESC S .. ESC E, 3 inside a notice, 4 on its beginning
        char before = 0; // the byte before, inside a frame; the notice's bytes read, on its beginning
    };
    // Where the line stands when a command starts, the kept bytes read.
    FrameDivert divertCarried();
    int noticeBegun() const;
    static bool noticeMark(const char *s, int len);
    // Runs the bytes kept while commands waited through the poll.
    void takeStash();
    bool divertByte(char c, FrameDivert &d);
    int responseText(const std::string &command, unsigned timeout, char *buffer, int max, int startMode,
                     FrameDivert &d);
    bool autoBaud(int fbaud);
    int cidCharToInt(char c);

    bool isIpAddress(const std::string &check);
    std::string asciiToHex(const std::string &ascii);
    std::string wepKeyFromPass64(const std::string &pass, int index);
    std::string wepKeyFromPass128(const std::string &pass);

    void logLine(const std::string &msg, int type);
    // The module reports itself associated now as `ssid`, as its own access
    // point or as a client, set up by us with `key` (a changed key must go in).
    bool associatedAs(const std::string &ssid, const std::string &key, bool accessPoint);
    void clearConnection();
    // Wall-clock milliseconds, wrapping in 32 bits.
    static uint32_t nowMs();
    int readSome(int len);
    // Sets the module up again after a reset, finding its baud rate first
    // when it no longer answers at ours.
    bool reinitialise();
    bool installCertificate();
    // A byte of the tablet poll.
    void tcpPollByte(char c);
    // The poll holds the beginning of a data frame: ESC, ESC "S" or more.
    bool frameBegun() const;
    // The notices read before a pause of the line: the module's own.
    // asideDone: setAsideForHeldArrivals has run since the notices were held
    // (at the start of the frame under way).
    void applyHeld(bool asideDone = false);
    // Sets aside the untaken text on each id a held notice says a new tablet
    // arrived on: it is the text of the tablet before.
    void setAsideForHeldArrivals();
    // An id the module gives a client connection.
    bool clientId(char id) const;
    void clearTcpPoll();
    bool clientTextFull() const;
    // A command timed out: its answer may still come.
    void owesAnswer();
    void readUntilPause();
    // Reads away the answer a timed-out command still owes, for a short while.
    void awaitLateAnswer();
    // The module still answers "AT" with digits: it has not restarted.
    bool moduleStillSetUp();
    // Keeps the last bytes seen on the command channel; true when they end
    // with the module's reset banner.
    bool bannerSeen(char c);

    uart com;
    logger *&log;
    functs fnts{functs::CM_KEEP};
    crypto cr;
    std::string mac;
    std::string version;
    bool reInit = false;
    bool reinitialised = false;
    int silentProbes = 0;
    // Whole tablet frames read while the last command waited.
    int framesHeard = 0;
    bool lateAnswer = false;
    uint32_t lateSince = 0;
    std::string tail;
    // Tablet notices and data that arrived while a command waited for its
    // result; the next poll takes them first.
    std::string tcpStash;
    struct {
        std::string path;
        bool bin = false;
        bool installed = false;
    } cert;
    struct {
        std::string port;
        int32_t baud = 0;
    } config;
    struct {
        char *rawBuff = nullptr;
        char buff[10] = {};
        int32_t ptr = 0;
        int32_t mode = 0;
        bool verboseIsOn = false;
    } rx;
    struct {
        bool connected = false;
        int32_t rssi = 0;
        std::string ssid;
        std::string bssid;
        std::string ip;
        std::string subnet;
        std::string gateway;
        std::string dns1;
        std::string dns2;
        bool dhcpServerEnabled = false;
        std::string key; // given when the association was set up
    } currentConnection;
    struct {
        char cid = 0;
        bool init = false;
        bool wasPost = false;
        std::string server;
    } http;
    struct {
        std::map<char, std::string> clients;
        // Left, with text not yet taken: sent nothing, dropped once emptied.
        std::set<char> departed;
        std::map<char, unsigned> arrivals;
        // Untaken texts of the tablets that were on an id before its latest
        // arrival; they count toward the id's bound with its live text.
        std::map<char, std::vector<EarlierText>> earlier;
        char cid = 0;
        bool connected = false;
    } tcpServer;
    // Tablet poll state, kept across polls so a frame split over two polls
    // is not lost.
    struct {
        std::vector<char> buf;
        int ptr = 0;
        int mode = 0;
        char client = 0;
        bool banner = false; // a reset banner to be confirmed
        bool dropFrame = false; // the frame under way was sent before a session ended
        std::vector<std::pair<char, char>> held; // notices (kind, id) waiting for a pause
    } tcpPoll;
};

#endif
