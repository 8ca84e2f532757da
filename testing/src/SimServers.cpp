/*
 * Answers the HTTP requests that a SimWifiModule hands over, using replies set by the test, and
 * plays a tablet on its TCP connections. handle() parses each request, records it and picks the
 * reply; polls(), files(), handshakes() and streamObjects() later filter that record. Tablet data
 * is gathered per connection and cut into objects only when asked for. lock_ guards the replies,
 * sessions and records, as handlers and test may run on different threads. The module must outlive
 * this object, which keeps a reference to it.
 */
#include "SimServers.h"

#include <cctype>
#include <chrono>

const char *const SimServers::GREETING = "HXTRK";

namespace {

std::string formDecode(std::string s)
{
    // Plus signs must go first: after percent decoding, a "%2B" would be mistaken for a space.
    // "a+b%2Bc" becomes "a b+c".
    for (char &c : s)
        if (c == '+')
            c = ' ';
    return SimServers::percentDecode(s);
}

std::map<std::string, std::string> parseFields(const std::string &text)
{
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        const std::string item = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = item.find('=');
        // Empty items are skipped, a name without '=' gets an empty value, and a repeated name
        // keeps its last value: "a=1&&b&a=2" gives a = 2 and b empty.
        if (!item.empty())
            out[formDecode(item.substr(0, eq))] =
                eq == std::string::npos ? std::string() : formDecode(item.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return out;
}

} // namespace

SimServers::SimServers(SimWifiModule &module) : module_(module), pollReply_(GREETING)
{
    // Both handlers capture `this`, which is why the destructor has to take them off again.
    module_.setHttpHandler([this](const SimWifiModule::HttpRequest &r) { return handle(r); });
    module_.setTcpDataHandler([this](char cid, const std::string &data) { tabletData(cid, data); });
}

SimServers::~SimServers()
{
    // The stream thread uses module_ and members of this object, so it has to end first.
    stopTabletStream();
    module_.setHttpHandler(nullptr);
    module_.setTcpDataHandler(nullptr);
}

std::string SimServers::percentDecode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An incomplete or non-hex sequence such as "%4" or "%zz" is copied as it stands. The
        // digit checks also keep std::stoi from throwing.
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string SimServers::base64Decode(const std::string &s)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : s) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos)
            continue; // line feeds and padding
        // Six bits come in per character and eight go out when there are enough. "TWE=" yields 'M'
        // after two characters with 4 bits left, then 'a' after the third; the last 2 bits are
        // dropped. Old bits overflowing at the top do no harm, as only the low ones are used.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

SimWifiModule::HttpReply SimServers::handle(const SimWifiModule::HttpRequest &req)
{
    Request r;
    r.ssl = req.ssl;
    r.host = req.host;
    r.body = req.body;
    const size_t q = req.path.find('?');
    r.path = req.path.substr(0, q);
    if (q != std::string::npos)
        r.query = parseFields(req.path.substr(q + 1));
    // For other methods the form stays empty, though the raw body is still recorded.
    if (req.method == "POST")
        r.form = parseFields(req.body);

    SimWifiModule::HttpReply reply;
    // operator[] adds an empty "cmd" if there is none, and the recorded request shows it. The
    // filters below therefore compare the value too.
    if (r.path == "/l/tvdl.php" && r.query["cmd"] == "FILE") {
        // The hook is copied under the lock but called without it, so it may use the other methods
        // here. It runs before the request is recorded and answered, so a refuseFiles() call in it
        // already affects this very file.
        std::function<void(const Request &)> hook;
        {
            std::lock_guard<std::mutex> g(lock_);
            hook = fileHook_;
        }
        if (hook)
            hook(r);
    }
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(r);
    // A session is the pair of both ids; a missing one counts as empty.
    const std::string session = r.form["sid"] + "/" + r.form["tid"];
    if (r.path == "/l/tvdl.php" && r.query["cmd"] == "GETREQ") {
        reply.body = pollReply_;
    } else if (r.path == "/l/tvdl.php" && r.query["cmd"] == "FILE") {
        // Each refusal uses up one of the count; after that files are accepted again.
        if (refuseCount_ > 0) {
            --refuseCount_;
            reply.body = refuseBody_;
        } else {
            reply.body = "OK";
        }
    } else if (r.path == "/l/hxtruck.php" && r.form["td"] == GREETING) {
        reply.body = handshakeReply_;
        // Leading blanks are allowed but nothing may follow: "\r\n200" opens the session, "200:"
        // and "200\n" do not.
        if (handshakeReply_.find_first_not_of(" \t\r\n") == handshakeReply_.find("200") &&
            handshakeReply_.size() == handshakeReply_.find("200") + 3)
            sessions_.insert(session); // accepted, as the daemon reads the reply
    } else if (r.path == "/l/hxtruck.php") {
        // A post without a session leaves the queued replies untouched, so they wait for the next
        // accepted one.
        if (!sessions_.count(session)) {
            reply.body = "401";
        } else if (streamReplies_.empty()) {
            reply.body = "200:";
        } else {
            reply.body = streamReplies_.front();
            streamReplies_.pop_front();
        }
    } else {
        reply.status = 404;
        reply.reason = "Not Found";
    }
    return reply;
}

void SimServers::setPollReply(const std::string &body)
{
    std::lock_guard<std::mutex> g(lock_);
    pollReply_ = body;
}

void SimServers::refuseFiles(int count, const std::string &body)
{
    std::lock_guard<std::mutex> g(lock_);
    refuseCount_ = count;
    refuseBody_ = body;
}

void SimServers::setHandshakeReply(const std::string &body)
{
    std::lock_guard<std::mutex> g(lock_);
    handshakeReply_ = body;
}

void SimServers::onFile(std::function<void(const Request &)> hook)
{
    std::lock_guard<std::mutex> g(lock_);
    fileHook_ = std::move(hook);
}

void SimServers::dropSessions()
{
    std::lock_guard<std::mutex> g(lock_);
    // Stream posts then get "401" until another handshake is accepted.
    sessions_.clear();
}

void SimServers::startTabletStream(char cid, const std::string &json, int gapMs)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier stream is
    // joined first.
    stopTabletStream();
    // Must be true before the thread starts, or its loop could end at once.
    streaming_ = true;
    streamer_ = std::thread([this, cid, json, gapMs] {
        while (streaming_) {
            // streamed_ counts only successful sends. With gapMs at 0 or below, the next send
            // follows without a pause.
            if (!module_.tcpSend(cid, json, 1)) // connection closed: wait for the test to stop
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else if (++streamed_, gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    });
}

void SimServers::stopTabletStream()
{
    // Can be called with no stream running. Otherwise the join may last as long as the gap the
    // thread is sleeping through.
    streaming_ = false;
    if (streamer_.joinable())
        streamer_.join();
}

void SimServers::queueStreamReply(const std::string &body)
{
    std::lock_guard<std::mutex> g(lock_);
    // Replies are used in order, one per accepted stream post; with none left the answer is
    // "200:".
    streamReplies_.push_back(body);
}

std::vector<SimServers::Request> SimServers::requests() const
{
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<SimServers::Request> SimServers::polls() const
{
    std::vector<Request> out;
    // requests() takes the lock and returns a copy. Locking here as well would deadlock, as lock_
    // is taken anew inside.
    for (const Request &r : requests())
        if (r.path == "/l/tvdl.php" && r.query.count("cmd") && r.query.at("cmd") == "GETREQ")
            out.push_back(r);
    return out;
}

std::vector<SimServers::Request> SimServers::files() const
{
    std::vector<Request> out;
    for (const Request &r : requests())
        if (r.path == "/l/tvdl.php" && r.query.count("cmd") && r.query.at("cmd") == "FILE")
            out.push_back(r);
    return out;
}

std::vector<SimServers::Request> SimServers::handshakes() const
{
    std::vector<Request> out;
    for (const Request &r : requests())
        if (r.path == "/l/hxtruck.php" && r.form.count("td") && r.form.at("td") == GREETING)
            out.push_back(r);
    return out;
}

std::vector<std::string> SimServers::streamObjects() const
{
    // Includes objects that were answered with "401", so a repeated post shows up twice.
    std::vector<std::string> out;
    for (const Request &r : requests())
        if (r.path == "/l/hxtruck.php" && r.form.count("td") && r.form.at("td") != GREETING)
            out.push_back(r.form.at("td"));
    return out;
}

char SimServers::tabletConnect()
{
    return module_.tcpConnect();
}

void SimServers::tabletSend(char cid, const std::string &json)
{
    module_.tcpSend(cid, json);
}

void SimServers::tabletData(char cid, const std::string &data)
{
    std::lock_guard<std::mutex> g(lock_);
    // Appended, because one object may arrive in several pieces.
    tabletRaw_[cid] += data;
}

std::vector<std::string> SimServers::tabletObjects(char cid) const
{
    std::string raw;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = tabletRaw_.find(cid);
        if (it != tabletRaw_.end())
            raw = it->second;
    }
    std::vector<std::string> out;
    size_t start = 0, semi;
    // Only a semicolon completes an object: "TWE=;TW" gives "Ma", and the tail is left out until
    // its end has arrived. An unknown connection gives an empty list.
    while ((semi = raw.find(';', start)) != std::string::npos) {
        out.push_back(base64Decode(raw.substr(start, semi - start)));
        start = semi + 1;
    }
    return out;
}
