/*
 * Runs test code in child processes that have a mount namespace of their own, so file systems can
 * be mounted without changing the machine's mounts. One way runs a function in a forked copy of
 * the process; the other starts the test program again, filtered to the current test, and uses an
 * environment variable and a marker file to recognise and confirm that second run. Both report
 * set-up trouble through reserved exit codes, which the parent turns into a reason instead of a
 * test failure. The disk helpers act on the namespace the caller is in, while ReadOnlyFolder
 * refuses to mount outside a rerun child.
 */
#include "PrivateMounts.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The variable's value is the path of the marker file, so it both tells the child what it is and
// where to leave its proof.
const char *const MARK = "TV_PRIVATE_MOUNTS";
// Exit codes of a child that could not get its namespace, ahead of the test.
const int NO_NAMESPACE = 120, NOT_PRIVATE = 121, NO_EXEC = 122;

std::string mountNamespace()
{
    char buf[128];
    // readlink adds no terminating zero, so the string is built from the returned length. An empty
    // result means the link could not be read.
    const ssize_t n = readlink("/proc/self/ns/mnt", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// In a fresh child: a mount namespace of its own whose mounts never reach the
// machine's. 0, or the exit code that says why not. Only system calls, so it
// is safe between fork and exec.
int enterOwnNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return NO_NAMESPACE;
    // A new namespace starts with copies of the old mounts, which may still share mount events
    // with the originals. Making the whole tree private cuts that link; without it a mount made
    // here could appear outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return NOT_PRIVATE;
    return 0;
}

std::string whyNot(int code)
{
    return code == NO_NAMESPACE ? "this machine does not let a test have mounts of its own"
                                : "cannot make the test's mounts private";
}

void waitFor(pid_t pid, int &status)
{
    // A signal can interrupt the wait before the child has ended, so that case is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string PrivateMounts::run(const std::function<void()> &body)
{
    const std::string outside = mountNamespace();
    if (outside.empty())
        return "cannot tell this process's mount namespace";
    // Text still in the buffer would be copied by fork and printed a second time when the child
    // flushes.
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        const int code = enterOwnNamespace();
        if (code != 0 || mountNamespace() == outside)
            _exit(code != 0 ? code : NOT_PRIVATE);
        // The remount stand-in acts only where it finds itself outside this namespace.
        setenv("TV_TEST_MACHINE_MOUNTS", outside.c_str(), 1);
        const char *path = std::getenv("PATH");
        // The directory comes first in PATH so that a command started by its bare name is found
        // there before the system's own.
        setenv("PATH", (std::string(TV_PRIVATE_MOUNT_BIN) + ":" + (path ? path : "")).c_str(), 1);
        body();
        fflush(stdout);
        fflush(stderr);
        // The child must not return into the copied test runner, or it would go on with the
        // remaining tests. Its recorded failures stay in its own memory, so the exit code is what
        // carries the verdict to the parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitFor(child, status);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == NO_NAMESPACE || WEXITSTATUS(status) == NOT_PRIVATE))
        return whyNot(WEXITSTATUS(status));
    // A failed body becomes a failure of the parent's test, yet the result is still "", because a
    // non-empty text would make the caller skip.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test's part with mounts of its own failed (its failures are printed above)";
    return "";
}

bool PrivateMounts::inside()
{
    // Evaluated once per process, so the marker is created at the first call and later calls just
    // return the stored answer.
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
    // One byte is kept back for the zero written at exe[n].
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        why = "cannot find the test program";
        return FAILED;
    }
    exe[n] = '\0';
    char markName[] = "/tmp/tvmounts.XXXXXX";
    // mkstemp picks an unused name; the file is then removed, so finding it again later shows that
    // the child called inside().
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
    // An inherited mark is left out so that the child sees just the new one.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, MARK, std::strlen(MARK)) != 0)
            env.push_back(*e);
    env.push_back(std::string(MARK) + "=" + markName);
    std::vector<char *> envp, argv = {exe, const_cast<char *>(filter.c_str()), nullptr};
    // envp points into the strings of env, so env must not change from here until the fork.
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        why = "cannot fork";
        return FAILED;
    }
    if (pid == 0) {
        const int code = enterOwnNamespace();
        if (code != 0)
            ::_exit(code);
        ::execve(exe, argv.data(), envp.data());
        ::_exit(NO_EXEC);
    }

    int status = 0;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polling every 20 ms instead of blocking is what makes the time limit possible.
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(pid, SIGKILL);
        // Collects the killed child, so it can no longer create the marker after the unlink below.
        waitFor(pid, status);
    }
    // Succeeds if the child made the marker, and cleans it up at the same time.
    const bool ran = ::unlink(markName) == 0;
    if (!ended) {
        why = "the test did not end in its own mount namespace";
        return FAILED;
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == NO_NAMESPACE || WEXITSTATUS(status) == NOT_PRIVATE)) {
        why = whyNot(WEXITSTATUS(status));
        return NOT_POSSIBLE;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, so exit code 1 shows as 256.
        why = "the test failed in its own mount namespace (status " + std::to_string(status) + "): see above";
        return FAILED;
    }
    // Exit code 0 alone proves little: a filter that matches no test can also end that way.
    if (!ran) {
        why = "the test did not run in its own mount namespace";
        return FAILED;
    }
    return PASSED;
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
    // A remount replaces the mount flags, so those given by ownDisk are repeated or they would be
    // lost.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    const bool done = mount(nullptr, dir.c_str(), nullptr, flags, nullptr) == 0;
    EXPECT_TRUE(done) << "remount of " << dir << (readOnly ? " read-only: " : " writable: ") << std::strerror(errno);
    return done;
}

bool PrivateMounts::isReadOnly(const std::string &dir)
{
    struct statvfs fs;
    // A folder that cannot be examined also gives false, so false does not prove that it is
    // writable.
    return statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

bool ReadOnlyFolder::mountOver(const std::string &dir, std::string &why)
{
    if (!PrivateMounts::inside()) {
        why = "a read-only folder is mounted only in a mount namespace of the test's own";
        return false;
    }
    release();
    // Binding the folder onto itself gives it a mount of its own, so the rest of its file system
    // stays writable. Linux ignores the read-only flag on the bind itself, hence the second call.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = "cannot bind " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Stored before the remount, so release() can undo the bind if that step fails.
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
