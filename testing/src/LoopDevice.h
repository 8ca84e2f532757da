#ifndef LOOPDEVICE_H
#define LOOPDEVICE_H

#include <string>
#include <sys/types.h>

// A block device made of a test's own file (a loop device), for code that
// must tell a block device from a file. Where the machine has no loop
// device for the test (no /dev/loop-control, no right to attach one), attach
// says why and the test skips. Detached when it goes.
class LoopDevice
{
public:
    LoopDevice() = default;
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    bool attach(const std::string &backingFile, std::string &why);
    // A device node for it at `path` (inside the test's root).
    bool makeNode(const std::string &path, std::string &why) const;

private:
    int fd_ = -1;
    dev_t rdev_ = 0;
};

#endif
