#ifndef LOGOPER_H
#define LOGOPER_H

#include "functs.h"

#include <map>
#include <string>
#include <sys/types.h>

// Operations on the log folder as a whole.
class logoper
{
public:
    // path: the log folder, ending in "/".
    explicit logoper(const std::string &path);

    // A file as a copy took it: which file, and how many bytes.
    struct Copied
    {
        ino_t ino;
        off_t size;
    };
    using CopiedFiles = std::map<std::string, Copied>;

    // Removes every file (and empty sub-folder) of the log folder.
    void deleteLogFiles();
    // Copies every file of the log folder to the USB stick as
    // prefix + "_%F_%H-%M-%S_" + name; returns how many copies failed and
    // adds why to problems. `copied` (optional) receives the files copied.
    int copyToUSB(const std::string &prefix, std::string *problems = nullptr, CopiedFiles *copied = nullptr);
    // Removes from the log folder what copyToUSB copied, and only that: lines
    // appended to a file since stay in it; a file replaced since is kept.
    void deleteCopied(const CopiedFiles &copied);

    // Replaces the characters a FAT file system refuses by "_".
    static std::string fatSafeName(const std::string &name);

private:
    functs fnts;
    std::string logPath;
};

#endif
