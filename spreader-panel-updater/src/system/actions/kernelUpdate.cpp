#include "kernelUpdate.h"

#include "SysRoot.h"
#include "logger.h"
#include "packagePath.h"
#include "sysCommand.h"
#include "updateCoreLoad.h"

#include <cstdio>

action::STATUS kernelUpdate::needsUpdate(bool force)
{
    return needsUpdateBase(base->swVersion, base->hwRev, force) ? GOUPDATE : NOUPDATE;
}

bool kernelUpdate::run()
{
    if (revision() >= base->update.items.size())
        return false;
    const updateCore::UPDATE_ITEM &entry = base->update.items[revision()];
    if (entry.item.size() <= 2)
        return true;
    if (!packagePath::isSafe(entry.item)) {
        csys->log->log_item("Unsafe kernel entry name: " + entry.item, logger::LOG_ERROR);
        return false;
    }
    std::vector<std::string> cmd = {"dd", "if=" + updateCoreLoad::unpackDir() + entry.item,
                                    "of=" + SysRoot::path("/dev/mmcblk0p1")};
    printf("%s %s %s\n", cmd[0].c_str(), cmd[1].c_str(), cmd[2].c_str());
    fflush(stdout);
    if (sysCommand::run(cmd) != 0) {
        csys->log->log_item("DD command failed: " + entry.item, logger::LOG_ERROR);
        return false;
    }
    base->swVersion = entry.version;
    return true;
}
