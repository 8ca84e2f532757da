/*
 * Writes the package's kernel image onto a fixed partition with dd. The image is measured against
 * the partition first, because dd overwrites in place and there is no staged copy to fall back on.
 * base->swVersion is set only when dd reports success, so a refused or failed write keeps the old
 * version on record.
 */
#include "kernelUpdate.h"

#include "SysRoot.h"
#include "logger.h"
#include "packagePath.h"
#include "partitionSize.h"
#include "sysCommand.h"
#include "updateCoreLoad.h"

#include <cstdio>
#include <sys/stat.h>

action::STATUS kernelUpdate::needsUpdate(bool force)
{
    return needsUpdateBase(base->swVersion, base->hwRev, force) ? GOUPDATE : NOUPDATE;
}

// dd of a wrong image leaves the old kernel in place or a cut one past the partition's end:
// either way the board must not be told the new kernel is in.
std::string kernelUpdate::unfitReason(const std::string &image, const std::string &partition)
{
    struct stat st {};
    // stat() follows links, so a link to a regular file is accepted.
    if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_size == 0)
        return "empty";
    const int64_t room = partitionSize::of(partition);
    if (room < 0)
        return "size of " + partition + " unknown";
    // An exact fit passes: with room for 1000 bytes, an image of 1000 is written and one of 1001
    // refused.
    if (int64_t(st.st_size) > room)
        return std::to_string(st.st_size) + " bytes, partition holds " + std::to_string(room);
    return "";
}

bool kernelUpdate::run()
{
    if (revision() >= base->update.items.size())
        return false;
    const updateCore::UPDATE_ITEM &entry = base->update.items[revision()];
    // Such a short name counts as nothing to do, and the version stays as it was.
    if (entry.item.size() <= 2)
        return true;
    if (!packagePath::isSafe(entry.item)) {
        csys->log->log_item("Unsafe kernel entry name: " + entry.item, logger::LOG_ERROR);
        return false;
    }
    const std::string image = updateCoreLoad::unpackDir() + entry.item;
    const std::string partition = SysRoot::path("/dev/mmcblk0p1");
    const std::string refused = unfitReason(image, partition);
    if (!refused.empty()) {
        csys->log->log_item("Kernel image " + entry.item + " not written: " + refused, logger::LOG_ERROR);
        return false;
    }
    std::vector<std::string> cmd = {"dd", "if=" + image, "of=" + partition};
    printf("%s %s %s\n", cmd[0].c_str(), cmd[1].c_str(), cmd[2].c_str());
    fflush(stdout);
    if (sysCommand::run(cmd) != 0) {
        csys->log->log_item("DD command failed: " + entry.item, logger::LOG_ERROR);
        return false;
    }
    base->swVersion = entry.version;
    return true;
}
