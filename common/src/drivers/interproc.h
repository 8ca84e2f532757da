#ifndef INTERPROC_H
#define INTERPROC_H

#include <string>

// One end of the framed command link over a Unix-domain stream socket:
// frame = cmd ";;" payload ";;" ESC LF.
class interproc
{
public:
    // replyTimeoutMs bounds each readCommand (<= 0: no bound).
    explicit interproc(int replyTimeoutMs = 2000);
    ~interproc();
    interproc(const interproc &) = delete;
    interproc &operator=(const interproc &) = delete;

    bool proc_connect(bool server, const char *address);
    bool isConnected() const { return isOpen; }
    bool waitForConnection();
    bool writeCommand(std::string cmd, std::string payload);
    // False when the link is not open, ends, or no whole frame came in time
    // (the link is then closed so the next proc_connect reconnects).
    bool readCommand(std::string &cmd, std::string &payload);

    void setReplyTimeout(int ms) { replyTimeoutMs = ms; }
    // Closes the link (and the listening socket).
    void disconnect();

private:
    int readByte(int &deadlineLeftMs);
    void closeLink();

    int sockAddr;
    int client;
    bool isServer;
    bool isOpen;
    int replyTimeoutMs;
    // Bytes received but not yet consumed by readCommand.
    std::string rxBuf;
    size_t rxPos = 0;
};

#endif
