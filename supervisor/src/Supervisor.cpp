#include "Supervisor.h"

#include "SwapJournal.h"
#include "SysRoot.h"
#include "UpdateStaging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {
std::string cmdlinePath(const std::string &entry)
{
    return SysRoot::path("/proc/") + entry + "/cmdline";
}
}

unsigned Supervisor::pass()
{
    mainRunning = wifiRunning = updaterRunning = false;
    const bool listed = ProgramsRunning();
    if (!listed) {
        // Without a process list every program would look missing and be
        // started twice: wait for a list, keeping what the last pass decided.
        // Said once per outage; past the limit a panel left down is worse.
        if (blindSeconds == 0)
            say(std::string("Cannot list /proc (") + std::strerror(listError) + "): starting nothing until it can");
        if (blindSeconds < BLIND_LIMIT) {
            blindSeconds += sleepTime;
            if (blindSeconds >= BLIND_LIMIT)
                say("Still cannot list /proc: starting what no known process number shows running");
            return sleepTime;
        }
        // Unseen, a program started in this outage counts as running: started once, not every pass.
        mainRunning = mainRunning || blindStartedMain;
        wifiRunning = wifiRunning || blindStartedWifi;
    } else if (blindSeconds) {
        blindSeconds = 0;
        blindStartedMain = blindStartedWifi = false;
        say("/proc can be listed again");
    }
    // TvMain has handed the controller link to the updater: start nothing until it is gone.
    if (updaterRunning)
        return sleepTime;
    if (check(mainRunning, restartMain, "TvMain", "TvMain -qws&", listed) && !listed)
        blindStartedMain = true;
    if (check(wifiRunning, restartWifi, "TvWifi", "TvWifi&", listed) && !listed)
        blindStartedWifi = true;
    return sleepTime;
}

void Supervisor::run()
{
    for (;;)
        sleep(pass());
}

bool Supervisor::check(bool running, bool &restart, const char *name, const char *command, bool updaterGone)
{
    if (restart) {
        restart = false;
        sleepTime = 5;
        if (!running) {
            // An updater that died mid-install (no updater runs now) leaves
            // a tree half old, half new: it is finished before anything starts from it.
            const std::string recovered = SwapJournal::recover();
            if (recovered != lastRecovery && !recovered.empty())
                say(recovered);
            lastRecovery = recovered;
            if (SwapJournal::pending()) {
                // Nothing starts from a tree still half swapped; tried again next pass.
                restart = true;
                return false;
            }
            say(std::string("Restart ") + name);
            // Only while the process list shows no updater: its package is its own.
            if (updaterGone) {
                const std::string removed = UpdateStaging::removeCutShort();
                if (!removed.empty())
                    say(removed);
            }
            startProgram(command);
            return true;
        }
    } else if (!running) {
        // Missing once may be a program replacing itself; look again in a second.
        restart = true;
        sleepTime = 1;
    }
    return false;
}

void Supervisor::say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Supervisor::startProgram(const char *command)
{
    // A failed start is not looked at: the next passes find it missing again.
    (void)std::system(command);
}

bool Supervisor::confirm(std::string &pid, int prog)
{
    if (GetStatus(cmdlinePath(pid)) == prog)
        return true;
    pid.clear();
    return false;
}

bool Supervisor::ProgramsRunning()
{
    if (!pidMain.empty() && !pidWifi.empty()) {
        bool mainOk = confirm(pidMain, PROG_MAIN);
        bool wifiOk = confirm(pidWifi, PROG_WIFI);
        if (mainOk && wifiOk)
            return true;
    } else if (!pidUpdater.empty()) {
        if (confirm(pidUpdater, PROG_UPDATER))
            return true;
    }
    if (scan())
        return true;
    // Without a list, the known process numbers are all that can still be confirmed.
    mainRunning = wifiRunning = updaterRunning = false;
    for (auto [pid, prog] : {std::pair<std::string *, int>{&pidMain, PROG_MAIN}, {&pidWifi, PROG_WIFI},
                             {&pidUpdater, PROG_UPDATER}})
        if (!pid->empty())
            confirm(*pid, prog);
    return false;
}

bool Supervisor::scan()
{
    dirent **list = nullptr;
    int n = scandir(SysRoot::path("/proc/").c_str(), &list, nullptr, alphasort);
    if (n < 0) {
        listError = errno;
        return false;
    }
    // Walked backwards so that, of several matches, the one sorting first stays cached.
    for (int i = n - 1; i >= 0; --i) {
        std::string name = list[i]->d_name;
        switch (GetStatus(cmdlinePath(name))) {
        case PROG_MAIN:
            pidMain = name;
            break;
        case PROG_WIFI:
            pidWifi = name;
            break;
        case PROG_UPDATER:
            pidUpdater = name;
            break;
        default:
            break;
        }
        free(list[i]);
    }
    free(list);
    return true;
}

int Supervisor::GetStatus(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return PROG_NONE;
    // Command lines separate their words with NULs, so this compares the first word only.
    char buf[40] = {0};
    if (!std::fgets(buf, sizeof buf, f))
        buf[0] = '\0';
    std::fclose(f);
    if (std::strcmp(buf, "TvMain") == 0) {
        mainRunning = true;
        return PROG_MAIN;
    }
    if (std::strcmp(buf, "TvWifi") == 0) {
        wifiRunning = true;
        return PROG_WIFI;
    }
    if (std::strcmp(buf, "TvUpdater") == 0) {
        updaterRunning = true;
        return PROG_UPDATER;
    }
    return PROG_NONE;
}
