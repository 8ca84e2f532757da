#ifndef PRIVATEMOUNTS_H
#define PRIVATEMOUNTS_H

#include <cstddef>
#include <functional>
#include <string>

// Mounts a test may make without touching the machine: the body runs in a
// child process with a mount namespace of its own, whose mounts nothing
// outside it sees and which go when it ends. Inside, a folder of the test's
// root can get a small file system of its own and be made read-only or
// writable again, and "mount -o remount,rw|ro" of such a folder (the command
// the programs run) really remounts it. GoogleTest checks in the body count
// for the test: the child's failures fail it.
class PrivateMounts
{
public:
    // Runs body in the child and waits for it. "" when it ran; otherwise why
    // the machine does not let a test have mounts of its own (the test skips).
    static std::string run(const std::function<void()> &body);

    // Inside body only. A tmpfs of `bytes` over dir, holding a copy of what
    // dir held. False (with a test failure) when it cannot be made.
    static bool ownDisk(const std::string &dir, size_t bytes);
    // Remounts the file system on dir read-only or writable.
    static bool setReadOnly(const std::string &dir, bool readOnly);
    static bool isReadOnly(const std::string &dir);
};

#endif
