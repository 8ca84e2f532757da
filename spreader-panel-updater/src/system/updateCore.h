#ifndef UPDATECORE_H
#define UPDATECORE_H

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QString>

#include "flashMark.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

class logger;
class ProcBusThread;
struct PROCBUS_MSG;
class updateCoreLoad;
class action;

// The update engine: settings, log, module and core item records, and the update order.
class updateCore : public QThread
{
    Q_OBJECT
public:
    enum PROC_TYPE { UNKNOWN = 0, PIC24 = 1, PIC32_REC = 2, STM32F3 = 3, STM32F0 = 4, PIC32_MEM = 5, STM32F4 = 6 };

    struct UPDATE_ITEM {
        std::string item;
        std::string version;
    };

    struct BASE_ITEM {
        std::string swVersion;
        uint8_t hwRev = 0;
        uint8_t id = 0;
        bool isAccurate = false;
        struct {
            std::vector<UPDATE_ITEM> items;
            bool resetAfterUpdate = false;
        } update;
    };

    struct MODULE {
        uint8_t mode = 0;
        std::string serial;
        bool available = false;
        bool lostCom = false;
        BASE_ITEM base;
    };

    struct BOOTLOADER {
        uint8_t status = 0;
        int8_t moduleReported = -1;
        uint32_t page = 0;
        // Written last by the link thread (release), polled by the clients (acquire).
        std::atomic<bool> hasResponse{false};
        uint8_t hwRev = 0;
        std::string swVersion;
        bool blInitData = false;
        bool serialBootload = false;
        // Set by the link on a reply of the older lengths; the clients clear it
        // before each module's exchange, so it speaks for that module only.
        std::atomic<bool> oldProtocol{false};
        bool lastInit = false; // the latest reply was a start-up report
        PROC_TYPE reportedType = UNKNOWN;
    };

    // The fields of the latest reply, taken together under the record lock.
    struct BL_REPLY {
        bool has = false;
        uint8_t status = 0;
        uint32_t page = 0;
        int moduleReported = -1;
        bool init = false;
    };
    // Every bootloader reply is numbered as it arrives, so that a client can
    // tell the replies that came after a message it sent from earlier ones.
    static constexpr uint32_t REPLY_LOG_SIZE = 64;

    struct CORE_ITEMS {
        BASE_ITEM kernel;
        BASE_ITEM rootfs;
        BASE_ITEM updater;
        BASE_ITEM gui;
        BASE_ITEM drivers;
    };

    static constexpr uint8_t SYS_CMD_RESET = 33;
    static constexpr uint8_t SYS_CMD_BOOTLOADER = 44;
    static constexpr uint8_t SYS_CMD_UPDATE_MODE = 55;
    static constexpr uint8_t CTRL_MODULE_ID = 2;

    // Throws ConfigFile::file_not_found when hx3.cfg is missing.
    updateCore();
    ~updateCore() override;

    BOOTLOADER bootloader;
    std::atomic<bool> resetG1{false};
    std::atomic<bool> reboot{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> running{false};
    std::atomic<bool> success{false};
    bool debug = false;
    std::atomic<bool> resumeUpdate{false};
    std::atomic<bool> forceUpdate{false};
    // The controller itself answered with the older lengths: its system
    // commands then go out under the older id.
    std::atomic<bool> ctrlOldProtocol{false};
    // Guards what the link thread writes and the other threads read: the
    // bootloader reply and the module records.
    mutable QMutex recordLock;
    std::string uartPort;
    std::string rootPath;
    unsigned uartBaud = 0;
    logger *log = nullptr;
    ProcBusThread *comBus = nullptr;
    MODULE cy1, cy2, cy3, cy4;
    MODULE master, motor, ctrl, s1, s2, s3, s4, mf1, mf2, mf3, wxsn;
    CORE_ITEMS core;
    updateCoreLoad *load = nullptr;

    uint8_t runUpdate(action &act, BASE_ITEM &base, const std::string &name, bool force, double tick);
    uint8_t stepDone(action &act, double tick, uint8_t result, const std::string &name, bool progress = true);
    void stop();
    void sendHaltMsg();
    void busResetResponse();
    // Bootloader exchanges shared by both bootloader clients. The link thread
    // sets the response flag last, after the reply's fields.
    bool blResponded() const { return bootloader.hasResponse.load(std::memory_order_acquire); }
    // `owe`: its answer is counted among the answers owed.
    void blRequestStatus(uint8_t module, bool owe = true);
    BL_REPLY blReply() const;
    // Number of the latest reply (0: none yet).
    uint32_t blReplySeq() const;
    // The replies numbered after `seq`, oldest first; `seq` moves to the
    // latest. Waits up to `ms` for one when none is there yet.
    std::vector<BL_REPLY> blRepliesAfter(uint32_t &seq, unsigned ms);
    // Called by the link with the record lock held, after the reply's fields.
    void blLogReply();
    // Each request is answered once: before a page is started, erased or
    // written, the answers still owed to earlier requests are waited for (at
    // most ms), so that a late one is not taken for the command's own.
    // Returns how many were given up on.
    uint32_t blAwaitOwed(unsigned ms);
    // Waits for the line to go quiet (at most BL_OWED_WAIT_MS).
    void blQuiet();
    static constexpr unsigned BL_OWED_WAIT_MS = 150; // three passes of 50 ms
    static constexpr unsigned BL_SETTLE_MS = 10;     // quiet after a page command's answer
    // A page start, erase or page write: its answer names no row and came
    // after it was sent. Once a reply came, the answers still owed are let in
    // and every row-less one since the send is looked at: if they disagree, a
    // stale or repeated one is among them and the command must go again.
    struct PAGE_ANSWER {
        bool answered = false;
        bool ambiguous = false;
        uint8_t status = 0;
        uint32_t since = 0; // the latest reply before the command went out
    };
    // `send` sends the command and waits for any reply; `who` begins the log line.
    PAGE_ANSWER blPageCommand(const std::function<bool()> &send, const std::string &who);
    // A page write answered OK counts only once a status request after it,
    // asked of `module`, is answered OK with no row, and no row-less answer
    // since the write (`since`, from its PAGE_ANSWER) said otherwise: a
    // repeated or late OK of another command cannot pass for the write's.
    bool blConfirmPageWrite(uint8_t module, uint32_t since, const std::string &who);
    // Per module, the durable mark of a flash begun and not finished.
    flashMark flashMarks() const;
    // Sends and waits for any reply, asking `module` for its status between
    // the waits. The module a status names is not looked at: the bootloaders
    // do not all name the one that answers.
    // With `stop`, the wait ends early, false, once it is set.
    bool blSendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout, uint8_t module,
                            const std::atomic<bool> *stop = nullptr);
    // Far above any answer's lateness.
    static constexpr qint64 BL_LATE_BOUND_MS = 2000;
    // A command given up on for good: what it still owes is no later command's concern.
    void blCloseExchange();
    // Writes the staged log lines into the log folder.
    void saveLog();
    // Waits for the loader and the update thread to end on their own, at
    // most workerWaitMs together, then ends them by force.
    void waitForWorkers();
    int workerWaitMs = 20000;
    void removeUpdateFiles();
    bool loadSystemManifest();
    bool saveSystemManifest();
    void resetInitModule(MODULE &module, bool reset);
    void resetInitBase(BASE_ITEM &item);

    // Full path of the installed-versions file.
    std::string systemManifestPath() const;

public slots:
    void loadConfiguration(bool reload);
    void startUpdate();
    void cancelUpdate();
    void gotStatusMessage(QString msg);
    void gotLoadDone(unsigned char mode);

signals:
    void sendStatusMessage(QString msg);
    void incrimentProgressBar(double tick);
    void sendUpdateDone(bool status);
    void sendUpdatePackageLoaded(unsigned char mode);
    void sendReboot();

protected:
    void run() override;

private slots:
    void engineEnded();

private:
    BL_REPLY replyLog[REPLY_LOG_SIZE];
    uint32_t replySeq = 0;          // under recordLock
    uint32_t owed = 0;              // requests sent and not yet answered; under recordLock
    uint32_t overdue = 0;           // answers given up waiting for; under recordLock
    QElapsedTimer lastReplyAt;      // under recordLock
    static constexpr qint64 REPEAT_MS = 5; // a twin this soon after is a repeat
    void blSent();
    // blSendWithResponse's exchange over its tries: the reply count before its
    // first send, the messages sent since (commands and status requests),
    // and when the last went out. One thread at a time exchanges: the loader,
    // then the update.
    struct EXCHANGE {
        bool open = false;
        uint8_t module = 0;
        uint32_t seq = 0;
        uint32_t sent = 0;
        QElapsedTimer clock;
        qint64 lastSentAt = 0;
    };
    EXCHANGE exchange;
    bool blEndExchange(const std::atomic<bool> *stop);
    // With recordLock. Not a QWaitCondition: that one lets go of the lock
    // inside Qt, where the thread sanitizer cannot see it.
    std::condition_variable_any replyArrived;
    std::atomic<bool> doneSent{false};   // this run emitted sendUpdateDone
    std::atomic<bool> cancelPending{false};
};

#endif
