#ifndef SIMSERVERS_H
#define SIMSERVERS_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SimWifiModule.h"

// The far ends of the WiFi daemon's exchanges, behind the simulated module:
// the datalogging server ("/l/tvdl.php": poll answered with the greeting
// word, each file answered "OK"), the diagnostics server ("/l/hxtruck.php":
// handshake answered "200", each stream batch "200:" and optional settings
// JSON) and tablets on the module's TCP server (Base64 stream objects ended by
// ";" in, plain JSON out).
//
// The diagnostics server keeps a session per module and truck from an
// accepted handshake; a stream batch without one is answered "401" (the
// session is gone) until the next handshake. Form bodies are decoded as a web
// server decodes them ("+" is a blank, "%xx" a byte).
class SimServers
{
public:
    // Five upper-case letters agreed between the daemon and the servers.
    static const char *const GREETING;

    struct Request {
        std::string path;                         // path without the query
        std::map<std::string, std::string> query; // decoded
        std::map<std::string, std::string> form;  // decoded body fields (form posts)
        std::string body;                         // raw body
        bool ssl = false;
        std::string host;
    };

    explicit SimServers(SimWifiModule &module);
    ~SimServers();
    SimServers(const SimServers &) = delete;
    SimServers &operator=(const SimServers &) = delete;

    // --- Datalogging server ---
    void setPollReply(const std::string &body);
    // The next `count` file requests are answered with `body` instead of "OK".
    void refuseFiles(int count, const std::string &body = "NO");
    std::vector<Request> polls() const;
    std::vector<Request> files() const; // accepted and refused, in order
    // Called with each file request before it is answered (on the module's thread).
    void onFile(std::function<void(const Request &)> hook);

    // --- Diagnostics server ---
    void setHandshakeReply(const std::string &body);
    // Replies for the next stream requests, in order; "200:" once they run out.
    void queueStreamReply(const std::string &body);
    std::vector<Request> handshakes() const;
    // The server forgets every session (a server restart).
    void dropSessions();
    // Decoded "td" of every stream request, in order.
    std::vector<std::string> streamObjects() const;

    // --- Tablets ---
    char tabletConnect();
    void tabletSend(char cid, const std::string &json);
    // Stream objects a tablet received, Base64-decoded, in order.
    std::vector<std::string> tabletObjects(char cid) const;
    // A tablet that keeps sending `json`, one frame every gapMs milliseconds
    // (each frame split in two writes), until stopTabletStream.
    void startTabletStream(char cid, const std::string &json, int gapMs);
    void stopTabletStream();
    // Frames the streaming tablet has handed to the module so far.
    int streamedFrames() const { return streamed_; }

    // All requests in order of arrival.
    std::vector<Request> requests() const;

    static std::string percentDecode(const std::string &s);
    static std::string base64Decode(const std::string &s);

private:
    SimWifiModule::HttpReply handle(const SimWifiModule::HttpRequest &req);
    void tabletData(char cid, const std::string &data);

    SimWifiModule &module_;
    mutable std::mutex lock_;
    std::string pollReply_;
    std::string handshakeReply_ = "200";
    std::string refuseBody_;
    int refuseCount_ = 0;
    std::deque<std::string> streamReplies_;
    std::vector<Request> requests_;
    std::map<char, std::string> tabletRaw_;
    std::function<void(const Request &)> fileHook_;
    std::set<std::string> sessions_;
    std::thread streamer_;
    std::atomic<bool> streaming_{false};
    std::atomic<int> streamed_{0};
};

#endif
