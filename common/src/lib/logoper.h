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

    // A file as a copy took it: how many bytes, and their SHA-256. A file is
    // known by what it holds, not by its inode: the inode of a file removed
    // meanwhile (an upload) is given at once to the next one.
    struct Copied
    {
        off_t size;
        std::string digest;
    };
    using CopiedFiles = std::map<std::string, Copied>;

    // Removes every file (and empty sub-folder) of the log folder.
    void deleteLogFiles();
    // Copies every file of the log folder to the USB stick as
    // prefix + "_%F_%H-%M-%S_" + name; returns how many copies failed and
    // adds why to problems. `copied` (optional) receives the files copied.
    int copyToUSB(const std::string &prefix, std::string *problems = nullptr, CopiedFiles *copied = nullptr);
    // Removes from the log folder what copyToUSB copied, and only that: a
    // file that still begins with the bytes copied loses them, lines
    // appended since stay; any other file is kept whole.
    void deleteCopied(const CopiedFiles &copied);

    // The SHA-256 of text, in hexadecimal.
    static std::string digestOf(const std::string &text);

    // Replaces the characters a FAT file system refuses by "_".
    static std::string fatSafeName(const std::string &name);

private:
    functs fnts;
    std::string logPath;
};

#endif
