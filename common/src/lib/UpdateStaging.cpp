/*
 * Clears away what an interrupted update left in the staging folder and beside the files it was to
 * replace. The names in the unpacked folder are the only lead to those copies, so they are turned
 * into possible targets first, and the copies found there are removed before the folder itself. A
 * run stopped between the two steps can thus find the rest next time.
 */
#include "UpdateStaging.h"

#include "RemountWritable.h"
#include "SwapJournal.h"
#include "SysRoot.h"
#include "safeFile.h"

#include <cstdio>
#include <dirent.h>
#include <ftw.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char STAGING[] = "/trelvan/tmp/";
const char PREFIX[] = "trelvan_update";

bool removeTree(const std::string &path)
{
    // Never follows a link in it.
    auto one = [](const char *p, const struct stat *, int, FTW *) { return std::remove(p) == 0 ? 0 : -1; };
    // Depth first, because remove() fails on a folder that still holds something; the first
    // failure stops the walk.
    return ::nftw(path.c_str(), one, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// Every file and link under dir, by its path relative to dir.
void filesUnder(const std::string &dir, const std::string &rel, std::vector<std::string> &out)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string full = dir + "/" + name;
        // lstat() sees a link to a folder as a link, so it is listed and not descended into.
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            filesUnder(full, rel + name + "/", out);
        else
            out.push_back(rel + name);
    }
    ::closedir(d);
}

// Where the updater stages a package file: a folder entry is merged into
// "/", a file entry goes to "/usr/bin/" (the updater) or "/" (the others).
std::vector<std::string> targetsOf(const std::string &rel)
{
    // For "pkg/usr/bin/x" these are "/usr/bin/pkg/usr/bin/x", "/pkg/usr/bin/x" and, with the first
    // folder dropped, "/usr/bin/x". They are only candidates: the caller keeps the copies that
    // exist.
    std::vector<std::string> targets = {SysRoot::path("/usr/bin/" + rel), SysRoot::path("/" + rel)};
    const size_t slash = rel.find('/');
    if (slash != std::string::npos)
        targets.push_back(SysRoot::path("/" + rel.substr(slash + 1)));
    return targets;
}

} // namespace

std::string UpdateStaging::stagedPackage()
{
    return SysRoot::path(std::string(STAGING) + PREFIX + ".tgz");
}

std::string UpdateStaging::unpackDir()
{
    return SysRoot::path(std::string(STAGING) + PREFIX + "/");
}

std::string UpdateStaging::removeCutShort()
{
    const std::string staging = SysRoot::path(STAGING);
    std::vector<std::string> items;
    if (DIR *d = ::opendir(staging.c_str())) {
        // Names are only gathered here and removed later, so the folder does not change while it
        // is read. The terminating zero of PREFIX is left out of the comparison.
        while (dirent *e = ::readdir(d))
            if (std::string(e->d_name).compare(0, sizeof PREFIX - 1, PREFIX) == 0)
                items.push_back(staging + e->d_name);
        ::closedir(d);
    }
    std::vector<std::string> packageFiles;
    const std::string unpacked = unpackDir();
    filesUnder(unpacked.substr(0, unpacked.size() - 1), "", packageFiles);
    // A set, since "x" and "a/x" both lead to "/x": its copy is then removed and counted once.
    std::set<std::string> staged;
    for (const std::string &rel : packageFiles) {
        for (const std::string &target : targetsOf(rel)) {
            for (const std::string &copy : {safeFile::tempFor(target), SwapJournal::keptFor(target)}) {
                struct stat st;
                if (::lstat(copy.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                    staged.insert(copy);
            }
        }
    }
    if (items.empty() && staged.empty())
        return "";
    // Checked before anything is removed, as the copies found may be the ones recovery needs.
    if (SwapJournal::pending())
        return "An install is still pending: what an update cut short left is kept";

    size_t failed = 0;
    {
        // The staged files lie beside programs on the read-only root.
        const RemountWritable writable(std::vector<std::string>(staged.begin(), staged.end()));
        std::set<std::string> folders;
        for (const std::string &f : staged) {
            if (::unlink(f.c_str()) != 0)
                ++failed;
            else
                folders.insert(f.substr(0, f.find_last_of('/') + 1));
        }
        // Each folder that lost a file is synced once, while the file system is still writable.
        for (const std::string &folder : folders)
            safeFile::syncFolder(folder + ".");
    }
    // A tree that cannot be removed whole counts as one failure, however many files stay in it.
    for (const std::string &item : items)
        failed += removeTree(item) ? 0 : 1;
    safeFile::syncFolder(staging + ".");
    const std::string what = std::to_string(items.size()) + " items in " + staging + ", " +
                             std::to_string(staged.size()) + " files staged beside their targets";
    if (failed)
        return "Could not remove all an update cut short left (" + std::to_string(failed) + " stay): " + what;
    return "Removed what an update cut short left: " + what;
}
