#ifndef SIMWIFIMODULE_H
#define SIMWIFIMODULE_H

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class PtyPair;

// The GS1000 WiFi module at the far end of the daemon's serial line. It holds
// the master side of a pseudo-terminal and answers the AT command dialogue:
// text lines ended by CR LF, result lines CR LF code CR LF (or the words OK /
// ERROR while verbose), a text reply followed directly by CR LF code CR LF.
// It keeps networks to scan and join, runs an HTTP client whose requests go to
// a test hook, and a TCP server that test clients connect to.
//
// Its factory state, at power-on and after every reset: command echo on,
// verbose (word) results, 115200 baud, no certificate, server certificate
// validation off, not associated. Every answer is written in one or two pieces
// a short pause apart, as a serial line delivers it, so a reader sees replies
// split at arbitrary places.
//
// What the module's network gives and takes:
//   - HTTP connections and the TCP server exist only while the module is
//     associated (HTTP as a client of a network, TCP in either mode); an
//     association can be lost at any time (dropAssociation), which ends both.
//   - A hidden network leaves its name out of the broadcast scan "AT+WS";
//     the directed scan "AT+WS=<name>" finds it, and "AT+WA=<name>,<bssid>"
//     joins it. "AT+WA=<name>" alone joins only a network that shows its name.
//   - An HTTPS connection opens only while server certificate validation is
//     on ("at+srvvalidationen=1") and a CA certificate is installed; the
//     module remembers the setting until it resets.
//   - The certificate's bytes after ESC "W" are answered CR LF "OK" CR LF,
//     in either result form.
//
// Reply formats chosen here for what the driver reads:
//   AT+NSTAT=?   CR LF "MAC=.. WSTATE=..  MODE=.." CR LF "BSSID=.. SSID=".." CHANNEL=.. RSSI=-n SECURITY=.."
//                CR LF "IP addr=.. SubNet=.. Gateway=.." CR LF "DNS1=.. DNS2=.."
//   AT+VER=?     CR LF "S2W APP VERSION=<v>" CR LF "S2W GEPS VERSION=<v>"
//   AT+WS[=name] CR LF header CR LF "bssid, ssid, chan, INFRA , -rssi, security" ... "No.Of AP Found:n"
//   at+httpopen  CR LF CR <cid>   (then the result line)
//   AT+NSTCP=    CR LF "7 <server cid>"
//   reply chunks ESC "H" <cid> <4-digit length> data: a bare status line
//                "<status> <reason>" CR LF (or "HTTP/1.1 <status> <reason>", see
//                setHttpStatusLine), then the body; no header lines
//   reset banner CR LF "Serial2WiFi APP Reset-" CR LF, always outside any data frame
//   TCP notices  numeric: CR LF "7 <srv> <cid> <ip> <port>" CR LF / CR LF "8 <cid>" CR LF
//                verbose: the words "CONNECT" and "DISCONNECT" in place of 7 and 8
//   data out     ESC "Z" to an id with no open client connection is not
//                delivered; the module answers it with that id's "8" notice
//
// A tablet joins the module's own access point only while the module's DHCP
// server runs (it needs an address). The line is paced at the port's speed
// unless setLineRate says otherwise.
class SimWifiModule
{
public:
    struct Network {
        std::string bssid;    // "00:11:22:33:44:55"
        std::string ssid;     // the name, also of a hidden network
        int channel = 6;
        int rssi = -50;       // as the module reports it (negative)
        std::string security; // "WPA2-PERSONAL", "WPA-PERSONAL", "WEP", "NONE"
        std::string key;      // passphrase (WPA) or hexadecimal WEP key; empty: any key
        bool hidden = false;  // the name is left out of broadcast scans
    };

    // How the status report reads while the module is not associated.
    enum class IdleReport {
        NAME_EMPTY,    // SSID="" and a zero BSSID
        NAME_KEPT,     // the last network's name and BSSID stay in the report
        NAME_LEFT_OUT  // no BSSID/SSID line at all
    };

    struct HttpRequest {
        std::string method; // "GET" or "POST"
        std::string host;   // as given to at+httpopen
        std::string port;
        bool ssl = false;
        std::string path;
        std::map<int, std::string> headers; // header id -> value, as configured
        std::string body;
    };
    struct HttpReply {
        HttpReply(int st = 200, std::string re = "OK", std::string bo = std::string(), char fc = '0')
            : status(st), reason(std::move(re)), body(std::move(bo)), finalCode(fc)
        {
        }
        int status;
        std::string reason;
        std::string body;
        // Module's closing result code after the chunks ('0' normally); 0 sends none.
        char finalCode;
        // The server never answers: no chunk and no result line.
        bool silent = false;
    };
    using HttpHandler = std::function<HttpReply(const HttpRequest &)>;
    // Data a TCP client received from the module's server (one ESC Z frame).
    using TcpDataHandler = std::function<void(char cid, const std::string &data)>;

    explicit SimWifiModule();
    ~SimWifiModule();
    SimWifiModule(const SimWifiModule &) = delete;
    SimWifiModule &operator=(const SimWifiModule &) = delete;

    // Slave device name for the driver (the daemon's `up_wifi`).
    const std::string &device() const;
    // Makes linkPath a symbolic link to the slave device.
    bool linkAs(const std::string &linkPath) const;

    // --- Module state (set before or while the driver talks) ---
    // The factory baud rate, taken again at every reset.
    static const int FACTORY_BAUD = 115200;

    // A new simulator is in its factory state. false: the factory state, words
    // and echo on; true: numeric codes, echo off. "ATE0/1" and "ATV0/1" from the
    // driver change them as usual.
    void setConfigured(bool configured);
    // Baud the module listens at (FACTORY_BAUD at first); lines sent at another
    // port speed are garbled. 0: any speed (until the next reset).
    void setBaud(int baud);
    void setMac(const std::string &mac);
    void setVersion(const std::string &version);
    void setNetworks(const std::vector<Network> &nets);
    // Makes the module associated to a network of the list (client mode).
    void setAssociated(const std::string &ssid, const std::string &ip = "192.168.1.50");
    // The network (or the module's own access point) is lost: not associated,
    // HTTP connections gone, TCP server stopped and its clients told so.
    void dropAssociation();
    // The same, but the clients are told nothing.
    void dropAssociationQuietly();
    void setIdleReport(IdleReport form);
    // The status line in front of an HTTP reply's body: "200 OK" (CODE_ONLY,
    // the default) or "HTTP/1.1 200 OK" (WITH_VERSION). No header lines follow.
    enum class StatusLine { CODE_ONLY, WITH_VERSION };
    void setHttpStatusLine(StatusLine form);
    // Chunk size of HTTP replies (default 1024, at most 9999).
    void setHttpChunkSize(int size);
    // Name the module's resolver knows (AT+DNSLOOKUP=).
    void setDnsEntry(const std::string &name, const std::string &ip);
    // Echo replies the ping target gives (0..4; default 4).
    void setPingReplies(int received);
    // Hop lines of a route trace (default 3); 0 gives an error result instead.
    void setTraceHops(int hops);

    // --- Failures ---
    // Every command beginning with `prefix` answers with result `code` ('1' .. '9',
    // or a two-digit text such as "12"); "" removes the override.
    void failCommand(const std::string &prefix, const std::string &code);
    // Every command beginning with `prefix` gets no answer at all.
    void silenceCommand(const std::string &prefix);
    // Raw bytes sent instead of the usual answer to commands beginning with `prefix`.
    void replyRaw(const std::string &prefix, const std::string &bytes);
    // The same for the next such command only.
    void replyRawOnce(const std::string &prefix, const std::string &bytes);
    void clearOverrides();
    // Sends raw bytes now (e.g. the reset banner "...APP Reset-").
    void inject(const std::string &bytes);
    // A module restart: back to the factory state, prints the reset banner.
    void reset();
    // The module restarts instead of answering the next command beginning
    // with `prefix` (a reset in the middle of the daemon's pass).
    void resetOnCommand(const std::string &prefix);
    // An association (AT+WA) answers only after `ms` milliseconds.
    void setJoinDelay(int ms);
    // Everything the module says in answer to the next `times` commands
    // beginning with `prefix` ("" for any; times -1 for all of them) goes out
    // `ms` milliseconds after the command line came in. The module works on
    // each command at once; only its answer is late. ms 0 removes the rule.
    void setAnswerDelay(int ms, const std::string &prefix = std::string(), int times = -1);
    // The serial line carries at most this many bytes a second each way
    // (115200 baud: 11520); 0: as fast as the pseudo-terminal goes;
    // PORT_SPEED (the default): a tenth of the speed the port is set to, as a
    // real 8N1 line. While the line is full a TCP client's data waits, as TCP
    // holds a sender back.
    static const int PORT_SPEED = -1;
    void setLineRate(int bytesPerSecond);
    // While held, everything the module sends is kept and then written in one
    // piece when released (a notice and data arriving in one read).
    void holdOutput(bool hold);

    // --- Hooks for simulated servers ---
    void setHttpHandler(HttpHandler h);
    void setTcpDataHandler(TcpDataHandler h);
    // A tablet connects to the running TCP server; returns its id ('1'..), 0 when
    // no server runs.
    char tcpConnect(const std::string &ip = "10.0.0.2");
    // A client sends data: ESC "S" cid data ESC "E". With pauseMs > 0 the frame
    // is written in two halves that far apart, nothing else between them.
    // false: no such client.
    bool tcpSend(char cid, const std::string &data, int pauseMs = 0);
    void tcpDisconnect(char cid);
    // All data the module delivered to a client so far.
    std::string tcpReceived(char cid);
    bool tcpServerRunning();
    // Data frames refused because no connection had their id.
    int refusedFrames();

    // --- Inspection ---
    // Every command line received, in order, without CR LF.
    std::vector<std::string> commands();
    void clearCommands();
    // Waits until a command beginning with `prefix` has been received.
    bool waitForCommand(const std::string &prefix, int timeoutMs);
    std::vector<HttpRequest> httpRequests();
    // Certificate bytes installed as "cacert"; empty when none.
    std::string certificate();
    // Raw bytes written after a command line that were not part of a frame.
    std::string strayBytes();
    int currentBaud();
    // Baud rate the module itself listens at now.
    int moduleBaud();
    bool echoOn();
    bool verboseOn();
    // Number of resets so far.
    int resets();
    bool associated();
    std::string associatedSsid();
    bool dhcpServerOn();
    // Server certificate validation as the module holds it now.
    bool serverValidation();
    // HTTPS connections refused because validation was off or no CA
    // certificate was installed.
    int httpsRefusals();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

#endif
