// state complete
#ifndef TVCORE_H
#define TVCORE_H

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Body.h"
#include "CALIBRATION_ITEM.h"
#include "CYPANEL.h"
#include "Function.h"
#include "IO_MODULE.h"
#include "I_MODULE.h"
#include "JOYSTICK.h"
#include "MOD_CORE.h"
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
        uint8_t kp = 250;
        uint8_t ki = 10;
        uint8_t kd = 0;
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
        bool inputs[3];
        bool digPol[2];
        bool heaterRunning;
        int8_t lcdTemp;
        uint8_t sysVoltage;
    } sp;
    IO_MODULE master, motor, s1, s2, s3, s4;
    I_MODULE mf1, mf2, mf3;
    MOD_CORE wxsn;
    struct {
        double lat;
        double lng;
        bool connected;
        bool valid;
        uint32_t speedMPH;
    } gps;
    struct {
        uint8_t number[2]; // [0] live, [1] last shown
        uint8_t mode[2];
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
            Body::BODY_TYPE mode;
            Body::PREWET_TYPE prewetMode;
            uint8_t bodyIndex;
            std::atomic<bool> bodyHasChanged;
            bool activeAntiIce;
            std::atomic<bool> bodyChanged;
            std::atomic<bool> mainOn, secOn, paused; // controller status (link thread)
            bool retainSettings;
            std::atomic<bool> autoMode;
            uint8_t blastLvl;
            uint8_t blastTime;
            uint8_t takeOffTimer;
            bool manModeEnabled;
            std::atomic<bool> blasting;
            bool cLoop;
            bool spin0MPHDis;
            std::atomic<bool> updateGUI;
            bool dualControlEn, dualControlAlt;
            bool manModeInc5;
            struct {
                uint8_t altRatios[5];
                std::string pList[6];
                uint8_t index;
            } prod;
        } gen;
        struct {
            uint8_t oAuger[2], oAuger2[2], oSpinner[2], oPreWet[2];
            uint8_t iAntiIcePWM[2], oAntiIce[2], oMixer[2];
            uint8_t iLeftBoom[2], iCenterBoom[2], iRightBoom[2];
            uint8_t oLeftBoom[2], oCenterBoom[2], oRightBoom[2];
        } ioMap;
        struct {
            uint8_t flow[2];
            uint8_t maxCurrent;
            uint32_t feedback;
            int32_t rate, actualRate;
            uint8_t errCode;
            bool clError, clOverride;
            uint8_t changed;
            uint8_t run, runWifi;
            bool isRunning;
            double calOL, calCL;
            struct {
                uint8_t fixedMode;
                uint8_t range[2];
                uint8_t fixed[7];
            } preset;
        } auger;
        struct {
            uint8_t flow[2];
            uint8_t maxCurrent;
            uint32_t feedback;
            int32_t rate, actualRate;
            uint8_t errCode;
            bool clError, clOverride;
            uint8_t changed;
            uint8_t run, runWifi;
            bool isRunning;
            double calOL, calCL;
        } auger2;
        struct {
            uint8_t flow[2];
            uint8_t maxCurrent;
            uint32_t feedback;
            int32_t rate, actualRate;
            uint8_t errCode;
            bool clError, clOverride;
            uint8_t changed;
            uint8_t run, runWifi;
            bool isRunning;
            double calOL, calCL;
            uint8_t distanceCal;
            struct {
                uint8_t left, right, rawRight, rawLeft;
                int32_t mmode;
                uint8_t maxDist;
                uint8_t laneWidth;
                uint8_t quickLane[2];
                uint8_t height;
                uint8_t fault;
                bool laneMode;
            } directional;
        } spinner;
        struct {
            uint8_t flow[2];
            bool cLoop;
            int32_t rate, actualRate;
            uint32_t feedback;
            bool isRunning;
            double calOL, calCL;
            uint8_t errCode;
            bool clError, clOverride;
            uint32_t maxCurrent;
            uint8_t run, runWifi;
            uint8_t changed;
            uint8_t pwmFreq;
            uint8_t ratio;
            double lbsToGals;
            uint8_t oType;
        } preWet;
        struct {
            uint8_t flow[2];
            int32_t rate, actualRate;
            bool isRunning;
            uint8_t errCode;
            bool clError, clOverride;
            uint8_t maxCurrent;
            uint8_t run, runWifi;
            uint32_t feedback;
            uint8_t changed;
            bool cLoop;
            double cal[2];
            bool fixedMode;
            uint8_t presets[3];
            std::string boomText[3];
            bool disableBooms;
        } antiIce;
        struct {
            uint8_t flow[2];
            int32_t rate;
            bool isRunning;
            uint8_t errCode;
            uint8_t maxCurrent;
            uint8_t run, runWifi;
            uint8_t changed;
        } mixer;
    } spreader;

    std::map<std::string, FGROUP> cylinders;
    std::vector<Body> body;
    // Held while a configuration load swaps in cylinders, body and joysticks
    // (and by whoever walks them off the GUI thread); take with tryLock(200).
    QMutex listLock;

    struct {
        struct {
            uint8_t pumpType;
            uint8_t cfg_press;
            uint8_t cfg_rampDuration;
        } unldmain;
        struct {
            uint8_t ioMap[2];
        } unldsec;
        struct {
            bool analogTempSensor, analogOilSensor;
            int8_t tempLimits[2];
            uint8_t oilLvlCal[2];
            double oilTemp[2];  // [0] live, [1] last shown
            uint8_t oilLevel[2];
            bool lowTempTriggered, highTempTriggered, lowOilTriggered;
        } sysSense;
        struct {
            uint8_t engMap[2];
            bool eng;
        } eretract;
        struct {
            uint8_t engMap[2];
            bool eng;
        } estop;
        struct {
            uint8_t pauseMap[2];
            uint8_t blastMap[2];
        } rmt;
        struct {
            bool en, pol;
            uint8_t engMap[2], reengMap[2];
            uint8_t dig1Map[2], dig2Map[2], dig3Map[2], dig4Map[2];
            uint8_t outputMap[2], liqMap[2];
            bool highTempEn, lowOilEn;
            bool engaged, bypass;
        } lockout;
        struct {
            bool hasAnaSensor, invert;
            uint8_t senFullPercent;
            uint8_t fullPercent;
            uint8_t sensorCal[2];
            uint8_t lowThreshold;
            uint8_t maxVolume;   // steps of 50
            double curVolume;
            bool lowLevel, lowLevelCalc;
        } liqTank;
        bool isFloating, isPowerFloating;
        bool avlIsInit, canCheckAvl;
        uint8_t pwmFreqG1, pwmFreqG2, pwmFreqMotor;
    } coreoper;

    // --- run-time records ---
    struct {
        struct {
            double product, prewet, antiIce, speed;
            uint32_t prodCts, prewetCts, antiIceCts, speedCts;
        } avg;
        struct {
            double gran[6];
            double granularMainPage, liquidMainPage;
            double prewet, antiIce;
            double autoM, manM;
        } totals;
        struct {
            uint32_t lifetime;
            uint32_t current;
        } hourmeter;
        double miles, milesB, prod, prodB, preWet, antiIce;
        uint8_t logClear;
        uint8_t timeInterval;
        uint8_t timeIntervalPtr;
        std::string routes[5];
        std::string drivers[10];
        uint8_t curRoute, curDriver;
    } dataLog;

    struct {
        double airTemp[2], roadTemp[2];  // [0] live, [1] last shown
        int32_t atAlert, rtAlert;
        uint32_t pumpPres[2], loadPres[2];
        double pressure[2], humidity[2];
        uint8_t rawWXSNData[3];
        uint32_t groundSpeed;
        uint32_t groundSpeedCal;
        uint8_t gsAlert;
        uint32_t simSpeed;
        uint32_t sysSpeed;
        std::atomic<bool> requestSimSpeedOff;
        uint8_t ratSensorType, ratSensorPort;
        bool runGSCal;
        int32_t tempOffset;
    } sensors;

    struct {
        std::string mbusPort;
        int32_t mbusBaud;
        std::atomic<bool> gotInitial;
        uint8_t mBusTimeOut;
        std::atomic<bool> csend_main, csend_joy, csend_sprd, csend_pwai, csend_iomap,
            csend_equip, csend_out, csend_fsetup, csend_fconfig, csend_all;
        std::atomic<bool> hasSerial;
        int32_t serialTimeOut;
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
            int64_t differsSinceMs[16] = {};
        } settle;
    } data_bus;

    struct {
        uint8_t timeZone;
        bool updateTime;
        uint8_t storage;
        struct tm *lTime;      // only under lTimeLock
        uint32_t unixTS;
        QMutex lTimeLock;      // take with tryLock(200)
        uint32_t sunRise, sunSet; // minutes after midnight
        bool hasChangedDay, hasChangedNight;
        bool gpsLimits;
    } calendar;

    struct {
        bool diagnosticsMode, tabletMode;
        bool wasTransmittingDatalog;
        std::string chipsetVersion;
        struct {
            std::string l1, l2, l3, l4, l5;
        } status;
        std::atomic<bool> clearErrorMsg;
    } wifi;

    WifiNetwork wifi_ctrl;

    struct {
        std::string name1, name2;
        // Pressed on the GUI thread, sent and cleared by the clock; lamps from the link thread.
        std::atomic<bool> triggered1, triggered2, triggered3;
        bool latching1, latching2;
        std::atomic<bool> led1, led2, led3;
    } hotButtons;

    struct {
        CAL_TYPE runType;
        CALIBRATION_ITEM runtime;
        CALIBRATION_ITEM preWet, auger, auger2, antiIce;
        uint32_t caltimer;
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
        uint8_t back_ts;
        uint8_t back_btn;
        uint8_t back_ts_save[2];  // [0] night, [1] day
        uint8_t back_btn_save[2];
        bool day;
        bool dayNightChange;
        std::atomic<bool> lockDayNightChange;
        uint8_t volume;
        bool lockCalibration;
        std::atomic<bool> cfgMode, sensorMode, wifiMode;
        bool heartBeat;
        std::atomic<bool> beep;
        std::string serial;
        int16_t errorNum;
        bool forcedReset;
        std::string driverVersion;
        uint8_t loading;
        std::string rootPath;
        uint32_t maxLogFileSize;
        bool debug;
        std::atomic<bool> runHRLog;
        std::atomic<bool> usbConnected;
        std::atomic<bool> noPageChange;
        bool hasCheckedHeader;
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
            bool antiIce, dspin, pwratio;
        } hasFeature;
        std::atomic<bool> reboot, cal, swupdate;
        std::atomic<bool> fullGuiRefresh;
        uint8_t tenthSecCtr;
        uint8_t secCtr;
        uint8_t minCtr;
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
    void restartThreads();

    // --- operations ---
    void var_reset();
    void setBody();
    void checkBounds();
    // Largest ground-speed calibration the main block's 16-bit field carries.
    static constexpr uint32_t GS_CAL_MAX = 65535;
    // Largest liquid weight (Lbs/Gal) the pre-wet block's byte of tenths carries.
    static constexpr double LBS_TO_GALS_MAX = 25.5;
    // A greatest spinner distance as the bounds check keeps it (even, 6 to 36 Ft).
    static uint8_t boundedMaxDist(uint8_t feet);
    void runCalibration(uint8_t mode);
    void gsCalibration();
    void checkUSB();
    void umountFlashDrive();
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
    // Stops the clock thread cooperatively; true when it ended in time.
    bool stopClock(int waitMs);
    // The waits of stopClock, up to the forced end.
    bool waitClock(int waitMs);
    // Reads hx3.cfg; returns the access-code keys it lacked (empty: none).
    std::string readSettings();
    void applyDayNight();

    mutable QMutex errorListMutex;
    struct tm lTimeStore {};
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
};

#endif
