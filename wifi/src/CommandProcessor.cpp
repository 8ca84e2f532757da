#include "CommandProcessor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <cstdio>
#include <cstdlib>

#include "FrameText.h"
#include "SysRoot.h"
#include "TermQuit.h"
#include "wifi.h"

namespace {

const int LOCK_TRY_MS = 200;

// Decimal number the C way: blanks, a sign, digits up to the first other character.
long long cNumber(const std::string &s)
{
    return std::strtoll(s.c_str(), nullptr, 10);
}

// A number for a one-byte field: past it, the field's most (or least), never its low bits.
uint8_t byteField(long long v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The panel's security choices, "None" to "WPA2-EAP".
const long long LAST_SECURITY_CODE = 6;

} // namespace

CommandProcessor::CommandProcessor(SysData *core)
    : QObject(nullptr), coreObj(core), serverObj(new QLocalServer(this)), clientObj(nullptr)
{
}

CommandProcessor::~CommandProcessor()
{
    if (clientObj) {
        clientObj->disconnect(this);
        clientObj->abort();
        clientObj->close();
    }
    serverObj->close();
    delete serverObj;
}

bool CommandProcessor::init()
{
    const std::string path = SysRoot::path("/tmp/wifi.sock");
    QFile::remove(QString::fromStdString(path));
    // Owner only: the panel runs as the same user, nobody else may drive the module.
    serverObj->setSocketOptions(QLocalServer::UserAccessOption);
    if (!serverObj->isListening())
        serverObj->listen(QString::fromStdString(path));
    waitForClient();
    QLocalSocket *c = serverObj->nextPendingConnection();
    connect(serverObj, &QLocalServer::newConnection, this, &CommandProcessor::onNewConnection);
    if (!c)
        return false;
    takeClient(c);
    return true;
}

bool CommandProcessor::waitForClient()
{
    QElapsedTimer waited;
    waited.start();
    while (!serverObj->hasPendingConnections()) {
        // The loop that would read the stop request is held up meanwhile.
        if (TermQuit::pending() || waited.elapsed() >= CLIENT_WAIT_MS)
            return false;
        serverObj->waitForNewConnection(STOP_CHECK_MS);
    }
    return true;
}

void CommandProcessor::takeClient(QLocalSocket *c)
{
    clientObj = c;
    connect(c, &QLocalSocket::errorOccurred, this, &CommandProcessor::onError);
    connect(c, &QLocalSocket::disconnected, this, &CommandProcessor::onDisconnect);
    connect(c, &QLocalSocket::readyRead, this, &CommandProcessor::processRead);
    // Bytes that came with the connection would otherwise wait for the next read.
    if (c->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CommandProcessor::processRead, Qt::QueuedConnection);
}

void CommandProcessor::onNewConnection()
{
    if (clientObj || !serverObj->hasPendingConnections())
        return;
    takeClient(serverObj->nextPendingConnection());
}

void CommandProcessor::onError(QLocalSocket::LocalSocketError)
{
}

void CommandProcessor::onDisconnect()
{
    QLocalSocket *old = clientObj;
    clientObj = nullptr;
    pending.clear();
    if (old) {
        old->disconnect(this);
        old->abort();
        old->close();
        old->deleteLater();
    }
    // The next panel is taken when it comes (onNewConnection): waiting here
    // would hold the event loop, and with it a stop request, for 20 s.
    if (serverObj->hasPendingConnections())
        takeClient(serverObj->nextPendingConnection());
}

bool CommandProcessor::parseFrame(const std::string &bytes, std::string &cmd, std::string &payload)
{
    int state = 0;
    int prev = -1;
    bool held = false;
    cmd.clear();
    payload.clear();
    for (char ch : bytes) {
        const int c = static_cast<unsigned char>(ch);
        if (c == 0x0A && prev == 0x1B) {
            state = 3;
            prev = c;
            continue;
        }
        if (state == 0) {
            if (c == ';' && prev == ';') {
                state = 1;
                prev = -1;
                continue;
            }
            if (c != ';')
                cmd += ch;
        } else if (state == 1) {
            if (c == ';' && held) {
                held = false;
                state = 2;
            } else if (c == ';') {
                held = true;
            } else {
                if (held)
                    payload += ';';
                held = false;
                payload += ch;
            }
        }
        prev = c;
    }
    return state == 3;
}

void CommandProcessor::processRead()
{
    if (!clientObj)
        return;
    if (clientObj->bytesAvailable() > 0)
        pending += clientObj->readAll().toStdString();
    size_t end;
    while (clientObj && (end = pending.find("\x1b\n")) != std::string::npos) {
        const std::string frame = pending.substr(0, end + 2);
        pending.erase(0, end + 2);
        std::string cmd, payload;
        if (parseFrame(frame, cmd, payload))
            processMsg(cmd, payload);
    }
    if (!pending.empty()) {
        // The rest waits for the next read.
        std::printf("Incomplete message\n");
        std::fflush(stdout);
        if (pending.size() > MAX_PENDING)
            pending.clear();
    }
}

void CommandProcessor::writeCommand(const std::string &cmd, const std::string &payload)
{
    if (!clientObj)
        return;
    // The sources escape or leave out what the frame can't carry; anything
    // left would cut the reply and shift the panel onto the wrong frames.
    const bool whole = FrameText::carries(payload);
    if (!whole) {
        std::printf("Reply to %s not sent: it holds what the frame can't carry\n", cmd.c_str());
        std::fflush(stdout);
    }
    const std::string frame = cmd + ";;" + (whole ? payload : std::string()) + ";;\x1b\n";
    clientObj->write(frame.data(), static_cast<qint64>(frame.size()));
    clientObj->flush();
}

void CommandProcessor::processMsg(const std::string &cmd, const std::string &payload)
{
    writeCommand(cmd, runCommand(cmd, payload));
}

std::string CommandProcessor::runCommand(const std::string &cmd, const std::string &payload)
{
    SysData &d = *coreObj;
    if (cmd == "set_truckid") {
        d.set(d.config.truckId, payload);
        return "ack";
    }
    if (cmd == "set_tabletkey") {
        d.set(d.config.tabletKey, payload);
        return "ack";
    }
    if (cmd == "set_mode") {
        // Any number but a mode's means idle, however many digits it has.
        const long long mode = cNumber(payload);
        const uint8_t next = mode < 0 || mode > AP_DIAGNOSTICS ? static_cast<uint8_t>(IDLE) : static_cast<uint8_t>(mode);
        // The mode changes under the reply lock: a tablet reply is either
        // queued before and dropped here, or sees the new mode and is not queued.
        if (!d.rxInProgress.tryLock(LOCK_TRY_MS))
            return NOT_APPLIED;
        if (d.mode() == AP_DIAGNOSTICS && next != AP_DIAGNOSTICS && !d.rxBuffer.empty()) {
            // An ended session's setting must not be applied in another mode.
            std::printf("Tablet mode ended: dropped %zu tablet replies not fetched\n", d.rxBuffer.size());
            std::fflush(stdout);
            d.rxBuffer.clear();
        }
        d.setMode(next);
        d.rxInProgress.unlock();
        d.resetServerConnection();
        return "ack";
    }
    if (cmd == "set_clear") {
        d.config.clearLogs = cNumber(payload) == 1;
        return "ack";
    }
    if (cmd == "set_diagserver") {
        std::string rest = payload;
        size_t s = rest.find("://");
        if (s != std::string::npos)
            rest.erase(0, s + 3);
        size_t slash = rest.find('/');
        if (slash != std::string::npos)
            rest.erase(slash);
        // The host goes into a module command whose fields "," separates.
        // A port, when given, is the module's own numeric field.
        const size_t colon = rest.find(':');
        const bool badPort = colon != std::string::npos &&
                             (colon + 1 == rest.size() || rest.size() - colon - 1 > 5 ||
                              rest.find_first_not_of("0123456789", colon + 1) != std::string::npos);
        if (rest.empty() || colon == 0 || badPort || rest.find_first_of(", \t\r\n\x1b") != std::string::npos) {
            if (refusedServer != rest) {
                refusedServer = rest;
                std::printf("Refused diagnostics server address: %s\n", rest.c_str());
                std::fflush(stdout);
            }
            return REFUSED;
        }
        d.set(d.config.server, rest);
        return "ack";
    }
    if (cmd == "set_accesspoints") {
        if (!d.wifiScan.tryLock(LOCK_TRY_MS))
            return NOT_APPLIED;
        d.config.accessPts.clear();
        size_t start = 0, bar;
        while ((bar = payload.find('|', start)) != std::string::npos) {
            const std::string entry = payload.substr(start, bar - start);
            start = bar + 1;
            size_t c[4];
            size_t from = 0;
            bool whole = true;
            for (size_t &p : c) {
                p = entry.find(',', from);
                if (p == std::string::npos) {
                    whole = false;
                    break;
                }
                from = p + 1;
            }
            if (!whole)
                break;
            const std::string name = entry.substr(0, c[0]);
            const std::string key = entry.substr(c[0] + 1, c[1] - c[0] - 1);
            const uint8_t index = byteField(cNumber(entry.substr(c[1] + 1, c[2] - c[1] - 1)));
            const long long sec = cNumber(entry.substr(c[2] + 1, c[3] - c[2] - 1));
            const bool hidden = cNumber(entry.substr(c[3] + 1, 1)) == 1;
            if (sec < 0 || sec > LAST_SECURITY_CODE) {
                // Joined with a security nobody chose, or none at all: not joined.
                std::printf("Refused access point with unknown security code %lld\n", sec);
                std::fflush(stdout);
                continue;
            }
            d.addAccessPoint(name, key, static_cast<uint8_t>(sec), index, hidden);
        }
        d.wifiScan.unlock();
        d.reconnect();
        return "ack";
    }
    if (cmd == "set_email") {
        d.set(d.config.email, payload);
        return "ack";
    }
    if (cmd == "get_mac")
        return d.get(d.mac);
    if (cmd == "get_version")
        return std::string(wifi::VERSION) + "," + d.get(d.version);
    if (cmd == "get_scan")
        return d.get(d.scanBuffer);
    if (cmd == "get_connection")
        return d.get(d.connectionDatabuffer) + "," + (d.isSendingLogFiles() ? "1" : "0");
    if (cmd == "get_status") {
        if (!d.logInProgress.tryLock(LOCK_TRY_MS))
            return payload;
        std::string text;
        text.swap(d.logBuffer);
        d.logInProgress.unlock();
        return text;
    }
    if (cmd == "cmd_reset")
        return "ack";
    if (cmd == "cmd_reconnect") {
        d.reconnect();
        return "ack";
    }
    if (cmd == "set_datapoint") {
        if (d.mode() == AP_DIAGNOSTICS) {
            if (!d.txInProgress.tryLock(LOCK_TRY_MS))
                return NOT_APPLIED;
            d.txTabletBuffer = payload;
            d.txInProgress.unlock();
        } else if (d.isServerConnected()) {
            if (!d.txInProgress.tryLock(LOCK_TRY_MS))
                return NOT_APPLIED;
            if (d.txBuffer.size() < SysData::MAX_TX_POINTS)
                d.txBuffer.push_back(payload);
            d.txInProgress.unlock();
        }
        return "ack";
    }
    if (cmd == "set_datapoint_static" || cmd == "set_datapoint_dconf") {
        if (!d.txInProgress.tryLock(LOCK_TRY_MS))
            return NOT_APPLIED;
        if (cmd == "set_datapoint_static")
            d.staticBuffer = "\"s\":" + payload + ",";
        else
            d.dcfgStructBuffer = "\"dy\":" + payload + ",";
        d.txInProgress.unlock();
        return "ack";
    }
    if (cmd == "get_response") {
        if (!d.rxInProgress.tryLock(LOCK_TRY_MS))
            return payload;
        // Oldest first: a newer setting must not be overwritten by an older one.
        std::string reply = "ack";
        if (!d.rxBuffer.empty()) {
            reply = d.rxBuffer.front();
            d.rxBuffer.pop_front();
        }
        d.rxInProgress.unlock();
        // The server's and the tablets' JSON, as they sent it.
        return FrameText::json(reply);
    }
    std::printf("no command to process\n");
    std::fflush(stdout);
    return std::string();
}
