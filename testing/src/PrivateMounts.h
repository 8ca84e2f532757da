#ifndef PRIVATEMOUNTS_H
#define PRIVATEMOUNTS_H

#include <gtest/gtest.h>

#include <string>

// Mounts a test makes stay in a mount namespace of its own: the test running
// now is run again by a child process of the test program that has one, with
// every mount private, so nothing it mounts reaches the rest of the machine,
// and its mounts go when the child ends. Use RUN_WITH_PRIVATE_MOUNTS().
class PrivateMounts
{
public:
    enum Outcome { PASSED, FAILED, NOT_POSSIBLE };

    // True in the child, which runs the test in its own namespace.
    static bool inside();
    // Runs the current test again in such a child and waits for its end.
    static Outcome rerun(std::string &why, int timeoutMs = 280000);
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
