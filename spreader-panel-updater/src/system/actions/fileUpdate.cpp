#include "fileUpdate.h"

#include "SysRoot.h"
#include "logger.h"
#include "packagePath.h"
#include "safeFile.h"
#include "updateCoreLoad.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

action::STATUS fileUpdate::needsUpdate(bool force)
{
    return needsUpdateBase(base->swVersion, base->hwRev, force) ? GOUPDATE : NOUPDATE;
}

bool fileUpdate::run()
{
    if (base->hwRev >= base->update.items.size())
        return false;
    const updateCore::UPDATE_ITEM &entry = base->update.items[base->hwRev];
    if (entry.item.size() <= 2)
        return true;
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
    std::string error;
    struct stat st;
    if (lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link is installed as a link, never followed.
        if (!copyLink(source, dest, error)) {
            csys->log->log_item("Could not copy new file " + dest + ": " + error, logger::LOG_ERROR);
            return false;
        }
        return true;
    }
    // Through a temporary file and a rename: a power cut leaves the old file or the new one.
    if (!safeFile::copy(source, dest, 0774, error)) {
        csys->log->log_item("Could not copy new file " + dest + ": " + error, logger::LOG_ERROR);
        return false;
    }
    return true;
}

bool fileUpdate::copyLink(const std::string &source, const std::string &dest, std::string &error)
{
    char target[4096];
    ssize_t n = readlink(source.c_str(), target, sizeof target - 1);
    if (n < 0) {
        error = "cannot read the link";
        return false;
    }
    target[n] = '\0';
    const std::string temp = dest + ".tvnew";
    unlink(temp.c_str());
    if (symlink(target, temp.c_str()) != 0) {
        error = "cannot create the link";
        return false;
    }
    struct stat st;
    if (lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        unlink(temp.c_str());
        error = "a folder is in the way";
        return false;
    }
    if (rename(temp.c_str(), dest.c_str()) != 0) {
        unlink(temp.c_str());
        error = "cannot rename the link into place";
        return false;
    }
    return true;
}

bool fileUpdate::copyDirectory(const std::string &source, const std::string &dest, const functs &fn)
{
    printf("COPY SOURCE %s TO DEST %s\n", source.c_str(), dest.c_str());
    DIR *dir = opendir(source.c_str());
    if (!dir) {
        csys->log->log_item("Could not open directory: " + source, logger::LOG_ERROR);
        return false;
    }
    if (!fn.isDirectory(dest))
        fn.makeDir(dest);
    bool ok = true;
    while (dirent *ent = readdir(dir)) {
        std::string name = ent->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // Cancel stops between files, never inside one.
        if (csys->cancel) {
            csys->log->log_item("Copy canceled before " + source + "/" + name, logger::LOG_WARNING);
            ok = false;
            break;
        }
        std::string from = source + "/" + name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0) {
            csys->log->log_item("Could not read " + from, logger::LOG_ERROR);
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = copyDirectory(from, dest + "/" + name, fn);
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            ok = copyOneFile(from, dest + "/" + name, fn);
        } else {
            csys->log->log_item("Refusing special file " + from, logger::LOG_ERROR);
            ok = false;
        }
        if (!ok)
            break;
    }
    closedir(dir);
    return ok;
}
