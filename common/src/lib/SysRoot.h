#ifndef SYSROOT_H
#define SYSROOT_H

#include <string>

// Every fixed absolute path of the system goes through here, so a test or the
// demo can move the whole file tree under the folder named by TV_SYSROOT.
class SysRoot
{
public:
    // "/trelvan/x" -> "$TV_SYSROOT/trelvan/x"; unchanged when TV_SYSROOT is unset or empty.
    static std::string path(const std::string &absolute);
    // The prefix itself ("" when unset).
    static std::string prefix();
};

#endif
