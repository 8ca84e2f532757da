#include "logoper.h"

#include "SysRoot.h"
#include "safeFile.h"

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

logoper::logoper(const std::string &path) : logPath(path) {}

void logoper::deleteLogFiles()
{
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

int logoper::copyToUSB(const std::string &prefix, std::string *problems)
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
        if (!safeFile::plainOrMissing(dest))
            error = dest + " is a link or folder";
        else if (safeFile::copy(source, dest, 0774, error, false))
            continue;
        ++failed;
        if (problems)
            *problems += (problems->empty() ? "" : "; ") + error;
    }
    closedir(dir);
    return failed;
}
