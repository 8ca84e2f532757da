#include "wifi.h"

#include <QMutexLocker>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ConfigFile.h"
#include "SysRoot.h"

const char *const wifi::GREETING = "HXTRK";
const char *const wifi::DEFAULT_SERVER = "hx3.trelvan.net";
const char *const wifi::DEFAULT_TABLET_KEY = "9071";
const char *const wifi::CA_CERT_PATH = "/trelvan/config/cacert.pem";
const char *const wifi::TABLET_PORT = "52345";

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char *const LOG_FILES[] = {"data.log", "datahr.log", "GUI.log", "update.log", "wifi.log", "crash.dump"};
const int MIN_LOG_SIZE = 5000;

const int MAX_LOG_SIZE = 700000;

} // namespace

std::string wifi::escapeValue(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

bool wifi::debugIsOn(std::string value)
{
    functs().strCase(value, true);
    for (const char *off : {"FALSE", "F", "NO", "N", "0", "NONE"})
        if (value == off)
            return false;
    return true;
}

wifi::wifi(SysData *core) : QThread(nullptr), coreObj(core)
{
    const std::string cfgPath = SysRoot::path("/trelvan/config/hx3.cfg");
    std::string device, server = DEFAULT_SERVER, tabletKey = DEFAULT_TABLET_KEY;
    unsigned maxSize = 0, baud = 0;
    bool debug = false;
    try {
        ConfigFile cfg(cfgPath);
        cfg.readInto(path, "dir");
        cfg.readInto(maxSize, "log_max_size");
        cfg.readInto(device, "up_wifi");
        cfg.readInto(baud, "ub_wifi");
        cfg.readInto(server, "wifi_server");
        cfg.readInto(tabletKey, "tablet_key");
        auto d = cfg.getContents().find("debug");
        debug = d != cfg.getContents().end() && debugIsOn(d->second);
    } catch (const ConfigFile::file_not_found &e) {
        std::fprintf(stderr, "Could not open settings file %s\n", e.filename.c_str());
        return;
    }
    coreObj->set(coreObj->config.server, server);
    coreObj->set(coreObj->config.tabletKey, tabletKey);

    log = new logger(path + "/logs/", "wifi.log", static_cast<int>(maxSize), false, true);
    if (debug)
        log->debugMode();
    log->log_item(std::string("Starting GS1000 v") + VERSION + " On " + device + "@" + std::to_string(baud),
                  logger::LOG_NOTICE);

    gainspan = new gs1000(log);
    if (!gainspan->init(device, static_cast<int>(baud))) {
        log->log_item("Could not setup GS1000 chipset!", logger::LOG_ERROR);
        return;
    }
    const std::string cert = SysRoot::path(CA_CERT_PATH);
    if (!gainspan->setSSLCertificate(cert, false))
        log->log_item("Could not install the CA certificate " + cert + "; server exchanges will fail",
                      logger::LOG_ERROR);
    coreObj->set(coreObj->mac, gainspan->getMACAddress());
    coreObj->set(coreObj->version, gainspan->getSoftwareVersion());
    coreObj->set(coreObj->connectionDatabuffer, gainspan->getCurrentConnection());
    canRun = true;
    logAction("Wifi Driver Initalized");
}

wifi::~wifi()
{
    requestInterruption();
    wait();
    delete gainspan;
    delete log;
}

void wifi::logAction(const std::string &act)
{
    std::printf("%s\n", act.c_str());
    std::fflush(stdout);
    QMutexLocker l(&coreObj->logInProgress);
    coreObj->appendLog(act);
}

void wifi::run()
{
    if (!canRun)
        return;
    gainspan->closeAllConnections();
    while (!isInterruptionRequested()) {
        gainspan->flushBuffer();
        const MODE mode = coreObj->mode();
        if (mode == AP_DIAGNOSTICS) {
            if (!(conn.isApMode && conn.isConnected)) {
                logAction("Starting AP Mode");
                if (gainspan->setupSoftAp("truck_" + coreObj->get(coreObj->config.truckId),
                                          coreObj->get(coreObj->config.tabletKey))) {
                    logAction("AP Mode Started");
                    conn.isApMode = true;
                    conn.isConnected = true;
                    coreObj->set(coreObj->connectionDatabuffer, gainspan->getCurrentConnection());
                } else {
                    logAction("ERR2: Could not start AP Mode");
                }
            }
            if (conn.isApMode && conn.isConnected)
                apDiagnostics();
            if (coreObj->mode() == AP_DIAGNOSTICS)
                continue;
        } else if (mode != IDLE) {
            if (infastructurePollConnection()) {
                if (mode == INFRA_DATALOGGING) {
                    infraDatalogging();
                    sleepMs(2000);
                } else {
                    infraDiagnostics();
                    coreObj->setServerConnected(http.serverAck);
                }
            }
            if (coreObj->mode() == AP_DIAGNOSTICS)
                continue;
        }
        passEnd();
    }
}

void wifi::passEnd()
{
    coreObj->set(coreObj->connectionDatabuffer, gainspan->getCurrentConnection());
    gainspan->flushBuffer();
    if (gainspan->gotReset())
        conn.isConnected = false;
    if (gainspan->checkRx(true)) {
        sleepMs(500);
        return;
    }
    int tries = 0;
    bool ok = false;
    while (!ok && tries < 200) {
        ok = gainspan->checkRx(false);
        ++tries;
        sleepMs(10);
    }
    if (tries > 190) {
        std::printf("something is wrong....its taking too long to clear buffer\n");
        std::fflush(stdout);
    } else if (tries < 50) {
        sleepMs(500 - 10 * tries);
    }
}

bool wifi::infastructurePollConnection()
{
    if (conn.isConnected && !conn.isApMode && !coreObj->isReconnect()) {
        if (++conn.scanTimer <= 10) {
            gainspan->currentStatus();
            conn.isConnected = gainspan->isConnected();
        } else {
            conn.scanTimer = 0;
            std::string scan;
            if (gainspan->wifiScan(&scan))
                coreObj->set(coreObj->scanBuffer, scan);
        }
        return true;
    }
    coreObj->clearReconnect();
    conn.isConnected = false;
    conn.isApMode = false;
    std::string scan;
    if (gainspan->wifiScan(&scan))
        coreObj->set(coreObj->scanBuffer, scan);

    QMutexLocker l(&coreObj->wifiScan);
    for (gs1000::AP &entry : coreObj->config.accessPts) {
        if (conn.isConnected)
            break;
        if (entry.hidden)
            entry.bssid = gainspan->ssidToBSSID(entry.ssid);
        bool found = false;
        for (const gs1000::AP &seen : gainspan->currentScan) {
            if (entry.hidden ? (!entry.bssid.empty() && seen.bssid == entry.bssid) : seen.ssid == entry.ssid) {
                found = true;
                break;
            }
        }
        if (!found)
            continue;
        const gs1000::AP copy = entry;
        logAction("Connecting To: " + copy.ssid);
        if (!gainspan->connectToInfastructureNetwork(copy)) {
            logAction("ERR1: SSID Error " + copy.ssid);
            sleepMs(1000);
        } else {
            logAction("Connected To: " + copy.ssid);
            conn.isConnected = true;
            conn.isApMode = false;
            conn.connActionFlag = false;
        }
    }
    return conn.isConnected;
}

void wifi::infraDatalogging()
{
    if (conn.connActionFlag)
        return;
    if (conn.dlFailCtr > 20)
        conn.dlFailCtr = 10;
    else if (conn.dlFailCtr > 10)
        sleepMs(5000);
    if (!gainspan->setSSLVerification(false)) {
        log->log_item("Could not switch on server certificate validation for the datalogging server",
                      logger::LOG_ERROR);
        return;
    }
    const std::string server = coreObj->get(coreObj->config.server);
    const std::string ids =
        "&tid=" + escapeValue(coreObj->get(coreObj->config.truckId)) + "&sid=" + gainspan->getMACAddress();
    coreObj->setSendingLogFiles(true);
    logAction("Polling DL Server");
    std::string reply;
    const std::string pollBody = "email=" + escapeValue(coreObj->get(coreObj->config.email));
    if (!gainspan->sendHttpData(server, "/l/tvdl.php?cmd=GETREQ" + ids, &pollBody, &reply, true, true, 30) ||
        reply != GREETING) {
        logAction("ERR50: DL Server Comm Error");
        log->log_item("Could not communicate with datalogging server! " + reply + "| " + server, logger::LOG_ERROR);
        coreObj->setSendingLogFiles(false);
        ++conn.dlFailCtr;
        return;
    }
    logAction("Sending Files");
    for (const char *name : LOG_FILES) {
        const std::string file = path + "/logs/" + name;
        const int size = fn.getFileSize(file);
        if (size < MIN_LOG_SIZE || size > MAX_LOG_SIZE)
            continue;
        const std::string body = fn.getFileContents(file);
        const std::string uri = "/l/tvdl.php?cmd=FILE&fname=" + escapeValue(name) + ids;
        bool sent = false;
        for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
            reply.clear();
            sent = gainspan->sendHttpData(server, uri, &body, &reply, true, true, 90) && reply == "OK";
        }
        if (!sent) {
            log->log_item("Could not transmit data to datalogging server! " + reply, logger::LOG_ERROR);
            logAction("ERR51: DL Server TX");
            coreObj->setSendingLogFiles(false);
            ++conn.dlFailCtr;
            return;
        }
        std::remove(file.c_str());
    }
    sleepMs(3000);
    conn.connActionFlag = true;
    coreObj->setSendingLogFiles(false);
    conn.dlFailCtr = 0;
    logAction("Files Sent");
}

void wifi::infraDiagnostics()
{
    const std::string server = coreObj->get(coreObj->config.server);
    const std::string ids =
        "&sid=" + gainspan->getMACAddress() + "&tid=" + escapeValue(coreObj->get(coreObj->config.truckId));
    std::string reply;
    if (!http.serverAck) {
        if (!http.started) {
            log->log_item("Attempting to connect to Diag Server: " + server, logger::LOG_NOTICE);
            logAction("Sending Connect Request to Server");
            http.started = true;
        }
        const std::string body = std::string("td=") + GREETING + ids;
        if (!gainspan->setSSLVerification(false)) {
            log->log_item("Could not switch on server certificate validation for the diagnostics server",
                          logger::LOG_ERROR);
            return;
        }
        if (!gainspan->sendHttpData(server, "/l/hxtruck.php", &body, &reply, true, true, 10)) {
            log->log_item("Could not connect to Diag Server " + server, logger::LOG_ERROR);
            return;
        }
        fn.ltrim(reply);
        if (reply == "200") {
            http.serverAck = true;
            log->log_item("Connection to Diag Server established", logger::LOG_NOTICE);
            logAction("Diag Server Connected");
            return;
        }
        if (reply == "500" || reply.size() > 500) {
            logAction("ERR60: Server Internal Error: " + reply);
            log->log_item("Diag server internal error", logger::LOG_WARNING);
        } else if (reply != "401") {
            logAction("ERR61: Unknown Error");
            log->log_item("Diag server unknown error: " + reply, logger::LOG_WARNING);
        }
        sleepMs(1000);
        return;
    }

    std::string object;
    {
        QMutexLocker l(&coreObj->txInProgress);
        if (coreObj->txBuffer.empty() || coreObj->staticBuffer.size() <= 5)
            return;
        object = "{" + coreObj->staticBuffer + coreObj->dcfgStructBuffer + "\"d\":[";
        bool first = true;
        for (const std::string &p : coreObj->txBuffer) {
            if (!first)
                object += ",";
            first = false;
            object += p;
        }
        object += "]}";
        coreObj->txBuffer.clear();
    }
    cr.urlEncode(object);
    const std::string body = "td=" + object + ids;
    for (int attempt = 0; attempt < 4; ++attempt) {
        reply.clear();
        if (gainspan->sendHttpData(server, "/l/hxtruck.php", &body, &reply, true, true, 15)) {
            fn.trim(reply);
            if (reply.compare(0, 4, "200:") == 0) {
                const std::string text = reply.substr(4);
                if (text.size() > 4) {
                    QMutexLocker l(&coreObj->rxInProgress);
                    coreObj->appendRx("{\"server\":" + text + "}");
                }
                sleepMs(200);
                return;
            }
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            sleepMs(100);
        } else {
            if (gainspan->gotReset()) {
                log->log_item("Gainspan reset during TX", logger::LOG_WARNING);
                return;
            }
            sleepMs(500);
            gainspan->flushBuffer();
            gainspan->checkRx(true);
            gainspan->currentStatus();
            conn.isConnected = gainspan->isConnected();
        }
    }
    sleepMs(200);
    logAction("ERR62: Server TX Error");
    log->log_item("Could not stream data to Diag Server " + server + " " + reply, logger::LOG_WARNING);
}

void wifi::apDiagnostics()
{
    if (!gainspan->tcpServerStatus())
        gainspan->tcpServerStart(TABLET_PORT);
    std::string object;
    {
        QMutexLocker l(&coreObj->txInProgress);
        if (!coreObj->txTabletBuffer.empty())
            object = "{" + coreObj->staticBuffer + coreObj->dcfgStructBuffer + "\"d\":[" + coreObj->txTabletBuffer +
                     "]}";
    }
    if (!object.empty()) {
        const std::string out = cr.base64_encode(object) + ";";
        gainspan->tcpServerTx(&out);
    }
    gainspan->tcpServerPoll(600);

    std::string reply = "{";
    bool first = true;
    std::map<char, std::string> *clients = gainspan->tcpServerGetClients();
    if (clients) {
        for (auto &kv : *clients) {
            if (kv.second.size() > 4) {
                if (!first)
                    reply += ",";
                first = false;
                std::string text = kv.second;
                fn.trim(text);
                const size_t close = text.rfind('}');
                text = close == std::string::npos ? text.substr(0, 1) : text.substr(0, close + 1);
                reply += std::string("\"client") + kv.first + "\":" + text;
            }
            kv.second.clear();
        }
    }
    if (reply.back() != '}')
        reply.pop_back();
    if (reply.size() > 4)
        reply += "}";
    QMutexLocker l(&coreObj->rxInProgress);
    coreObj->appendRx(reply);
}
