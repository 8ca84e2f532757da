#include "SwapJournal.h"

#include "RemountWritable.h"
#include "SysRoot.h"
#include "safeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char HEADER[] = "tvswap 1\n";

std::function<void()> &beforeRename()
{
    static std::function<void()> hook;
    return hook;
}

bool present(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void runHook()
{
    if (beforeRename())
        beforeRename()();
}

// A journal names files under the system's root, by plain names and through
// real folders only: a corrupt one must not reach anything else.
bool inTree(const std::string &dest)
{
    const std::string root = SysRoot::path("/");
    if (dest.size() <= root.size() || dest.compare(0, root.size(), root) != 0)
        return false;
    std::string at = root;
    for (size_t pos = root.size();;) {
        const size_t slash = dest.find('/', pos);
        const std::string name = dest.substr(pos, slash == std::string::npos ? slash : slash - pos);
        if (name == "." || name == "..")
            return false;
        at += name;
        if (slash == std::string::npos)
            return !name.empty();
        struct stat st;
        if (!name.empty() && lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return false; // a link on the way could lead anywhere
        at += '/';
        pos = slash + 1;
    }
}

// Held by whoever works on the journal, for the whole swap or recovery. The
// kernel drops a dead holder's lock, so a journal whose lock is free was left
// by a writer that is gone; one whose lock is held is still being written.
class JournalLock
{
public:
    explicit JournalLock(bool wait)
    {
        const std::string lock = SysRoot::path("/trelvan/install.lock");
        // Not inherited: a program started meanwhile must not keep it after the writer ends.
        fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Nobody can hold a lock file that cannot be opened (a read-only tree without one).
            held = errno == ENOENT || errno == EROFS;
            return;
        }
        // A recovery or swap takes milliseconds; a holder past this bound is stuck.
        for (int tries = wait ? 500 : 1; tries > 0; --tries) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                held = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            if (tries > 1)
                usleep(10000);
        }
    }
    ~JournalLock()
    {
        if (fd >= 0)
            ::close(fd); // drops the lock
    }
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;
    bool held = false;

private:
    int fd = -1;
};

} // namespace

std::string SwapJournal::path()
{
    return SysRoot::path("/trelvan/install.journal");
}

void SwapJournal::setBeforeRename(std::function<void()> hook)
{
    beforeRename() = std::move(hook);
}

bool SwapJournal::swap(const std::vector<std::string> &dests, std::string &why)
{
    const JournalLock lock(true);
    if (!lock.held) {
        why = path() + " (another install or its recovery holds it)";
        for (const std::string &d : dests)
            unlink(safeFile::tempFor(d).c_str());
        return false;
    }
    if (present(path())) {
        // Writing over it would lose what the earlier install touched: that
        // one is finished first (recover), never this one started meanwhile.
        bool found = false;
        std::string torn;
        std::set<std::string> pending;
        for (const Entry &e : read(found, torn))
            pending.insert(e.dest);
        for (const std::string &d : dests)
            if (!pending.count(d))
                unlink(safeFile::tempFor(d).c_str());
        why = path() + " (an earlier install is not finished)";
        return false;
    }
    std::vector<Entry> entries;
    std::string journal = HEADER;
    std::set<std::string> folders;
    for (const std::string &d : dests) {
        // Recovery would not follow the journal: no rename may start.
        if (!inTree(d)) {
            why = d + " (not a plain path in the system's tree)";
            for (const std::string &s : dests)
                unlink(safeFile::tempFor(s).c_str());
            return false;
        }
        entries.push_back({d, present(d)});
        journal += (entries.back().existed ? "1" : "0") + d + '\0';
        if (folders.insert(d.substr(0, d.find_last_of('/'))).second)
            safeFile::syncFolder(d); // the staged files' names reach the disk before the journal names them
    }
    if (!safeFile::write(path(), journal, 0644, why)) {
        why = path() + " (" + why + ")";
        for (const std::string &d : dests)
            unlink(safeFile::tempFor(d).c_str());
        return false;
    }
    size_t done = 0;
    for (; done < entries.size(); ++done) {
        const Entry &e = entries[done];
        const std::string kept = keptFor(e.dest);
        unlink(kept.c_str());
        if (e.existed && link(e.dest.c_str(), kept.c_str()) != 0) {
            why = e.dest + " (cannot keep the old file: " + strerror(errno) + ")";
            break;
        }
        runHook();
        if (rename(safeFile::tempFor(e.dest).c_str(), e.dest.c_str()) != 0) {
            why = e.dest + " (" + strerror(errno) + ")";
            unlink(kept.c_str());
            break;
        }
    }
    if (done == entries.size()) {
        close(entries);
        return true;
    }
    std::string stuck;
    if (!back(entries, stuck))
        why += "; cannot put back " + stuck + ": the install journal is kept";
    return false;
}

std::vector<SwapJournal::Entry> SwapJournal::read(bool &found, std::string &why)
{
    std::vector<Entry> entries;
    std::ifstream in(path(), std::ios::binary);
    found = in.is_open();
    if (!found)
        return entries;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t header = sizeof HEADER - 1;
    if (text.compare(0, header, HEADER) != 0) {
        why = "no journal header";
        return entries;
    }
    for (size_t pos = header; pos < text.size();) {
        const size_t end = text.find('\0', pos);
        if (end == std::string::npos || end - pos < 2 || (text[pos] != '0' && text[pos] != '1')) {
            why = "torn entry";
            return {};
        }
        entries.push_back({text.substr(pos + 1, end - pos - 1), text[pos] == '1'});
        if (!inTree(entries.back().dest)) {
            why = "names " + entries.back().dest;
            return {};
        }
        pos = end + 1;
    }
    return entries;
}

bool SwapJournal::pending()
{
    return present(path());
}

std::string SwapJournal::recover()
{
    if (!present(path()))
        return "";
    // Its writer is alive and mid-swap: the swap is its own to finish or undo.
    const JournalLock lock(false);
    if (!lock.held)
        return "Left the install journal to the install still writing it";
    bool found = false;
    std::string why;
    const std::vector<Entry> entries = read(found, why);
    if (!found)
        return "";
    // The board runs with its root read-only: no rename, and no removal of
    // the journal, can be done until it is writable again.
    std::vector<std::string> places = {path()};
    for (const Entry &e : entries)
        places.push_back(e.dest);
    const RemountWritable writable(places);
    const std::string kept = ": the install journal is kept for the next start";
    if (!why.empty()) {
        // Nothing in it can be trusted to name what a swap touched.
        if (unlink(path().c_str()) != 0 && errno != ENOENT)
            return "Could not drop an install journal that cannot be followed (" + why + ", " + strerror(errno) +
                   ")";
        safeFile::syncFolder(path());
        return "Dropped an install journal that cannot be followed (" + why + ")";
    }
    const std::string files = std::to_string(entries.size()) + " files";
    // A rename there would fail part-way: nothing is touched until it can be written.
    if (!writable.stillReadOnly().empty())
        return "Could not finish or undo an install cut short (" + writable.stillReadOnly() + " stays read-only)" +
               kept + ": " + files;
    if (forward(entries, why)) {
        if (close(entries))
            return "Finished an install cut short: " + files;
        return "Finished an install cut short, but cannot remove its journal (" + std::string(strerror(errno)) +
               "): " + files;
    }
    std::string stuck;
    if (back(entries, stuck))
        return "Undid an install cut short (" + why + "): " + files;
    return "Could not finish or undo an install cut short (" + why + "; cannot put back " + stuck + ")" + kept +
           ": " + files;
}

bool SwapJournal::forward(const std::vector<Entry> &entries, std::string &why)
{
    for (const Entry &e : entries) {
        const std::string staged = safeFile::tempFor(e.dest);
        // Without its staged file an entry was renamed before the cut.
        if (!present(staged))
            continue;
        // Cut while being put back: the new file is still in place.
        if (sameFile(staged, e.dest)) {
            unlink(staged.c_str());
            continue;
        }
        const std::string kept = keptFor(e.dest);
        if (e.existed && !present(kept) && link(e.dest.c_str(), kept.c_str()) != 0) {
            why = e.dest + " (cannot keep the old file: " + strerror(errno) + ")";
            return false;
        }
        runHook();
        if (rename(staged.c_str(), e.dest.c_str()) != 0) {
            why = e.dest + " (" + strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

// Each renamed file goes back to its staged name before its old one returns,
// so a cut here leaves a swap that the next start can still finish whole.
// The first one that cannot go back stops it: the journal, the staged and
// the kept files stay, so that the next start can finish or undo it.
bool SwapJournal::back(const std::vector<Entry> &entries, std::string &why)
{
    for (size_t i = entries.size(); i-- > 0;) {
        const Entry &e = entries[i];
        const std::string staged = safeFile::tempFor(e.dest);
        if (present(staged) && !sameFile(staged, e.dest))
            continue; // never renamed: the target still holds its old file
        if (e.existed) {
            const std::string kept = keptFor(e.dest);
            if (!present(kept)) {
                why = e.dest + " (its old file is gone)";
                return false;
            }
            // Without its staged name the new file would be lost to a later forward.
            if (!present(staged) && link(e.dest.c_str(), staged.c_str()) != 0) {
                why = e.dest + " (" + strerror(errno) + ")";
                return false;
            }
            runHook();
            if (rename(kept.c_str(), e.dest.c_str()) != 0) {
                why = e.dest + " (" + strerror(errno) + ")";
                return false;
            }
        } else if (present(e.dest)) {
            runHook();
            // A rename between two names of one file does nothing.
            const int done = present(staged) ? unlink(e.dest.c_str()) : rename(e.dest.c_str(), staged.c_str());
            if (done != 0) {
                why = e.dest + " (" + strerror(errno) + ")";
                return false;
            }
        }
    }
    if (!close(entries)) {
        why = path() + " (" + strerror(errno) + ")";
        return false;
    }
    for (const Entry &e : entries)
        unlink(safeFile::tempFor(e.dest).c_str());
    return true;
}

bool SwapJournal::close(const std::vector<Entry> &entries)
{
    std::set<std::string> folders;
    for (const Entry &e : entries) {
        unlink(keptFor(e.dest).c_str());
        if (folders.insert(e.dest.substr(0, e.dest.find_last_of('/'))).second)
            safeFile::syncFolder(e.dest);
    }
    // Only once every rename is on disk may the journal go.
    const bool gone = unlink(path().c_str()) == 0 || errno == ENOENT;
    const int error = errno;
    safeFile::syncFolder(path());
    errno = error;
    return gone;
}
