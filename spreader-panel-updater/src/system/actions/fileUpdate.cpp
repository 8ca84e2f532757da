#include "fileUpdate.h"

#include "SysRoot.h"
#include "logger.h"
#include "packagePath.h"
#include "updateCoreLoad.h"

#include <cstdio>
#include <dirent.h>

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
    bool ok;
    if (fn.isDirectory(source)) {
        printf("Copy Directory\n");
        ok = copyDirectory(source, dest, fn);
    } else {
        printf("Copy File\n");
        ok = copyOneFile(source, dest + "/" + entry.item, fn);
    }
    fflush(stdout);
    if (!ok)
        return false;
    base->swVersion = entry.version;
    return true;
}

bool fileUpdate::copyOneFile(const std::string &source, const std::string &dest, const functs &fn)
{
    printf("COPY SOURCE %s TO DEST %s\n", source.c_str(), dest.c_str());
    if (fn.isFile(dest) && std::remove(dest.c_str()) != 0) {
        csys->log->log_item("Could not remove old file: " + dest, logger::LOG_ERROR);
        return false;
    }
    if (!fn.copyFile(source, dest, true)) {
        csys->log->log_item("Could not copy new file " + dest, logger::LOG_ERROR);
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
    while (dirent *ent = readdir(dir)) {
        std::string name = ent->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        std::string from = source + "/" + name;
        if (fn.isDirectory(from))
            copyDirectory(from, dest + "/" + name, fn);
        else
            copyOneFile(from, dest + "/" + name, fn);
    }
    closedir(dir);
    return true;
}
