#ifndef SAFEFILE_H
#define SAFEFILE_H

#include <string>
#include <sys/types.h>

// Replaces files so that a power cut leaves either the old or the new one:
// the new content goes to a temporary file beside the target, is synced to
// disk and then renamed over the target.
class safeFile
{
public:
    static bool write(const std::string &path, const std::string &content, mode_t mode, std::string &error);
    // Copies a regular file; links and special files are refused, never followed or opened for reading.
    static bool copy(const std::string &source, const std::string &dest, mode_t mode, std::string &error);
    // The first half of copy: the new content lands synced in tempFor(dest),
    // and the caller renames it over dest. On failure errno tells why.
    static bool stage(const std::string &source, const std::string &dest, mode_t mode, std::string &error);
    static std::string tempFor(const std::string &dest) { return dest + ".tvnew"; }
    // Makes renames inside the folder of path reach the disk.
    static void syncFolder(const std::string &path);

private:
    static bool install(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                        std::string &error);
    static bool writeTemp(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                          std::string &error);
    static int openSource(const std::string &source, std::string &error);
};

#endif
