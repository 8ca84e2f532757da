#ifndef LOGOPER_H
#define LOGOPER_H

#include "functs.h"

#include <string>

// Operations on the log folder as a whole.
class logoper
{
public:
    // path: the log folder, ending in "/".
    explicit logoper(const std::string &path);

    // Removes every file (and empty sub-folder) of the log folder.
    void deleteLogFiles();
    // Copies every file of the log folder to the USB stick as
    // prefix + "_%F_%H-%M-%S_" + name; returns how many copies failed and
    // adds why to problems.
    int copyToUSB(const std::string &prefix, std::string *problems = nullptr);

    // Replaces the characters a FAT file system refuses by "_".
    static std::string fatSafeName(const std::string &name);

private:
    functs fnts;
    std::string logPath;
};

#endif
