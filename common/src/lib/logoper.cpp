#include "logoper.h"

#include "FrontCut.h"
#include "LogFolderLock.h"
#include "SysRoot.h"
#include "logger.h"
#include "safeFile.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

logoper::logoper(const std::string &path) : logPath(path) {}

namespace {

// A file's bytes; false when it could not be read whole.
bool readAll(const std::string &path, std::string &text)
{
    // Never through a link nor waiting on a FIFO: the log folder's lock is held.
    return safeFile::readPlain(path, text);
}

// Files of a step in progress: an upload's snapshot (its lines reach the
// server or come back into the log) and a rewrite not yet renamed
// into place. None is a log of its own.
bool inProgress(const std::string &name)
{
    auto endsWith = [&](const std::string &tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const char *tail : {".sending", ".tvnew"})
        if (endsWith(tail))
            return true;
    return false;
}

} // namespace

std::string logoper::digestOf(const std::string &text)
{
    std::string out;
    CryptoPP::SHA256 hash;
    CryptoPP::StringSource(text, true,
                           new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out))));
    return out;
}

void logoper::deleteLogFiles()
{
    LogFolderLock lock(logPath);
    DIR *dir = opendir(logPath.c_str());
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        // Lines a cut flush put in go with the file, not back into the new one.
        (void)logger::settleHandOver(logPath + e->d_name);
        (void)remove((logPath + e->d_name).c_str());
    }
    closedir(dir);
}

std::string logoper::fatSafeName(const std::string &name)
{
    std::string out = name;
    for (char &c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || strchr("\"*/:<>?\\|", c))
            c = '_';
    }
    return out;
}

int logoper::copyToUSB(const std::string &prefix, std::string *problems, CopiedFiles *copied)
{
    // One stamp for the whole transfer.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    size_t n = strftime(stamp, sizeof stamp, "_%F_%H-%M-%S_", &local);
    const std::string stampText(stamp, n);

    DIR *dir = opendir(logPath.c_str());
    if (!dir)
        return 0;
    const std::string usb = SysRoot::path("/mnt/usb/");
    int failed = 0;
    while (struct dirent *e = readdir(dir)) {
        // Hidden entries ("." and "..", the shipped folder's placeholder) are no logs.
        if (e->d_name[0] == '.' || inProgress(e->d_name))
            continue;
        const std::string source = logPath + e->d_name;
        // The log folder holds only files; a sub-folder is not copied.
        if (!fnts.isFile(source))
            continue;
        const std::string dest = usb + fatSafeName(prefix + stampText + e->d_name);
        // Written beside its name, never through a link, and renamed into
        // place only when whole: a full stick keeps no cut copy.
        std::string error;
        // Held for the file's copy alone: no program appends to it meanwhile,
        // so what the copy took is known to the byte.
        LogFolderLock lock(logPath);
        std::string bytes;
        // A trim or a flush a kill cut short is finished before its file is
        // taken: the copied part is later cut off the front.
        if (!FrontCut::finish(source))
            error = source + " holds a trim cut short";
        else if (!logger::settleHandOver(source))
            error = source + " holds a flush cut short";
        else if (!safeFile::plainOrMissing(dest))
            error = dest + " is a link or folder";
        else if (safeFile::copy(source, dest, 0774, error, false)) {
            // Read under the same lock: the bytes the copy took.
            if (copied && readAll(source, bytes))
                (*copied)[e->d_name] = Copied{static_cast<off_t>(bytes.size()), digestOf(bytes)};
            continue;
        }
        ++failed;
        if (problems)
            *problems += (problems->empty() ? "" : "; ") + error;
    }
    closedir(dir);
    return failed;
}

void logoper::deleteCopied(const CopiedFiles &copied)
{
    LogFolderLock lock(logPath);
    for (const auto &c : copied) {
        const std::string file = logPath + c.first;
        struct stat st;
        const size_t size = static_cast<size_t>(c.second.size);
        std::string text;
        // Cutting the front off would leave a cut flush's note pointing
        // into other lines: that flush is ended first.
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !FrontCut::finish(file) ||
            !logger::settleHandOver(file) || !readAll(file, text) || text.size() < size ||
            digestOf(text.substr(0, size)) != c.second.digest)
            continue;
        if (text.size() == size) {
            (void)unlink(file.c_str());
            continue;
        }
        if (size == 0)
            continue;
        // Replaced whole, so that a kill leaves the file as it was; on a full
        // disk, with no room for the new file, the copied lines are cut out
        // where they lie, which frees their room.
        std::string error;
        if (!safeFile::write(file, text.substr(size), 0774, error, false) && FrontCut::noRoom(errno))
            (void)FrontCut::cut(file, 0, size);
    }
}
