/*
 * Tells how many bytes a path can hold, choosing the source by file type and falling back to the
 * kernel's sysfs sector count when stat, open or the ioctl fails.
 */
#include "partitionSize.h"

#include "SysRoot.h"

#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t fromSysfs(const std::string &devicePath)
{
    // Without a slash, npos + 1 wraps to 0 and the whole string is the name.
    const std::string name = devicePath.substr(devicePath.find_last_of('/') + 1);
    std::ifstream in(SysRoot::path("/sys/class/block/" + name + "/size"));
    long long sectors = -1;
    if (!(in >> sectors) || sectors < 0)
        return -1;
    // Sysfs counts 512-byte units whatever the device's own block size: 8192 gives 4194304 bytes.
    return int64_t(sectors) * 512;
}

} // namespace

int64_t partitionSize::of(const std::string &devicePath)
{
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0)
        return fromSysfs(devicePath);
    if (S_ISREG(st.st_mode))
        return int64_t(st.st_size);
    if (!S_ISBLK(st.st_mode))
        return -1;
    int fd = open(devicePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        uint64_t bytes = 0;
        const bool known = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
        close(fd);
        if (known)
            return int64_t(bytes);
    }
    return fromSysfs(devicePath);
}
