/*
 * Puts a size-limited tmpfs in place of a folder and brings the original folder back afterwards.
 * mountOver moves the folder aside, mounts over a new empty one and copies the contents in; the
 * destructor unmounts and renames the old folder back, so what was written meanwhile is lost.
 * fillLeaving and unfill share one filler file in the mounted folder and need a successful
 * mountOver first.
 */
#include "SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const FILLER = "/.filler";

} // namespace

bool SmallDisk::mountOver(const std::string &dir, size_t bytes, std::string &why)
{
    dir_ = dir;
    below_ = dir + ".below";
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::rename(dir, below_, ec);
    if (ec) {
        why = "cannot set " + dir + " aside: " + ec.message();
        return false;
    }
    fs::create_directory(dir, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tvtest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("this machine does not let the test mount a tmpfs: ") + std::strerror(errno);
        fs::remove(dir, ec);
        fs::rename(below_, dir, ec);
        return false;
    }
    // Set before the copy, so that after a failed copy the destructor still unmounts and moves the
    // folder back.
    mounted_ = true;
    fs::copy(below_, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        why = "cannot copy " + below_ + " onto the small disk: " + ec.message();
        return false;
    }
    return true;
}

SmallDisk::~SmallDisk()
{
    if (!mounted_)
        return;
    // A file a test left open must not keep the mount: detach it.
    if (::umount2(dir_.c_str(), 0) != 0)
        (void)::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::rename(below_, dir_, ec);
}

size_t SmallDisk::freeBytes() const
{
    struct statvfs st;
    if (::statvfs(dir_.c_str(), &st) != 0)
        return 0;
    return static_cast<size_t>(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fillLeaving(size_t bytes)
{
    unfill();
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t free = freeBytes();
    if (free <= bytes)
        return;
    // Rounded up to whole pages, as tmpfs hands out room by the page. With 4096-byte pages, 40960
    // free and 10000 to leave, 30960 becomes 32768 and 8192 bytes stay free.
    size_t take = (free - bytes + page - 1) / page * page;
    int fd = ::open((dir_ + FILLER).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::vector<char> zeros(64 * 1024, 'f');
    while (take > 0) {
        ssize_t n = ::write(fd, zeros.data(), take < zeros.size() ? take : zeros.size());
        // A full disk ends the loop; a short write goes round again with the rest.
        if (n <= 0)
            break;
        take -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void SmallDisk::unfill()
{
    ::unlink((dir_ + FILLER).c_str());
}
