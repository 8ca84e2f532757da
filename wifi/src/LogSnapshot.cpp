#include "LogSnapshot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FrontCut.h"
#include "LinkNote.h"
#include "LogFolderLock.h"
#include "logger.h"
#include "safeFile.h"

namespace {

std::string folderOf(const std::string &file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
}

bool readAll(const std::string &file, std::string &out)
{
    return safeFile::readPlain(file, out);
}

bool writeNote(const std::string &path, const std::vector<unsigned long long> &values)
{
    return LinkNote::write(path, values);
}

bool readNote(const std::string &path, std::vector<unsigned long long> &values)
{
    return LinkNote::read(path, values);
}

void dropNotes(const std::string &aside)
{
    for (const std::string &f : {LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside)}) {
        (void)::unlink(f.c_str());
        (void)::unlink((f + ".new").c_str());
    }
    (void)::unlink(safeFile::tempFor(aside).c_str());
    (void)::unlink(FrontCut::noteFor(aside).c_str());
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
    // A trim of the log that a kill cut short is finished before it is read,
    // and so is a writer's flush cut after its append: moved with the lines
    // in it, the log would leave that flush's note pointing into the new one.
    if (!FrontCut::finish(file) || !logger::settleHandOver(file))
        return Taken::REFUSED;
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
    if (!S_ISREG(st.st_mode) || !FrontCut::finish(aside) || ::lstat(aside.c_str(), &st) != 0)
        return false;
    if (!undoCutAppend(aside, st))
        return false;
    const Progress done = given ? *given : notedProgress(aside, st);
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
        // On a full disk the sent lines are cut out where they lie instead,
        // which frees their room for the newer lines' append.
        if (!safeFile::write(aside, rest, st.st_mode & 07777, error, false) &&
            !(FrontCut::noRoom(errno) && FrontCut::cut(aside, done.head, done.sent)))
            return false;
        (void)::unlink(sentNote(aside).c_str());
        if (::lstat(aside.c_str(), &st) != 0)
            return false;
    }

    // The newer lines go behind the snapshot where it lies, which needs room
    // for them alone; the note of its length lets a cut append be undone.
    // A writer's flush cut after its append is ended first: its note's
    // length holds only while those lines lead nothing.
    std::string newer;
    if (!logger::settleHandOver(file) || (!readAll(file, newer) && errno != ENOENT))
        return false;
    if (!newer.empty()) {
        const std::string atNote = appendNote(aside);
        if (!writeNote(atNote, {static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size)}))
            return false;
        const int fd = safeFile::openPlain(aside, O_WRONLY | O_APPEND);
        const bool ok = fd >= 0 && safeFile::append(fd, newer.data(), newer.size()) && safeFile::flushToDisk(fd);
        // Part of them written (a full disk) would go twice.
        if (!ok && fd >= 0)
            (void)::ftruncate(fd, st.st_size);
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

bool LogSnapshot::undoCutAppend(const std::string &aside, struct stat &st)
{
    // The newer lines are still in the log, so the copy behind the snapshot goes.
    std::vector<unsigned long long> before(2);
    if (readNote(appendNote(aside), before) && before[0] == static_cast<unsigned long long>(st.st_ino) &&
        static_cast<unsigned long long>(st.st_size) > before[1]) {
        if (::truncate(aside.c_str(), static_cast<off_t>(before[1])) != 0)
            return false;
        st.st_size = static_cast<off_t>(before[1]);
    }
    return true;
}

LogSnapshot::Progress LogSnapshot::notedProgress(const std::string &aside, const struct stat &st)
{
    Progress done;
    std::vector<unsigned long long> note(4);
    if (readNote(sentNote(aside), note) && note[0] == static_cast<unsigned long long>(st.st_ino) &&
        note[1] == static_cast<unsigned long long>(st.st_size)) {
        done.sent = static_cast<size_t>(note[2]);
        done.head = static_cast<size_t>(note[3]);
    }
    return done;
}

LogSnapshot::Taken LogSnapshot::readHeld(const std::string &file, const std::string &aside, std::string &text,
                                         Progress &done)
{
    LogFolderLock lock(folderOf(file));
    struct stat st;
    if (::lstat(aside.c_str(), &st) != 0)
        return errno == ENOENT ? Taken::MISSING : Taken::REFUSED;
    if (!S_ISREG(st.st_mode) || !FrontCut::finish(aside) || ::lstat(aside.c_str(), &st) != 0 ||
        !undoCutAppend(aside, st))
        return Taken::REFUSED;
    if (!readAll(aside, text) || text.size() != static_cast<size_t>(st.st_size)) {
        text.clear();
        return Taken::REFUSED;
    }
    done = notedProgress(aside, st);
    if (done.sent > text.size() || done.head > done.sent)
        done = Progress();
    return Taken::TAKEN;
}
