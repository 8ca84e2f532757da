// state complete
#ifndef TVCORE_H
#define TVCORE_H

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Body.h"
#include "CoreTaskQueue.h"
#include "CALIBRATION_ITEM.h"
#include "CYPANEL.h"
#include "Function.h"
#include "IO_MODULE.h"
#include "I_MODULE.h"
#include "JOYSTICK.h"
#include "MomentaryFlag.h"
#include "MOD_CORE.h"
#include "RepeatedLine.h"
#include "SettingRules.h"
#include "Shared.h"
#include "WakeCondition.h"
#include "WifiNetwork.h"
#include "functs.h"

class logger;
class logoper;
class tvConfigLoader;
class tvDatalog;
class WifiClientThread;
class tvWifi;
class ProcBusThread;
class tvAlertsController;
class HelperThread;

// Functions of one group, by key text.
typedef std::map<std::string, Function> FGROUP;

// The central state of the panel program and its 100 ms clock thread.
// Fields are shared between threads without locks unless noted; flags that
// one thread raises and another clears are atomic. Widgets bound to such a
// flag (lock or trigger) take a std::atomic<bool>*.
class tvCore : public QThread
{
    Q_OBJECT

public:
    using MOD_CORE = ::MOD_CORE;
    using CYPANEL = ::CYPANEL;
    using IO_MODULE = ::IO_MODULE;
    using I_MODULE = ::I_MODULE;
    using JOYSTICK = ::JOYSTICK;
    using CALIBRATION_ITEM = ::CALIBRATION_ITEM;

    enum CAL_TYPE { CT_OFF = 0, CT_AUGER = 1, CT_AUGER2 = 2, CT_PREWET = 3, CT_AICE = 4 };

    struct PID
    {
        Shared<uint8_t> kp = 250;
        Shared<uint8_t> ki = 10;
        Shared<uint8_t> kd = 0;
    };

    struct CONTROL_GROUP
    {
        std::string units;
        std::string rate;
    };

    tvCore();
    ~tvCore() override;

    // --- modules ---
    CYPANEL cy1, cy2, cy3, cy4;
    struct {
        MOD_CORE c;
        Shared<bool> inputs[3];
        Shared<bool> digPol[2];
        Shared<bool> heaterRunning;
        Shared<int8_t> lcdTemp;
        Shared<uint8_t> sysVoltage;
    } sp;
    IO_MODULE master, motor, s1, s2, s3, s4;
    I_MODULE mf1, mf2, mf3;
    MOD_CORE wxsn;
    struct {
        Shared<double> lat;
        Shared<double> lng;
        Shared<bool> connected;
        Shared<bool> valid;
        Shared<uint32_t> speedMPH;
    } gps;
    struct {
        Shared<uint8_t> number[2]; // [0] live, [1] last shown
        Shared<uint8_t> mode[2];
    } joyActive;
    std::vector<JOYSTICK> joysticks;

    // --- spreader ---
    struct {
        PID valve;
        PID motor;
        PID speed[4];
    } pid;

    struct {
        struct {
            Shared<Body::BODY_TYPE> mode;
            Shared<Body::PREWET_TYPE> prewetMode;
            Shared<uint8_t> bodyIndex;
            std::atomic<bool> bodyHasChanged;
            Shared<bool> activeAntiIce;
            std::atomic<bool> bodyChanged;
            std::atomic<bool> mainOn, secOn, paused; // controller status (link thread)
            Shared<bool> retainSettings;
            std::atomic<bool> autoMode;
            Shared<uint8_t> blastLvl;
            Shared<uint8_t> blastTime;
            Shared<uint8_t> takeOffTimer;
            Shared<bool> manModeEnabled;
            std::atomic<bool> blasting;
            Shared<bool> cLoop;
            Shared<bool> spin0MPHDis;
            std::atomic<bool> updateGUI;
            Shared<bool> dualControlEn, dualControlAlt;
            Shared<bool> manModeInc5;
            struct {
                Shared<uint8_t> altRatios[5];
                std::string pList[6];
                Shared<uint8_t> index;
            } prod;
        } gen;
        struct {
            Shared<uint8_t> oAuger[2], oAuger2[2], oSpinner[2], oPreWet[2];
            Shared<uint8_t> iAntiIcePWM[2], oAntiIce[2], oMixer[2];
            Shared<uint8_t> iLeftBoom[2], iCenterBoom[2], iRightBoom[2];
            Shared<uint8_t> oLeftBoom[2], oCenterBoom[2], oRightBoom[2];
        } ioMap;
        struct {
            Shared<uint8_t> flow[2];
            Shared<uint8_t> maxCurrent;
            Shared<uint32_t> feedback;
            Shared<int32_t> rate, actualRate;
            Shared<uint8_t> errCode;
            Shared<bool> clError, clOverride;
            Shared<uint8_t> changed;
            Shared<uint8_t> run, runWifi;
            Shared<bool> isRunning;
            Shared<double> calOL, calCL;
            struct {
                Shared<uint8_t> fixedMode;
                alignas(2) Shared<uint8_t> range[2]; // a RangePair
                Shared<uint8_t> fixed[7];
            } preset;
        } auger;
        struct {
            Shared<uint8_t> flow[2];
            Shared<uint8_t> maxCurrent;
            Shared<uint32_t> feedback;
            Shared<int32_t> rate, actualRate;
            Shared<uint8_t> errCode;
            Shared<bool> clError, clOverride;
            Shared<uint8_t> changed;
            Shared<uint8_t> run, runWifi;
            Shared<bool> isRunning;
            Shared<double> calOL, calCL;
        } auger2;
        struct {
            Shared<uint8_t> flow[2];
            Shared<uint8_t> maxCurrent;
            Shared<uint32_t> feedback;
            Shared<int32_t> rate, actualRate;
            Shared<uint8_t> errCode;
            Shared<bool> clError, clOverride;
            Shared<uint8_t> changed;
            Shared<uint8_t> run, runWifi;
            Shared<bool> isRunning;
            Shared<double> calOL, calCL;
            Shared<uint8_t> distanceCal;
            struct {
                Shared<uint8_t> left, right, rawRight, rawLeft;
                Shared<int32_t> mmode;
                Shared<uint8_t> maxDist;
                Shared<uint8_t> laneWidth;
                Shared<uint8_t> quickLane[2];
                Shared<uint8_t> height;
                Shared<uint8_t> fault;
                Shared<bool> laneMode;
            } directional;
        } spinner;
        struct {
            Shared<uint8_t> flow[2];
            Shared<bool> cLoop;
            Shared<int32_t> rate, actualRate;
            Shared<uint32_t> feedback;
            Shared<bool> isRunning;
            Shared<double> calOL, calCL;
            Shared<uint8_t> errCode;
            Shared<bool> clError, clOverride;
            Shared<uint32_t> maxCurrent;
            Shared<uint8_t> run, runWifi;
            Shared<uint8_t> changed;
            Shared<uint8_t> pwmFreq;
            Shared<uint8_t> ratio;
            Shared<double> lbsToGals;
            Shared<uint8_t> oType;
        } preWet;
        struct {
            Shared<uint8_t> flow[2];
            Shared<int32_t> rate, actualRate;
            Shared<bool> isRunning;
            Shared<uint8_t> errCode;
            Shared<bool> clError, clOverride;
            Shared<uint8_t> maxCurrent;
            Shared<uint8_t> run, runWifi;
            Shared<uint32_t> feedback;
            Shared<uint8_t> changed;
            Shared<bool> cLoop;
            Shared<double> cal[2];
            Shared<bool> fixedMode;
            alignas(2) Shared<uint8_t> presets[3]; // the first two a RangePair
            std::string boomText[3];
            Shared<bool> disableBooms;
        } antiIce;
        struct {
            Shared<uint8_t> flow[2];
            Shared<int32_t> rate;
            Shared<bool> isRunning;
            Shared<uint8_t> errCode;
            Shared<uint8_t> maxCurrent;
            Shared<uint8_t> run, runWifi;
            Shared<uint8_t> changed;
        } mixer;
    } spreader;

    std::map<std::string, FGROUP> cylinders;
    std::vector<Body> body;
    // Held while a configuration load swaps in cylinders, body and joysticks
    // (and by whoever walks them off the GUI thread); take with tryLock(200),
    // or CLOCK_LIST_WAIT_MS on the clock and the link thread.
    QMutex listLock;
    // Its holders swap or walk the lists in a few ms; a longer wait there
    // would hold back the frames the controller expects every tick. Work
    // that does not get the lists is done at its next turn.
    static constexpr int CLOCK_LIST_WAIT_MS = 10;

    struct {
        struct {
            Shared<uint8_t> pumpType;
            Shared<uint8_t> cfg_press;
            Shared<uint8_t> cfg_rampDuration;
        } unldmain;
        struct {
            Shared<uint8_t> ioMap[2];
        } unldsec;
        struct {
            Shared<bool> analogTempSensor, analogOilSensor;
            Shared<int8_t> tempLimits[2];
            Shared<uint8_t> oilLvlCal[2];
            Shared<double> oilTemp[2];  // [0] live, [1] last shown
            Shared<uint8_t> oilLevel[2];
            Shared<bool> lowTempTriggered, highTempTriggered, lowOilTriggered;
        } sysSense;
        struct {
            Shared<uint8_t> engMap[2];
            Shared<bool> eng;
        } eretract;
        struct {
            Shared<uint8_t> engMap[2];
            Shared<bool> eng;
        } estop;
        struct {
            Shared<uint8_t> pauseMap[2];
            Shared<uint8_t> blastMap[2];
        } rmt;
        struct {
            Shared<bool> en, pol;
            Shared<uint8_t> engMap[2], reengMap[2];
            Shared<uint8_t> dig1Map[2], dig2Map[2], dig3Map[2], dig4Map[2];
            Shared<uint8_t> outputMap[2], liqMap[2];
            Shared<bool> highTempEn, lowOilEn;
            Shared<bool> engaged, bypass;
        } lockout;
        struct {
            Shared<bool> hasAnaSensor, invert;
            Shared<uint8_t> senFullPercent;
            Shared<uint8_t> fullPercent;
            Shared<uint8_t> sensorCal[2];
            Shared<uint8_t> lowThreshold;
            Shared<uint8_t> maxVolume;   // steps of 50
            Shared<double> curVolume;
            Shared<bool> lowLevel, lowLevelCalc;
        } liqTank;
        Shared<bool> isFloating, isPowerFloating;
        Shared<bool> avlIsInit, canCheckAvl;
        Shared<uint8_t> pwmFreqG1, pwmFreqG2, pwmFreqMotor;
    } coreoper;

    // --- run-time records ---
    struct {
        struct {
            Shared<double> product, prewet, antiIce, speed;
            Shared<uint32_t> prodCts, prewetCts, antiIceCts, speedCts;
        } avg;
        struct {
            Shared<double> gran[6];
            Shared<double> granularMainPage, liquidMainPage;
            Shared<double> prewet, antiIce;
            Shared<double> autoM, manM;
        } totals;
        struct {
            Shared<uint32_t> lifetime;
            Shared<uint32_t> current;
        } hourmeter;
        Shared<double> miles, milesB, prod, prodB, preWet, antiIce;
        Shared<uint8_t> logClear;
        Shared<uint8_t> timeInterval;
        Shared<uint8_t> timeIntervalPtr;
        std::string routes[5];
        std::string drivers[10];
        Shared<uint8_t> curRoute, curDriver;
    } dataLog;

    struct {
        Shared<double> airTemp[2], roadTemp[2];  // [0] live, [1] last shown
        Shared<int32_t> atAlert, rtAlert;
        Shared<uint32_t> pumpPres[2], loadPres[2];
        Shared<double> pressure[2], humidity[2];
        Shared<uint8_t> rawWXSNData[3];
        Shared<uint32_t> groundSpeed;
        Shared<uint32_t> groundSpeedCal;
        Shared<uint8_t> gsAlert;
        Shared<uint32_t> simSpeed;
        Shared<uint32_t> sysSpeed;
        std::atomic<bool> requestSimSpeedOff;
        Shared<uint8_t> ratSensorType, ratSensorPort;
        Shared<bool> runGSCal;
        Shared<int32_t> tempOffset;
    } sensors;

    struct {
        std::string mbusPort;
        Shared<int32_t> mbusBaud;
        std::atomic<bool> gotInitial;
        Shared<uint8_t> mBusTimeOut;
        std::atomic<bool> csend_main, csend_joy, csend_sprd, csend_pwai, csend_iomap,
            csend_equip, csend_out, csend_fsetup, csend_fconfig, csend_all;
        std::atomic<bool> hasSerial;
        Shared<int32_t> serialTimeOut;
        std::atomic<bool> lostComm;
        // Stored by the push (core thread), compared by the link thread.
        struct {
            std::atomic<uint32_t> main, sprd, pwai, iomap, equip;
            std::atomic<uint32_t> functs, joystick;
        } hashes;
        // How the controller's CRC reports are weighed (steady clock, ms):
        // when a configuration frame last went out (link thread), when the
        // function table was last pushed whole (core thread), and since when
        // each report slot has differed (link thread; 0: it agrees).
        struct {
            std::atomic<int64_t> lastFrameMs{0}, lastFullPushMs{0};
            Shared<int64_t> differsSinceMs[16] = {};
            // A function table the controller never takes would log both
            // lines at every push: each is told once, then counted, until
            // the table agrees.
            RepeatedLine tableDiffers, tablePushed;
        } settle;
    } data_bus;

    struct {
        Shared<uint8_t> timeZone;
        Shared<bool> updateTime;
        Shared<uint8_t> storage;
        struct tm *lTime;      // only under lTimeLock
        Shared<uint32_t> unixTS;
        QMutex lTimeLock;      // take with tryLock(200)
        Shared<uint32_t> sunRise, sunSet; // minutes after midnight
        Shared<bool> hasChangedDay, hasChangedNight;
        Shared<bool> gpsLimits;
    } calendar;

    struct {
        Shared<bool> diagnosticsMode, tabletMode;
        Shared<bool> wasTransmittingDatalog;
        std::string chipsetVersion;
        struct {
            std::string l1, l2, l3, l4, l5;
        } status;
        std::atomic<bool> clearErrorMsg;
    } wifi;

    WifiNetwork wifi_ctrl;

    struct {
        std::string name1, name2;
        // Pressed on the GUI thread, carried by the clock's frames; lamps from the link thread.
        MomentaryFlag triggered1, triggered2, triggered3;
        Shared<bool> latching1, latching2;
        std::atomic<bool> led1, led2, led3;
    } hotButtons;

    struct {
        Shared<CAL_TYPE> runType;
        CALIBRATION_ITEM runtime;
        CALIBRATION_ITEM preWet, auger, auger2, antiIce;
        Shared<uint32_t> caltimer;
    } calibrate;

    struct {
        logger *log = nullptr;
        logoper *logAct = nullptr;
        tvConfigLoader *sysConfig = nullptr;
        tvDatalog *datalog = nullptr;
        tvWifi *wifi = nullptr;
        WifiClientThread *wifiThread = nullptr; // runs o.wifi's passes
        QPointer<ProcBusThread> procBus;
        QPointer<HelperThread> helper;
        QPointer<tvAlertsController> alertsController;
        functs fnts;
    } o;

    struct {
        Shared<uint8_t> back_ts;
        Shared<uint8_t> back_btn;
        Shared<uint8_t> back_ts_save[2];  // [0] night, [1] day
        Shared<uint8_t> back_btn_save[2];
        Shared<bool> day;
        Shared<bool> dayNightChange;
        std::atomic<bool> lockDayNightChange;
        Shared<uint8_t> volume;
        Shared<bool> lockCalibration;
        std::atomic<bool> cfgMode, sensorMode, wifiMode;
        Shared<bool> heartBeat;
        std::atomic<bool> beep;
        std::string serial;
        Shared<int16_t> errorNum;
        Shared<bool> forcedReset;
        std::string driverVersion;
        Shared<uint8_t> loading;
        std::string rootPath;
        Shared<uint32_t> maxLogFileSize;
        Shared<bool> debug;
        std::atomic<bool> runHRLog;
        std::atomic<bool> usbConnected;
        std::atomic<bool> noPageChange;
        Shared<bool> hasCheckedHeader;
        struct {
            CONTROL_GROUP c1, c2, c3, c4;
            std::string joystick;
            std::string dnames[20];
            std::string pnames[7];
            std::string anames[6];
            std::string cmdRes;
            std::string errorList;  // ",id||msg," entries; see errorListCopy()
        } rstrings;
        struct {
            Shared<bool> antiIce, dspin, pwratio;
        } hasFeature;
        std::atomic<bool> reboot, cal, swupdate;
        std::atomic<bool> fullGuiRefresh;
        Shared<uint8_t> tenthSecCtr;
        Shared<uint8_t> secCtr;
        Shared<uint8_t> minCtr;
    } runtime;

    struct {
        std::string dataKey;
        std::string techKey;
        std::string serviceKey; // second configuration passcode, from hx3.cfg only
        std::string profileName;
        std::string truckId;
    } stdConfig;

    std::atomic<bool> haltThread;

    // --- start and stop (clock thread) ---
    void init();
    void sendStop();
    void checkStop();
    // Every staged log line and record goes to the log folder now.
    void flushLogs();
    // The same, by the loggers' own threads: returns at once (the clock).
    void requestLogFlush();
    void restartThreads();

    // Runs `work` on the core thread and waits up to waitMs for it (true:
    // it ran); runs it at once when called there or while the clock loop is
    // not running (one such caller at a time). Other threads change what the
    // clock also changes this way.
    bool onCoreThread(std::function<void()> work, int waitMs = CORE_TASK_WAIT_MS);
    static constexpr int CORE_TASK_WAIT_MS = 1000;
    // How long a stop with the clock stuck waits for the last save and log flush.
    static constexpr int LAST_FLUSH_WAIT_MS = 5000;

    // --- operations ---
    void var_reset();
    void setBody();
    void checkBounds();
    static constexpr uint32_t GS_CAL_MAX = SettingRules::GS_CAL_MAX;
    static constexpr double CAL_MAX = SettingRules::CAL_MAX;
    static constexpr double LBS_TO_GALS_MAX = SettingRules::LBS_TO_GALS_MAX;
    // A greatest spinner distance as the bounds check keeps it (even, 6 to 36 Ft).
    static uint8_t boundedMaxDist(uint8_t feet);
    // A crossed preset range turned round, a first fixed preset of 0 made 5,
    // as the preset pages do on a mode switch; true when something changed.
    bool orderPresets();
    // The same for the modes given (a mode button about to store its new
    // mode): the presets are made right before the mode says how to read them.
    bool orderPresetsFor(uint8_t granularFixed, bool antiIceFixed);
    // An auger's calibration goes out times the chosen product's ratio: the
    // largest ratio set (at least 100, the main product's) and the largest
    // auger calibration held (the active ones and every body record's). The
    // list lock is held, or the caller is the thread that loads the lists.
    int64_t largestRatio() const;
    double largestAugerCal() const;
    // Each returns what it refused (also logged), empty when the result was stored.
    std::string runCalibration(uint8_t mode);
    std::string gsCalibration();
    void checkUSB();
    // True when every write to the stick reached it and it was unmounted:
    // only then may what was copied be called safe.
    bool umountFlashDrive();
    void setBacklight();
    void changeDayNight();
    void addStringErrorMsg(const std::string &id, const std::string &msg);
    void delStringErrorMsg(const std::string &id);
    std::string errorListCopy() const;
    void reset_mod(MOD_CORE *m);
    void reset_io_mod(IO_MODULE *m);
    void reset_i_mod(I_MODULE *m);
    static bool in_array(uint16_t value, const uint16_t *array, int16_t length);
    // Texts that one thread writes and another reads (serial number, WiFi
    // status lines, truck id, route, driver, product, body and function
    // names): write with setText, read with textCopy. Both take textLock
    // for the copy only; nothing waits on another lock while holding it.
    static QMutex &textLock();
    static void setText(std::string &field, const std::string &value);
    static std::string textCopy(const std::string &field);

    // Once-a-second, minute and five-minute work of the clock; public so the
    // schedule's effects can be driven directly.
    void tickSecond();
    void tickMinute();
    void tickFiveMinutes();

    // True when the clock thread could not be stopped (main must then leave
    // without running destructors).
    bool isStuck() const { return clockStuck; }

    // Logs through o.log when it exists.
    void logNotice(const std::string &msg);
    void logWarning(const std::string &msg);
    void logError(const std::string &msg);

signals:
    void threadResetSignal();

public slots:
    void runThreadReset();

protected:
    void run() override;

private:
    void stopTestRuns();
    // The values checkBounds may correct, by the block that carries them.
    std::vector<double> mainBlockValues() const;
    std::vector<double> sprdBlockValues() const;
    std::vector<double> pwaiBlockValues() const;
    // The body-derived values bounded as checkBounds bounds them: setBody
    // applies them before it asks for the push.
    void boundBodyValues();
    // Every rule of the body and function records; true when a function
    // changed, and *bodyChanged raised when a body record did.
    bool boundRecords(bool *bodyChanged);
    // Ratios that no longer fit with the calibrations held (a file's pair)
    // are brought down so that each pair is carried whole; the list lock is held.
    void boundRatios();
    // Values only a settings file sets, brought into the frame fields that
    // carry them: what is sent, hashed and shown is then one value.
    void boundFileValues();
    CoreTaskQueue coreTasks;
    // Stops the clock thread cooperatively; true when it ended in time.
    bool stopClock(int waitMs);
    // The waits of stopClock, up to the forced end.
    bool waitClock(int waitMs);
    // Every repeated line's count still open goes to the log: at a stop,
    // before the last flush.
    void writeRepeatCounts();
    // Reads hx3.cfg; returns the access-code keys it lacked (empty: none).
    // `notes`: the lines to log about keys left empty or unusable.
    std::string readSettings(std::vector<std::string> &notes);
    void applyDayNight();
    // The datalog header at start and after a WiFi upload.
    void datalogHeader();

    mutable QMutex errorListMutex;
    // The body setBody applied last (position and type; -1 before the first):
    // its buttons' presses stay when the same body is applied again.
    int appliedBodyIndex = -1;
    int appliedBodyType = -1;
    struct tm lTimeStore {};
    // The local date and UTC offset (year, month, day, seconds) the GPS
    // day/night limits were worked out for.
    std::array<long, 4> sunLimitsDay{};
    // Ends the clock loop without a stop request (thread restart).
    std::atomic<bool> restartRequest{false};
    // True only while the clock thread sleeps between ticks: the one moment
    // it holds no lock and writes no file, so a forced end is harmless.
    std::atomic<bool> clockIdle{true};
    // The clock thread did not end; its objects must not be deleted.
    std::atomic<bool> clockStuck{false};
    // Wakes the clock from its wait for the next tick (stop or restart).
    WakeCondition clockWake;
    bool stopped = false;
    // A body change that waits for a load holding the list.
    RepeatedLine bodyListBusy;
};

#endif
