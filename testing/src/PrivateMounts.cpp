#include "PrivateMounts.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char *const MARK = "TV_PRIVATE_MOUNTS";
// Exit codes of a child that could not get its namespace, ahead of the test.
const int NO_NAMESPACE = 120, NOT_PRIVATE = 121, NO_EXEC = 122;

} // namespace

bool PrivateMounts::inside()
{
    static const bool in = [] {
        const char *mark = std::getenv(MARK);
        if (!mark || !*mark)
            return false;
        // Tells the parent the test did run here.
        int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return true;
    }();
    return in;
}

PrivateMounts::Outcome PrivateMounts::rerun(std::string &why, int timeoutMs)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        why = "no test is running";
        return FAILED;
    }
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        why = "cannot find the test program";
        return FAILED;
    }
    exe[n] = '\0';
    char markName[] = "/tmp/tvmounts.XXXXXX";
    int fd = ::mkstemp(markName);
    if (fd < 0) {
        why = "cannot make a marker file";
        return FAILED;
    }
    ::close(fd);
    ::unlink(markName);

    // Everything the child needs is built before the fork: after it only
    // system calls run.
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, MARK, std::strlen(MARK)) != 0)
            env.push_back(*e);
    env.push_back(std::string(MARK) + "=" + markName);
    std::vector<char *> envp, argv = {exe, const_cast<char *>(filter.c_str()), nullptr};
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        why = "cannot fork";
        return FAILED;
    }
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(NO_NAMESPACE);
        // Private all the way down: no mount of the child's reaches a peer.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(NOT_PRIVATE);
        ::execve(exe, argv.data(), envp.data());
        ::_exit(NO_EXEC);
    }

    int status = 0;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const bool ran = ::unlink(markName) == 0;
    if (!ended) {
        why = "the test did not end in its own mount namespace";
        return FAILED;
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == NO_NAMESPACE || WEXITSTATUS(status) == NOT_PRIVATE)) {
        why = "this machine does not let the test have mounts of its own";
        return NOT_POSSIBLE;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the test failed in its own mount namespace (status " + std::to_string(status) + "): see above";
        return FAILED;
    }
    if (!ran) {
        why = "the test did not run in its own mount namespace";
        return FAILED;
    }
    return PASSED;
}

bool ReadOnlyFolder::mountOver(const std::string &dir, std::string &why)
{
    if (!PrivateMounts::inside()) {
        why = "a read-only folder is mounted only in a mount namespace of the test's own";
        return false;
    }
    release();
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = "cannot bind " + dir + ": " + std::strerror(errno);
        return false;
    }
    dir_ = dir;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        why = "cannot make " + dir + " read-only: " + std::strerror(errno);
        release();
        return false;
    }
    return true;
}

void ReadOnlyFolder::release()
{
    if (dir_.empty())
        return;
    // A file a test left open must not keep the mount: detach it.
    if (::umount2(dir_.c_str(), 0) != 0)
        (void)::umount2(dir_.c_str(), MNT_DETACH);
    dir_.clear();
}
