/*
 * Puts new content in place of a file through a synced temporary beside it, and holds the guarded
 * open, read and write steps this rests on. Both write and copy go through install, which runs
 * writeTemp and then renames; stage stops after writeTemp. The content comes from a descriptor or,
 * when that is -1, from a string. Callers may read errno after a failure, so several cleanup steps
 * save it and put it back.
 */
#include "safeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "a.log" gives ".", "/a.log" gives "/" and "/x/a.log" gives "/x"; the root needs its own case
// because the cut at slash 0 would leave an empty name.
std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool safeFile::writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of nothing sets no errno and would repeat this loop for ever, so it is reported
        // as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool safeFile::pump(int in, int out, uint64_t limit)
{
    char buf[65536];
    uint64_t left = limit;
    while (left > 0) {
        // With a limit of 70000 the first read asks for 65536 bytes and the next for 4464, so
        // nothing past the limit is taken from in. UINT64_MAX stands for no limit and is never
        // counted down.
        const size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
        ssize_t n = ::read(in, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            if (limit == UINT64_MAX)
                return true;
            // An end of file sets no errno, so one is given here for the caller to report.
            errno = EIO;
            return false;
        }
        if (!writeAll(out, buf, static_cast<size_t>(n)))
            return false;
        if (limit != UINT64_MAX)
            left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool safeFile::append(int fd, const char *data, size_t size)
{
    // The length before the write is the point to cut back to. This holds only while nobody else
    // appends to the file, and the descriptor must already write at the end.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (writeAll(fd, data, size))
        return true;
    const int saved = errno;
    (void)ftruncate(fd, st.st_size);
    errno = saved;
    return false;
}

bool safeFile::flushToDisk(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool safeFile::plainOrMissing(const std::string &path)
{
    struct stat st;
    // Only ENOENT counts as missing; another failure, such as a folder that may not be searched,
    // gives false because what lies there is unknown.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

int safeFile::openPlain(const std::string &path, int flags, mode_t mode)
{
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checked on the open descriptor, not on the name, so the answer is about the very file that
    // will be used, even if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool safeFile::readPlain(const std::string &path, std::string &out)
{
    const int fd = openPlain(path, O_RDONLY);
    if (fd < 0)
        return false;
    // Gathered apart and swapped in at the end, so out keeps its former text when a read fails
    // halfway.
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    out.swap(text);
    return true;
}

void safeFile::syncFolder(const std::string &path)
{
    int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

bool safeFile::writeTemp(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                         std::string &error, bool modeRequired)
{
    struct stat st;
    // A rename cannot put a file over a folder, so this is refused before anything is written. A
    // link at dest passes: the later rename replaces the link itself, not its target.
    if (lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "a folder is in the way";
        errno = EISDIR;
        return false;
    }
    const std::string temp = tempFor(dest);
    // A temporary left by a killed run would make the O_EXCL open below fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = std::string("cannot create ") + temp + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    if (sourceFd >= 0) {
        if (!pump(sourceFd, fd)) {
            ok = false;
            error = std::string("copy failed: ") + strerror(errno);
        }
    } else if (!writeAll(fd, content.data(), content.size())) {
        ok = false;
        error = std::string("write failed: ") + strerror(errno);
    }
    // the mode asked for, whatever the umask took away
    if (ok && fchmod(fd, mode) != 0 && modeRequired) {
        ok = false;
        error = std::string("chmod failed: ") + strerror(errno);
    }
    // Synced before any rename: otherwise a power cut could leave the new name on a file whose
    // data never reached the disk.
    if (ok && fsync(fd) != 0) {
        ok = false;
        error = std::string("sync failed: ") + strerror(errno);
    }
    const int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::string("close failed: ") + strerror(errno);
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

bool safeFile::install(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                       std::string &error, bool modeRequired)
{
    if (!writeTemp(dest, sourceFd, content, mode, error, modeRequired))
        return false;
    const std::string temp = tempFor(dest);
    // Both names lie in one folder, so the rename swaps them in one step and a reader sees the old
    // file or the new one.
    if (rename(temp.c_str(), dest.c_str()) != 0) {
        const int saved = errno;
        error = std::string("rename failed: ") + strerror(errno);
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    syncFolder(dest); // the rename itself reaches the disk
    return true;
}

bool safeFile::write(const std::string &path, const std::string &content, mode_t mode, std::string &error,
                     bool modeRequired)
{
    return install(path, -1, content, mode, error, modeRequired);
}

int safeFile::openSource(const std::string &source, std::string &error)
{
    struct stat st;
    // Looked at before opening, because merely opening a device can have an effect; the check
    // after the open covers a swap in between.
    if (lstat(source.c_str(), &st) != 0) {
        error = std::string("cannot read ") + source + ": " + strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = source + " is not a plain file";
        return -1;
    }
    // O_NOFOLLOW and O_NONBLOCK: a file swapped for a link or a FIFO since the check is not opened or waited on.
    int fd = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + source + ": " + strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = source + " is not a plain file";
        return -1;
    }
    return fd;
}

bool safeFile::copy(const std::string &source, const std::string &dest, mode_t mode, std::string &error,
                    bool modeRequired)
{
    int fd = openSource(source, error);
    if (fd < 0)
        return false;
    bool ok = install(dest, fd, std::string(), mode, error, modeRequired);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// The folder is not synced here, since the rename is still to come; the caller can use syncFolder
// after it. An abandoned temporary is removed by the next writeTemp for the same dest.
bool safeFile::stage(const std::string &source, const std::string &dest, mode_t mode, std::string &error)
{
    int fd = openSource(source, error);
    if (fd < 0) {
        errno = 0; // the source, not the target, is at fault
        return false;
    }
    bool ok = writeTemp(dest, fd, std::string(), mode, error, true);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}
