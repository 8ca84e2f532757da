// The supervisor's watch passes against a process table made of plain files
// under <root>/proc: which programs it sees, when it starts them and how long
// it sleeps after each pass. Starts are recorded, not run.
#include "Supervisor.h"
#include "JournalCut.h"
#include "PrivateMounts.h"
#include "SwapJournal.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RecordingSupervisor : public Supervisor
{
public:
    std::vector<std::string> started;
    std::vector<std::string> said;

protected:
    void startProgram(const char *command) override { started.push_back(command); }
    void say(const std::string &line) override { said.push_back(line); }
};

const std::string MAIN("TvMain\0-qws\0", 12);
const std::string WIFI("TvWifi\0", 7);
const std::string UPDATER("TvUpdater\0", 10);
const std::string SHELL("sh\0", 3);
const std::string MAIN_BY_PATH("/usr/bin/TvMain\0-qws\0", 21);

const char *const START_MAIN = "TvMain -qws&";
const char *const START_WIFI = "TvWifi&";

using Table = std::map<int, std::string>; // pid -> cmdline file content

struct Step
{
    Table processes;
    unsigned sleep;                  // seconds the pass asks to sleep
    std::vector<std::string> starts; // commands run in this pass, in order
    bool listable = true;            // false: /proc cannot be listed at all
};

struct Scenario
{
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

// Replaces the whole process table with `table`.
void setProcesses(const TempRoot &root, const Table &table, bool listable)
{
    const fs::path proc = root.path("/proc");
    fs::remove_all(proc);
    if (!listable)
        return;
    fs::create_directories(proc);
    for (const auto &p : table) {
        fs::create_directories(proc / std::to_string(p.first));
        std::ofstream(proc / std::to_string(p.first) / "cmdline", std::ios::binary) << p.second;
    }
}

class SupervisorPass : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(SupervisorPass, SleepsAndStartsAsExpected)
{
    TempRoot root;
    RecordingSupervisor supervisor;
    int n = 0;
    for (const Step &step : GetParam().steps) {
        SCOPED_TRACE("pass " + std::to_string(++n));
        setProcesses(root, step.processes, step.listable);
        supervisor.started.clear();
        EXPECT_EQ(supervisor.pass(), step.sleep);
        EXPECT_EQ(supervisor.started, step.starts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SupervisorPass,
    ::testing::Values(
        // Nothing runs at boot: both flagged, a second later both started, then a
        // five-second pause.
        Scenario{"Boot",
                 {{{}, 1, {}},
                  {{}, 5, {START_MAIN, START_WIFI}},
                  {{{10, MAIN}, {11, WIFI}}, 5, {}}}},
        // TvMain replacing itself is gone for less than a pass: not started.
        Scenario{"ShortGapNotRestarted",
                 {{{{10, MAIN}, {11, WIFI}}, 5, {}},
                  {{{11, WIFI}}, 1, {}},
                  {{{12, MAIN}, {11, WIFI}}, 5, {}},
                  {{{12, MAIN}, {11, WIFI}}, 5, {}}}},
        // One that stays gone is started again; the other is left alone.
        Scenario{"EndedProgramRestarted",
                 {{{{10, MAIN}, {11, WIFI}}, 5, {}},
                  {{{10, MAIN}}, 1, {}},
                  {{{10, MAIN}}, 5, {START_WIFI}}}},
        // The updater holds back a start already flagged, keeps the flag and the
        // last pause; once it is gone the flagged program starts at once.
        Scenario{"UpdaterHoldsFlaggedStart",
                 {{{{11, WIFI}}, 1, {}},
                  {{{20, UPDATER}, {11, WIFI}}, 1, {}},
                  {{{20, UPDATER}, {11, WIFI}}, 1, {}},
                  {{{11, WIFI}}, 5, {START_MAIN}}}},
        Scenario{"UpdaterAtBoot",
                 {{{{20, UPDATER}}, 5, {}},
                  {{{20, UPDATER}}, 5, {}},
                  {{}, 1, {}},
                  {{}, 5, {START_MAIN, START_WIFI}}}},
        // Only the bare name is recognised.
        Scenario{"StartedUnderPath",
                 {{{{10, MAIN_BY_PATH}, {11, WIFI}}, 1, {}},
                  {{{10, MAIN_BY_PATH}, {11, WIFI}}, 5, {START_MAIN}}}},
        // A cached number that now names another process is dropped and the
        // program found again by a scan.
        Scenario{"StaleCachedPid",
                 {{{{10, MAIN}, {11, WIFI}}, 5, {}},
                  {{{10, SHELL}, {11, SHELL}, {30, MAIN}, {31, WIFI}}, 5, {}},
                  {{{30, MAIN}, {31, WIFI}}, 5, {}}}},
        Scenario{"StaleCachedUpdater",
                 {{{{20, UPDATER}}, 5, {}},
                  {{{20, SHELL}, {21, UPDATER}}, 5, {}},
                  {{{20, SHELL}}, 1, {}}}},
        // An unreadable process table tells nothing: the pass is skipped, no
        // duplicate is started and nothing is flagged.
        Scenario{"ProcNotListable",
                 {{{{10, MAIN}, {11, WIFI}}, 5, {}},
                  {{}, 5, {}, false},
                  {{}, 5, {}, false},
                  {{{10, MAIN}, {11, WIFI}}, 5, {}}}},
        // A start already flagged waits for a pass that can see the processes.
        Scenario{"ProcNotListableKeepsFlag",
                 {{{{11, WIFI}}, 1, {}},
                  {{}, 1, {}, false},
                  {{{10, MAIN}, {11, WIFI}}, 5, {}}}}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// A /proc that stays unlistable is said once, not every pass; past the limit
// what no known process number shows running is started, once per outage,
// An updater killed mid-install while the board runs: the install is
// finished before TvMain or TvWifi start from its tree, not at the next boot.
TEST(SupervisorInstall, PendingInstallIsFinishedBeforeEveryStart)
{
    TempRoot root;
    std::vector<std::string> dests;
    for (const char *f : {"/usr/bin/TvMain", "/usr/bin/TvWifi", "/trelvan/files/beep.raw"}) {
        root.writeFile(f, "old");
        root.writeFile(std::string(f) + ".tvnew", "new");
        dests.push_back(root.path(f));
    }
    ASSERT_TRUE(JournalCut::at(1, [&] { std::string why; SwapJournal::swap(dests, why); }));

    struct Watching : RecordingSupervisor {
        const TempRoot *root = nullptr;
        std::vector<std::string> treeAtStart;
        void startProgram(const char *command) override
        {
            RecordingSupervisor::startProgram(command);
            treeAtStart.push_back(root->readFile("/usr/bin/TvMain") + root->readFile("/usr/bin/TvWifi") +
                                  root->readFile("/trelvan/files/beep.raw") +
                                  (root->exists("/trelvan/install.journal") ? " pending" : ""));
        }
    } supervisor;
    supervisor.root = &root;
    for (const Table &t : {Table{{40, UPDATER}}, Table{}, Table{}}) {
        setProcesses(root, t, true);
        supervisor.pass();
    }
    EXPECT_EQ((std::vector<std::string>{START_MAIN, START_WIFI}), supervisor.started);
    EXPECT_EQ((std::vector<std::string>{"newnewnew", "newnewnew"}), supervisor.treeAtStart);
}

// After a power cut the root is read-only: the supervisor makes it writable
// to finish the install before it starts anything (and read-only again
// after). Where the root cannot be made writable, nothing starts from the
// half-swapped tree, the journal stays, and the supervisor says so once;
// the first pass once it can be written finishes the install and starts both.
TEST(SupervisorInstall, ReadOnlyRootStartsNothingUntilTheInstallEndsWhole)
{
    TempRoot root;
    const std::vector<std::string> files = {"/usr/bin/TvMain", "/usr/bin/TvWifi", "/trelvan/files/beep.raw"};
    const std::string skip = PrivateMounts::run([&] {
        const std::string usr = root.path("/usr");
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

            struct Watching : RecordingSupervisor {
                const TempRoot *root = nullptr;
                std::vector<std::string> treeAtStart;
                void startProgram(const char *command) override
                {
                    RecordingSupervisor::startProgram(command);
                    treeAtStart.push_back(root->readFile("/usr/bin/TvMain") + root->readFile("/usr/bin/TvWifi") +
                                          root->readFile("/trelvan/files/beep.raw") +
                                          (SwapJournal::pending() ? " pending" : ""));
                }
            } supervisor;
            supervisor.root = &root;
            setProcesses(root, {}, true);
            // A second look, then the start; or, read-only, three more passes.
            for (int pass = 0; pass < (remountWorks ? 2 : 5); ++pass)
                supervisor.pass();
            if (remountWorks) {
                EXPECT_EQ((std::vector<std::string>{"newnewnew", "newnewnew"}), supervisor.treeAtStart);
                EXPECT_TRUE(PrivateMounts::isReadOnly(usr)) << "the root is left writable";
                continue;
            }
            EXPECT_TRUE(supervisor.started.empty());
            EXPECT_TRUE(SwapJournal::pending());
            int kept = 0;
            for (const std::string &l : supervisor.said) {
                EXPECT_EQ(std::string::npos, l.find("Undid")) << l;
                kept += l.find("journal is kept") != std::string::npos;
            }
            EXPECT_EQ(1, kept) << "said once while it stays the same";
            unsetenv("TV_STUB_RC_mount");
            supervisor.pass();
            EXPECT_EQ((std::vector<std::string>{"newnewnew", "newnewnew"}), supervisor.treeAtStart);
            EXPECT_TRUE(PrivateMounts::isReadOnly(usr)) << "the root is left writable";
        }
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// What an update cut short left (the package, its unpacked copy, the files
// staged from it beside their targets) goes before a start, but only while
// the process list shows no updater: a running one, or one the supervisor
// cannot see, still needs them.
TEST(SupervisorInstall, WhatACutUpdateLeftGoesBeforeAStartWhileNoUpdaterRuns)
{
    const struct {
        const char *what;
        std::vector<Step> passes;
        bool removed;
    } rows[] = {
        {"no updater", {{{}, 1, {}}, {{}, 5, {START_MAIN, START_WIFI}}}, true},
        {"an updater running", {{{{20, UPDATER}}, 5, {}}, {{{20, UPDATER}}, 5, {}}}, false},
        {"the process list unreadable", {{{}, 5, {}, false}}, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        TempRoot root;
        root.writeFile("/trelvan/tmp/trelvan_update.tgz", "package");
        root.writeFile("/trelvan/tmp/trelvan_update.tgz.sha", "sum");
        root.writeFile("/trelvan/tmp/trelvan_update/update.manifest", "{}");
        root.writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain", "new panel");
        root.writeFile("/usr/bin/TvMain", "old panel");
        root.writeFile("/usr/bin/TvMain.tvnew", "new panel");
        RecordingSupervisor supervisor;
        for (const Step &step : r.passes) {
            setProcesses(root, step.processes, step.listable);
            supervisor.pass();
        }
        if (!r.passes[0].listable) {
            // Blind past its limit, it starts what it cannot see.
            for (int pass = 0; pass < 30 && supervisor.started.empty(); ++pass)
                supervisor.pass();
            EXPECT_FALSE(supervisor.started.empty()) << "a blind start was expected";
        }
        for (const char *f : {"/trelvan/tmp/trelvan_update.tgz", "/trelvan/tmp/trelvan_update.tgz.sha",
                              "/trelvan/tmp/trelvan_update", "/usr/bin/TvMain.tvnew"})
            EXPECT_EQ(!r.removed, root.exists(f)) << f;
        EXPECT_EQ("old panel", root.readFile("/usr/bin/TvMain"));
    }
}

// TvWifi restarted while TvMain itself swaps a profile in: the restart leaves
// TvMain's install to TvMain, whichever rename it has reached, and starts
// TvWifi at the first pass after the swap, not from the half-swapped tree.
TEST(SupervisorInstall, RestartNeverRecoversTheRunningPanelsInstall)
{
    for (const int at : {1, 2, 3}) {
        SCOPED_TRACE("TvWifi restarted before rename " + std::to_string(at));
        TempRoot root;
        std::vector<std::string> dests;
        for (const char *f : {"/trelvan/config/alerts.cfg", "/trelvan/config/backup/system.cfg",
                              "/trelvan/config/system.cfg"}) {
            root.writeFile(f, "old");
            root.writeFile(std::string(f) + ".tvnew", "new");
            dests.push_back(root.path(f));
        }
        RecordingSupervisor supervisor;
        setProcesses(root, {{10, MAIN}, {11, WIFI}}, true);
        supervisor.pass();
        setProcesses(root, {{10, MAIN}}, true);
        supervisor.pass(); // TvWifi missing: looked at again in a second
        int renames = 0;
        bool journalKept = false;
        SwapJournal::setBeforeRename([&] {
            if (++renames != at)
                return;
            supervisor.pass();
            journalKept = root.exists("/trelvan/install.journal");
        });
        std::string why;
        const bool ok = SwapJournal::swap(dests, why);
        SwapJournal::setBeforeRename(nullptr);
        EXPECT_TRUE(supervisor.started.empty());
        EXPECT_TRUE(journalKept);
        supervisor.pass();
        EXPECT_EQ(std::vector<std::string>{START_WIFI}, supervisor.started);
        EXPECT_TRUE(ok) << why;
        for (const char *f : {"/trelvan/config/alerts.cfg", "/trelvan/config/backup/system.cfg",
                              "/trelvan/config/system.cfg"})
            EXPECT_EQ("new", root.readFile(f)) << f;
    }
}

// and a readable list brings back the usual watch.
TEST(SupervisorBlind, SaysItOnceAndStartsOncePastTheLimit)
{
    TempRoot root;
    RecordingSupervisor supervisor;
    setProcesses(root, {}, false);
    unsigned blind = 0;
    while (blind < Supervisor::BLIND_LIMIT)
        blind += supervisor.pass();
    EXPECT_TRUE(supervisor.started.empty());
    for (int i = 0; i < 20; ++i)
        supervisor.pass();
    EXPECT_EQ(std::vector<std::string>({START_MAIN, START_WIFI}), supervisor.started);
    const auto mentions = [&](const std::string &what) {
        int n = 0;
        for (const std::string &l : supervisor.said)
            n += l.find(what) != std::string::npos;
        return n;
    };
    EXPECT_EQ(1, mentions("Cannot list /proc"));
    EXPECT_EQ(1, mentions("Still cannot list /proc"));

    // readable again and nothing there: the usual second look, then a start
    setProcesses(root, {}, true);
    supervisor.started.clear();
    EXPECT_EQ(1u, supervisor.pass());
    EXPECT_EQ(5u, supervisor.pass());
    EXPECT_EQ(std::vector<std::string>({START_MAIN, START_WIFI}), supervisor.started);
    EXPECT_EQ(1, mentions("/proc can be listed again"));

    // a short outage is said once and starts nothing
    setProcesses(root, {{10, MAIN}, {11, WIFI}}, true);
    supervisor.pass();
    supervisor.started.clear();
    supervisor.said.clear();
    setProcesses(root, {}, false);
    for (int i = 0; i < 3; ++i)
        supervisor.pass();
    EXPECT_TRUE(supervisor.started.empty());
    EXPECT_EQ(1, mentions("Cannot list /proc"));
}

// Without root's right to read any folder, a /proc of mode 0311 cannot be
// listed while each process's own files still can: the outage as a board
// meets it. Run in a child, which drops that right; its exit tells the result.
bool dropFolderOverride()
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &head, caps) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        caps[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &head, caps) == 0;
}

// Programs whose numbers the supervisor knows stay running through a long or
// flapping outage: none is started again, and the outage is said once each.
TEST(SupervisorBlind, KnownProgramsAliveAreNeverStartedTwice)
{
    TempRoot root;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordingSupervisor supervisor;
        setProcesses(root, {{10, MAIN}, {11, WIFI}}, true);
        supervisor.pass();
        const std::string proc = root.path("/proc");
        if (!dropFolderOverride() || chmod(proc.c_str(), 0311) != 0)
            _exit(2);
        if (opendir(proc.c_str()) != nullptr)
            _exit(2); // cannot make the outage here
        int says = 0;
        for (int flap = 0; flap < 3; ++flap) {
            chmod(proc.c_str(), 0311);
            for (unsigned t = 0; t < 3 * Supervisor::BLIND_LIMIT;)
                t += supervisor.pass();
            says += static_cast<int>(supervisor.said.size());
            supervisor.said.clear();
            chmod(proc.c_str(), 0755);
            supervisor.pass();
        }
        // TvWifi ends unseen: started once past the limit, TvMain left alone
        chmod(proc.c_str(), 0311);
        fs::remove(proc + "/11/cmdline");
        for (unsigned t = 0; t < 3 * Supervisor::BLIND_LIMIT;)
            t += supervisor.pass();
        const bool ok = says <= 3 * 3 && supervisor.started == std::vector<std::string>({START_WIFI});
        chmod(proc.c_str(), 0755);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot make /proc unlistable here";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The first word of a command-line file decides; words are NUL-separated.
TEST(SupervisorGetStatus, IdentifiesByFirstWord)
{
    TempRoot root;
    RecordingSupervisor supervisor;
    const struct
    {
        std::string cmdline;
        int expected;
    } cases[] = {
        {MAIN, Supervisor::PROG_MAIN},
        {"TvMain", Supervisor::PROG_MAIN},
        {WIFI, Supervisor::PROG_WIFI},
        {std::string("TvUpdater\0-f\0", 13), Supervisor::PROG_UPDATER},
        {"", Supervisor::PROG_NONE},
        {MAIN_BY_PATH, Supervisor::PROG_NONE},
        {std::string("TvMainX\0", 8), Supervisor::PROG_NONE},
        {std::string("tvmain\0", 7), Supervisor::PROG_NONE},
        {std::string("TvWifi -x\0", 10), Supervisor::PROG_NONE},
        {std::string(60, 'x'), Supervisor::PROG_NONE},
    };
    const std::string file = root.path("/proc/5/cmdline");
    fs::create_directories(root.path("/proc/5"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmdline);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.cmdline;
        EXPECT_EQ(supervisor.GetStatus(file), c.expected);
    }
    EXPECT_EQ(supervisor.GetStatus(root.path("/proc/6/cmdline")), Supervisor::PROG_NONE);
}

} // namespace
