/*
 * Installs one package entry, be it a file, a link or a folder tree, under the configured path.
 * Each new file is first staged under a temporary name beside its destination and noted in a list;
 * the list's destinations then go to SwapJournal as one swap. When that swap fails, the staged
 * temporaries are removed, and a folder copy also removes the directories it made. base->swVersion
 * changes only after a successful copy, so it must stay the last step of run().
 */
#include "fileUpdate.h"

#include "SysRoot.h"
#include "logger.h"
#include "packagePath.h"
#include "SwapJournal.h"
#include "safeFile.h"
#include "updateCoreLoad.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The version passed in here is the one run() stores on success.
action::STATUS fileUpdate::needsUpdate(bool force)
{
    return needsUpdateBase(base->swVersion, base->hwRev, force) ? GOUPDATE : NOUPDATE;
}

bool fileUpdate::run()
{
    // An index equal to the size is already past the last entry.
    if (revision() >= base->update.items.size())
        return false;
    const updateCore::UPDATE_ITEM &entry = base->update.items[revision()];
    // A name of two characters or fewer means nothing to install: "ab" succeeds at once with
    // swVersion untouched, while "abc" goes on.
    if (entry.item.size() <= 2)
        return true;
    // The name becomes part of the source path and, for a single file, of the destination too, so
    // it is checked before either is built.
    if (!packagePath::isSafe(entry.item)) {
        csys->log->log_item("Unsafe package entry name: " + entry.item, logger::LOG_ERROR);
        return false;
    }
    functs fn(functs::CM_ON_SUCCESS);
    std::string source = updateCoreLoad::unpackDir() + entry.item;
    std::string dest = SysRoot::path(configInstallPath);
    printf("%s\n", source.c_str());
    struct stat st;
    bool ok;
    // lstat() does not follow links, so a link to a folder takes the file branch and is installed
    // as a link. A folder's contents land directly in dest, without the entry name; a single file
    // keeps its name below dest.
    if (lstat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        printf("Copy Directory\n");
        ok = copyDirectory(source, dest, fn);
    } else {
        printf("Copy File\n");
        ok = copyOneFile(source, dest + "/" + entry.item, fn);
    }
    fflush(stdout);
    // Any file not installed fails the step, so its version is not recorded
    // and the next run installs it again.
    if (!ok)
        return false;
    base->swVersion = entry.version;
    return true;
}

bool fileUpdate::copyOneFile(const std::string &source, const std::string &dest, const functs &)
{
    printf("COPY SOURCE %s TO DEST %s\n", source.c_str(), dest.c_str());
    std::vector<STAGED> staged;
    // The list is still empty when staging fails, as stageOne() adds an entry only on success.
    if (!stageOne(source, dest, staged))
        return false;
    if (!swapIn(staged)) {
        discard(staged, {});
        return false;
    }
    return true;
}

// A folder goes in as a whole: every file is first written beside the one it
// replaces, and only when all are there are they renamed into place, so a
// failure part-way leaves the old tree complete.
bool fileUpdate::copyDirectory(const std::string &source, const std::string &dest, const functs &fn)
{
    printf("COPY SOURCE %s TO DEST %s\n", source.c_str(), dest.c_str());
    std::vector<STAGED> staged;
    std::vector<std::string> madeDirs;
    bool ok = stageTree(source, dest, fn, staged, madeDirs);
    // Cancel stops before the swap, never inside it.
    if (ok && csys->cancel) {
        csys->log->log_item("Copy canceled before " + dest + " was replaced", logger::LOG_WARNING);
        ok = false;
    }
    // The short circuit keeps swapIn() from running after a failed or canceled staging; both cases
    // then share the cleanup below.
    ok = ok && swapIn(staged);
    if (!ok)
        discard(staged, madeDirs);
    return ok;
}

bool fileUpdate::stageOne(const std::string &source, const std::string &dest, std::vector<STAGED> &staged)
{
    std::string error;
    struct stat st;
    // Taken before st is reused for the source; it serves only to choose the log message.
    const bool hasOld = lstat(dest.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    bool ok;
    if (lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link is installed as a link, never followed.
        ok = stageLink(source, dest, error);
    } else {
        ok = safeFile::stage(source, dest, 0774, error);
    }
    if (ok) {
        // discard() unlinks by this name, so it must be the one the staging step wrote to.
        staged.push_back({safeFile::tempFor(dest), dest});
        return true;
    }
    // errno must still be the one left by the failed staging, so no call that can change it
    // belongs between there and here.
    if (hasOld && (errno == EACCES || errno == EPERM || errno == EROFS))
        csys->log->log_item("Could not remove old file: " + dest, logger::LOG_ERROR);
    else
        csys->log->log_item("Could not copy new file " + dest + ": " + error, logger::LOG_ERROR);
    return false;
}

bool fileUpdate::stageLink(const std::string &source, const std::string &dest, std::string &error)
{
    // readlink() adds no terminator, so one byte is held back: n is at most 4095 and target[n]
    // stays inside the array.
    char target[4096];
    ssize_t n = readlink(source.c_str(), target, sizeof target - 1);
    if (n < 0) {
        error = "cannot read the link";
        // Cleared so that a read failure of the source, such as EACCES, is not reported by
        // stageOne() as trouble with the old file.
        errno = 0;
        return false;
    }
    target[n] = '\0';
    struct stat st;
    // A rename cannot put a link over a folder, so this is refused while nothing has been replaced
    // yet.
    if (lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "a folder is in the way";
        errno = EISDIR;
        return false;
    }
    const std::string temp = safeFile::tempFor(dest);
    // symlink() fails if the name exists, so a leftover temporary has to go first; usually there
    // is none and the result does not matter.
    unlink(temp.c_str());
    if (symlink(target, temp.c_str()) != 0) {
        error = "cannot create the link";
        return false;
    }
    return true;
}

bool fileUpdate::stageTree(const std::string &source, const std::string &dest, const functs &fn,
                           std::vector<STAGED> &staged, std::vector<std::string> &madeDirs)
{
    DIR *dir = opendir(source.c_str());
    if (!dir) {
        csys->log->log_item("Could not open directory: " + source, logger::LOG_ERROR);
        return false;
    }
    struct stat st;
    if (lstat(dest.c_str(), &st) != 0) {
        if (!fn.makeDir(dest)) {
            csys->log->log_item("Could not create directory: " + dest, logger::LOG_ERROR);
            closedir(dir);
            return false;
        }
        // Only folders made here are noted, parent before child, so discard() leaves those that
        // already existed alone.
        madeDirs.push_back(dest);
    } else if (!S_ISDIR(st.st_mode)) {
        csys->log->log_item("Could not copy new directory " + dest + ": a file is in the way", logger::LOG_ERROR);
        closedir(dir);
        return false;
    }
    bool ok = true;
    while (dirent *ent = readdir(dir)) {
        std::string name = ent->d_name;
        // Skipping "." and ".." keeps the recursion from going round or climbing out of the tree;
        // other names with a leading dot are not installed either.
        if (name.empty() || name[0] == '.')
            continue;
        // Cancel stops between files, never inside one.
        if (csys->cancel) {
            csys->log->log_item("Copy canceled before " + source + "/" + name, logger::LOG_WARNING);
            ok = false;
            break;
        }
        std::string from = source + "/" + name;
        if (lstat(from.c_str(), &st) != 0) {
            csys->log->log_item("Could not read " + from, logger::LOG_ERROR);
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            // The same two lists go down the recursion, so files of every depth end up in one
            // swap.
            ok = stageTree(from, dest + "/" + name, fn, staged, madeDirs);
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            printf("COPY SOURCE %s TO DEST %s\n", from.c_str(), (dest + "/" + name).c_str());
            ok = stageOne(from, dest + "/" + name, staged);
        } else {
            csys->log->log_item("Refusing special file " + from, logger::LOG_ERROR);
            ok = false;
        }
        // Leaves the loop instead of returning, so that closedir() still runs.
        if (!ok)
            break;
    }
    closedir(dir);
    return ok;
}

// All new files go in as one swap whose list is on disk before the first
// rename: a failure part-way puts every old file back, a cut is finished at the next boot.
bool fileUpdate::swapIn(const std::vector<STAGED> &staged)
{
    std::vector<std::string> dests;
    for (const STAGED &s : staged)
        dests.push_back(s.dest);
    std::string why;
    if (SwapJournal::swap(dests, why))
        return true;
    csys->log->log_item("Could not remove old file: " + why, logger::LOG_ERROR);
    return false;
}

void fileUpdate::discard(const std::vector<STAGED> &staged, const std::vector<std::string> &madeDirs)
{
    for (const STAGED &s : staged)
        unlink(s.temp.c_str());
    // rmdir() removes only empty folders, so children go before parents: with "a" and "a/b" noted
    // in that order, "a/b" is removed first.
    for (auto d = madeDirs.rbegin(); d != madeDirs.rend(); ++d)
        rmdir(d->c_str());
}
