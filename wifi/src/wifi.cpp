#include "wifi.h"

#include <QMutexLocker>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <thread>

#include "ConfigFile.h"
#include "FrameText.h"
#include "LogSizes.h"
#include "LogSnapshot.h"
#include "RemoteJson.h"
#include "SysRoot.h"
#include "SystemKeys.h"
#include "ThreadEnd.h"
#include "UploadWindow.h"

const char *const wifi::GREETING = "HXTRK";
const char *const wifi::DEFAULT_SERVER = "hx3.trelvan.net";
const char *const wifi::DEFAULT_TABLET_KEY = "9071";
const char *const wifi::CA_CERT_PATH = "/trelvan/config/cacert.pem";
const char *const wifi::TABLET_PORT = "52345";

namespace {

const int64_t LOG_FLUSH_MS = 5 * 60 * 1000;
// About three seconds of tablet passes.
const int AP_CHECK_PASSES = 5;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char *const LOG_FILES[] = {"data.log", "datahr.log", "GUI.log", "update.log", "wifi.log", "crash.dump"};

// Logs wait until they have grown into the window. A crash report is
// written whole, once, and replaced by the next crash: it would never grow
// into it, so it goes at any size.
bool uploadable(const std::string &name, size_t size)
{
    return name == "crash.dump" ? size > 0 : UploadWindow::takes(size);
}

// What one tablet may hand the panel in a window: a long burst passes
// whole, a tablet that never stops is held to it.
const int64_t TABLET_WINDOW_MS = 60 * 1000;
const size_t TABLET_WINDOW_BYTES = 512 * 1024;
// Tablet replies let wait in the panel's queue at a time.
const size_t TABLET_REPLIES_QUEUED = 4;

} // namespace

void wifi::sleepMs(int ms)
{
    // In slices, so that an ending program is not held up.
    const int64_t end = steadyMs() + ms;
    for (int64_t now = steadyMs(); now < end && !isInterruptionRequested(); now = steadyMs())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(50, end - now)));
}

void wifi::flushLogIfDue()
{
    const int64_t now = steadyMs();
    if (now - lastFlushMs < LOG_FLUSH_MS)
        return;
    lastFlushMs = now;
    log->log_file_process();
}

bool wifi::putBackSnapshots()
{
    bool all = true;
    for (const char *name : LOG_FILES) {
        const std::string file = path + "/logs/" + name;
        const std::string aside = file + ".sending";
        if (!LogSnapshot::putBack(file, aside)) {
            log->log_item("Could not put back the unsent part of " + file + " kept in " + aside, logger::LOG_ERROR);
            all = false;
        }
    }
    return all;
}

void wifi::flushLog()
{
    if (log)
        log->log_file_process();
}

std::string wifi::apRefusal(const std::string &ssid, const std::string &key)
{
    if (!gs1000::ssidUsable(ssid))
        return "truck id must give a name of 1 to 32 characters without commas or quotes";
    if (!gs1000::passphraseUsable(key))
        return "tablet key must be 8 to 63 characters";
    return std::string();
}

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
    int maxSize = LogSizes::DEFAULT_LIMIT;
    // Without the key, the module's own speed.
    int baud = gs1000::FACTORY_BAUD;
    bool debug = false;
    // Without the key the logs stay where TvMain keeps them.
    path = SysRoot::path("/trelvan/");
    std::vector<std::string> keyNotes;
    try {
        ConfigFile cfg(cfgPath);
        path = SystemKeys::path(cfg, "dir", path, keyNotes);
        // The limit every program takes: without the key, or at 0, wifi.log
        // would be rotated away at each flush, never growing into the upload.
        maxSize = LogSizes::limitFrom(cfg);
        device = SystemKeys::path(cfg, "up_wifi", device, keyNotes);
        baud = SystemKeys::lineSpeed(cfg, "ub_wifi", baud, keyNotes);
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

    fn.makePath(path + "/logs/"); // a board may come without it
    log = new logger(path + "/logs/", "wifi.log", maxSize, false, true);
    if (debug)
        log->debugMode();
    for (const std::string &n : keyNotes)
        log->log_item(n, logger::LOG_WARNING);
    // A power cut during an upload leaves its snapshot aside, where neither
    // the panel's transfer nor its log clear sees it.
    (void)putBackSnapshots();
    log->log_item(std::string("Starting GS1000 v") + VERSION + " On " + device + "@" + std::to_string(baud),
                  logger::LOG_NOTICE);

    gainspan = new gs1000(log);
    if (!gainspan->init(device, baud)) {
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
    ThreadEnd::joined(this);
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
    ThreadEnd end(this);
    if (!canRun)
        return;
    lastFlushMs = steadyMs();
    gainspan->closeAllConnections();
    while (!isInterruptionRequested()) {
        flushLogIfDue();
        const MODE mode = coreObj->mode();
        // Nothing tablets sent outside a session reaches the panel: not what
        // the last one left, nor what came before the next one began.
        if (tabletSessionEnded() || mode != AP_DIAGNOSTICS || !tabletPassBefore)
            dropTabletBacklog();
        tabletPassBefore = mode == AP_DIAGNOSTICS;
        // In tablet mode what waits in the port is the tablets' data: keep it.
        if (mode != AP_DIAGNOSTICS || !(conn.isApMode && conn.isConnected))
            gainspan->flushBuffer();
        if (mode == AP_DIAGNOSTICS) {
            bool failed = false;
            const std::string ssid = apSsid();
            const std::string key = coreObj->get(coreObj->config.tabletKey);
            if (conn.isApMode && conn.isConnected && (ssid != apStartedSsid || key != apStartedKey)) {
                // A lost tablet is locked out only once the new key is in.
                logAction("AP name or key changed: starting it again");
                conn.isConnected = false;
            }
            if (!(conn.isApMode && conn.isConnected)) {
                logAction("Starting AP Mode");
                const std::string refusal = apRefusal(ssid, key);
                if (refusal.empty() && gainspan->setupSoftAp(ssid, key)) {
                    logAction("AP Mode Started");
                    conn.isApMode = true;
                    conn.isConnected = true;
                    apStartedSsid = ssid;
                    apStartedKey = key;
                    coreObj->set(coreObj->connectionDatabuffer, gainspan->getCurrentConnection());
                } else {
                    // Tried again at the pass pace, not at once.
                    logAction("ERR2: Could not start AP Mode" + (refusal.empty() ? "" : ": " + refusal));
                    failed = true;
                }
            }
            if (conn.isApMode && conn.isConnected) {
                apDiagnostics();
                // No pass end runs in this mode: check the module every few
                // passes, so that a reset or a lost access point is noticed
                // here as well.
                if (++apPasses >= AP_CHECK_PASSES) {
                    apPasses = 0;
                    checkAccessPoint(ssid);
                }
            }
            if (gainspan->gotReset()) {
                conn.isConnected = false;
                conn.isApMode = false;
                failed = true; // the pass end sets the module up again
            }
            if (coreObj->mode() == AP_DIAGNOSTICS && !failed)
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
            if (coreObj->mode() == AP_DIAGNOSTICS && !gainspan->gotReset())
                continue;
        }
        passEnd();
    }
}

std::string wifi::apSsid() const
{
    return "truck_" + coreObj->get(coreObj->config.truckId);
}

void wifi::checkAccessPoint(const std::string &ssid)
{
    // Read whatever tablets are listed: an access point that went down may
    // send no notice for them. Their frames that come meanwhile go to the poll.
    if (!gainspan->moduleAnswers())
        return;
    if (!gainspan->currentStatus() ||
        (gainspan->isConnected() && gainspan->currentSsid() == ssid))
        return;
    logAction("AP Mode lost: starting it again");
    conn.isConnected = false;
    coreObj->set(coreObj->connectionDatabuffer, gainspan->getCurrentConnection());
}

void wifi::passEnd()
{
    coreObj->set(coreObj->connectionDatabuffer, gainspan->getCurrentConnection());
    gainspan->flushBuffer();
    if (gainspan->gotReset())
        conn.isConnected = false;
    const bool ok1 = gainspan->checkRx(true);
    afterModuleCheck();
    if (ok1) {
        sleepMs(500);
        return;
    }
    int tries = 0;
    bool ok = false;
    while (!ok && tries < 200 && !isInterruptionRequested()) {
        ok = gainspan->checkRx(false);
        afterModuleCheck();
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

void wifi::afterModuleCheck()
{
    // A module set up again after a reset has left its network or access point.
    if (gainspan->takeReinitialised()) {
        conn.isConnected = false;
        conn.isApMode = false;
        logAction("WiFi module reset: set up again");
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

    // The walk runs on a copy: a join takes seconds, and a new list from the
    // panel must not find the list locked for all that time.
    std::vector<gs1000::AP> saved;
    {
        QMutexLocker l(&coreObj->wifiScan);
        saved = coreObj->config.accessPts;
    }
    for (gs1000::AP &entry : saved) {
        if (coreObj->isReconnect())
            break; // a new list came: the next pass walks that one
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
    if (!ensureCertificate())
        return;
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
    // Left over from an interrupted upload. One that stays aside (a full
    // disk) has its rest sent from where it lies, ahead of the newer lines.
    (void)putBackSnapshots();
    bool allHandled = true;
    // A refused part is a failed upload; a stopped one waits for the mode.
    auto endPass = [&](Sent sent) {
        if (sent == Sent::REFUSED) {
            log->log_item("Could not transmit data to datalogging server! " + reply, logger::LOG_ERROR);
            logAction("ERR51: DL Server TX");
            ++conn.dlFailCtr;
        }
        coreObj->setSendingLogFiles(false);
    };
    for (const char *name : LOG_FILES) {
        // Between files as between parts: a mode change is not held up.
        if (uploadStopped())
            return endPass(Sent::STOPPED);
        const std::string file = path + "/logs/" + name;
        // The upload takes a snapshot: lines the programs append meanwhile
        // go into a new file and are not removed with the sent ones.
        const std::string aside = file + ".sending";
        std::string raw;
        LogSnapshot::Progress held;
        const LogSnapshot::Taken left = LogSnapshot::readHeld(file, aside, raw, held);
        if (left == LogSnapshot::Taken::REFUSED) {
            log->log_item("Could not read " + aside + ", left by an earlier upload", logger::LOG_ERROR);
            allHandled = false;
            continue; // the newer lines wait behind it
        }
        if (left == LogSnapshot::Taken::TAKEN) {
            const Sent sent = sendSnapshot(name, file, aside, raw, held, server, ids, reply);
            if (sent != Sent::ALL)
                return endPass(sent);
            struct stat st;
            if (::lstat(aside.c_str(), &st) == 0) {
                allHandled = false; // sent, but it could not be removed
                continue;
            }
        }
        if (name == std::string("wifi.log"))
            flushLog();
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            // There, but its size can't be had: not sent, so not done.
            log->log_item("Could not examine " + file + " for its upload", logger::LOG_ERROR);
            allHandled = false;
            continue;
        }
        // Larger files go in parts.
        if (!uploadable(name, static_cast<size_t>(st.st_size)))
            continue;
        raw.clear();
        const LogSnapshot::Taken taken = LogSnapshot::setAside(file, aside, raw);
        if (taken == LogSnapshot::Taken::MISSING)
            continue; // gone since its size was taken (a log clear)
        if (taken != LogSnapshot::Taken::TAKEN) {
            // Not sent: this connection's upload is not done. The other
            // files still go; this one is tried again at the next pass.
            log->log_item("Could not set aside " + file + " for its upload", logger::LOG_ERROR);
            allHandled = false;
            continue;
        }
        if (!uploadable(name, raw.size())) {
            // Shorter than its size said a moment ago: it waits to grow.
            if (!LogSnapshot::putBack(file, aside)) {
                log->log_item("Could not put back " + file + "; it waits in " + aside, logger::LOG_ERROR);
                allHandled = false;
            }
            continue;
        }
        const Sent sent = sendSnapshot(name, file, aside, raw, LogSnapshot::Progress(), server, ids, reply);
        if (sent != Sent::ALL)
            return endPass(sent);
    }
    if (!allHandled) {
        logAction("ERR52: DL File Error");
        coreObj->setSendingLogFiles(false);
        ++conn.dlFailCtr;
        return;
    }
    sleepMs(3000);
    conn.connActionFlag = true;
    coreObj->setSendingLogFiles(false);
    conn.dlFailCtr = 0;
    logAction("Files Sent");
}

bool wifi::uploadStopped()
{
    return isInterruptionRequested() || coreObj->mode() != INFRA_DATALOGGING;
}

wifi::Sent wifi::sendSnapshot(const std::string &name, const std::string &file, const std::string &aside,
                              const std::string &text, LogSnapshot::Progress done, const std::string &server,
                              const std::string &ids, std::string &reply)
{
    const std::string uri = "/l/tvdl.php?cmd=FILE&fname=" + escapeValue(name) + ids;
    // What is left: the header, then the lines the server has not taken.
    // A part's end in it lies (sent - head) further on in the snapshot.
    const bool resumed = done.sent > done.head;
    const std::string rest = resumed ? text.substr(0, done.head) + text.substr(done.sent) : text;
    const size_t shift = resumed ? done.sent - done.head : 0;
    const std::vector<UploadWindow::Part> parts =
        done.sent < text.size() ? UploadWindow::parts(rest) : std::vector<UploadWindow::Part>();
    for (size_t i = 0; i < parts.size(); ++i) {
        const UploadWindow::Part &part = parts[i];
        // Progress is noted: the rest goes at the next pass.
        bool stopped = i > 0 && uploadStopped();
        bool sent = false;
        if (!stopped) {
            const std::string body = UploadWindow::body(rest, part);
            for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
                // A retry waits for no mode the operator has left.
                if (attempt > 0 ? uploadStopped() : isInterruptionRequested()) {
                    stopped = true;
                    break;
                }
                reply.clear();
                sent = gainspan->sendHttpData(server, uri, &body, &reply, true, true, 90) && reply == "OK";
            }
        }
        if (!sent) {
            // Left aside (a full disk), the rest goes from there next time.
            if (!LogSnapshot::putBack(file, aside, done))
                log->log_item("Could not put back " + file + " after " + (stopped ? "a stopped" : "a failed") +
                                  " upload; its rest goes from " + aside,
                              logger::LOG_ERROR);
            return stopped || isInterruptionRequested() ? Sent::STOPPED : Sent::REFUSED;
        }
        done.sent = part.to + shift;
        done.head = part.head;
        // At once: a restart puts back only what the server has not taken.
        if (!LogSnapshot::markSent(aside, done))
            log->log_item("Could not note the upload of " + file + " in " + LogSnapshot::sentNote(aside),
                          logger::LOG_WARNING);
    }
    if (!LogSnapshot::putBack(file, aside, done))
        log->log_item("Could not remove the sent snapshot " + aside, logger::LOG_ERROR);
    return Sent::ALL;
}

bool wifi::ensureCertificate()
{
    if (gainspan->certificateInstalled())
        return true;
    const std::string cert = SysRoot::path(CA_CERT_PATH);
    if (gainspan->setSSLCertificate(cert, false))
        return true;
    log->log_item("Could not install the CA certificate " + cert + "; server exchanges wait for it", logger::LOG_ERROR);
    logAction("ERR63: Server certificate not installed");
    return false;
}

void wifi::infraDiagnostics()
{
    const std::string server = coreObj->get(coreObj->config.server);
    const std::string ids =
        "&sid=" + escapeValue(gainspan->getMACAddress()) + "&tid=" + escapeValue(coreObj->get(coreObj->config.truckId));
    std::string reply;
    // A session belongs to the server that accepted it.
    if (http.serverAck && server != http.ackServer) {
        http.serverAck = false;
        coreObj->setServerConnected(false);
    }
    if (!http.serverAck) {
        if (!http.started) {
            log->log_item("Attempting to connect to Diag Server: " + server, logger::LOG_NOTICE);
            logAction("Sending Connect Request to Server");
            http.started = true;
        }
        const std::string body = std::string("td=") + GREETING + ids;
        if (!ensureCertificate())
            return;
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
            http.ackServer = server;
            log->log_item("Connection to Diag Server established", logger::LOG_NOTICE);
            logAction("Diag Server Connected");
            return;
        }
        if (reply == "500" || reply.size() > 500) {
            logAction("ERR60: Server Internal Error: " + FrameText::statusPiece(reply));
            log->log_item("Diag server internal error", logger::LOG_WARNING);
        } else if (reply != "401") {
            logAction("ERR61: Unknown Error");
            log->log_item("Diag server unknown error: " + reply, logger::LOG_WARNING);
        }
        sleepMs(1000);
        return;
    }

    std::string object;
    std::deque<std::string> points;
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
        points.swap(coreObj->txBuffer);
    }
    // "%" first: the encoder leaves it, and the server would decode it.
    std::string encoded;
    for (char c : object)
        encoded += c == '%' ? std::string("%25") : std::string(1, c);
    cr.urlEncode(encoded);
    const std::string body = "td=" + encoded + ids;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A retry waits for no mode the operator has left: the batch belongs
        // to the session that ended.
        if (attempt > 0 && (isInterruptionRequested() || coreObj->mode() != INFRA_DIAGNOSTICS)) {
            log->log_item("Diagnostics mode ended: a refused batch of data points is not sent again",
                          logger::LOG_NOTICE);
            return;
        }
        reply.clear();
        if (gainspan->sendHttpData(server, "/l/hxtruck.php", &body, &reply, true, true, 15)) {
            fn.trim(reply);
            if (reply.compare(0, 4, "200:") == 0) {
                const std::string text = reply.substr(4);
                if (text.size() > 4) {
                    QMutexLocker l(&coreObj->rxInProgress);
                    if (coreObj->appendRx("{\"server\":" + text + "}"))
                        log->log_item("Reply queue full: dropped the oldest reply for the panel", logger::LOG_WARNING);
                }
                sleepMs(200);
                return;
            }
            if (reply == "401") {
                // The server no longer knows this session: announce the
                // truck again and send the batch after that.
                http.serverAck = false;
                coreObj->setServerConnected(false);
                log->log_item("Diag server session gone; connecting again", logger::LOG_WARNING);
                logAction("Diag Server Session Lost");
                requeue(points);
                return;
            }
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            sleepMs(100);
        } else {
            if (gainspan->gotReset()) {
                log->log_item("Gainspan reset during TX", logger::LOG_WARNING);
                requeue(points);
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

void wifi::requeue(std::deque<std::string> &points)
{
    // Older than anything queued since, and within the queue's bound.
    QMutexLocker l(&coreObj->txInProgress);
    while (!points.empty() && coreObj->txBuffer.size() < SysData::MAX_TX_POINTS) {
        coreObj->txBuffer.push_front(points.back());
        points.pop_back();
    }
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
    takeTabletObjects();
    queueTabletReplies();
}

void wifi::takeTabletObjects()
{
    std::map<char, std::string> *clients = gainspan->tcpServerGetClients();
    if (!clients)
        return;
    const int64_t now = steadyMs();
    // Texts of tablets another one has followed on their id, whether the id
    // is in use now or not: theirs to the end, never a later tablet's.
    for (auto &kv : gainspan->tcpServerTakeEarlier()) {
        const char id = kv.first;
        Backlog &backlog = backlogOf(id, now);
        for (const gs1000::EarlierText &earlier : kv.second) {
            if (tabletArrivals[id] != earlier.arrival) {
                endTabletText(id);
                tabletArrivals[id] = earlier.arrival;
            }
            TabletText &text = tabletText[id];
            (void)passOn(id, text, text.take(earlier.text), backlog);
        }
        // Each of them has left: another tablet came after it.
        endTabletText(id);
    }
    for (auto &kv : *clients) {
        const char id = kv.first;
        std::string bytes;
        bytes.swap(kv.second);
        Backlog &backlog = backlogOf(id, now);
        const unsigned arrivals = gainspan->tcpServerArrivals(id);
        if (tabletArrivals[id] != arrivals) {
            // A new tablet on this id: what the one before left unfinished
            // goes with it, never into the new tablet's first message.
            endTabletText(id);
            tabletArrivals[id] = arrivals;
        }
        TabletText &text = tabletText[id];
        tellTablet(id, passOn(id, text, text.take(bytes), backlog));
    }
    // A tablet that left takes its unfinished message with it.
    for (auto it = tabletText.begin(); it != tabletText.end();) {
        const char id = it->first;
        ++it;
        if (!clients->count(id))
            endTabletText(id);
    }
}

wifi::Backlog &wifi::backlogOf(char id, int64_t now)
{
    Backlog &backlog = tabletBacklog[id];
    if (now - backlog.windowStart >= TABLET_WINDOW_MS) {
        backlog.windowStart = now;
        backlog.windowBytes = 0;
    }
    return backlog;
}

void wifi::endTabletText(char id)
{
    auto it = tabletText.find(id);
    if (it == tabletText.end())
        return;
    if (it->second.open())
        log->log_item(std::string("Tablet ") + id + " left an unfinished object", logger::LOG_WARNING);
    tabletText.erase(it);
}

size_t wifi::passOn(char id, const TabletText &text, std::vector<std::string> list, Backlog &backlog)
{
    // Every message lost is logged and told, the later ones of a tablet too.
    size_t refused = text.messagesGivenUp();
    if (refused) {
        log->log_item(std::string("Dropped an unfinished object of tablet ") + id + " (" +
                          std::to_string(text.givenUp()) + " bytes)",
                      logger::LOG_WARNING);
    }
    size_t over = 0, overBytes = 0;
    for (std::string &m : list) {
        // The panel reads a reply in one pass and stops at its first
        // error: a message it can't read would take every message behind
        // it along, the other tablets' too.
        const std::string fault = RemoteJson::fault(m);
        if (!fault.empty()) {
            ++refused;
            log->log_item(std::string("Dropped a message of tablet ") + id + " the panel can't read: " + fault +
                              " (" + std::to_string(m.size()) + " bytes)",
                          logger::LOG_WARNING);
            continue;
        }
        if (backlog.windowBytes + m.size() > TABLET_WINDOW_BYTES) {
            ++over;
            overBytes += m.size();
            continue;
        }
        backlog.windowBytes += m.size();
        backlog.messages.push_back(std::move(m));
    }
    if (over)
        log->log_item(std::string("Tablet ") + id + " sends more than the panel takes in a minute: dropped " +
                          std::to_string(over) + " of its messages (" + std::to_string(overBytes) + " bytes)",
                      logger::LOG_WARNING);
    return refused + over;
}

void wifi::tellTablet(char id, size_t dropped)
{
    if (!dropped)
        return;
    const std::string out = cr.base64_encode("{\"dropped\":" + std::to_string(dropped) + "}") + ";";
    gainspan->tcpServerTx(&out, id);
}

bool wifi::tabletSessionEnded()
{
    const unsigned now = coreObj->tabletSessions();
    if (now == sessionsSeen)
        return false;
    sessionsSeen = now;
    return true;
}

void wifi::dropTabletBacklog()
{
    // Outside a tablet session: what tablets sent is not applied in another
    // mode or in a later session.
    size_t dropped = 0;
    for (auto &kv : tabletBacklog) {
        dropped += kv.second.messages.size();
        kv.second.messages.clear();
    }
    tabletText.clear();
    if (dropped)
        log->log_item("Tablet mode ended: dropped " + std::to_string(dropped) + " tablet messages not passed on",
                      logger::LOG_WARNING);
    // What the driver still keeps for the tablets: their texts not yet taken,
    // frames met by a command and the frame under way.
    const size_t bytes = gainspan->tcpServerForget();
    if (bytes)
        log->log_item("Dropped " + std::to_string(bytes) + " bytes tablets sent outside a tablet session",
                      logger::LOG_WARNING);
}

void wifi::queueTabletReplies()
{
    // Every waiting message of every tablet goes in one reply, each as a
    // member of its own under the tablet's name, so a burst reaches the panel
    // at the pace it asks and no tablet's flood holds another's back.
    QMutexLocker l(&coreObj->rxInProgress);
    if (tabletSessionEnded() || coreObj->mode() != AP_DIAGNOSTICS) {
        // Tablet mode left, perhaps entered again since: nothing of the
        // ended session reaches the panel.
        dropTabletBacklog();
        return;
    }
    if (coreObj->rxBuffer.size() >= TABLET_REPLIES_QUEUED)
        return;
    std::string reply;
    for (auto &kv : tabletBacklog) {
        for (const std::string &m : kv.second.messages) {
            reply += reply.empty() ? "{" : ",";
            reply += std::string("\"client") + kv.first + "\":" + m;
        }
        kv.second.messages.clear();
    }
    if (!reply.empty())
        coreObj->appendRx(reply + "}");
    // A backlog is kept while its window runs, so a tablet can't start a new
    // one by leaving and coming back.
    const int64_t now = steadyMs();
    for (auto it = tabletBacklog.begin(); it != tabletBacklog.end();)
        it = it->second.messages.empty() && now - it->second.windowStart >= TABLET_WINDOW_MS ? tabletBacklog.erase(it)
                                                                                          : std::next(it);
}
