#ifndef SYSTEMKEYS_H
#define SYSTEMKEYS_H

#include <string>
#include <vector>

class ConfigFile;

// The keys of hx3.cfg that name where a program keeps its files and how it
// drives a serial line, read the same way by every program: a key left
// empty, or naming nothing the program can use, keeps the program's default
// (a folder "" would put the logs at the top of the file system, a speed of
// 0 hangs the line up). Each such key adds a line to `notes`, for the log.
class SystemKeys
{
public:
    // A folder or device path: used as it stands unless empty.
    static std::string path(const ConfigFile &cfg, const std::string &key, const std::string &fallback,
                            std::vector<std::string> &notes);
    // A line speed in baud the serial driver runs at.
    static int lineSpeed(const ConfigFile &cfg, const std::string &key, int fallback, std::vector<std::string> &notes);
};

#endif
