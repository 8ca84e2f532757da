#ifndef SUPERVISOR_H
#define SUPERVISOR_H

#include <string>

// Keeps TvMain and TvWifi running: finds them by the first word of their
// command lines under /proc and starts a missing one once a second look
// confirms it is gone. Starts nothing while TvUpdater runs. Before each
// start it finishes an install left pending (and starts nothing while one
// stays pending) and removes what an update cut short left.
class Supervisor
{
public:
    enum { PROG_NONE = 0, PROG_MAIN = 1, PROG_WIFI = 2, PROG_UPDATER = 3 };

    virtual ~Supervisor() = default;

    // How long /proc may stay unlistable before the supervisor starts what no
    // cached process number shows running, rather than leave the panel down.
    static constexpr unsigned BLIND_LIMIT = 60; // seconds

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
    // Prints one line of the supervisor's own output.
    virtual void say(const std::string &line);

private:
    bool scan();
    // True when `pid` names the process `prog`; forgets `pid` otherwise.
    bool confirm(std::string &pid, int prog);
    // True when it started the program. updaterGone: the process list
    // shows no updater, so what an update left is no one's.
    bool check(bool running, bool &restart, const char *name, const char *command, bool updaterGone);

    bool mainRunning = false, wifiRunning = false, updaterRunning = false;
    bool restartMain = false, restartWifi = false;
    std::string pidMain, pidWifi, pidUpdater;
    unsigned char sleepTime = 5;
    unsigned blindSeconds = 0; // since /proc could last be listed; 0 while it can
    int listError = 0;
    bool blindStartedMain = false, blindStartedWifi = false; // started while /proc could not be listed
    std::string lastRecovery; // said once while it stays the same
};

#endif
