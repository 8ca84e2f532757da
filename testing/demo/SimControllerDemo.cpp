// A stand-alone simulated controller for trying the panel by hand: it opens a
// pseudo-terminal, sends a little live traffic and prints what a person
// watching the panel notices: keys, datalog records, system commands and the
// truck's readings every 10 s. --verbose prints every frame the panel sends
// and the readings every second.
// With --keys, single keys typed on its terminal go out as the controller's
// key codes (n next page, p previous page, ...), as the panel's hardware keys would.
#include "SimController.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
std::atomic<bool> stopFlag{false};
void onSignal(int) { stopFlag = true; }

void usage()
{
    std::fprintf(stderr, "usage: TvSimController [--link PATH] [--seconds N] [--quiet|--verbose] [--keys]\n");
}

// Terminal keys and the key codes the controller reports for them.
struct DemoKey {
    char key;
    int code;
    const char *what;
};
const DemoKey DEMO_KEYS[] = {
    {'n', 0x0C, "next page"},
    {'p', 0x0B, "previous page"},
    {'a', 0x4E, "auto/manual"},
    {'h', 0x1F, "shut down (press twice)"},
    {'r', 0x20, "restart the board (press twice)"},
    {'t', 0x3D, "touch recalibration"},
    {'c', 0, "auger closed-loop error on/off (alert with a popup)"},
};

void printKeys()
{
    std::printf("[ctrl] keys:");
    for (const DemoKey &k : DEMO_KEYS)
        std::printf("  %c %s", k.key, k.what);
    std::printf("  ? this list\n");
    std::fflush(stdout);
}

// The next key code to report; 0 for none.
std::atomic<int> pendingKey{0};
// The hot and boom buttons the panel holds, from its last run state: the
// controller lights their lamps.
std::atomic<int> heldButtons{0};
// The auger's closed-loop error, reported in the alarms message; the panel
// raises its alert with a popup.
std::atomic<bool> augerLoopError{false};

// Reads single keys from standard input (unbuffered when it is a terminal).
void readKeys()
{
    termios saved{};
    const bool tty = isatty(0) && tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &raw);
    }
    printKeys();
    while (!stopFlag) {
        pollfd pfd{0, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char c = 0;
        if (read(0, &c, 1) != 1)
            break;
        if (c == '?') {
            printKeys();
            continue;
        }
        for (const DemoKey &k : DEMO_KEYS)
            if (k.key == c && k.code == 0) {
                augerLoopError = !augerLoopError;
                std::printf("[ctrl] key %c: auger closed-loop error %s\n", c, augerLoopError ? "on" : "off");
                std::fflush(stdout);
            } else if (k.key == c) {
                // One status message carries each press; a quick second press waits its turn.
                while (pendingKey != 0 && !stopFlag)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pendingKey = k.code;
                std::printf("[ctrl] key %c: code 0x%02X (%s)\n", c, k.code, k.what);
                std::fflush(stdout);
            }
    }
    if (tty)
        tcsetattr(0, TCSANOW, &saved);
}

void printFrame(const SimController::Frame &f, bool verbose)
{
    const auto &d = f.data;
    // Only datalog records and system commands are events; the rest is traffic.
    if (!verbose && f.id != SimController::ID_DATALOG && f.id != SimController::ID_SYSTEM_COMMAND)
        return;
    switch (f.id) {
    case SimController::ID_RUN_STATE:
        if (d.size() == 21)
            std::printf("[ctrl] run state: body %u prewet %u auger cal %u/%u auto %d hot %d%d%d backlight %u\n",
                        d[0], d[1], d[2] | d[3] << 8 | (d[6] & 0x0F) << 16,
                        d[4] | d[5] << 8 | (d[6] >> 4) << 16, (d[20] >> 4) & 1, (d[20] >> 1) & 1,
                        (d[20] >> 2) & 1, (d[20] >> 3) & 1, d[17]);
        break;
    case SimController::ID_TEST_RUN:
        if (d.size() == 12)
            std::printf("[ctrl] test run: auger %u auger2 %u spinner %u prewet %u cal type %u\n", d[2], d[3],
                        d[4], d[5], d[11] & 0x0F);
        break;
    case SimController::ID_PANEL_INFO:
        if (d.size() >= 14)
            std::printf("[ctrl] panel identity: serial %02x%02x%02x%02x%02x%02x version %u.%u.%u hours %u truck \"%s\"\n",
                        d[0], d[1], d[2], d[3], d[4], d[5], d[8], d[7], d[6],
                        d[11] | d[12] << 8 | d[13] << 16, std::string(d.begin() + 14, d.end()).c_str());
        break;
    case SimController::ID_DATALOG:
        std::printf("[ctrl] datalog record: %zu bytes, ground speed %u\n", d.size(), d.empty() ? 0 : d[0]);
        break;
    case SimController::ID_SYSTEM_COMMAND:
        std::printf("[ctrl] system command: module %u command %u\n", d.size() > 0 ? d[0] : 0,
                    d.size() > 1 ? d[1] : 0);
        break;
    default:
        std::printf("[ctrl] frame 0x%02X, %zu bytes\n", f.id, d.size());
        break;
    }
    std::fflush(stdout);
}
}

int main(int argc, char **argv)
{
    std::string link;
    double seconds = 0;
    bool verbose = false;
    bool keys = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--link") && i + 1 < argc)
            link = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[i], "--quiet"))
            verbose = false;
        else if (!std::strcmp(argv[i], "--keys"))
            keys = true;
        else {
            usage();
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    SimController sim;
    if (!link.empty() && !sim.linkAs(link)) {
        std::fprintf(stderr, "cannot link %s to %s\n", link.c_str(), sim.slaveName().c_str());
        return 1;
    }
    if (verbose || link.empty())
        std::printf("[ctrl] simulated controller on %s%s%s\n", sim.slaveName().c_str(),
                    link.empty() ? "" : " linked as ", link.c_str());
    std::fflush(stdout);
    sim.onFrame([verbose](const SimController::Frame &f) {
        if (f.id == SimController::ID_RUN_STATE && f.data.size() == 21)
            heldButtons = f.data[20] >> 1 & 7;
        printFrame(f, verbose);
    });

    std::thread keyReader;
    if (keys)
        keyReader = std::thread(readKeys);

    const auto start = std::chrono::steady_clock::now();
    SimController::ModuleStatus mods;
    mods.state = {2, 1, 1, 1, 2, 2, 1, 1, 1, 1, 2, 1, 1}; // cy1, master, motor, mf1 present
    SimController::ModuleInfo master;
    master.module = 7;
    master.serial = {0x00, 0x1d, 0xc9, 0x12, 0xab, 0x01};
    master.version = {4, 2, 1};
    SimController::Alarms alarms;
    alarms.oilTempRaw = 4000 + 3500; // 35 degrees
    alarms.oilLevel = 80;
    SimController::Gps gps;
    gps.latDeg = 44, gps.latMin = 58, gps.latHundredths = 30;
    gps.lngDeg = 93, gps.lngMin = 15, gps.lngHundredths = 60;

    for (long tick = 0; !stopFlag; ++tick) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 0 && t >= seconds)
            break;
        SimController::MainStatus m;
        m.groundSpeed = int(25 + 20 * std::sin(t / 8));
        m.augerRate = 10 + int(tick / 10) % 20;
        m.augerActual = m.augerRate * 40;
        m.spinnerRate = 4 + int(tick / 70) % 5;
        m.spinnerActual = 300;
        m.preWetRate = 8 + int(tick / 50) % 4;
        m.preWetActual = m.preWetRate * 20;
        m.antiIceRate = 30 + int(tick / 40) % 15;
        m.antiIceActual = m.antiIceRate;
        m.mixerRate = 20 + int(tick / 150) % 3 * 5;
        m.rawLeft = 3 + int(tick / 30) % 5;
        m.rawRight = 6 + int(tick / 45) % 6;
        m.pumpPres = 1500 + int(100 * std::sin(t));
        m.loadPres = 900 + int(75 * std::sin(t / 3));
        m.secOn = true;
        const int held = heldButtons;
        m.leds = {bool(held & 1), bool(held & 2), bool(held & 4)};
        m.augerFb = 250 + int(tick % 50);
        m.running = {true, false, true, true, true, true};
        m.mainOn = true;
        m.avlIsInit = true;
        m.keyCode = pendingKey.exchange(0);
        sim.sendMainStatus(m);
        if (tick % 10 == 0) {
            sim.sendModuleStatus(mods);
            alarms.airRaw = 600 - 35 + int(tick / 10) % 10; // about -3.5 C
            alarms.roadRaw = 600 - 20;
            alarms.oilTempRaw = 4000 + 3500 + int(tick / 10) % 60 * 10; // 35 C warming up
            alarms.oilLevel = 80 - int(tick / 600) % 10;
            alarms.joyMode = int(tick / 100) % 3;
            alarms.levels = augerLoopError ? 0x02 : 0x00;
            sim.sendAlarms(alarms);
            gps.speedMPH = m.groundSpeed;
            gps.voltage = 13;
            gps.lcdTemp = 30;
            sim.sendGps(gps);
        }
        if (tick % 50 == 0) {
            sim.sendControllerInfo({7, 3, 2}, 0);
            sim.sendModuleInfo(master);
        }
        if (tick % 30 == 15 && sim.count(SimController::ID_PANEL_INFO) == 0)
            sim.sendInfoRequest();
        if (tick % (verbose ? 10 : 100) == 5) {
            std::printf("[ctrl] t=%.0fs truck: %d MPH, auger %d spinner %d pre-wet %d anti-ice %d, pump %d PSI, "
                        "load %d PSI\n",
                        t, m.groundSpeed, m.augerRate, m.spinnerRate, m.preWetRate, m.antiIceRate, m.pumpPres,
                        m.loadPres);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stopFlag = true;
    if (keyReader.joinable())
        keyReader.join();
    if (verbose)
        std::printf("[ctrl] received %zu frames (%zu bad)\n", sim.frames().size(), sim.badFrames());
    return 0;
}
