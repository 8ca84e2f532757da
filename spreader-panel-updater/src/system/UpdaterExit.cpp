#include "UpdaterExit.h"

#include "updateCore.h"
#include "updateCoreLoad.h"

#include <cstdio>
#include <cstdlib>

namespace {

void runShell(const char *cmd)
{
    int rc = std::system(cmd);
    (void)rc;
}

} // namespace

int UpdaterExit::finish(updateCore *core, int result)
{
    // A load or an order still going stops at its next file or page (one stuck
    // in a read is ended after a bounded wait), and only then do remounts,
    // resets or a restart follow.
    core->cancel = true;
    core->waitForWorkers();

    const bool restart = core->reboot;
    const bool force = core->forceUpdate;
    if (restart) {
        core->stop();
        delete core; // the log is saved and the port let go before the new instance starts
        runShell(force ? "TvUpdater auto force -qws&" : "TvUpdater auto -qws&");
        return result;
    }

    // The controller is reset once while the link still reads its reply; the
    // package and the log are dealt with while the file systems are writable.
    core->sendHaltMsg();
    core->stop();
    updateCoreLoad::removeLeftovers();
    delete core;
    // As TvMain's own halt: the supervisor goes first, or it starts TvMain
    // again once this program is gone, while the board goes down. Waited
    // for, so that it is gone before this program ends.
    runShell("killall TvSupervisor");
    runShell("killall TvWifi");
    runShell("mount -o remount ro /");
    runShell("mount -o remount ro /trelvan");
    runShell("halt&");
    return result;
}
