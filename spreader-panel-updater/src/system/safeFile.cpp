/*
 * Replaces a file in one step, so that its path leads to the old content or the complete new one.
 * Both entry points end in install, which fills a temporary file beside the target, syncs it,
 * renames it over the target and then syncs the folder. Text comes in as a string with descriptor
 * -1, a copied file as an open descriptor that stays the caller's to close. A failure up to the
 * rename removes the temporary file, leaves the target as it was and puts the reason in error.
 */
#include "safeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can always be opened
// as a folder.
std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than asked: 1000 of 4096 leaves 3096 for the next pass.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool safeFile::install(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                       std::string &error)
{
    struct stat st;
    // lstat does not follow links, so a link to a folder passes here and the rename replaces the
    // link itself.
    if (lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "a folder is in the way";
        return false;
    }
    // In the target's own folder, because rename cannot cross file systems.
    const std::string temp = dest + ".tvnew";
    // A leftover from an interrupted run would make O_EXCL fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = std::string("cannot create ") + temp + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    if (sourceFd >= 0) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(sourceFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                error = std::string("read failed: ") + strerror(errno);
                break;
            }
            if (n == 0)
                break;
            if (!writeAll(fd, buf, static_cast<size_t>(n))) {
                ok = false;
                error = std::string("write failed: ") + strerror(errno);
                break;
            }
        }
    } else if (!writeAll(fd, content.data(), content.size())) {
        ok = false;
        error = std::string("write failed: ") + strerror(errno);
    }
    // the mode asked for, whatever the umask took away
    if (ok && fchmod(fd, mode) != 0) {
        ok = false;
        error = std::string("chmod failed: ") + strerror(errno);
    }
    // Before the rename: otherwise the new name could reach the disk ahead of its data.
    if (ok && fsync(fd) != 0) {
        ok = false;
        error = std::string("sync failed: ") + strerror(errno);
    }
    // Closes in every case, but keeps an earlier error.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::string("close failed: ") + strerror(errno);
    }
    if (ok && rename(temp.c_str(), dest.c_str()) != 0) {
        ok = false;
        error = std::string("rename failed: ") + strerror(errno);
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    int dir = open(folderOf(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir); // the rename itself reaches the disk
        close(dir);
    }
    return true;
}

bool safeFile::write(const std::string &path, const std::string &content, mode_t mode, std::string &error)
{
    return install(path, -1, content, mode, error);
}

bool safeFile::copy(const std::string &source, const std::string &dest, mode_t mode, std::string &error)
{
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        error = std::string("cannot read ") + source + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = source + " is not a plain file";
        return false;
    }
    // O_NOFOLLOW and O_NONBLOCK: a file swapped for a link or a FIFO since the check is not opened or waited on.
    int fd = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + source + ": " + strerror(errno);
        return false;
    }
    // Checks the descriptor itself, since the path may have changed after lstat.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = source + " is not a plain file";
        return false;
    }
    bool ok = install(dest, fd, std::string(), mode, error);
    close(fd);
    return ok;
}
