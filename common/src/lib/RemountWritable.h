#ifndef REMOUNTWRITABLE_H
#define REMOUNTWRITABLE_H

#include <string>
#include <vector>

// The root file system is read-only while the board runs; only an install
// makes it writable. Makes every read-only file system that holds one of the
// given paths writable (the "mount -o remount,rw" command, as the installers
// do) for as long as this lives, then read-only again.
class RemountWritable
{
public:
    explicit RemountWritable(const std::vector<std::string> &paths);
    ~RemountWritable();
    RemountWritable(const RemountWritable &) = delete;
    RemountWritable &operator=(const RemountWritable &) = delete;

    // The mount points that stayed read-only, "" when none did.
    const std::string &stillReadOnly() const { return stillReadOnly_; }

    // The folder a file system is mounted on that holds path (its nearest
    // existing folder).
    static std::string mountPointOf(const std::string &path);

private:
    std::vector<std::string> remounted_;
    std::string stillReadOnly_;
};

#endif
