#ifndef SAFEFILE_H
#define SAFEFILE_H

#include <cstdint>
#include <string>
#include <sys/types.h>

// Replaces files so that a power cut leaves either the old or the new one:
// the new content goes to a temporary file beside the target, is synced to
// disk and then renamed over the target.
class safeFile
{
public:
    // modeRequired false: a file system that keeps no modes (a FAT stick)
    // refusing the mode is no failure.
    static bool write(const std::string &path, const std::string &content, mode_t mode, std::string &error,
                      bool modeRequired = true);
    // Copies a regular file; links and special files are refused, never followed or opened for reading.
    static bool copy(const std::string &source, const std::string &dest, mode_t mode, std::string &error,
                     bool modeRequired = true);
    // The first half of copy: the new content lands synced in tempFor(dest),
    // and the caller renames it over dest. On failure errno tells why.
    static bool stage(const std::string &source, const std::string &dest, mode_t mode, std::string &error);
    static std::string tempFor(const std::string &dest) { return dest + ".tvnew"; }
    // Makes renames inside the folder of path reach the disk.
    static void syncFolder(const std::string &path);
    // True when nothing is at path or a regular file: never a link, a folder or a device.
    static bool plainOrMissing(const std::string &path);
    // Opens a regular file (flags as open takes them), never through a link
    // at its name and never waiting on a FIFO or device put there: -1 with
    // errno (ENOENT: missing; ELOOP or EINVAL: not a regular file) otherwise.
    static int openPlain(const std::string &path, int flags, mode_t mode = 0);
    // The whole of a regular file as openPlain opens it; false on any error
    // (errno tells which), never a short text.
    static bool readPlain(const std::string &path, std::string &out);

    // Every byte or false; a short write is retried until the disk refuses.
    static bool writeAll(int fd, const char *data, size_t size);
    // Copies from in's position until its end or limit bytes; false on any
    // read or write error (and on an end before limit when one is given).
    static bool pump(int in, int out, uint64_t limit = UINT64_MAX);
    // Appends every byte or, failing that, cuts the file back to its old length.
    static bool append(int fd, const char *data, size_t size);
    // fsync, where the file can be synced at all (not a device or pipe).
    static bool flushToDisk(int fd);

private:
    static bool install(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                        std::string &error, bool modeRequired);
    static bool writeTemp(const std::string &dest, int sourceFd, const std::string &content, mode_t mode,
                          std::string &error, bool modeRequired);
    static int openSource(const std::string &source, std::string &error);
};

#endif
