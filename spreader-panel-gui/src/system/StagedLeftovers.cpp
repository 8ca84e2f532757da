/*
 * Clears away what an interrupted install, profile import or export left on disk, and returns one
 * line for the log. Both functions first collect the matching paths, then delete them, then sync
 * the folder so that the removal outlasts a power cut. Paths are joined by plain concatenation, so
 * each folder passed in must end in '/'.
 */
#include "StagedLeftovers.h"

#include "SwapJournal.h"
#include "safeFile.h"

#include <cstdio>
#include <dirent.h>
#include <ftw.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string &s, const std::string &end)
{
    // The name must be longer than the ending, so a file named just like the ending is not
    // matched.
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Deletes a tree without following any link in it.
bool removeTree(const std::string &path)
{
    auto one = [](const char *p, const struct stat *, int, FTW *) { return std::remove(p) == 0 ? 0 : -1; };
    // FTW_DEPTH visits contents before their folder, which std::remove() can only delete once
    // empty. The first failure ends the walk.
    return ::nftw(path.c_str(), one, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

} // namespace

std::string StagedLeftovers::remove(const std::vector<std::string> &folders)
{
    struct stat st;
    const std::string staged = safeFile::tempFor(""), kept = SwapJournal::keptFor("");
    std::vector<std::string> found;
    std::set<std::string> touched;
    std::set<std::pair<dev_t, ino_t>> seen; // one folder may come under two spellings
    for (const std::string &folder : folders) {
        // stat() follows links, so a linked folder is recognised by its device and inode and is
        // not counted twice.
        if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        DIR *dp = ::opendir(folder.c_str());
        if (!dp)
            continue;
        while (dirent *e = ::readdir(dp)) {
            const std::string path = folder + e->d_name;
            // lstat() looks at the entry itself, so links and folders with such a name are left
            // alone.
            if ((endsWith(e->d_name, staged) || endsWith(e->d_name, kept)) && ::lstat(path.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode)) {
                found.push_back(path);
                touched.insert(folder);
            }
        }
        ::closedir(dp);
    }
    if (found.empty())
        return "";
    // While the journal exists these copies may be needed to finish or undo the swap, so nothing
    // is deleted.
    if (::lstat(SwapJournal::path().c_str(), &st) == 0)
        return "An install is still pending: " + std::to_string(found.size()) + " staged files kept";
    for (const std::string &f : found)
        ::unlink(f.c_str());
    for (const std::string &folder : touched)
        safeFile::syncFolder(folder + ".");
    return "Removed " + std::to_string(found.size()) + " files staged by an install that was cut short";
}

std::string StagedLeftovers::removeProfileWork(const std::string &tmp)
{
    static const std::set<std::string> names = {"alerts.cfg",       "files",           "truckprofile",
                                                "truckprofile.tgz", "truckprofile.tgzs", "truckprofile.tvc"};
    DIR *dp = ::opendir(tmp.c_str());
    if (!dp)
        return "";
    std::vector<std::string> found;
    while (dirent *e = ::readdir(dp)) {
        const std::string n = e->d_name;
        // "profile." has eight characters; at least one more must follow it.
        if (names.count(n) || (n.compare(0, 8, "profile.") == 0 && n.size() > 8))
            found.push_back(tmp + n);
    }
    ::closedir(dp);
    if (found.empty())
        return "";
    size_t kept = 0;
    // One item that fails does not stop the others from being removed.
    for (const std::string &p : found)
        kept += removeTree(p) ? 0 : 1;
    safeFile::syncFolder(tmp + ".");
    if (kept)
        return "Could not remove " + std::to_string(kept) + " of " + std::to_string(found.size()) +
               " items a cut profile import or export left";
    return "Removed " + std::to_string(found.size()) + " items a cut profile import or export left";
}
