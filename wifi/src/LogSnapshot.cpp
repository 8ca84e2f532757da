#include "LogSnapshot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LogFolderLock.h"
#include "safeFile.h"

namespace {

std::string folderOf(const std::string &file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
}

// The whole file; false on any error (errno tells which), never a short text.
bool readAll(const std::string &file, std::string &out)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    out.swap(text);
    return true;
}

// A note is a symbolic link whose target holds its numbers: made in one step
// (it reads whole or not at all) and held in the link's own inode, so that
// it needs no room on a full disk.
bool writeNote(const std::string &path, const std::vector<unsigned long long> &values)
{
    std::string text;
    for (unsigned long long v : values)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    const std::string made = path + ".new";
    (void)::unlink(made.c_str());
    if (::symlink(text.c_str(), made.c_str()) != 0)
        return false;
    if (std::rename(made.c_str(), path.c_str()) != 0) {
        (void)::unlink(made.c_str());
        return false;
    }
    safeFile::syncFolder(path);
    return true;
}

bool readNote(const std::string &path, std::vector<unsigned long long> &values)
{
    char buf[128];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    std::istringstream in(std::string(buf, static_cast<size_t>(n)));
    for (unsigned long long &v : values)
        if (!(in >> v))
            return false;
    return true;
}

void dropNotes(const std::string &aside)
{
    for (const std::string &f : {LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside)}) {
        (void)::unlink(f.c_str());
        (void)::unlink((f + ".new").c_str());
    }
    (void)::unlink(safeFile::tempFor(aside).c_str());
}

} // namespace

LogSnapshot::Taken LogSnapshot::setAside(const std::string &file, const std::string &aside, std::string &sent)
{
    LogFolderLock lock(folderOf(file));
    // An earlier snapshot still aside holds unsent lines: never move over it.
    struct stat st;
    if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT)
        return Taken::REFUSED;
    // Notes of an earlier snapshot describe none that exists now.
    dropNotes(aside);
    if (::lstat(file.c_str(), &st) != 0)
        return errno == ENOENT ? Taken::MISSING : Taken::REFUSED;
    if (!S_ISREG(st.st_mode))
        return Taken::REFUSED;
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? Taken::MISSING : Taken::REFUSED;
    if (!readAll(aside, sent)) {
        // Nothing of it may go out as a shorter file, nor be taken as sent.
        sent.clear();
        (void)putBackHeld(file, aside, nullptr);
        return Taken::REFUSED;
    }
    return Taken::TAKEN;
}

bool LogSnapshot::markSent(const std::string &aside, const Progress &done)
{
    // The note names the snapshot it belongs to: a snapshot rewritten to its
    // unsent rest, or a later one, is not taken for it.
    struct stat st;
    if (::lstat(aside.c_str(), &st) != 0)
        return false;
    return writeNote(sentNote(aside), {static_cast<unsigned long long>(st.st_ino),
                                       static_cast<unsigned long long>(st.st_size), done.sent, done.head});
}

bool LogSnapshot::putBack(const std::string &file, const std::string &aside)
{
    LogFolderLock lock(folderOf(file));
    return putBackHeld(file, aside, nullptr);
}

bool LogSnapshot::putBack(const std::string &file, const std::string &aside, const Progress &done)
{
    LogFolderLock lock(folderOf(file));
    return putBackHeld(file, aside, &done);
}

bool LogSnapshot::putBackHeld(const std::string &file, const std::string &aside, const Progress *given)
{
    struct stat st;
    if (::lstat(aside.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        dropNotes(aside); // left by a put-back cut after its last rename
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return false;

    // An append of the newer lines that a kill cut short: they are still in
    // the log, so the copy behind the snapshot goes.
    const std::string atNote = appendNote(aside);
    std::vector<unsigned long long> before(2);
    if (readNote(atNote, before) && before[0] == static_cast<unsigned long long>(st.st_ino) &&
        static_cast<unsigned long long>(st.st_size) > before[1]) {
        if (::truncate(aside.c_str(), static_cast<off_t>(before[1])) != 0)
            return false;
        st.st_size = static_cast<off_t>(before[1]);
    }

    Progress done;
    if (given) {
        done = *given;
    } else {
        std::vector<unsigned long long> note(4);
        if (readNote(sentNote(aside), note) && note[0] == static_cast<unsigned long long>(st.st_ino) &&
            note[1] == static_cast<unsigned long long>(st.st_size)) {
            done.sent = static_cast<size_t>(note[2]);
            done.head = static_cast<size_t>(note[3]);
        }
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (done.sent >= size) {
        // All of it reached the server.
        if (::unlink(aside.c_str()) != 0)
            return false;
        dropNotes(aside);
        safeFile::syncFolder(aside);
        return true;
    }
    if (done.sent > done.head && done.head <= size) {
        // The snapshot becomes its header and unsent rest, a file of its own
        // that the progress note no longer describes.
        std::string text;
        if (!readAll(aside, text) || text.size() != size)
            return false;
        const std::string rest = text.substr(0, done.head) + text.substr(done.sent);
        std::string error;
        if (!safeFile::write(aside, rest, st.st_mode & 07777, error, false))
            return false;
        (void)::unlink(sentNote(aside).c_str());
        if (::lstat(aside.c_str(), &st) != 0)
            return false;
    }

    // The newer lines go behind the snapshot where it lies, which needs room
    // for them alone; the note of its length lets a cut append be undone.
    std::string newer;
    if (!readAll(file, newer) && errno != ENOENT)
        return false;
    if (!newer.empty()) {
        if (!writeNote(atNote, {static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size)}))
            return false;
        const int fd = ::open(aside.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        bool ok = fd >= 0 && safeFile::append(fd, newer.data(), newer.size());
        if (ok && !safeFile::flushToDisk(fd)) {
            ok = false;
            (void)::ftruncate(fd, st.st_size);
        }
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            (void)::unlink(atNote.c_str());
            return false;
        }
    }
    // The one step that makes it whole: until here the log held the newer
    // lines alone.
    if (std::rename(aside.c_str(), file.c_str()) != 0)
        return false;
    dropNotes(aside);
    safeFile::syncFolder(file);
    return true;
}
