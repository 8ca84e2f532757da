#ifndef SIMWIFIDAEMON_H
#define SIMWIFIDAEMON_H

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stand-in for the WiFi daemon's command socket: listens on /tmp/wifi.sock in
// the test's system root, cuts each read into one frame the way the daemon
// does (one command per read, a partial read is dropped as incomplete),
// records every request and answers from a table. Setters answer "ack",
// getters their configured text, unknown names an empty payload. Single
// commands can be scripted to stay silent, to close the link in the middle of
// the reply frame or to send the reply in two pieces.
class SimWifiDaemon
{
public:
    struct Request {
        std::string cmd;
        std::string payload;
    };
    enum Action {
        ANSWER,       // reply normally
        SILENT,       // read the request, answer nothing
        CLOSE_MID,    // send half of the reply frame, then close the client
        SPLIT_REPLY,  // send the reply frame in two writes a short time apart
        CLOSE_NOW,    // close the client without answering
        HALF_SILENT   // send half of the reply frame, then nothing more
    };

    explicit SimWifiDaemon(bool startNow = true);
    ~SimWifiDaemon();
    SimWifiDaemon(const SimWifiDaemon &) = delete;
    SimWifiDaemon &operator=(const SimWifiDaemon &) = delete;

    // Removes a stale socket file, listens and serves in a thread of its own.
    bool start();
    // Closes the client and the listener and removes the socket file.
    void stop();
    // Drops the current client (the daemon going away for a moment).
    void dropClient();
    std::string socketPath() const { return path_; }

    // Reply payload of a getter (get_mac, get_version, get_scan, get_connection).
    void setReply(const std::string &cmd, const std::string &payload);
    // Replaces the reply of a setter (normally "ack").
    void setSetterReply(const std::string &cmd, const std::string &payload);
    // Applies `action` to the next `times` requests of `cmd` (-1: all of them).
    void script(const std::string &cmd, Action action, int times = 1);
    // Every answer comes this long after its request: a daemon whose socket
    // side waits out its 200 ms locks while the service thread is busy.
    void setAnswerDelay(int ms);
    // A server or tablet reply waiting for get_response; handed out oldest first.
    void queueResponse(const std::string &json);
    // A status line the service thread logged; get_status hands out and empties the buffer.
    void addStatusLine(const std::string &line);
    void setStatusText(const std::string &raw);

    std::vector<Request> requests() const;
    std::vector<std::string> commands() const;
    void clearRequests();
    // Waits until at least `n` requests have been recorded.
    bool waitForRequests(size_t n, int timeoutMs = 10000) const;
    // Waits until a request of `cmd` has been recorded (after `from` requests).
    bool waitForCommand(const std::string &cmd, int timeoutMs = 10000, size_t from = 0) const;
    int connections() const;
    int incompleteReads() const;

    // What the daemon stores from the setters.
    std::string truckId() const;
    std::string tabletKey() const;
    std::string server() const;
    std::string email() const;
    int mode() const;
    bool clearLogs() const;
    std::string staticBuffer() const;
    std::string dconfBuffer() const;
    std::vector<std::string> dataPoints() const;
    // Saved networks as the daemon cut them: name, key, index, sec, hidden.
    std::vector<std::vector<std::string>> accessPoints() const;

    // The daemon's frame cutter: one read, at most one frame. Returns true
    // when the bytes held a complete frame.
    static bool parseRead(const std::string &bytes, std::string &cmd, std::string &payload);
    static std::string frame(const std::string &cmd, const std::string &payload);

private:
    void serve();
    void handle(const std::string &bytes);
    std::string answer(const std::string &cmd, const std::string &payload);
    void closeClient();
    void writeAll(const std::string &data);

    std::string path_;
    int listenFd_ = -1;
    int clientFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    bool running_ = false;
    bool dropRequested_ = false;
    std::thread thread_;

    mutable std::mutex mx_;
    mutable std::condition_variable cv_;
    std::vector<Request> requests_;
    std::map<std::string, std::string> getters_;
    std::map<std::string, std::string> setterReplies_;
    struct Script {
        Action action;
        int times;
    };
    std::map<std::string, std::deque<Script>> scripts_;
    std::vector<std::string> rxBuffer_;
    std::string logBuffer_;
    int answerDelayMs_ = 0;
    int connections_ = 0;
    int incomplete_ = 0;

    std::string truckId_ = "???";
    std::string tabletKey_ = "9071";
    std::string server_;
    std::string email_;
    int mode_ = 0;
    bool clearLogs_ = false;
    std::string staticBuffer_;
    std::string dconfBuffer_;
    std::vector<std::string> dataPoints_;
    std::vector<std::vector<std::string>> accessPts_;
};

#endif
