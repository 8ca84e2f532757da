#include "PrivateMounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int UNAVAILABLE = 77;

std::string mountNamespace()
{
    char buf[128];
    const ssize_t n = readlink("/proc/self/ns/mnt", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Ends the child with why a namespace of its own could not be had.
[[noreturn]] void unavailable(int fd, const std::string &why)
{
    (void)!write(fd, why.data(), why.size());
    _exit(UNAVAILABLE);
}

} // namespace

std::string PrivateMounts::run(const std::function<void()> &body)
{
    const std::string outside = mountNamespace();
    int pipefd[2];
    if (outside.empty() || pipe2(pipefd, O_CLOEXEC) != 0)
        return "cannot tell this process's mount namespace";
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return "fork failed";
    }
    if (child == 0) {
        close(pipefd[0]);
        if (unshare(CLONE_NEWNS) != 0)
            unavailable(pipefd[1], std::string("this machine does not let a test have mounts of its own: ") +
                                       std::strerror(errno));
        // Mounts made here must never reach the machine's namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || mountNamespace() == outside)
            unavailable(pipefd[1], std::string("cannot make the test's mounts private: ") + std::strerror(errno));
        // The remount stand-in acts only where it finds itself outside this namespace.
        setenv("TV_TEST_MACHINE_MOUNTS", outside.c_str(), 1);
        const char *path = std::getenv("PATH");
        setenv("PATH", (std::string(TV_PRIVATE_MOUNT_BIN) + ":" + (path ? path : "")).c_str(), 1);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(pipefd[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            why.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == UNAVAILABLE)
        return why;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test's part with mounts of its own failed (its failures are printed above)";
    return "";
}

bool PrivateMounts::ownDisk(const std::string &dir, size_t bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Still reaches the folder below once the disk covers it.
    const int below = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(below, 0) << dir << ": " << std::strerror(errno);
    if (below < 0)
        return false;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const bool mounted = mount("tvtest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    EXPECT_TRUE(mounted) << "tmpfs over " << dir << ": " << std::strerror(errno);
    if (mounted)
        std::filesystem::copy("/proc/self/fd/" + std::to_string(below) + "/.", dir,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                              ec);
    close(below);
    EXPECT_FALSE(ec) << "copy onto the disk over " << dir << ": " << ec.message();
    return mounted && !ec;
}

bool PrivateMounts::setReadOnly(const std::string &dir, bool readOnly)
{
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    const bool done = mount(nullptr, dir.c_str(), nullptr, flags, nullptr) == 0;
    EXPECT_TRUE(done) << "remount of " << dir << (readOnly ? " read-only: " : " writable: ") << std::strerror(errno);
    return done;
}

bool PrivateMounts::isReadOnly(const std::string &dir)
{
    struct statvfs fs;
    return statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}
