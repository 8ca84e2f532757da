/*
 * Chooses the commands that follow the panel's shutdown and carries them out in order. plan() only
 * builds the list and changes nothing; run() acts on it. Commands ending in & go to the
 * background, so system() returns without waiting for them.
 */
#include "ShutdownCommands.h"

#include "SysRoot.h"

#include <cstdio>
#include <cstdlib>

// For cal, the root is remounted writable first, since the file to remove lies under /etc.
std::vector<ShutdownCommands::Step> ShutdownCommands::plan(bool reboot, bool swupdate, bool cal, bool terminated)
{
    if (reboot)
        return {{Step::SHELL, "TvMain -qws&"}};
    if (swupdate)
        return {{Step::SHELL, "TvUpdater -qws&"}};
    // The supervisor goes first so it does not restart the programs while the board goes down.
    if (cal)
        return {{Step::SHELL, "mount -o remount rw /"},
                {Step::REMOVE_FILE, SysRoot::path("/etc/pointercal")},
                {Step::SHELL, "killall TvSupervisor&"},
                {Step::SHELL, "killall TvWifi&"},
                {Step::SHELL, "reboot&"}};
    // Reached only with no flag set; an empty list makes run() do nothing.
    if (terminated)
        return {};
    return {{Step::SHELL, "killall TvSupervisor&"}, {Step::SHELL, "killall TvWifi&"}, {Step::SHELL, "halt&"}};
}

void ShutdownCommands::run(const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        if (s.kind == Step::REMOVE_FILE) {
            std::remove(s.text.c_str());
        } else {
            int rc = std::system(s.text.c_str());
            (void)rc;
        }
    }
}
