#include "ChildProcess.h"
#include "LoggedLines.h"
#include "PrivateMounts.h"
#include "SimController.h"
#include "TempRoot.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

namespace {
const int START_MS = 30000;

// Runs the built panel program in a throw-away root; program starts that the
// panel asks for are recorded by stand-ins like the other commands.
class TvMainRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.reset(new TempRoot());
        root->setConfigKey("dir", root->path("/trelvan/"));
        root->setConfigKey("up_mbus", root->path("/dev/no-controller"));
        for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight",
                              "/bin"})
            std::system(("mkdir -p '" + root->path(d) + "'").c_str());
        for (const char *prog : {"TvMain", "TvUpdater"}) {
            root->writeFile("/bin/" + std::string(prog),
                            "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$TV_STUB_LOG\"\n");
            std::system(("chmod +x '" + root->path("/bin/" + std::string(prog)) + "'").c_str());
        }
        setenv("PATH", (root->path("/bin") + ":" + getenv("PATH")).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The panel's own crash handler must see the fatal signals.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS",
               (asan + (asan.empty() ? "" : ":") + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0")
                   .c_str(),
               1);
    }
    void TearDown() override
    {
        panel.reset();
        root.reset();
    }

    void start()
    {
        // Each run gets fresh output and log files, so no earlier line can satisfy a wait.
        panel.reset();
        LoggedLines::clear(root->path("/tmp/GUI.log"), root->path("/trelvan/logs/GUI.log"));
        root->writeFile("/trelvan/logs/GUI.log", "");
        root->writeFile("/tmp/GUI.log", "");
        panel.reset(new ChildProcess(ChildProcess::built("TvMain"), {"-qws", "-platform", "offscreen"},
                                     root->path("/panel" + std::to_string(++runs) + ".out")));
    }
    // Every line GUI.log holds so far, staged or flushed.
    std::string guiLog() const
    {
        return LoggedLines::of(root->path("/tmp/GUI.log"), root->path("/trelvan/logs/GUI.log"));
    }
    bool logHas(const std::string &text) const { return guiLog().find(text) != std::string::npos; }
    bool started() { return panel->output().find("Init Start ------") != std::string::npos && root->exists("/trelvan/running"); }

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<ChildProcess> panel;
    int runs = 0;
};
}

// SIGTERM (from the board's shutdown or an operator) ends the panel only: the
// supervisor starts it again, so nothing is halted, rebooted or killed.
TEST_F(TvMainRun, CleanRunTicksAndEndsOnSigterm)
{
    start();
    ASSERT_TRUE(waitFor([&] { return started(); }, START_MS)) << panel->output();
    EXPECT_EQ(root->readFile("/trelvan/running"), "1");
    EXPECT_FALSE(logHas("Panel did not shut down correctly!"));
    EXPECT_FALSE(logHas("Panel crash detected!"));

    // The clock toggles the heartbeat every second and runs the five-minute work right after start.
    const std::string beat = "/sys/class/gpio/gpio22/value";
    ASSERT_TRUE(waitFor([&] { return root->readFile(beat) == "1"; }, START_MS));
    ASSERT_TRUE(waitFor([&] { return root->readFile(beat) == "0"; }, START_MS));
    EXPECT_TRUE(waitFor([&] { return logHas("System changed to"); }, START_MS));

    panel->signal(SIGTERM);
    EXPECT_EQ(panel->wait(START_MS), 0) << panel->output();
    EXPECT_NE(panel->output().find("stopping application"), std::string::npos);
    EXPECT_FALSE(root->exists("/trelvan/running"));
    EXPECT_EQ(root->readFile("/sys/class/gpio/gpio21/value"), "0");
    // The log writer's last flush moved everything into the log folder.
    EXPECT_NE(root->readFile("/trelvan/logs/GUI.log").find("Saving Log: GUI.log"), std::string::npos);

    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a stray command would show by now
    EXPECT_TRUE(root->stubCalls().empty());
}

TEST_F(TvMainRun, MarkersOfAnUncleanRunAndARealCrash)
{
    root->writeFile("/trelvan/running", "1");
    start();
    ASSERT_TRUE(waitFor([&] { return started() && logHas("Panel did not shut down correctly!"); }, START_MS));
    EXPECT_FALSE(logHas("Panel crash detected!"));

    panel->signal(SIGSEGV);
    EXPECT_EQ(panel->wait(START_MS), 1);
    EXPECT_EQ(root->readFile("/trelvan/crash"), "1");
    EXPECT_TRUE(root->exists("/trelvan/running"));
    const std::string dump = root->readFile("/trelvan/logs/crash.dump");
    EXPECT_NE(dump.find("Detected Segmentation Fault in TvMain.  Program will Exit."), std::string::npos);
    EXPECT_NE(dump.find("Found Segmentation Violation (SIGSEGV)"), std::string::npos);
    EXPECT_TRUE(root->stubCalls().empty()); // a crash runs no exit commands

    start();
    ASSERT_TRUE(waitFor([&] { return logHas("Panel crash detected!"); }, START_MS)) << panel->output();
    const std::string log = guiLog();
    const size_t warn = log.find("[Warning]: Panel did not shut down correctly!");
    const size_t err = log.find("[Error]: Panel crash detected!");
    ASSERT_NE(warn, std::string::npos);
    EXPECT_LT(warn, err);
    EXPECT_FALSE(root->exists("/trelvan/crash"));
    EXPECT_EQ(root->readFile("/trelvan/running"), "1");
    panel->signal(SIGTERM);
    EXPECT_EQ(panel->wait(START_MS), 0);
}

TEST_F(TvMainRun, DebugEchoOnlyForOne)
{
    for (const char *value : {"2", "1"}) {
        root->setConfigKey("debug", value);
        root->writeFile("/trelvan/running", "1");
        start();
        ASSERT_TRUE(waitFor([&] { return started() && logHas("Panel did not shut down correctly!"); }, START_MS));
        panel->signal(SIGTERM);
        EXPECT_EQ(panel->wait(START_MS), 0);
        const bool echoed = panel->output().find("Panel did not shut down correctly!") != std::string::npos;
        EXPECT_EQ(echoed, std::string(value) == "1") << "debug = " << value;
    }
}

TEST_F(TvMainRun, MissingSettingsFileEndsWithAnError)
{
    std::remove(root->path("/trelvan/config/hx3.cfg").c_str());
    start();
    int status = panel->wait(START_MS);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_NE(panel->output().find("hx3.cfg"), std::string::npos);
    EXPECT_FALSE(root->exists("/trelvan/running"));
    EXPECT_TRUE(root->stubCalls().empty());
}

// The controller's restart key, pressed twice, restarts only the panel program:
// no supervisor or daemon is stopped and the board keeps running.
TEST_F(TvMainRun, RestartKeyStartsThePanelAgainAndNothingElse)
{
    SimController sim;
    root->setConfigKey("up_mbus", sim.slaveName());
    start();
    ASSERT_TRUE(sim.waitFrames(SimController::ID_RUN_STATE, 1, START_MS)) << panel->output();
    sim.sendKeyCode(0x20);
    sim.sendKeyCode(0x20);
    EXPECT_EQ(panel->wait(START_MS), 0) << panel->output();
    EXPECT_FALSE(root->exists("/trelvan/running"));
    ASSERT_TRUE(waitFor([&] { return !root->stubCalls().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a stray command would show by now
    EXPECT_EQ(root->stubCalls(), std::vector<std::string>{"TvMain -qws"});
}

// The controller's halt key, pressed twice, is what halts the board.
TEST_F(TvMainRun, HaltKeyHaltsTheBoard)
{
    SimController sim;
    root->setConfigKey("up_mbus", sim.slaveName());
    start();
    ASSERT_TRUE(sim.waitFrames(SimController::ID_RUN_STATE, 1, START_MS)) << panel->output();
    sim.sendKeyCode(0x1F);
    sim.sendKeyCode(0x1F);
    EXPECT_EQ(panel->wait(START_MS), 0) << panel->output();
    ASSERT_TRUE(waitFor([&] { return root->stubCalls().size() >= 3; }));
    auto calls = root->stubCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"halt ", "killall TvSupervisor", "killall TvWifi"}));
}

// A power cut or a crash in the middle of an update leaves its package (up to
// 512 MiB), the unpacked copy and the files staged from it beside the
// programs. The panel's next start removes them all, and only them, on a
// writable root and on the read-only one the board runs with (made writable
// for it and read-only again).
TEST_F(TvMainRun, StartAfterACutUpdateRemovesWhatItLeft)
{
    const char *const left[] = {"/trelvan/tmp/trelvan_update.tgz", "/trelvan/tmp/trelvan_update.tgz.sha",
                                "/trelvan/tmp/trelvan_update", "/usr/bin/TvMain.tvnew", "/usr/bin/TvUpdater.tvnew",
                                "/lib/modules/spi.ko.tvnew"};
    auto cutUpdate = [&] {
        root->writeFile("/trelvan/tmp/trelvan_update.tgz", std::string(1 << 20, 'p'));
        root->writeFile("/trelvan/tmp/trelvan_update.tgz.sha", "sum");
        root->writeFile("/trelvan/tmp/trelvan_update/update.manifest", "{}");
        root->writeFile("/trelvan/tmp/trelvan_update/TvUpdater", "new updater");
        root->writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain", "new panel");
        root->writeFile("/trelvan/tmp/trelvan_update/drivers/lib/modules/spi.ko", "new driver");
        root->writeFile("/usr/bin/TvMain.tvnew", "new panel");
        root->writeFile("/usr/bin/TvUpdater.tvnew", "new updater");
        root->writeFile("/lib/modules/spi.ko.tvnew", "new driver");
        // Not from the package: the panel's own, and a file of the same kind elsewhere.
        root->writeFile("/trelvan/tmp/keep.txt", "kept");
        root->writeFile("/usr/bin/other.tvnew", "someone else's");
    };
    auto startAndCheck = [&] {
        start();
        ASSERT_TRUE(waitFor([&] { return started(); }, START_MS)) << panel->output();
        EXPECT_TRUE(waitFor([&] { return logHas("Removed what an update cut short left"); }, START_MS)) << guiLog();
        for (const char *f : left)
            EXPECT_FALSE(root->exists(f)) << f;
        EXPECT_EQ("kept", root->readFile("/trelvan/tmp/keep.txt"));
        EXPECT_EQ("someone else's", root->readFile("/usr/bin/other.tvnew"));
        panel->signal(SIGTERM);
        EXPECT_EQ(panel->wait(START_MS), 0);
    };
    {
        SCOPED_TRACE("writable root");
        cutUpdate();
        startAndCheck();
    }
    const std::string usr = root->path("/usr"), lib = root->path("/lib");
    const std::string skip = PrivateMounts::run([&] {
        SCOPED_TRACE("read-only root");
        cutUpdate();
        ASSERT_TRUE(PrivateMounts::ownDisk(usr, 4 << 20));
        ASSERT_TRUE(PrivateMounts::ownDisk(lib, 4 << 20));
        ASSERT_TRUE(PrivateMounts::setReadOnly(usr, true));
        ASSERT_TRUE(PrivateMounts::setReadOnly(lib, true));
        startAndCheck();
        EXPECT_TRUE(PrivateMounts::isReadOnly(usr)) << "the root is left writable";
        EXPECT_TRUE(PrivateMounts::isReadOnly(lib)) << "the root is left writable";
        panel.reset();
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}
