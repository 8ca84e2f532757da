#ifndef PROCBUSTHREAD_H
#define PROCBUSTHREAD_H

#include "crc16.h"
#include "uart.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>

class updateCore;

// One message of the controller link. Senders fill id, data and length.
struct PROCBUS_MSG {
    uint8_t id = 0;
    uint8_t data[120] = {};
    uint8_t length = 0;
};

// The updater's end of the controller link: reads frames, checks their CRC and
// decodes the bootloader replies and module messages into the engine.
class ProcBusThread : public QThread
{
    Q_OBJECT
public:
    enum MSG_ID : uint8_t {
        MSG_BL_COMMAND = 0x01,
        MSG_BL_DATA = 0x02,
        MSG_BL_STATUS = 0x03,
        MSG_BL_DATA_LONG = 0x04,
        MSG_BL_STATUS2 = 0x05,
        MSG_BL_INIT = 0x06,
        MSG_SYSTEM_COMMAND = 0x10,
        MSG_MODULE_STATUS = 0x15,
        MSG_MODULE_INFO = 0x16,
    };
    enum BL_CMD : uint8_t {
        BL_CMD_SOH = 1,
        BL_CMD_RESET = 2,
        BL_CMD_STATUS = 3,
        BL_CMD_PAGE_WRITE = 4,
        BL_CMD_ERASE = 5,
        BL_CMD_ERASE_ALL = 6,
    };

    explicit ProcBusThread(updateCore *core);
    ~ProcBusThread() override;
    ProcBusThread(const ProcBusThread &) = delete;
    ProcBusThread &operator=(const ProcBusThread &) = delete;

    bool isInit() const { return canRun; }
    void send(PROCBUS_MSG msg);
    void reload_uart();
    void setBuffSize(uint8_t size) { rxBuffSize = size; }
    uint8_t getBuffSize() const { return rxBuffSize; }
    void sendStop() { haltThread = true; }
    void checkStop();
    // Makes the read loop look at its input at once; false when no loop reads.
    bool wake();

protected:
    void run() override;

private:
    void receive(const PROCBUS_MSG &msg);
    void scanFrames();
    void noteEmptyInput(int fd);
    void logReply(bool init, uint8_t status, uint32_t page, int module);
    void stopReader();
    bool openPort();
    void logLine(const std::string &text, int level);

    std::atomic<bool> haltThread{false};
    std::atomic<bool> pauseRead{false};
    bool canRun = false;
    std::atomic<uint8_t> rxBuffSize{14};
    uint32_t rxPtr = 0;
    uint8_t *UARTREAD;
    uint8_t *UARTRXBUF;
    uint8_t *UARTTXBUF;
    updateCore *sys;
    uart sPort;
    crc16 checker;
    QMutex portLock; // send and reload_uart may come from different threads
    int wakeFd = -1;  // written to make the read loop look at its input
};

#endif
