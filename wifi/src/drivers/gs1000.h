#ifndef GS1000_H
#define GS1000_H

#include "crypto.h"
#include "functs.h"
#include "logger.h"
#include "uart.h"

#include <cstdint>
#include <list>
#include <map>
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
    bool gotReset();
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
    bool setSSLCertificate(const std::string &path, bool bin);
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
    bool tcpServerTx(const std::string *data);
    std::map<char, std::string> *tcpServerGetClients();

    // Network probes
    std::string dnsLookup(const std::string &ip);
    bool ping(const std::string &ip);
    void traceroute(const std::string &ip);

    std::list<AP> currentScan;
    std::list<std::string> currentScanContains;

private:
    friend class gs1000Access; // test access to the command channel

    int statusCommand(const std::string &command, unsigned timeout);
    int responseCommand(const std::string &command, unsigned timeout, char *buffer, int max,
                        int startMode);
    bool autoBaud(int fbaud);
    int cidCharToInt(char c);

    bool isIpAddress(const std::string &check);
    std::string asciiToHex(const std::string &ascii);
    std::string wepKeyFromPass64(const std::string &pass, int index);
    std::string wepKeyFromPass128(const std::string &pass);

    void logLine(const std::string &msg, int type);
    void clearConnection();
    // Wall-clock milliseconds, wrapping in 32 bits.
    static uint32_t nowMs();
    int readSome(int len);

    uart com;
    logger *&log;
    functs fnts{functs::CM_KEEP};
    crypto cr;
    std::string mac;
    std::string version;
    bool reInit = false;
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
    } currentConnection;
    struct {
        char cid = 0;
        bool init = false;
        bool wasPost = false;
        std::string server;
    } http;
    struct {
        std::map<char, std::string> clients;
        char cid = 0;
        bool connected = false;
    } tcpServer;
};

#endif
