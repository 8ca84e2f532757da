/*
 * Finds the file systems behind the given paths, remounts the read-only ones writable, and turns
 * those back in the destructor. Paths are first reduced to an existing folder, then to a mount
 * point by comparing device numbers on the way up.
 */
#include "RemountWritable.h"

#include "sysCommand.h"

#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

std::string parentOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    // "/a/b" gives "/a"; "/a" and a name without a slash give "/", which ends the upward walks.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The nearest folder at or above path that exists.
std::string existingFolder(std::string path, struct stat &st)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    while (path != "/" && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        path = parentOf(path);
    // The loop never stats "/", so st is filled here; callers need it to describe the folder
    // returned.
    if (path == "/")
        stat("/", &st);
    return path;
}

// A failed statvfs counts as not read-only, so the constructor leaves that path alone.
bool readOnly(const std::string &folder)
{
    struct statvfs fs;
    return statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

} // namespace

std::string RemountWritable::mountPointOf(const std::string &path)
{
    struct stat st;
    std::string at = existingFolder(path.empty() ? "/" : path, st);
    // A file system ends where the folder above it lies on another device.
    while (at != "/") {
        const std::string up = parentOf(at);
        struct stat upSt;
        if (stat(up.c_str(), &upSt) != 0 || upSt.st_dev != st.st_dev)
            break;
        // With a mount at /a/b, /a/b/c moves up to /a/b, then stops because /a has another device.
        at = up;
        st = upSt;
    }
    return at;
}

RemountWritable::RemountWritable(const std::vector<std::string> &paths)
{
    std::set<std::string> seen;
    for (const std::string &p : paths) {
        struct stat st;
        // Starts from the parent, as the file itself need not exist yet.
        const std::string folder = existingFolder(parentOf(p), st);
        if (!readOnly(folder))
            continue;
        const std::string mountPoint = mountPointOf(folder);
        // Several paths on one file system cause one remount and at most one entry in
        // stillReadOnly_.
        if (!seen.insert(mountPoint).second)
            continue;
        // Judged by the file system, not by the command's status.
        (void)sysCommand::run({"mount", "-o", "remount,rw", mountPoint});
        if (readOnly(folder)) {
            stillReadOnly_ += (stillReadOnly_.empty() ? "" : ", ") + mountPoint;
            continue;
        }
        // Only mounts this object made writable are listed, so one that was writable before is not
        // turned read-only at the end.
        remounted_.push_back(mountPoint);
    }
}

RemountWritable::~RemountWritable()
{
    for (auto m = remounted_.rbegin(); m != remounted_.rend(); ++m)
        (void)sysCommand::run({"mount", "-o", "remount,ro", *m});
}
