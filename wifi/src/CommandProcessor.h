#ifndef COMMANDPROCESSOR_H
#define COMMANDPROCESSOR_H

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <string>

#include "SysData.h"

// Server end of /tmp/wifi.sock: one client at a time, each request answered
// by one frame that repeats its command name. Bytes are kept across reads, so
// a frame split over two reads and two frames in one read are all served.
class CommandProcessor : public QObject
{
    Q_OBJECT
public:
    // How long init() waits for the first client.
    static const int CLIENT_WAIT_MS = 20000;
    // How often that wait looks for a stop request.
    static const int STOP_CHECK_MS = 100;
    // Reply of a setter whose change was not applied (its lock was busy or
    // the value refused): anything but "ack" makes the panel send it again.
    static constexpr const char *NOT_APPLIED = "busy";
    static constexpr const char *REFUSED = "refused";
    // Unframed bytes kept from a client before they are dropped.
    static const size_t MAX_PENDING = 1 << 20;

    explicit CommandProcessor(SysData *core);
    ~CommandProcessor() override;

    bool init();
    void writeCommand(const std::string &cmd, const std::string &payload);
    void processMsg(const std::string &cmd, const std::string &payload);
    // The command table itself: applies one command and gives the reply payload.
    std::string runCommand(const std::string &cmd, const std::string &payload);

    // Cuts one read into command and payload; false when no ESC LF closed it.
    static bool parseFrame(const std::string &bytes, std::string &cmd, std::string &payload);

public slots:
    void processRead();
    void onError(QLocalSocket::LocalSocketError err);
    void onDisconnect();

private slots:
    // A client that comes after both waits ended empty is still taken.
    void onNewConnection();

private:
    // Waits up to CLIENT_WAIT_MS for the first client before the event loop
    // runs; a SIGTERM ends the wait at once. True when one waits to be taken.
    bool waitForClient();
    void takeClient(QLocalSocket *c);

    SysData *coreObj;
    QLocalServer *serverObj;
    QLocalSocket *clientObj;
    std::string pending;
    std::string refusedServer;
};

#endif
