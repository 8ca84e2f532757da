// TvSupervisor run as a program with compiled stand-ins for the programs it
// watches.
//
// Isolation: the supervisor reads /proc through TV_SYSROOT, so each test gives
// it a private process table, <root>/proc, that only the stand-ins write: each
// copies its real command line there under its own pid and removes it when
// ended. Processes named TvMain etc. elsewhere on the machine (other tests,
// other users) stay invisible, and no namespace rights are needed. The test
// process is made a child subreaper, so the programs the supervisor starts in
// the background are re-parented to it; teardown ends every one of them by pid
// and reaps it. Should the test itself die without a teardown, the kernel
// kills the supervisor (parent-death signal, set by the lifeline launcher) and
// the stand-ins end when the lifeline pipe, whose write end only the test
// holds, hangs up.
#include "ChildProcess.h"
#include "JournalCut.h"
#include "PrivateMounts.h"
#include "SwapJournal.h"
#include "safeFile.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Entry
{
    int pid;
    std::string cmdline; // NUL-separated words, as the kernel gives them
};

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Pids of the live direct children of this process.
std::vector<int> ownChildren()
{
    std::vector<int> pids;
    DIR *d = opendir("/proc");
    if (!d)
        return pids;
    const std::string me = std::to_string(getpid());
    while (dirent *e = readdir(d)) {
        std::string stat = readAll(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me)
            pids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    return pids;
}

// A pipe whose read end the stand-ins inherit and watch; the write end stays
// with this process alone, so it hangs up exactly when this process ends.
int openLifeline()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fcntl(fds[0], F_SETFD, 0);
    setenv("TV_TEST_LIFELINE_FD", std::to_string(fds[0]).c_str(), 1);
    return fds[0];
}

// The supervisor, started so that it dies with this process.
std::unique_ptr<ChildProcess> startTied(const std::vector<std::string> &args, const std::string &out)
{
    std::vector<std::string> all{std::to_string(getpid()), ChildProcess::built("TvSupervisor")};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(TV_SUPERVISOR_LIFELINE, all, out);
}

// Reaps every ended descendant; true once none is left at all.
bool noDescendantsLeft()
{
    for (;;) {
        pid_t r = waitpid(-1, nullptr, WNOHANG);
        if (r > 0)
            continue;
        return r < 0 && errno == ECHILD;
    }
}

// Ends a process that is (or has become) our child and reaps it.
void endAndReap(int pid)
{
    kill(pid, SIGTERM);
    if (!waitFor([pid] { return waitpid(pid, nullptr, WNOHANG) != 0; }, 3000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

class TvSupervisorRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        static const int lifeline = openLifeline();
        ASSERT_GE(lifeline, 0);
        // TempRoot restores PATH when it goes.
        setenv("PATH", (std::string(TV_SUPERVISOR_FAKES_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
    }

    void TearDown() override
    {
        own.clear();
        supervisor.reset();
        // What the supervisor started in the background, and any shell it left
        // behind, is ours now; end them until none is left.
        for (int round = 0; round < 20; ++round) {
            std::vector<int> left = ownChildren();
            if (left.empty())
                break;
            for (int pid : left)
                endAndReap(pid);
        }
    }

    void startSupervisor(const std::vector<std::string> &args = {})
    {
        supervisor = startTied(args, root.path("/supervisor.out"));
    }

    // Starts a stand-in ourselves, under a bare name (found in PATH) or a full path.
    void startOwn(const std::string &program)
    {
        size_t n = own.size();
        own.push_back(std::make_unique<ChildProcess>(program, std::vector<std::string>{},
                                                     root.path("/own" + std::to_string(n) + ".out")));
        int pid = own.back()->pid();
        ASSERT_TRUE(waitFor([&] { return !entry(pid).empty(); })) << program << " did not register";
    }

    std::string output() const { return supervisor ? supervisor->output() : std::string(); }

    std::string entry(int pid) const
    {
        return readAll(root.path("/proc/" + std::to_string(pid) + "/cmdline"));
    }

    std::vector<Entry> entries() const
    {
        std::vector<Entry> list;
        DIR *d = opendir(root.path("/proc").c_str());
        if (!d)
            return list;
        while (dirent *e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::string cmd = entry(pid);
            if (!cmd.empty())
                list.push_back({pid, cmd});
        }
        closedir(d);
        return list;
    }

    // Pids of the registered processes whose first command-line word is `first`.
    std::vector<int> running(const std::string &first) const
    {
        std::vector<int> pids;
        for (const Entry &e : entries())
            if (e.cmdline.substr(0, e.cmdline.find('\0')) == first)
                pids.push_back(e.pid);
        return pids;
    }

    bool waitRunning(const std::string &first, int timeoutMs)
    {
        return waitFor([&] { return !running(first).empty(); }, timeoutMs);
    }

    TempRoot root;
    std::unique_ptr<ChildProcess> supervisor;
    std::vector<std::unique_ptr<ChildProcess>> own;
};

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

} // namespace

// "-v" alone prints only the version; anything else starts the watch loop.
TEST_F(TvSupervisorRun, VersionOptionOnlyAlone)
{
    const struct
    {
        std::vector<std::string> args;
        bool versionOnly;
    } cases[] = {
        {{"-v"}, true},
        {{"-v", "x"}, false},
        {{"-x"}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " ... " + std::to_string(c.args.size()));
        startSupervisor(c.args);
        if (c.versionOnly) {
            EXPECT_EQ(supervisor->wait(10000), 0);
            EXPECT_EQ(output(), "3.8.0\n");
        } else {
            EXPECT_TRUE(waitFor([&] { return output().find("TvSupervisor v3.8.0\n") == 0; }));
            EXPECT_TRUE(supervisor->running());
        }
        TearDown();
    }
}

// At boot nothing runs: both are started after a second look, with their
// command lines; one that ends later is started again, the other left alone.
TEST_F(TvSupervisorRun, StartsMissingProgramsAfterSecondLookAndRestartsEnded)
{
    auto t0 = Clock::now();
    startSupervisor();
    ASSERT_TRUE(waitRunning("TvMain", 10000));
    ASSERT_TRUE(waitRunning("TvWifi", 5000));
    EXPECT_GE(msSince(t0), 900) << "started before the one-second second look";

    std::vector<int> mainPids = running("TvMain"), wifiPids = running("TvWifi");
    ASSERT_EQ(mainPids.size(), 1u);
    ASSERT_EQ(wifiPids.size(), 1u);
    EXPECT_EQ(entry(mainPids[0]), std::string("TvMain\0-qws\0", 12));
    EXPECT_EQ(entry(wifiPids[0]), std::string("TvWifi\0", 7));
    EXPECT_EQ(countOf(output(), "Restart TvMain\n"), 1);
    EXPECT_EQ(countOf(output(), "Restart TvWifi\n"), 1);

    endAndReap(wifiPids[0]);
    ASSERT_TRUE(waitFor([&] {
        std::vector<int> now = running("TvWifi");
        return now.size() == 1 && now[0] != wifiPids[0];
    }, 20000)) << output();
    EXPECT_EQ(countOf(output(), "Restart TvWifi\n"), 2);
    EXPECT_EQ(countOf(output(), "Restart TvMain\n"), 1);
    EXPECT_EQ(running("TvMain"), mainPids);
}

// An install that a cut stopped between two renames is finished at the
// supervisor's start, before TvMain can run from the half-swapped tree.
TEST_F(TvSupervisorRun, FinishesAnInstallCutShortBeforeStartingTvMain)
{
    const std::vector<std::string> files = {"/usr/bin/TvMain", "/usr/bin/TvWifi", "/trelvan/files/beep.raw"};
    std::vector<std::string> dests;
    for (const std::string &f : files) {
        root.writeFile(f, "old");
        root.writeFile(f + ".tvnew", "new");
        dests.push_back(root.path(f));
    }
    ASSERT_TRUE(JournalCut::at(1, [&] { std::string why; SwapJournal::swap(dests, why); }));
    ASSERT_TRUE(root.exists("/trelvan/install.journal"));

    startSupervisor();
    ASSERT_TRUE(waitRunning("TvMain", 10000));
    EXPECT_NE(std::string::npos, output().find("Finished an install cut short")) << output();
    for (const std::string &f : files) {
        EXPECT_EQ("new", root.readFile(f)) << f;
        EXPECT_FALSE(root.exists(f + ".tvnew")) << f;
        EXPECT_FALSE(root.exists(f + ".tvold")) << f;
    }
    EXPECT_FALSE(root.exists("/trelvan/install.journal"));
}

// The same after a power cut, with the root read-only as the board runs it.
// Where the supervisor can remount it, the install is finished at its start
// and the root is read-only again; where it cannot, TvMain does not start
// from the half-swapped tree and the journal stays, until the root can be
// written: then the install is finished and TvMain starts.
TEST_F(TvSupervisorRun, ReadOnlyRootAfterACutInstallStartsTvMainOnlyOnAWholeTree)
{
    const std::vector<std::string> files = {"/usr/bin/TvMain", "/usr/bin/TvWifi", "/trelvan/files/beep.raw"};
    const std::string usr = root.path("/usr");
    const std::string skip = PrivateMounts::run([&] {
        // What the supervisor starts stays this process's to end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(PrivateMounts::ownDisk(usr, 1 << 20));
        for (const bool remountWorks : {true, false}) {
            SCOPED_TRACE(remountWorks ? "the root can be remounted" : "the root stays read-only");
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr, false));
            std::vector<std::string> dests;
            for (const std::string &f : files) {
                root.writeFile(f, "old");
                root.writeFile(f + ".tvnew", "new");
                dests.push_back(root.path(f));
            }
            ASSERT_TRUE(JournalCut::at(1, [&] { std::string why; SwapJournal::swap(dests, why); }));
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr, true));
            if (remountWorks)
                unsetenv("TV_STUB_RC_mount");
            else
                setenv("TV_STUB_RC_mount", "32", 1);

            std::remove(root.path("/supervisor.out").c_str()); // no line of the last row can count
            startSupervisor();
            if (!remountWorks) {
                EXPECT_TRUE(waitFor([&] { return output().find("journal is kept") != std::string::npos; }, 10000))
                    << output();
                EXPECT_FALSE(waitRunning("TvMain", 3000)) << output();
                EXPECT_EQ(std::string::npos, output().find("Undid")) << output();
                EXPECT_TRUE(root.exists("/trelvan/install.journal"));
                ASSERT_TRUE(PrivateMounts::setReadOnly(usr, false));
            }
            EXPECT_TRUE(waitRunning("TvMain", 15000)) << output();
            EXPECT_NE(std::string::npos, output().find("Finished an install cut short")) << output();
            for (const std::string &f : files)
                EXPECT_EQ("new", root.readFile(f)) << f;
            EXPECT_FALSE(root.exists("/trelvan/install.journal"));
            if (remountWorks) {
                EXPECT_TRUE(PrivateMounts::isReadOnly(usr)) << "the root is left writable";
            }
            TearDown();
        }
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// A cut update's package, its unpacked copy and the files staged from it are
// gone before TvMain starts.
TEST_F(TvSupervisorRun, RemovesWhatACutUpdateLeftBeforeStartingTvMain)
{
    root.writeFile("/trelvan/tmp/trelvan_update.tgz", std::string(1 << 20, 'p'));
    root.writeFile("/trelvan/tmp/trelvan_update.tgz.sha", "sum");
    root.writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain", "new panel");
    root.writeFile("/trelvan/tmp/trelvan_update/TvUpdater", "new updater");
    root.writeFile("/usr/bin/TvMain.tvnew", "new panel");
    root.writeFile("/usr/bin/TvUpdater.tvnew", "new updater");

    startSupervisor();
    ASSERT_TRUE(waitRunning("TvMain", 10000));
    EXPECT_NE(std::string::npos, output().find("Removed what an update cut short left")) << output();
    for (const char *f : {"/trelvan/tmp/trelvan_update.tgz", "/trelvan/tmp/trelvan_update.tgz.sha",
                          "/trelvan/tmp/trelvan_update", "/usr/bin/TvMain.tvnew", "/usr/bin/TvUpdater.tvnew"})
        EXPECT_FALSE(root.exists(f)) << f;
}

// Only the bare name counts: a TvMain started under a path is started again,
// a running TvWifi is left alone.
TEST_F(TvSupervisorRun, RecognisesProgramsByBareNameOnly)
{
    startOwn("TvWifi");
    startOwn(std::string(TV_SUPERVISOR_FAKES_DIR) + "/TvMain");
    int ownWifi = own[0]->pid();

    startSupervisor();
    ASSERT_TRUE(waitRunning("TvMain", 10000));
    EXPECT_EQ(countOf(output(), "Restart TvMain\n"), 1);
    EXPECT_FALSE(waitFor([&] { return output().find("Restart TvWifi") != std::string::npos; }, 1500));
    EXPECT_EQ(running("TvWifi"), std::vector<int>{ownWifi});
}

// While TvUpdater runs nothing is started; once it is gone both are.
TEST_F(TvSupervisorRun, StartsNothingWhileUpdaterRuns)
{
    startOwn("TvUpdater");

    startSupervisor();
    // Covers the first two passes (each sleeps five seconds while the updater runs).
    EXPECT_FALSE(waitFor([&] { return !running("TvMain").empty() || !running("TvWifi").empty(); }, 6500));
    EXPECT_EQ(output().find("Restart"), std::string::npos) << output();

    own.clear();
    EXPECT_TRUE(waitRunning("TvMain", 15000)) << output();
    EXPECT_TRUE(waitRunning("TvWifi", 5000)) << output();
}

// A test run that dies without its teardown (crash, time-out kill) leaves
// neither the supervisor nor anything it started behind.
TEST_F(TvSupervisorRun, DyingTestLeavesNoProcesses)
{
    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        // Stands in for a test process: its own subreaper and lifeline, then
        // it waits to be killed.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (openLifeline() < 0)
            _exit(1);
        auto tied = startTied({}, root.path("/supervisor.out"));
        for (;;)
            pause();
    }
    const bool started = waitRunning("TvMain", 10000) && waitRunning("TvWifi", 5000);
    kill(runner, SIGKILL);
    ASSERT_EQ(waitpid(runner, nullptr, 0), runner);
    ASSERT_TRUE(started) << root.readFile("/supervisor.out");

    // Orphans come to this process (a subreaper too); all must end by themselves.
    EXPECT_TRUE(waitFor(noDescendantsLeft, 10000)) << ownChildren().size() << " processes left";
    EXPECT_TRUE(running("TvMain").empty());
    EXPECT_TRUE(running("TvWifi").empty());
}
