#ifndef PROCBUSTHREAD_H
#define PROCBUSTHREAD_H

#include <QMutex>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "MOD_CORE.h"
#include "MomentaryFlag.h"
#include "PROCBUS_MSG.h"
#include "ProcBusFramer.h"
#include "RepeatedLine.h"
#include "uart.h"

class tvCore;

// The controller link ("RevadOzu"): owns the serial port, sends the queued
// messages, reads and decodes the controller's frames into the core.
class ProcBusThread : public QThread
{
    Q_OBJECT

public:
    // Message ids.
    enum : uint8_t {
        MSG_SYSTEM_COMMAND = 0x10,
        MSG_INFO_REQUEST = 0x14,
        MSG_MODULE_STATUS = 0x15,
        MSG_MODULE_INFO = 0x16,
        MSG_PANEL_INFO = 0x17,
        MSG_RUN_STATE = 0x20,
        MSG_TEST_RUN = 0x21,
        MSG_MAIN_STATUS = 0x22,
        MSG_ALARMS = 0x23,
        MSG_DATALOG = 0x24,
        MSG_OUT_STATUS = 0x30, // 0x30 master, 0x31-0x34 s1-s4, 0x35 motor
        MSG_IN_STATUS = 0x50,  // 0x50 master, 0x51 motor, 0x52-0x54 mf1-mf3
        MSG_PANEL_INPUTS = 0x60,
        MSG_JOYSTICK = 0x61,
        MSG_GPS = 0x62,
        MSG_CFG_HASHES = 0x63,
    };
    enum : uint8_t { SYS_CMD_UPDATE_MODE = 55, MODULE_CONTROLLER = 2 };
    enum { TX_QUEUE_MAX = 30, RX_BUFFER_SIZE = 256 };
    // Configuration frames wait in order of their own; a push of 255 functions is about 270.
    enum { CFG_QUEUE_MAX = 1024 };

    explicit ProcBusThread(tvCore *core);
    ~ProcBusThread() override;

    bool isInit() const { return canRun; }
    void sendStop();
    void checkStop();
    // Counts of repeated lines still open (short frames, lists busy) go to
    // the log: at a stop, once the link thread has ended.
    void writeRepeatCounts();

    void send(PROCBUS_MSG msg);
    // False when the frame was not queued (the queue full or its lock busy).
    bool toTxBuffer(const PROCBUS_MSG &msg);
    // A configuration frame: kept in order until sent, never dropped without a log line.
    bool queueConfig(const PROCBUS_MSG &msg);
    // Configuration frames queued and not yet written to the line.
    int configPending() const { return cfgPending; }
    void queue_tx(uint8_t id);
    void receive(PROCBUS_MSG msg);
    void process_fast();
    void process_slow();
    void reload_uart();

    // Fills `msg` with the panel message `id` from the core state; false for
    // an id this link does not build.
    bool buildMessage(uint8_t id, PROCBUS_MSG &msg);
    int queuedCount();

    static void packDouble(double value, uint8_t *cont, uint8_t start, bool threeChars, long precision);
    static void moduleStatusEval(uint8_t data, MOD_CORE *c);
    // Shortest data part each controller message needs; -1 for ids not decoded.
    static int minLength(uint8_t id, const uint8_t *data, uint8_t length);

signals:
    void nextPage();
    void prevPage();
    void beep();
    void quitApp();

protected:
    void run() override;

private:
    bool openPort();
    void reopenPort();
    int readPort();
    void wake();
    void buildPanelInfo(PROCBUS_MSG &m);
    void buildRunState(PROCBUS_MSG &m);
    void buildTestRun(PROCBUS_MSG &m);
    void buildDatalog(PROCBUS_MSG &m);
    // A button read into the frame being built (a press or its release), noted
    // so it is owed again when the frame is not queued.
    bool take(MomentaryFlag &flag);
    void giveBackTaken();
    void decodeMainStatus(const PROCBUS_MSG &m);
    void decodeAlarms(const PROCBUS_MSG &m);
    void decodeModuleInfo(const PROCBUS_MSG &m);
    void decodeOutStatus(const PROCBUS_MSG &m);
    void decodeInStatus(const PROCBUS_MSG &m);
    void decodeGps(const PROCBUS_MSG &m);
    void keyCode(uint8_t code);
    // The update-mode command, once, after the link thread has ended, when an update was asked for.
    void sendClosingCommand();
    bool lockLists();
    void dumpBadFrame(int readLen);

    std::atomic<bool> haltThread{false};
    std::atomic<bool> canRun{false};
    ProcBusFramer rx; // holds rxMsg
    bool shutdownRequest = false;
    bool resetRequest = false;
    std::vector<PROCBUS_MSG> txQueue;
    std::deque<PROCBUS_MSG> cfgQueue; // guarded by txLock
    std::atomic<int> cfgPending{0};
    uint8_t *UARTRXBUF = nullptr;
    uint8_t *UARTTXBUF = nullptr;
    tvCore *sys;
    struct Taken {
        MomentaryFlag *flags[3] = {};
        int count = 0;
        bool bodyChange = false;
    };
    // Of the frame queue_tx builds; the core and the link thread each build their own frames.
    static thread_local Taken taken;
    uart sPort;
    QMutex txLock;
    // Set by sendStop: the supervision no longer reopens the port.
    std::atomic<bool> closing{false};
    std::atomic<bool> reopenRequest{false};
    std::atomic<bool> closingCommandSent{false};
    // Per id, its short frames since its last whole one (link thread only).
    std::map<uint8_t, RepeatedLine> shortFrames;
    // Frames not taken while a configuration load held the lists.
    RepeatedLine listsBusy;
    // Written to cut the wait for port bytes short.
    int wakePipe[2] = {-1, -1};
};

#endif
