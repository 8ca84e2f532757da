#ifndef PRIVATEMOUNTS_H
#define PRIVATEMOUNTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

// Mounts a test may make without touching the machine: they are made in a
// child process with a mount namespace of its own, every mount private, so
// nothing mounted there reaches the rest of the machine, and they go when the
// child ends. Two ways in: run() runs a body in a forked child (call it
// before the test starts threads), RUN_WITH_PRIVATE_MOUNTS() runs the whole
// current test again in a new test program started in such a child. Inside,
// a folder of the test's root can get a small file system of its own and be
// made read-only or writable again; under run(), "mount -o remount,rw|ro" of
// such a folder (the command the programs run) really remounts it.
class PrivateMounts
{
public:
    enum Outcome { PASSED, FAILED, NOT_POSSIBLE };

    // Runs body in the child and waits for it. "" when it ran; otherwise why
    // the machine does not let a test have mounts of its own (the test skips).
    // GoogleTest checks in the body count for the test.
    static std::string run(const std::function<void()> &body);

    // True in the child started by rerun(), which runs the test in its own namespace.
    static bool inside();
    // Runs the current test again in such a child and waits for its end.
    static Outcome rerun(std::string &why, int timeoutMs = 280000);

    // Inside only. A tmpfs of `bytes` over dir, holding a copy of what dir
    // held. False (with a test failure) when it cannot be made.
    static bool ownDisk(const std::string &dir, size_t bytes);
    // Remounts the file system on dir read-only or writable.
    static bool setReadOnly(const std::string &dir, bool readOnly);
    static bool isReadOnly(const std::string &dir);
};

// A folder that turns read-only: bound over itself and remounted read-only,
// so even root cannot write into it; writable again when released or gone.
// Only in the child of PrivateMounts.
class ReadOnlyFolder
{
public:
    ReadOnlyFolder() = default;
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool mountOver(const std::string &dir, std::string &why);
    void release();
    bool mounted() const { return !dir_.empty(); }

private:
    std::string dir_;
};

// First in a test body: outside, runs the test again with mounts of its own
// and ends; inside, goes on.
#define RUN_WITH_PRIVATE_MOUNTS()                                                                                     \
    do {                                                                                                              \
        if (!PrivateMounts::inside()) {                                                                               \
            std::string why_;                                                                                         \
            switch (PrivateMounts::rerun(why_)) {                                                                     \
            case PrivateMounts::NOT_POSSIBLE:                                                                         \
                GTEST_SKIP() << why_;                                                                                 \
            case PrivateMounts::FAILED:                                                                               \
                ADD_FAILURE() << why_;                                                                                \
                return;                                                                                               \
            case PrivateMounts::PASSED:                                                                               \
                return;                                                                                               \
            }                                                                                                         \
        }                                                                                                             \
    } while (0)

#endif
