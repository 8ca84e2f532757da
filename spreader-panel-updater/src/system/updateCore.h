#ifndef UPDATECORE_H
#define UPDATECORE_H

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QString>

#include "BootloaderReplies.h"
#include "flashMark.h"

#include <atomic>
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
        PROC_TYPE reportedType = UNKNOWN;
    };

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
    bool blResponded() const { return bootloader.hasResponse.load(std::memory_order_acquire); }

    // Every bootloader reply as the link read it, for the exchanges of both
    // bootloader clients.
    BootloaderReplies replies;
    using BL_REPLY = BootloaderReplies::Reply;
    // Asks `module` for its status and waits up to 20 ms for a reply. What
    // answers it cannot be told: its own answer stays owed.
    void blRequestStatus(uint8_t module);
    // Sends and waits for the first reply after it that `accept` takes (any
    // when empty): up to three waits of `timeout` x 10 ms, asking `module` for
    // its status between them. `fresh`: every copy of the answers before it
    // comes in first. A reply that may be another's leaves this one's owed.
    // The module a status names is not looked at: the bootloaders do not all
    // name the one that answers.
    bool blSendWithResponse(const PROCBUS_MSG &msg, uint32_t timeout, uint8_t module, BL_REPLY *answer = nullptr,
                            const std::function<bool(const BL_REPLY &)> &accept = {}, bool fresh = true);
    // A page start, erase or page write, answered by a status that names no
    // row; up to `tries` sends, each waiting waitUs. Its answer is the first
    // row-less reply after it. One that `mustBeOwn` names (it lets work be
    // skipped or counted done) counts only when it cannot be another's: its
    // own answer is surely among the row-less replies read since the send,
    // and none of them says otherwise. False: no answer that counts.
    bool blPageCommand(const PROCBUS_MSG &msg, int64_t waitUs, int tries,
                       const std::function<bool(uint8_t)> &mustBeOwn, const std::string &who, uint8_t &status);
    // The answer `status` read after a command sent at `sentAt` is its own:
    // see blPageCommand.
    bool ownAnswer(uint32_t seq, int64_t sentAt, uint8_t status);
    // Per module, the durable mark of a flash begun and not finished.
    flashMark flashMarks() const;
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
    std::atomic<bool> doneSent{false};   // this run emitted sendUpdateDone
    std::atomic<bool> cancelPending{false};
};

#endif
