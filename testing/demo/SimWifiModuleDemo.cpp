// A stand-alone simulated WiFi module for trying the WiFi daemon by hand: it
// opens a pseudo-terminal, answers the daemon's requests with the simulated
// datalogging and diagnostics servers, and prints when the daemon has it join a
// network or start the access point; --verbose prints each command line the
// daemon sends. The module starts in its factory state.
#include "SimServers.h"
#include "SimWifiModule.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {
std::atomic<bool> stopFlag{false};
void onSignal(int) { stopFlag = true; }

void usage()
{
    std::fprintf(stderr, "usage: TvSimWifiModule [--link PATH] [--mac MAC] [--version V] [--verbose]\n");
}

// Command lines may carry keys or raw bytes: show them short and printable.
std::string printable(const std::string &s)
{
    std::string out;
    for (char c : s.substr(0, 100))
        out += (c >= 0x20 && c < 0x7F) ? c : '.';
    if (s.size() > 100)
        out += "...";
    return out;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// What a person watching notices of a command line: an association, which in
// soft-AP mode starts the access point. `apMode` follows the wireless mode set.
void printEvent(const std::string &cmd, bool &apMode)
{
    if (startsWith(cmd, "AT+WM="))
        apMode = cmd == "AT+WM=2";
    else if (startsWith(cmd, "AT+WA="))
        std::printf(apMode ? "[wifi] module starts the access point \"%s\"\n" : "[wifi] module joins network \"%s\"\n",
                    printable(cmd.substr(6)).c_str());
}
}

int main(int argc, char **argv)
{
    std::string link, mac = "00:1D:C9:5A:77:01", version = "2.5.1";
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--link") && i + 1 < argc)
            link = argv[++i];
        else if (!std::strcmp(argv[i], "--mac") && i + 1 < argc)
            mac = argv[++i];
        else if (!std::strcmp(argv[i], "--version") && i + 1 < argc)
            version = argv[++i];
        else if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else {
            usage();
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    SimWifiModule module;
    module.setMac(mac);
    module.setVersion(version);
    SimWifiModule::Network depot;
    depot.bssid = "00:11:22:33:44:55";
    depot.ssid = "depot";
    depot.rssi = -47;
    depot.security = "WPA2-PERSONAL";
    depot.key = "depotpass";
    module.setNetworks({depot});
    SimServers servers(module);
    if (!link.empty() && !module.linkAs(link)) {
        std::fprintf(stderr, "cannot link %s to %s\n", link.c_str(), module.device().c_str());
        return 1;
    }
    if (verbose || link.empty())
        std::printf("[wifi] simulated module (MAC %s) on %s%s%s\n", mac.c_str(), module.device().c_str(),
                    link.empty() ? "" : " linked as ", link.c_str());
    std::fflush(stdout);

    size_t seen = 0;
    bool apMode = false;
    while (!stopFlag) {
        const auto cmds = module.commands();
        for (; seen < cmds.size(); ++seen) {
            if (verbose)
                std::printf("[wifi] daemon sent: %s\n", printable(cmds[seen]).c_str());
            printEvent(cmds[seen], apMode);
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (verbose)
        std::printf("[wifi] %zu commands received, %zu server requests\n", seen, servers.requests().size());
    return 0;
}
