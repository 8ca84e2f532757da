#ifndef SUPERVISOR_H
#define SUPERVISOR_H

#include <string>

// Keeps TvMain and TvWifi running: finds them by the first word of their
// command lines under /proc and starts a missing one once a second look
// confirms it is gone. Starts nothing while TvUpdater runs.
class Supervisor
{
public:
    enum { PROG_NONE = 0, PROG_MAIN = 1, PROG_WIFI = 2, PROG_UPDATER = 3 };

    virtual ~Supervisor() = default;

    // One watch pass; returns the seconds to sleep before the next.
    unsigned pass();
    // Runs passes for ever.
    [[noreturn]] void run();

    // False when /proc could not be listed: nothing is known about this pass.
    bool ProgramsRunning();
    // Identifies the process whose command-line file is `path`.
    int GetStatus(const std::string &path);

protected:
    // Runs a restart command through the system shell.
    virtual void startProgram(const char *command);

private:
    bool scan();
    // True when `pid` names the process `prog`; forgets `pid` otherwise.
    bool confirm(std::string &pid, int prog);
    void check(bool running, bool &restart, const char *name, const char *command);

    bool mainRunning = false, wifiRunning = false, updaterRunning = false;
    bool restartMain = false, restartWifi = false;
    std::string pidMain, pidWifi, pidUpdater;
    unsigned char sleepTime = 5;
};

#endif
