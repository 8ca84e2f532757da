#ifndef SHUTDOWNCOMMANDS_H
#define SHUTDOWNCOMMANDS_H

#include <string>
#include <vector>

// What the panel program does to the board after its orderly shutdown,
// chosen by the exit flags (restart, update, recalibrate, else halt).
class ShutdownCommands
{
public:
    struct Step
    {
        enum Kind { SHELL, REMOVE_FILE } kind;
        std::string text; // a fixed command line, or the path to remove
        bool operator==(const Step &o) const { return kind == o.kind && text == o.text; }
    };

    // The first set flag wins, in the order reboot, swupdate, cal. With no
    // flag the board halts, unless the panel was ended by a signal
    // (`terminated`): then it only ends, and the supervisor starts it again.
    static std::vector<Step> plan(bool reboot, bool swupdate, bool cal, bool terminated = false);
    // Runs the steps through the shell without looking at their results.
    static void run(const std::vector<Step> &steps);
};

#endif
