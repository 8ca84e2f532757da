#ifndef SIMCONTROLLER_H
#define SIMCONTROLLER_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyPair;

// The controller at the far end of the panel's serial link. It holds the
// master side of a pseudo-terminal, decodes every frame the panel sends
// ("TvMB", id, length, data, CRC-16 low byte first, CR LF), checks its CRC and
// keeps it; and it sends the controller's messages built from plain values.
class SimController
{
public:
    struct Frame {
        uint8_t id = 0;
        std::vector<uint8_t> data;
    };

    // Controller-to-panel message ids.
    enum : uint8_t {
        ID_INFO_REQUEST = 0x14,
        ID_MODULE_STATUS = 0x15,
        ID_MODULE_INFO = 0x16,
        ID_MAIN_STATUS = 0x22,
        ID_ALARMS = 0x23,
        ID_OUT_MASTER = 0x30,
        ID_OUT_S1 = 0x31,
        ID_OUT_MOTOR = 0x35,
        ID_IN_MASTER = 0x50,
        ID_IN_MOTOR = 0x51,
        ID_IN_MF1 = 0x52,
        ID_PANEL_INPUTS = 0x60,
        ID_JOYSTICK = 0x61,
        ID_GPS = 0x62,
        ID_CFG_HASHES = 0x63,
    };
    // Panel-to-controller message ids.
    enum : uint8_t {
        ID_SYSTEM_COMMAND = 0x10,
        ID_PANEL_INFO = 0x17,
        ID_RUN_STATE = 0x20,
        ID_TEST_RUN = 0x21,
        ID_DATALOG = 0x24,
    };

    struct MainStatus {
        int augerRate = 0, augerActual = 0; // actual rates and feedbacks: 12 bits
        int auger2Rate = 0, auger2Actual = 0;
        int spinnerRate = 0, spinnerActual = 0;
        int preWetRate = 0, preWetActual = 0;
        int antiIceRate = 0, antiIceActual = 0;
        int mixerRate = 0;
        int rawLeft = 0, rawRight = 0;       // 4 bits each
        int pumpPres = 0, loadPres = 0;      // PSI, sent in steps of 25
        int groundSpeed = 0;
        int augerFb = 0, auger2Fb = 0, spinnerFb = 0, liquidFb = 0;
        std::array<bool, 6> running{};       // auger, auger2, spinner, pre-wet, anti-ice, mixer
        bool dualControlEn = false, dualControlAlt = false;
        int keyCode = 0;
        bool mainOn = false, secOn = false, paused = false, blasting = false, beep = false,
             avlIsInit = false;
        std::array<bool, 3> leds{};
    };

    // Module states in message order: cy1..cy4, master, motor, s1..s4, mf1..mf3.
    // 15 lost, 1 absent, even n present in mode n/2.
    struct ModuleStatus {
        std::array<int, 13> state{};
        uint16_t joysticks = 0; // bit i: joystick i present
    };

    struct ModuleInfo {
        int module = 7;
        std::array<uint8_t, 6> serial{};
        std::array<uint8_t, 3> version{}; // [0] is the lowest part
        int error = 0;
        int hwRev = 0;
    };

    struct Alarms {
        int airRaw = 0xFFF, roadRaw = 0xFFF; // tenths of a degree + 600, 0xFFF no reading
        int humidityRaw = 0, pressure = 0;   // 12 bits each
        int oilLevel = 0;
        int oilTempRaw = 65535;              // hundredths + 4000
        int tankPercent = 0;
        int joyNumber = 0, joyMode = 0;
        uint8_t flags = 0;                   // d11
        std::array<int, 6> errCodes{};       // auger, auger2, spinner, pre-wet, anti-ice, mixer
        uint8_t levels = 0;                  // d15
        int errorNum = 0;
    };

    struct OutStatus {
        std::array<uint8_t, 12> request{}, current{}, modes{}, fault{};
    };

    struct InStatus {
        std::array<uint8_t, 10> analog{};
        std::array<int, 4> freq{};
        std::array<uint8_t, 4> dc{}, dc2{};
        std::array<bool, 4> digital{};
    };

    struct Gps {
        bool connected = true, valid = true, north = true, west = true;
        int latDeg = 0, latMin = 0, latHundredths = 0;
        int lngDeg = 0, lngMin = 0, lngHundredths = 0;
        int speedMPH = 0;
        int voltage = 0;
        int lcdTemp = 0; // degrees, sent + 50
    };

    // Creates its own pseudo-terminal pair.
    SimController();
    ~SimController();
    SimController(const SimController &) = delete;
    SimController &operator=(const SimController &) = delete;

    const std::string &slaveName() const;
    // Makes `path` a symbolic link to the panel's end of the line.
    bool linkAs(const std::string &path) const;

    // --- frame codec, straight from the wire format ---
    static uint16_t crc(const uint8_t *data, size_t len);
    static std::string encode(uint8_t id, const std::vector<uint8_t> &data);

    // --- what the panel sent ---
    std::vector<Frame> frames() const;
    std::vector<Frame> framesWithId(uint8_t id) const;
    size_t count(uint8_t id) const;
    size_t badFrames() const;     // wrong CRC or no CR LF
    std::string rawReceived() const;
    void clear();
    // Waits until at least `n` frames with `id` have arrived; the last in `last`.
    bool waitFrames(uint8_t id, size_t n, int timeoutMs, Frame *last = nullptr) const;
    // While paused the peer reads nothing: what the panel sends waits on the
    // line, as it does behind a busy controller.
    void pauseReading(bool paused);
    // Called on the reader thread for every good frame.
    void onFrame(std::function<void(const Frame &)> cb);

    // --- what the controller sends ---
    bool send(uint8_t id, const std::vector<uint8_t> &data);
    bool sendRaw(const std::string &bytes);
    bool sendMainStatus(const MainStatus &m);
    bool sendKeyCode(int code);
    bool sendKeyCode(int code, MainStatus m);
    bool sendModuleStatus(const ModuleStatus &m);
    bool sendModuleInfo(const ModuleInfo &m);
    bool sendControllerInfo(std::array<uint8_t, 3> version, int error);
    bool sendAlarms(const Alarms &a);
    bool sendOutStatus(uint8_t id, const OutStatus &o);
    bool sendInStatus(uint8_t id, const InStatus &in);
    bool sendPanelInputs(const std::array<uint8_t, 4> &cy, uint8_t sp);
    bool sendJoystick(int index, const std::array<int8_t, 10> &axis, uint8_t buttons);
    bool sendGps(const Gps &g);
    bool sendCfgHashes(const std::array<uint16_t, 16> &hashes);
    bool sendInfoRequest();

    // Byte layouts, public so tests can corrupt or shorten them.
    static std::vector<uint8_t> mainStatusData(const MainStatus &m);
    static std::vector<uint8_t> moduleStatusData(const ModuleStatus &m);
    static std::vector<uint8_t> moduleInfoData(const ModuleInfo &m);
    static std::vector<uint8_t> alarmsData(const Alarms &a);
    static std::vector<uint8_t> outStatusData(uint8_t id, const OutStatus &o);
    static std::vector<uint8_t> inStatusData(uint8_t id, const InStatus &in);
    static std::vector<uint8_t> gpsData(const Gps &g);

private:
    void readLoop();
    void decode();

    std::unique_ptr<PtyPair> pty_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::mutex writeMutex_;
    std::vector<Frame> frames_;
    std::string pending_, raw_;
    size_t bad_ = 0;
    std::function<void(const Frame &)> onFrame_;
    bool stop_ = false;
    bool paused_ = false;
    int wakeFd_[2] = {-1, -1};
    std::thread reader_;
};

#endif
