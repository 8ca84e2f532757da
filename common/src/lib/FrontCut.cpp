#include "FrontCut.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LinkNote.h"
#include "safeFile.h"

namespace {

const size_t CHUNK = 256 * 1024;

bool preadAll(int fd, char *buf, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, buf, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

bool pwriteAll(int fd, const char *buf, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, buf, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Moves what follows `cut` to `head`, from `done` bytes of it on, then cuts
// the file at its new end. Each stretch moved between two notes is at most
// the gap: a move taken up again at the last note reads bytes that no write
// has reached yet.
bool move(int fd, const std::string &note, unsigned long long ino, size_t size, size_t head, size_t cut, size_t done)
{
    const size_t gap = cut - head;
    const size_t step = std::min(CHUNK, gap);
    const size_t tail = size - cut;
    std::vector<char> buf(step);
    size_t sinceNote = 0;
    while (done < tail) {
        const size_t n = std::min(step, tail - done);
        if (!preadAll(fd, buf.data(), n, static_cast<off_t>(cut + done)) ||
            !pwriteAll(fd, buf.data(), n, static_cast<off_t>(head + done)))
            return false;
        done += n;
        sinceNote += n;
        if (done < tail && sinceNote + step > gap) {
            if (::fdatasync(fd) != 0 || !LinkNote::write(note, {ino, size, head, cut, done}))
                return false;
            sinceNote = 0;
        }
    }
    if (::fdatasync(fd) != 0 || ::ftruncate(fd, static_cast<off_t>(head + tail)) != 0 || ::fsync(fd) != 0)
        return false;
    LinkNote::drop(note);
    safeFile::syncFolder(note);
    return true;
}

} // namespace

std::string FrontCut::noteFor(const std::string &file)
{
    const size_t slash = file.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return file.substr(0, at) + "." + file.substr(at) + ".cut";
}

bool FrontCut::cut(const std::string &file, size_t head, size_t cut)
{
    if (!finish(file))
        return false;
    const int fd = safeFile::openPlain(file, O_RDWR);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && head <= cut && cut <= static_cast<size_t>(st.st_size);
    if (ok && cut > head) {
        const std::string note = noteFor(file);
        const auto ino = static_cast<unsigned long long>(st.st_ino);
        const auto size = static_cast<size_t>(st.st_size);
        ok = LinkNote::write(note, {ino, size, head, cut, 0}) && move(fd, note, ino, size, head, cut, 0);
    }
    ::close(fd);
    return ok;
}

bool FrontCut::finish(const std::string &file)
{
    const std::string note = noteFor(file);
    std::vector<unsigned long long> v(5);
    if (!LinkNote::read(note, v)) {
        // Nothing (the common case, one call), or a note cut short before
        // its move began.
        if (errno != ENOENT)
            LinkNote::drop(note);
        return true;
    }
    const int fd = safeFile::openPlain(file, O_RDWR);
    if (fd < 0) {
        if (errno != ENOENT)
            return false;
        LinkNote::drop(note); // the file went (a log clear)
        return true;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    const size_t size = v[1], head = v[2], cut = v[3], done = v[4];
    if (ok && static_cast<unsigned long long>(st.st_ino) == v[0] && head < cut && cut <= size &&
        done <= size - cut) {
        // The file keeps its length until the move is over: one cut at its
        // end before the note went has only its note left to drop.
        if (static_cast<size_t>(st.st_size) == size)
            ok = move(fd, note, v[0], size, head, cut, done);
        else
            LinkNote::drop(note);
    } else if (ok) {
        LinkNote::drop(note); // another file now has the name
    }
    ::close(fd);
    return ok;
}
