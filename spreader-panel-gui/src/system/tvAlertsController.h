#ifndef TVALERTSCONTROLLER_H
#define TVALERTSCONTROLLER_H

#include "ALERT.h"
#include "WakeCondition.h"
#include "Shared.h"
#include "functs.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

class tvCore;
class sound;

// Keeps the alert table, decides per evaluation whether an alert is raised,
// and logs, sounds and shows it. Its own thread only plays queued sounds.
//
// Locking: the table lock guards the table (and the error-list edits made on
// its behalf) and is never held while logging, waiting for the sound lock or
// emitting a signal; the popup signal runs a modal dialog when emitted in the
// GUI thread.
class tvAlertsController : public QThread
{
    Q_OBJECT

public:
    using ALERT = ::ALERT;

    explicit tvAlertsController(tvCore *core);
    ~tvAlertsController() override;

    bool init();
    bool load(bool backup);

    // Reads a definitions file as load takes it. UNREAD: larger than the
    // parser's bound (`error` says its size), or too short (`error` empty),
    // `table` untouched; BROKEN: not parsing whole (the definitions read
    // before the fault are in `table`). `digest` names the text read.
    enum READ { READ_WHOLE, READ_UNREAD, READ_BROKEN };
    static READ readDefinitions(const std::string &path, ALERT_TABLE &table, std::string &digest,
                                std::string &error);
    // The digest of the definitions the table was last loaded from whole;
    // empty after a failed load.
    std::string loadedDigest();
    // The sound and icon files the table names, and the sounds waiting to
    // play. False when the table or the sound queue is busy.
    bool filesInUse(std::set<std::string> &names);

    void processAlert(const std::string &id, bool toggled, bool popup, Shared<bool> *ack, uint8_t type);
    void processAlert(const std::string &id, bool toggled, bool popup, uint8_t type);
    void trigger(const std::string &id, bool popup);
    void clearTrigger(const std::string &id);
    void getAlertText(const std::string &id, std::string &text);
    void process_trigger();

    void sendStop();
    // False when the thread is still busy after the wait; it is then left running.
    bool checkStop();
    // Takes back a stop request: a thread that did not stop plays on.
    void keepRunning();

    bool pack();

    // Copies for screens and tests; false / 0 when the table is busy.
    bool getAlert(const std::string &id, ALERT &out);
    size_t alertCount();
    bool gateOpen() const { return okToProcess; }
    // Nothing playing and nothing waiting to play (false while the player is busy).
    bool soundsIdle();
    // The table's lock, held by one evaluation, load or copy at a time: a
    // caller may keep the table still with it (a test keeps it busy as a
    // long evaluation would).
    QMutex &tableLock() { return alertLock; }

    // The template text formatted with the module name (and output number);
    // a template with other conversions is used literally. At most 63 chars.
    static std::string formatTemplate(const std::string &fmt, const std::string &name, int number,
                                      bool withNumber);

    static constexpr int TABLE_LOCK_MS = 500;
    static constexpr int SOUND_LOCK_MS = 1000;
    static constexpr int SOUND_THREAD_LOCK_MS = 50;
    static constexpr int SOUND_PAUSE_MS = 500;
    // With nothing queued the sound thread sleeps until a sound is queued; this
    // bound only covers a sound queued by some other way.
    static constexpr int IDLE_WAIT_MS = 5000;

public slots:
    void setSound();
    void alertCleared(std::string id);

signals:
    void triggerAlert(std::string id, std::string text, bool reshow);
    void alertOff(std::string id);
    void triggerAlertIcon(std::string id, std::string image);
    void triggerPopup(std::string text, bool *ack);

protected:
    void run() override;

private:
    // What one evaluation does once the table lock is released.
    struct ACTIONS
    {
        enum SHOW { NONE, ICON, POPUP, BANNER, FRONT };
        bool off = false;
        bool doLog = false;
        uint8_t level = 0;
        std::string text;
        std::string sound;
        std::string image;
        SHOW show = NONE;
        Shared<bool> *ack = nullptr;
    };

    void evaluate(ALERT &a, const std::string &id, bool toggled, bool popup, ACTIONS &act);
    void perform(const std::string &id, const ACTIONS &act);
    void queueSound(const std::string &name);
    void makeTemplates(ALERT_TABLE &table);
    void logLine(const std::string &msg, int level);
    std::string filesDir() const;

    sound *soundProc = nullptr;
    tvCore *csys;
    ALERT_TABLE alerts;
    std::string alertsDigest; // guarded by alertLock
    std::atomic<bool> haltThread{false};
    WakeCondition soundWake;
    std::atomic<bool> okToProcess{false};
    // Held only to queue a sound, set the volume or strike a played one off
    // the list; never while a sound plays.
    QMutex soundLock;
    QMutex alertLock;
    // Names in the player's queue and the one playing, oldest first (guarded by soundLock).
    std::deque<std::string> waitingSounds;
    functs fnts;
};

#endif
