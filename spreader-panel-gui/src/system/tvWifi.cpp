#include "tvWifi.h"

#include "RemoteJson.h"
#include "SettingRules.h"
#include "SysRoot.h"
#include "logger.h"
#include "tvCore.h"
#include "wifiParser.h"

#include <chrono>
#include <cstdio>

#include <rapidjson/reader.h>

const char *const tvWifi::TABLET_KEY_PREFIX = "tv";

namespace {
const char ESC = 0x1b;
// Frames of other commands read while waiting for one reply before the link is given up.
const int MAX_FOREIGN_FRAMES = 64;
}

tvWifi::tvWifi(tvCore *core)
    : csys(core), proc(REPLY_TIMEOUT_MS), wParse(new wifiParser(core)), ctr(0), mode(0), lastMode(0),
      hasDispError(false)
{
}

tvWifi::~tvWifi()
{
    delete wParse;
}

QMutex &tvWifi::textLock()
{
    return tvCore::textLock();
}

void tvWifi::setText(std::string &field, const std::string &value)
{
    // Only this thread writes these; an unchanged text is not rewritten under
    // readers (the link thread reads the serial number without the lock).
    if (field == value)
        return;
    QMutexLocker l(&textLock());
    field = value;
}

bool tvWifi::frameSafe(const std::string &payload)
{
    if (payload.find(";;") != std::string::npos || payload.find(ESC) != std::string::npos)
        return false;
    return payload.empty() || payload.back() != ';';
}

bool tvWifi::apFieldSafe(const std::string &s)
{
    return s.find_first_of(",|") == std::string::npos && frameSafe(s + "x");
}

std::string tvWifi::frameJson(const std::string &json)
{
    // ";" can only stand inside a JSON string, where \u003B means the same.
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == ';')
            out += "\\u003B";
        else
            out += c;
    }
    return out;
}

std::string tvWifi::tabletKey() const
{
    return SettingRules::tabletKey(tvCore::textCopy(csys->stdConfig.truckId),
                                   tvCore::textCopy(csys->stdConfig.techKey));
}

void tvWifi::ipcSendCommand(std::string cmd, std::string payload, std::string &response)
{
    // A stop request ends the pass at the next exchange.
    if (!proc.isConnected() || csys->haltThread)
        return;
    proc.writeCommand(cmd, payload);
    std::string rcmd;
    for (int foreign = 0;; ++foreign) {
        std::string rpayload;
        bool ok = proc.readCommand(rcmd, rpayload);
        if (!ok) {
            // Silence, a closed link or half a frame: no reply, and the rest of
            // the pass sees an empty one. One warning per outage.
            response.clear();
            if (!hasDispTimeout) {
                hasDispTimeout = true;
                csys->logWarning("WiFi driver did not answer " + cmd + "; reconnecting");
            }
            return;
        }
        response = rpayload;
        if (rcmd == cmd) {
            answered = true;
            return;
        }
        if (foreign >= MAX_FOREIGN_FRAMES) {
            proc.disconnect();
            response.clear();
            if (!hasDispTimeout) {
                hasDispTimeout = true;
                csys->logWarning("WiFi driver did not answer " + cmd + "; reconnecting");
            }
            return;
        }
    }
}

void tvWifi::addStatusMsg(std::string msg)
{
    QMutexLocker l(&textLock());
    auto &s = csys->wifi.status;
    s.l5 = s.l4;
    s.l4 = s.l3;
    s.l3 = s.l2;
    s.l2 = s.l1;
    s.l1 = msg;
}

bool tvWifi::driverInit()
{
    if (!proc.proc_connect(false, SysRoot::path("/tmp/wifi.sock").c_str())) {
        if (!hasDispError) {
            hasDispError = true;
            csys->logWarning("Could not connect to WiFi driver");
        }
        return false;
    }
    hasDispError = false;
    // A driver that accepts but never answers is one outage, not a new
    // connection at every try.
    if (!connectNoted || answered)
        csys->logNotice("Connected to WiFi Driver");
    connectNoted = true;
    answered = false;

    std::string reply;
    ipcSendCommand("get_mac", "", reply);
    if (proc.isConnected())
        setText(csys->runtime.serial, fnts.strip_characters(reply, ':'));

    reply.clear();
    ipcSendCommand("get_version", "", reply);
    if (proc.isConnected()) {
        size_t comma = reply.find(',');
        setText(csys->runtime.driverVersion, comma == std::string::npos ? reply : reply.substr(0, comma));
        setText(csys->wifi.chipsetVersion, comma == std::string::npos ? reply : reply.substr(comma + 1));
    }

    truckIdSent = tvCore::textCopy(csys->stdConfig.truckId);
    if (frameSafe(truckIdSent)) {
        reply.clear();
        ipcSendCommand("set_truckid", truckIdSent, reply);
        if (reply != "ack" && proc.isConnected())
            csys->logWarning("WiFi did not accept Truck ID");
    } else if (refused["set_truckid"] != truckIdSent) {
        refused["set_truckid"] = truckIdSent;
        csys->logWarning("Truck ID not sent to WiFi: it holds characters the link can't carry");
    }

    setMode(mode);
    dconfPending = !sendDataPoint("set_datapoint_dconf", captureDataPointFunctionStruct());

    // The daemon may have restarted: push every setting again.
    auto &w = csys->wifi_ctrl;
    w.accessPointsChanged = true;
    w.serverChanged = true;
    w.tabletKeyChanged = true;
    w.dataLogEmailChanged = true;
    w.clearModeChanged = true;

    // A link lost during the hand-shake leaves no serial number to hand on.
    if (!proc.isConnected())
        return false;
    csys->data_bus.hasSerial = true;
    return true;
}

void tvWifi::setMode(uint8_t m)
{
    std::string reply;
    ipcSendCommand("set_mode", std::to_string(m), reply);
    lastMode = reply == "ack" ? m : 255;
}

bool tvWifi::sendDataPoint(const char *cmd, const std::string &json)
{
    std::string reply;
    ipcSendCommand(cmd, frameJson(json), reply);
    return reply == "ack";
}

void tvWifi::pushSetting(const char *cmd, const std::function<std::string()> &read, std::atomic<bool> &flag)
{
    // Cleared before the value is read: an edit made from here on raises it
    // again and is pushed on the next pass.
    if (!flag.exchange(false))
        return;
    const std::string payload = read();
    if (!frameSafe(payload)) {
        flag = true; // kept for a corrected value
        if (refused[cmd] != payload) {
            refused[cmd] = payload;
            csys->logWarning(std::string("WiFi setting not sent (") + cmd +
                             "): it holds \";;\", a closing \";\" or ESC");
        }
        return;
    }
    std::string reply;
    ipcSendCommand(cmd, payload, reply);
    if (reply == "refused") {
        // The daemon can never take this value: sending it again won't help.
        if (refused[cmd] != payload) {
            refused[cmd] = payload;
            csys->logWarning(std::string("WiFi daemon refused the setting (") + cmd + ")");
        }
        return;
    }
    if (reply != "ack")
        flag = true;
}

void tvWifi::pushAccessPoints()
{
    auto &w = csys->wifi_ctrl;
    if (!w.accessPointsChanged)
        return;
    // A busy list is not pushed: an empty text would wipe the daemon's networks.
    if (!w.apMutex.tryLock(500))
        return;
    // Cleared with the copy taken: an edit made after it is pushed on the next pass.
    w.accessPointsChanged = false;
    std::vector<AP_CFG> aps = w.wifiAps;
    w.apMutex.unlock();

    std::string payload;
    for (const AP_CFG &ap : aps) {
        const std::string why = SettingRules::networkRefusal(ap.ssid, ap.key, ap.sec, ap.index);
        if (!why.empty()) {
            csys->logWarning("WiFi network \"" + ap.ssid + "\" not sent: " + why);
            continue;
        }
        payload += ap.ssid + "," + ap.key + "," + std::to_string(ap.index) + "," + std::to_string(ap.sec) + "," +
                   (ap.hidden ? "1" : "0") + "|";
    }
    std::string reply;
    ipcSendCommand("set_accesspoints", payload, reply);
    if (reply != "ack")
        w.accessPointsChanged = true;
}

void tvWifi::processRx(std::string s)
{
    wParse->reset();
    // Read by its length: a NUL, or a text that is not UTF-8, ends the reply
    // there as any other bad text.
    const rapidjson::ParseResult r = RemoteJson::read(s, *wParse);
    const auto warn = [this](const std::string &line) { csys->logWarning(line); };
    if (r.IsError())
        badReply.seen(std::to_string(std::hash<std::string>()(s)), "Invalid Response from Website",
                      "Invalid Response from Website", warn);
    else
        badReply.ended(warn);
    wParse->finish();
}

void tvWifi::writeRepeatCounts()
{
    badReply.writeCount([this](const std::string &line) { csys->logWarning(line); });
}

void tvWifi::linkLost()
{
    // Only the daemon reports the connection and the upload: while it can't
    // be reached neither is known, and a transfer left on would keep the
    // datalog's new header waiting and the transfer alert up. One lost reply
    // that the next pass's hand-shake gets over keeps the record.
    csys->wifi_ctrl.connectionLost();
}

void tvWifi::process()
{
    if (!proc.isConnected() && !driverInit()) {
        linkLost();
        return;
    }

    ++ctr;
    std::string reply;
    if (ctr % 4 == 0) {
        ipcSendCommand("get_connection", "", reply);
        if (proc.isConnected())
            csys->wifi_ctrl.connectionFromString(reply);
        reply.clear();
        ipcSendCommand("get_status", "", reply);
        if (proc.isConnected()) {
            size_t start = 0;
            for (size_t comma; (comma = reply.find(',', start)) != std::string::npos; start = comma + 1)
                addStatusMsg(reply.substr(start, comma - start));
        }
    } else if (ctr == 2) {
        ipcSendCommand("get_scan", "", reply);
        if (proc.isConnected())
            csys->wifi_ctrl.scanFromString(reply);
    }

    // A truck id changed since the hand-shake goes to the daemon as well.
    const std::string truckId = tvCore::textCopy(csys->stdConfig.truckId);
    if (truckId != truckIdSent && proc.isConnected()) {
        if (!frameSafe(truckId)) {
            if (refused["set_truckid"] != truckId) {
                refused["set_truckid"] = truckId;
                csys->logWarning("Truck ID not sent to WiFi: it holds characters the link can't carry");
            }
        } else {
            reply.clear();
            ipcSendCommand("set_truckid", truckId, reply);
            if (proc.isConnected()) {
                truckIdSent = truckId;
                if (reply != "ack")
                    csys->logWarning("WiFi did not accept Truck ID");
            }
        }
    }

    auto &w = csys->wifi_ctrl;
    pushSetting("set_tabletkey", [this] { return tabletKey(); }, w.tabletKeyChanged);
    pushSetting("set_diagserver", [&w] { return w.serverCopy(); }, w.serverChanged);
    pushSetting("set_email", [&w] { return w.emailCopy(); }, w.dataLogEmailChanged);
    pushSetting("set_clear", [this] { return std::string(csys->dataLog.logClear == 0 ? "1" : "0"); },
                w.clearModeChanged);
    pushAccessPoints();

    mode = csys->wifi.diagnosticsMode ? 2 : (csys->wifi.tabletMode ? 3 : 1);
    if (mode == 1) {
        if (lastMode != 1)
            setMode(1);
    } else {
        if (mode != lastMode) {
            setMode(mode);
            dconfPending = staticPending = true;
        } else if (ctr == 1) {
            staticPending = true;
        }
        if (dconfPending)
            dconfPending = !sendDataPoint("set_datapoint_dconf", captureDataPointFunctionStruct());
        if (staticPending)
            staticPending = !sendDataPoint("set_datapoint_static", captureDataPointStatic());
        // The buffered values are a snapshot: the next pass sends newer ones.
        sendDataPoint("set_datapoint", captureDataPointBuffered());
        reply.clear();
        ipcSendCommand("get_response", "", reply);
        // The reply changes what the core thread also changes: it is applied there.
        if (reply.size() > 5 && proc.isConnected())
            csys->onCoreThread([this, reply] {
                processRx(reply);
                csys->runtime.fullGuiRefresh = true;
                replyApplied = true;
            });
        // Applied now, or late by a slow core tick: the sender is shown the result.
        if (replyApplied.exchange(false))
            staticPending = !sendDataPoint("set_datapoint_static", captureDataPointStatic());
    }

    if (proc.isConnected())
        hasDispTimeout = false;
    if (ctr > 19)
        ctr = 0;
}
