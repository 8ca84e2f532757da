/*
 * Plays the answering side of a framed command protocol on a Unix socket, with replies and
 * misbehaviour that a test sets up. A thread begun by start() polls the socket and hands each read
 * to handle(), where parseRead() cuts out one frame, answer() updates the stored values and builds
 * the reply, and a script may decide how much of it is written. Tables, scripts, stored values and
 * recorded requests are shared with the test's threads under mx_. The client descriptor is used by
 * the serving thread, so a test drops the client through a flag and a byte in the wake pipe.
 */
#include "SimWifiDaemon.h"

#include "SysRoot.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const char ESC = 0x1b;
const char LF = 0x0a;

// Decimal in the C manner: blanks, sign, digits; no digits reads as 0.
long cNumber(const std::string &s)
{
    return std::strtol(s.c_str(), nullptr, 10);
}
}

SimWifiDaemon::SimWifiDaemon(bool startNow)
{
    // answer() looks in this table last, so an entry counts only for a name that answer() does not
    // handle itself.
    getters_["get_mac"] = "00:1d:c9:a0:12:7f";
    getters_["get_version"] = "3.8.0,2.5.1";
    getters_["get_scan"] = "";
    getters_["get_connection"] = ",,0,,,,,,0";
    if (startNow)
        start();
}

SimWifiDaemon::~SimWifiDaemon()
{
    stop();
}

bool SimWifiDaemon::start()
{
    if (running_)
        return true;
    path_ = SysRoot::path("/tmp/wifi.sock");
    // A socket file left by an earlier run would make bind() fail with "address in use".
    unlink(path_.c_str());
    listenFd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listenFd_ < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The test is >= because the path needs one more byte for its closing zero, which the zeroed
    // addr supplies.
    if (path_.size() >= sizeof(addr.sun_path)) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    path_.copy(addr.sun_path, path_.size());
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listenFd_, 5) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    if (pipe(wakePipe_) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // Must be set before the thread starts, since serve() returns as soon as it finds the flag
    // false.
    running_ = true;
    thread_ = std::thread(&SimWifiDaemon::serve, this);
    return true;
}

// Clears the flag first and then writes to the pipe, so that the woken thread finds it false at
// the top of its loop. The descriptors are closed only after join(), because the thread may still
// be polling them. A second call returns at once, which lets the destructor follow an explicit
// stop().
void SimWifiDaemon::stop()
{
    if (!running_)
        return;
    {
        std::lock_guard<std::mutex> l(mx_);
        running_ = false;
    }
    char c = 'q';
    (void)!write(wakePipe_[1], &c, 1);
    thread_.join();
    closeClient();
    close(listenFd_);
    listenFd_ = -1;
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
    unlink(path_.c_str());
}

// Leaves the closing to the serving thread, which may be using the descriptor at this moment. If
// that thread is sleeping in a delayed answer, the drop happens after it, and the wait here ends
// after five seconds at the latest.
void SimWifiDaemon::dropClient()
{
    {
        std::lock_guard<std::mutex> l(mx_);
        dropRequested_ = true;
    }
    char c = 'd';
    (void)!write(wakePipe_[1], &c, 1);
    // Returns once the client is gone, so the test's next step sees a dead link.
    std::unique_lock<std::mutex> l(mx_);
    cv_.wait_for(l, std::chrono::seconds(5), [&] { return !dropRequested_; });
}

void SimWifiDaemon::closeClient()
{
    if (clientFd_ >= 0) {
        shutdown(clientFd_, SHUT_RDWR);
        close(clientFd_);
        clientFd_ = -1;
    }
}

// Each round looks at the flags first, then polls the wake pipe together with either the client or
// the listener. The 200 ms limit brings the loop back to the flags even without a wake byte.
void SimWifiDaemon::serve()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> l(mx_);
            if (!running_)
                return;
            if (dropRequested_) {
                closeClient();
                dropRequested_ = false;
                cv_.notify_all();
            }
        }
        pollfd fds[2];
        fds[0] = {wakePipe_[0], POLLIN, 0};
        // One client at a time, as the daemon serves: others wait in the backlog.
        fds[1] = {clientFd_ >= 0 ? clientFd_ : listenFd_, POLLIN, 0};
        if (poll(fds, 2, 200) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            // The bytes carry no meaning, the flags do, so several wake-ups may be drained in one
            // read.
            char buf[16];
            (void)!read(wakePipe_[0], buf, sizeof(buf));
            continue;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (clientFd_ < 0) {
            clientFd_ = accept(listenFd_, nullptr, nullptr);
            if (clientFd_ >= 0) {
                std::lock_guard<std::mutex> l(mx_);
                ++connections_;
                cv_.notify_all();
            }
            continue;
        }
        char buf[65536];
        ssize_t n = read(clientFd_, buf, sizeof(buf));
        // Zero means that the client hung up; an error is treated the same way. The next round
        // polls the listener again and can accept a waiting client.
        if (n <= 0) {
            closeClient();
            continue;
        }
        handle(std::string(buf, static_cast<size_t>(n)));
    }
}

// Walks the bytes with state 0 in the command, 1 in the payload and 2 behind it, and succeeds at
// the first ESC LF. "set_mode;;2;;" ESC LF gives "set_mode" and "2". Bytes behind that end are
// ignored, so a second frame in the same read is lost. Without ESC LF the result is false, and cmd
// and payload hold only what was gathered so far.
bool SimWifiDaemon::parseRead(const std::string &bytes, std::string &cmd, std::string &payload)
{
    int state = 0;
    int prev = -1;
    cmd.clear();
    payload.clear();
    for (char ch : bytes) {
        if (ch == LF && prev == ESC)
            return true;
        if (state == 0) {
            if (ch == ';' && prev == ';') {
                state = 1;
                // Forgets the separator's last semicolon. Otherwise a payload that begins with ";"
                // would look like the closing ";;" and be cut to nothing.
                prev = -1;
                continue;
            }
            if (ch != ';')
                cmd += ch;
        } else if (state == 1) {
            if (ch == ';' && prev == ';') {
                state = 2;
            } else if (ch != ';') {
                // A single semicolon is held back until the next character shows that it was not
                // half of the closing pair, so the payload "a;b" survives whole.
                if (prev == ';')
                    payload += ';';
                payload += ch;
            }
        }
        prev = static_cast<unsigned char>(ch);
    }
    return false;
}

std::string SimWifiDaemon::frame(const std::string &cmd, const std::string &payload)
{
    return cmd + ";;" + payload + ";;" + ESC + LF;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client into
// an error return; without it SIGPIPE would end the whole test process.
void SimWifiDaemon::writeAll(const std::string &data)
{
    size_t off = 0;
    while (off < data.size() && clientFd_ >= 0) {
        ssize_t n = send(clientFd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void SimWifiDaemon::setAnswerDelay(int ms)
{
    std::lock_guard<std::mutex> l(mx_);
    answerDelayMs_ = ms;
}

// Works out the reply and records the request under one lock, then waits and writes without it, so
// tests can go on reading state during a delay. A waiter woken by the record already sees the
// stored value, but the reply may not have been written yet.
void SimWifiDaemon::handle(const std::string &bytes)
{
    std::string cmd, payload;
    if (!parseRead(bytes, cmd, payload)) {
        std::lock_guard<std::mutex> l(mx_);
        ++incomplete_;
        return;
    }
    Action action = ANSWER;
    std::string reply;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> l(mx_);
        auto it = scripts_.find(cmd);
        if (it != scripts_.end() && !it->second.empty()) {
            Script &s = it->second.front();
            // Copied before pop_front(), which destroys the script that s refers to. A script with
            // times of -1 is not counted down and stays in front, so later scripts for the same
            // command are not reached.
            action = s.action;
            if (s.times > 0 && --s.times == 0)
                it->second.pop_front();
        }
        // For these two actions answer() is not run at all: a setter stores nothing and get_status
        // keeps its buffer. With CLOSE_MID and HALF_SILENT the value is stored although the client
        // sees only half a reply.
        if (action != SILENT && action != CLOSE_NOW)
            reply = frame(cmd, answer(cmd, payload));
        requests_.push_back({cmd, payload});
        cv_.notify_all();
        delayMs = answerDelayMs_;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    switch (action) {
    case ANSWER:
        writeAll(reply);
        break;
    case SILENT:
        break;
    case CLOSE_MID:
        writeAll(reply.substr(0, reply.size() / 2));
        closeClient();
        break;
    case SPLIT_REPLY:
        writeAll(reply.substr(0, reply.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeAll(reply.substr(reply.size() / 2));
        break;
    case CLOSE_NOW:
        closeClient();
        break;
    case HALF_SILENT:
        writeAll(reply.substr(0, reply.size() / 2));
        break;
    }
}

// Runs under mx_.
std::string SimWifiDaemon::answer(const std::string &cmd, const std::string &payload)
{
    // A replaced setter reply changes only what the client reads; the branches below store the
    // value before they ask for it.
    auto setter = [&](const std::string &name) {
        auto it = setterReplies_.find(name);
        return it == setterReplies_.end() ? std::string("ack") : it->second;
    };
    if (cmd == "set_truckid") {
        truckId_ = payload;
        return setter(cmd);
    }
    if (cmd == "set_tabletkey") {
        tabletKey_ = payload;
        return setter(cmd);
    }
    if (cmd == "set_mode") {
        // Keeps the low byte, then maps whatever is above 3 to 0: "258" gives 2, "7" gives 0, and
        // "-1" becomes 255 and so 0.
        int m = static_cast<int>(cNumber(payload) & 0xff);
        mode_ = m > 3 ? 0 : m;
        return setter(cmd);
    }
    if (cmd == "set_clear") {
        clearLogs_ = cNumber(payload) == 1;
        return setter(cmd);
    }
    if (cmd == "set_diagserver") {
        std::string s = payload;
        size_t p = s.find("://");
        if (p != std::string::npos)
            s = s.substr(p + 3);
        // Keeps the part between "://" and the next slash. Without a slash, find() gives npos and
        // the whole rest is taken.
        server_ = s.substr(0, s.find('/'));
        return setter(cmd);
    }
    if (cmd == "set_accesspoints") {
        accessPts_.clear();
        size_t start = 0;
        // Each entry must end with "|"; text after the last bar is not read. "net,pw,1,8,0|" gives
        // the four fields before the commas and then the single character "0".
        for (size_t bar; (bar = payload.find('|', start)) != std::string::npos; start = bar + 1) {
            std::string entry = payload.substr(start, bar - start);
            std::vector<std::string> f;
            size_t from = 0;
            for (int i = 0; i < 4; ++i) {
                size_t comma = entry.find(',', from);
                if (comma == std::string::npos)
                    break;
                f.push_back(entry.substr(from, comma - from));
                from = comma + 1;
            }
            // An entry with fewer than four commas ends the list; the entries before it are kept.
            if (f.size() < 4)
                break;
            f.push_back(entry.substr(from, 1));
            accessPts_.push_back(f);
        }
        return setter(cmd);
    }
    if (cmd == "set_email") {
        email_ = payload;
        return setter(cmd);
    }
    if (cmd == "set_datapoint") {
        dataPoints_.push_back(payload);
        return setter(cmd);
    }
    if (cmd == "set_datapoint_static") {
        staticBuffer_ = payload;
        return setter(cmd);
    }
    if (cmd == "set_datapoint_dconf") {
        dconfBuffer_ = payload;
        return setter(cmd);
    }
    if (cmd == "cmd_reset" || cmd == "cmd_reconnect")
        return "ack";
    if (cmd == "get_status") {
        std::string s = logBuffer_;
        logBuffer_.clear();
        return s;
    }
    if (cmd == "get_response") {
        if (rxBuffer_.empty())
            return "ack";
        std::string s = rxBuffer_.front();
        rxBuffer_.erase(rxBuffer_.begin());
        return s;
    }
    auto it = getters_.find(cmd);
    if (it != getters_.end())
        return it->second;
    return "";
}

// Has no effect on the setters, get_status or get_response, which answer() handles before it looks
// in this table.
void SimWifiDaemon::setReply(const std::string &cmd, const std::string &payload)
{
    std::lock_guard<std::mutex> l(mx_);
    getters_[cmd] = payload;
}

void SimWifiDaemon::setSetterReply(const std::string &cmd, const std::string &payload)
{
    std::lock_guard<std::mutex> l(mx_);
    setterReplies_[cmd] = payload;
}

// Scripts for one command queue up and run one after another, each for its number of requests.
void SimWifiDaemon::script(const std::string &cmd, Action action, int times)
{
    std::lock_guard<std::mutex> l(mx_);
    scripts_[cmd].push_back({action, times});
}

void SimWifiDaemon::queueResponse(const std::string &json)
{
    std::lock_guard<std::mutex> l(mx_);
    rxBuffer_.push_back(json);
}

void SimWifiDaemon::addStatusLine(const std::string &line)
{
    std::lock_guard<std::mutex> l(mx_);
    logBuffer_ += line + ",";
}

void SimWifiDaemon::setStatusText(const std::string &raw)
{
    std::lock_guard<std::mutex> l(mx_);
    logBuffer_ = raw;
}

std::vector<SimWifiDaemon::Request> SimWifiDaemon::requests() const
{
    std::lock_guard<std::mutex> l(mx_);
    return requests_;
}

std::vector<std::string> SimWifiDaemon::commands() const
{
    std::lock_guard<std::mutex> l(mx_);
    std::vector<std::string> out;
    for (const auto &r : requests_)
        out.push_back(r.cmd);
    return out;
}

void SimWifiDaemon::clearRequests()
{
    std::lock_guard<std::mutex> l(mx_);
    requests_.clear();
}

bool SimWifiDaemon::waitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> l(mx_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

// `from` is an index into the recorded requests. Taking requests().size() before an action and
// passing it here keeps older requests of the same name from ending the wait at once.
bool SimWifiDaemon::waitForCommand(const std::string &cmd, int timeoutMs, size_t from) const
{
    std::unique_lock<std::mutex> l(mx_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < requests_.size(); ++i)
            if (requests_[i].cmd == cmd)
                return true;
        return false;
    });
}

int SimWifiDaemon::connections() const
{
    std::lock_guard<std::mutex> l(mx_);
    return connections_;
}

int SimWifiDaemon::incompleteReads() const
{
    std::lock_guard<std::mutex> l(mx_);
    return incomplete_;
}

#define SIM_GETTER(type, name, field)                                                                                  \
    type SimWifiDaemon::name() const                                                                                   \
    {                                                                                                                  \
        std::lock_guard<std::mutex> l(mx_);                                                                            \
        return field;                                                                                                  \
    }
// Each getter copies its field while the lock is held, so the caller gets a snapshot that later
// requests do not change.
SIM_GETTER(std::string, truckId, truckId_)
SIM_GETTER(std::string, tabletKey, tabletKey_)
SIM_GETTER(std::string, server, server_)
SIM_GETTER(std::string, email, email_)
SIM_GETTER(int, mode, mode_)
SIM_GETTER(bool, clearLogs, clearLogs_)
SIM_GETTER(std::string, staticBuffer, staticBuffer_)
SIM_GETTER(std::string, dconfBuffer, dconfBuffer_)
SIM_GETTER(std::vector<std::string>, dataPoints, dataPoints_)
SIM_GETTER(std::vector<std::vector<std::string>>, accessPoints, accessPts_)
#undef SIM_GETTER
