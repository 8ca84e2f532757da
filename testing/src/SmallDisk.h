#ifndef SMALLDISK_H
#define SMALLDISK_H

#include <cstddef>
#include <string>

// A disk that fills: a size-limited tmpfs mounted by the mount system call
// over a folder of a test's own root, holding a copy of what the folder held.
// Where the machine does not let the test mount (no root, a container without
// the right), mountOver says why and the test skips. Unmounted when it goes.
class SmallDisk
{
public:
    SmallDisk() = default;
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mountOver(const std::string &dir, size_t bytes, std::string &why);
    bool mounted() const { return mounted_; }

    // Takes the free room down to `bytes` (rounded down to whole pages).
    void fillLeaving(size_t bytes);
    // Gives back what fillLeaving took.
    void unfill();
    size_t freeBytes() const;

private:
    std::string dir_;
    std::string below_;
    bool mounted_ = false;
};

#endif
