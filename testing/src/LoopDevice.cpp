/*
 * Attaches a file to a free loop device and can make a node for that device at a chosen path.
 * attach() comes first: it keeps the open descriptor, which the destructor uses to detach, and the
 * device number makeNode() needs. Failures return false with the reason in why.
 */
#include "LoopDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool LoopDevice::attach(const std::string &backingFile, std::string &why)
{
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = std::string("this machine gives the test no loop device (/dev/loop-control: ") + std::strerror(errno) +
              ")";
        return false;
    }
    const int backing = open(backingFile.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        why = backingFile + ": " + std::strerror(errno);
        close(control);
        return false;
    }
    // Another process may take the free device first: ask again.
    for (int tries = 0; tries < 20 && fd_ < 0; ++tries) {
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) {
            why = std::string("this machine gives the test no loop device (no free one: ") + std::strerror(errno) + ")";
            break;
        }
        const std::string dev = "/dev/loop" + std::to_string(n);
        const int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = std::string("this machine gives the test no loop device (") + dev + ": " + std::strerror(errno) + ")";
            break;
        }
        if (ioctl(fd, LOOP_SET_FD, backing) != 0) {
            // Saved at once, because close() may change errno before it is checked and reported.
            const int error = errno;
            close(fd);
            // EBUSY means the device was taken between the query and the attach; other errors
            // would not pass with another try, so they end the loop.
            if (error == EBUSY)
                continue;
            why = std::string("this machine does not let the test attach a loop device: ") + std::strerror(error);
            break;
        }
        // Gone with the last descriptor, should the test die before its teardown.
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        (void)ioctl(fd, LOOP_SET_STATUS64, &info);
        struct stat st;
        fstat(fd, &st);
        // st_rdev is the number of the device the node stands for; st_dev would be that of the
        // filesystem holding the node.
        rdev_ = st.st_rdev;
        fd_ = fd;
    }
    // The kernel keeps its own reference to the backing file once attached, so this descriptor is
    // no longer needed.
    close(backing);
    close(control);
    // Running out of tries on EBUSY sets no reason in the loop, so it is given here.
    if (fd_ < 0 && why.empty())
        why = "every loop device stayed busy";
    return fd_ >= 0;
}

bool LoopDevice::makeNode(const std::string &path, std::string &why) const
{
    // mknod fails with EEXIST on an existing path, so a leftover node is removed first.
    unlink(path.c_str());
    if (mknod(path.c_str(), S_IFBLK | 0600, rdev_) != 0) {
        why = "cannot make the device node " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

LoopDevice::~LoopDevice()
{
    if (fd_ < 0)
        return;
    (void)ioctl(fd_, LOOP_CLR_FD, 0);
    close(fd_);
}
