#include "logoper.h"

#include "LogFolderLock.h"
#include "SysRoot.h"
#include "safeFile.h"

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

logoper::logoper(const std::string &path) : logPath(path) {}

void logoper::deleteLogFiles()
{
    LogFolderLock lock(logPath);
    DIR *dir = opendir(logPath.c_str());
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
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
        if (e->d_name[0] == '.')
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
        struct stat st;
        if (!safeFile::plainOrMissing(dest))
            error = dest + " is a link or folder";
        else if (safeFile::copy(source, dest, 0774, error, false)) {
            if (copied && lstat(source.c_str(), &st) == 0)
                (*copied)[e->d_name] = Copied{st.st_ino, st.st_size};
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
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != c.second.ino ||
            st.st_size < c.second.size)
            continue;
        if (st.st_size == c.second.size) {
            (void)unlink(file.c_str());
            continue;
        }
        std::ifstream in(file, std::ios::in | std::ios::binary);
        in.seekg(c.second.size);
        const std::string newer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            continue;
        in.close();
        // Replaced whole: a full disk keeps the copied lines rather than the newer ones lost.
        std::string error;
        (void)safeFile::write(file, newer, 0774, error, false);
    }
}
