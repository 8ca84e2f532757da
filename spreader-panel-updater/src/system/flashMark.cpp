/*
 * Keeps one file per module whose mere presence is the state: set writes it, clear removes it, and
 * the version stored inside is not read back here.
 */
#include "flashMark.h"

#include "functs.h"
#include "safeFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string flashMark::path(uint8_t module) const
{
    // No separator is added, so folder_ must end in a slash: "/x/" and module 2 give
    // "/x/flashing.2".
    return folder_ + "flashing." + std::to_string(module);
}

bool flashMark::set(uint8_t module, const std::string &version, std::string &error) const
{
    functs().makePath(folder_);
    return safeFile::write(path(module), version + "\n", 0644, error);
}

bool flashMark::clear(uint8_t module, std::string &error) const
{
    const std::string p = path(module);
    // A mark that is already gone counts as cleared, so clearing twice succeeds.
    if (unlink(p.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + p + ": " + strerror(errno);
        return false;
    }
    safeFile::syncFolder(p);
    return true;
}

bool flashMark::isSet(uint8_t module) const
{
    struct stat st;
    // anything in its place counts: a mark that cannot be read is not a finished flash
    return lstat(path(module).c_str(), &st) == 0;
}
