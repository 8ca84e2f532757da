// The updater against bad packages, cancel and its two ways out.
#include "EngineFixture.h"

#include "ChildProcess.h"
#include "DiskReserve.h"
#include "FileSizeBound.h"
#include "PrivateMounts.h"
#include "SimBootloader.h"
#include "SmallDisk.h"
#include "ThreadEnd.h"
#include "UpdaterExit.h"
#include "updateCore.h"
#include "updateCoreLoad.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The room a load leaves for the settings and the logs, with small log
// limits so that a small disk holds it.
size_t smallReserve(const TempRoot &root)
{
    root.setConfigKey("log_max_size", "100000");
    return size_t(DiskReserve::forThisPanel());
}

// Puts an unpacked package in place for a load in resume mode.
void unpacked(const TempRoot &root, const std::string &manifest)
{
    root.writeFile("/trelvan/tmp/trelvan_update/update.manifest", manifest);
    root.writeFile("/trelvan/tmp/trelvan_update/update.manifest.sha", sha1Hex(manifest));
}

// Eight full pages of an STM32 module.
std::string eightPageImage()
{
    std::string s = ":020000040800F2\n";
    for (uint32_t a = 0; a < 8 * 2048; a += 16) {
        char line[64];
        unsigned sum = 16 + (a >> 8) + (a & 0xFF);
        std::string data;
        for (int k = 0; k < 16; ++k) {
            char b[4];
            snprintf(b, sizeof b, "%02X", (a + k) & 0xFF);
            data += b;
            sum += (a + k) & 0xFF;
        }
        snprintf(line, sizeof line, ":10%04X00", a & 0xFFFF);
        char cs[4];
        snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        s += line + data + cs + "\n";
    }
    return s + ":00000001FF\n";
}

// The controller's page bootloader and one multi-function module.
void addCtrlAndModule(SimBootloader &sim)
{
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    ctrl.serialBootloader = true;
    ctrl.procType = SimBootloader::PIC32_MEM;
    sim.addModule(ctrl);
    SimBootloader::Module mf1;
    mf1.id = 13;
    sim.addModule(mf1);
}

const char *const INSTALLED = R"({"kernel":"4.0","rootfs":"","updater":"3.10.0","gui":"1.0","drivers":""})";

} // namespace

TEST_F(EngineTest, MembersOtherThanFilesFoldersAndInsideLinksAreRefused)
{
    const std::string manifest = R"({"gui":{"f":"guipkg","v":"2.0"}})";
    const struct {
        const char *name;
        std::vector<TarMember> members;
    } cases[] = {
        {"FIFO", {{"guipkg/", "", '5'}, {"guipkg/pipe", "", '6'}}},
        {"character device", {{"guipkg/", "", '5'}, {"guipkg/tty", "", '3'}}},
        {"block device", {{"guipkg/", "", '5'}, {"guipkg/disk", "", '4'}}},
        {"hard link", {{"guipkg/", "", '5'}, {"guipkg/a", "a"}, {"guipkg/b", "", '1', "guipkg/a"}}},
        {"link out by dots", {{"guipkg/", "", '5'}, {"guipkg/etc", "", '2', "../../etc"}}},
        {"link out through a link", {{"guipkg/", "", '5'}, {"guipkg/up", "", '2', ".."}, {"guipkg/out", "", '2', "up/.."}}},
        {"links in a loop", {{"guipkg/", "", '5'}, {"guipkg/a", "", '2', "b"}, {"guipkg/b", "", '2', "a"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putPackage(manifest, c.members);
        root->clearStubCalls();
        statuses.clear();
        updateCore core;
        EXPECT_EQ(1, runLoader(core));
        EXPECT_TRUE(has(statuses, "Updater file corrupted!"));
        EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update/guipkg"));
        for (const std::string &call : root->stubCalls())
            EXPECT_EQ(std::string::npos, call.find("mount")) << call;
    }

    // a link that stays inside is installed as a link, never followed
    root->writeFile("/trelvan/config/system.manifest", INSTALLED);
    putPackage(manifest, {{"guipkg/", "", '5'},
                          {"guipkg/lib/", "", '5'},
                          {"guipkg/lib/libx.so.1", "library"},
                          {"guipkg/lib/libx.so", "", '2', "libx.so.1"}});
    updateCore core;
    ASSERT_EQ(0, runLoader(core));
    runOrder(core);
    EXPECT_EQ(std::vector<bool>{true}, done);
    char target[64] = {0};
    ASSERT_GT(readlink(root->path("/lib/libx.so").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("libx.so.1", target);
    EXPECT_EQ("library", root->readFile("/lib/libx.so.1"));
}

// Packages whose links lead out of the package, in ways a listing of the
// archive does not show, are refused with nothing installed.
TEST_F(EngineTest, PackagesReachingOutsideThroughLinksAreRefused)
{
    root->writeFile("/outside/sub/usr/bin/TvMain", "file from outside the package");
    const struct {
        const char *name;
        std::vector<TarMember> members;
        std::string entry;
    } cases[] = {
        {"owner name holding the link's name and an arrow",
         {{"pkg", "", '2', root->path("/outside"), "pkg -> x"}}, "pkg/sub"},
        {"link under a link to its own folder",
         {{"a", "", '2', "."}, {"a/a/a/x", "", '2', "../../../outside"}}, "a/a/a/x/sub"},
        {"link under a link to its own folder, named directly",
         {{"a", "", '2', "."}, {"a/a/a/x", "", '2', "../../../outside"}, {"guipkg/", "", '5'}}, "x/sub"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putPackage(R"({"gui":{"f":")" + c.entry + R"(","v":"2.0"}})", c.members);
        root->clearStubCalls();
        statuses.clear();
        done.clear();
        updateCore core;
        EXPECT_EQ(1, runLoader(core));
        EXPECT_TRUE(has(statuses, "Updater file corrupted!"));
        if (core.loaded) {
            runOrder(core);
        }
        EXPECT_FALSE(root->exists("/usr/bin/TvMain") &&
                     root->readFile("/usr/bin/TvMain") == "file from outside the package");
        EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update"));
        for (const std::string &call : root->stubCalls())
            EXPECT_EQ(std::string::npos, call.find("mount")) << call;
    }
}

// Any file of a folder entry that cannot be installed fails the step; its
// version is not recorded, and a file that cannot be replaced keeps its old content.
TEST_F(EngineTest, FailedCopyInsideAFolderFailsTheStepAndKeepsTheOldFile)
{
    const struct {
        const char *name;
        bool fifo; // the package's file is a FIFO (else a folder is in the way at the target)
    } cases[] = {{"special file in the package", true}, {"folder in the way", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        root->writeFile("/trelvan/config/system.manifest", INSTALLED);
        unpacked(*root, R"({"gui":{"f":"guipkg","v":"2.0"}})");
        root->writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/other", "other");
        std::remove(root->path("/usr/bin/TvMain").c_str());
        rmdir(root->path("/usr/bin/TvMain").c_str());
        if (c.fifo) {
            ASSERT_EQ(0, mkfifo(root->path("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain").c_str(), 0644));
            root->writeFile("/usr/bin/TvMain", "old panel");
        } else {
            root->writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain", "new panel");
            ASSERT_EQ(0, mkdir(root->path("/usr/bin/TvMain").c_str(), 0755));
        }
        done.clear();
        {
            updateCore core;
            core.resumeUpdate = true;
            ASSERT_EQ(2, runLoader(core));
            runOrder(core);
            EXPECT_EQ(std::vector<bool>{false}, done);
            EXPECT_EQ("1.0", core.core.gui.swVersion);
            core.stop();
        }
        EXPECT_NE(std::string::npos, root->readFile("/trelvan/config/system.manifest").find(R"("gui":"1.0")"));
        if (c.fifo) {
            EXPECT_EQ("old panel", root->readFile("/usr/bin/TvMain"));
        }
        std::remove(root->path("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain").c_str());
        rmdir(root->path("/usr/bin/TvMain").c_str());
    }
    EXPECT_FALSE(root->exists("/usr/bin/TvMain.tvnew"));
}

// A folder entry goes in whole or not at all: a file that cannot be installed
// leaves every old file, no new one and no new folder behind.
TEST_F(EngineTest, FolderInstallFailingPartWayLeavesTheOldTreeWhole)
{
    root->writeFile("/trelvan/config/system.manifest", INSTALLED);
    unpacked(*root, R"({"gui":{"f":"guipkg","v":"2.0"}})");
    const std::string bin = "/trelvan/tmp/trelvan_update/guipkg/usr/bin/";
    root->writeFile(bin + ".keep", "");
    ASSERT_EQ(0, mkfifo(root->path(bin + "TvMain").c_str(), 0644)); // cannot be installed
    root->writeFile("/usr/bin/TvMain", "old panel");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "prog" + std::to_string(i);
        root->writeFile(bin + name, "new " + name);
        root->writeFile("/usr/bin/" + name, "old " + name);
    }
    root->writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/share/panel/help.txt", "new help");
    {
        updateCore core;
        core.resumeUpdate = true;
        ASSERT_EQ(2, runLoader(core));
        runOrder(core);
        EXPECT_EQ(std::vector<bool>{false}, done);
        EXPECT_EQ("1.0", core.core.gui.swVersion);
    }
    EXPECT_EQ("old panel", root->readFile("/usr/bin/TvMain"));
    for (int i = 0; i < 20; ++i) {
        const std::string name = "prog" + std::to_string(i);
        EXPECT_EQ("old " + name, root->readFile("/usr/bin/" + name));
        EXPECT_FALSE(root->exists("/usr/bin/" + name + ".tvnew"));
        EXPECT_FALSE(root->exists("/usr/bin/" + name + ".tvold"));
    }
    EXPECT_FALSE(root->exists("/usr/share/panel"));
}

TEST_F(EngineTest, DeeplyNestedManifestsAreReadWithoutExhaustingTheStack)
{
    const size_t depth = 400000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    unpacked(*root, R"({"x":)" + nested + R"(,"kernel":{"f":"uImage","v":"4.1"}})");
    root->writeFile("/trelvan/config/system.manifest", R"({"x":)" + nested + R"(,"kernel":"4.0"})");
    updateCore core;
    EXPECT_EQ("4.0", core.core.kernel.swVersion);
    core.resumeUpdate = true;
    ASSERT_EQ(2, runLoader(core));
    ASSERT_EQ(1u, core.core.kernel.update.items.size());
    EXPECT_EQ("4.1", core.core.kernel.update.items[0].version);

    // unclosed: refused, no crash
    unpacked(*root, std::string(depth, '{'));
    EXPECT_EQ(1, runLoader(core));
}

// Cancel while a module is flashed: the page under way is finished, the order
// ends, "Canceled" and one failed result are reported, nothing is recorded.
TEST_F(EngineTest, CancelWhileFlashingEndsAfterThePageUnderWay)
{
    peer.reset();
    SimBootloader sim(*pty);
    addCtrlAndModule(sim);
    sim.setReplyDelay(1);
    unpacked(*root, R"({"mf":{"f":"fw.hex","v":"2.0.0"}})");
    root->writeFile("/trelvan/tmp/trelvan_update/fw.hex", eightPageImage());
    updateCore core;
    core.resumeUpdate = true;
    ASSERT_EQ(2, runLoader(core));
    QObject ctx;
    QObject::connect(&core, &updateCore::sendStatusMessage, &ctx,
                     [this](QString s) { statuses.push_back(s.toStdString()); }, Qt::DirectConnection);
    QObject::connect(&core, &updateCore::sendUpdateDone, &ctx, [this](bool ok) { done.push_back(ok); },
                     Qt::DirectConnection);
    core.startUpdate();
    ASSERT_TRUE(waitFor([&] { return sim.pageWrites() >= 1; }, 60000));
    core.cancelUpdate();
    core.wait();
    ThreadEnd::joined(&core);
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<bool>{false}, done);
    EXPECT_TRUE(has(statuses, "Canceled"));
    EXPECT_LT(sim.pageWrites(), 8);
    EXPECT_EQ(sim.pageStarts(), sim.pageWrites());
    EXPECT_EQ("1.0.0", core.mf1.base.swVersion);
    EXPECT_FALSE(has(statuses, "Checking MultiFunction #2 for update"));
}

// A second load request while an order runs (a second show event) is not
// taken: it would remove the package the order installs from.
TEST_F(EngineTest, LoadRequestDuringAnOrderIsIgnored)
{
    peer.reset();
    SimBootloader sim(*pty);
    addCtrlAndModule(sim);
    sim.setReplyDelay(1);
    unpacked(*root, R"({"mf":{"f":"fw.hex","v":"2.0.0"}})");
    root->writeFile("/trelvan/tmp/trelvan_update/fw.hex", eightPageImage());
    updateCore core;
    core.resumeUpdate = true;
    ASSERT_EQ(2, runLoader(core));
    core.startUpdate();
    ASSERT_TRUE(waitFor([&] { return sim.pageWrites() >= 1; }, 60000));
    core.loadConfiguration(false);
    EXPECT_TRUE(waitFor([&] { return !core.load->isRunning(); }, 60000));
    EXPECT_TRUE(root->exists("/trelvan/tmp/trelvan_update/fw.hex"));
    core.cancelUpdate();
    core.wait();
    ThreadEnd::joined(&core);
    QCoreApplication::processEvents();
}

// A load stuck in a command that never returns (the archive's reader on a
// stick that stopped answering) does not hang the way out: the wait for it
// is bounded and the load is then stopped.
TEST_F(EngineTest, ExitDoesNotWaitForEverOnALoadStuckReadingTheStick)
{
    putPackage(R"({"gui":{"f":"guipkg","v":"2.0"}})", {{"guipkg/", "", '5'}, {"guipkg/a", "a"}});
    // A `tar` first in PATH that never ends, and tells where it waits.
    const std::string bin = root->path("/stuckbin");
    const std::string pidFile = root->path("/stuck.pid");
    root->writeFile("/stuckbin/tar", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n");
    ASSERT_EQ(0, chmod((bin + "/tar").c_str(), 0755));
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    auto *core = new updateCore();
    core->workerWaitMs = 2000;
    core->loadConfiguration(false);
    const bool stuck = waitFor([&] { return root->exists("/stuck.pid") && !root->readFile("/stuck.pid").empty(); }, 30000);
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(stuck);
    std::atomic<bool> ended{false};
    std::thread leaving([&] {
        core->cancel = true;
        core->waitForWorkers();
        ended = true;
    });
    EXPECT_TRUE(waitFor([&] { return ended.load(); }, 20000));
    kill(std::atoi(root->readFile("/stuck.pid").c_str()), SIGKILL); // lets an unbounded wait end too
    leaving.join();
    EXPECT_FALSE(core->load->isRunning());
    delete core;
    QCoreApplication::processEvents();
}

// Halting: the package goes and this run's log is saved while the file systems
// are writable, the controller is reset once while the link still runs, then
// the remounts and the halt follow. A load still going is waited for.
TEST_F(EngineTest, HaltSavesTheLogAndResetsTheControllerOnceBeforeTheRemount)
{
    putPackage(R"({"gui":{"f":"guipkg","v":"2.0"}})", {{"guipkg/", "", '5'}, {"guipkg/a", "a"}});
    // the stand-ins write into the log itself, so their lines show where the log was saved
    const std::string logFile = root->path("/trelvan/logs/update.log");
    setenv("TV_STUB_LOG", logFile.c_str(), 1);
    auto *core = new updateCore();
    core->loadConfiguration(false);
    UpdaterExit::finish(core, 0);
    setenv("TV_STUB_LOG", root->stubLog().c_str(), 1);

    const std::string log = root->readFile("/trelvan/logs/update.log");
    const size_t saved = log.find("Restarting full system");
    const size_t remount = log.find("mount -o remount ro /\n");
    const size_t halt = log.find("halt");
    ASSERT_NE(std::string::npos, saved) << log;
    ASSERT_NE(std::string::npos, remount) << log;
    EXPECT_LT(saved, remount);
    EXPECT_LT(remount, halt);
    EXPECT_NE(std::string::npos, log.find("mount -o remount ro /trelvan"));
    // nothing is started again from a tree going read-only
    for (const char *kill : {"killall TvSupervisor\n", "killall TvWifi\n"}) {
        SCOPED_TRACE(kill);
        const size_t at = log.find(kill);
        ASSERT_NE(std::string::npos, at) << log;
        EXPECT_LT(at, remount);
    }
    // the load had ended before: its remount, if it got that far, came first
    size_t loadRemount = log.find("mount -o remount rw /");
    if (loadRemount != std::string::npos) {
        EXPECT_LT(loadRemount, remount);
    }
    auto cmds = peer->commands();
    EXPECT_EQ(1, std::count(cmds.begin(), cmds.end(), "2,33"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update.tgz"));
}

// Restarting: the new instance is started only after this one has stopped its
// link, written its versions and saved its log; no reset, no halt.
TEST_F(EngineTest, RestartStartsTheNewInstanceAfterTheEngineHasEnded)
{
    const std::string logFile = root->path("/trelvan/logs/update.log");
    const std::string bin = root->path("/testbin");
    root->writeFile("/testbin/TvUpdater", "#!/bin/sh\necho \"TvUpdater $*\" >> \"$TV_STUB_LOG\"\n");
    chmod((bin + "/TvUpdater").c_str(), 0755);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    setenv("TV_STUB_LOG", logFile.c_str(), 1);
    auto *core = new updateCore();
    core->forceUpdate = true;
    core->reboot = true;
    UpdaterExit::finish(core, 0);
    EXPECT_TRUE(waitFor([&] { return root->readFile("/trelvan/logs/update.log").find("TvUpdater auto force -qws") !=
                                      std::string::npos; }, 20000));
    setenv("PATH", oldPath.c_str(), 1);
    setenv("TV_STUB_LOG", root->stubLog().c_str(), 1);

    const std::string log = root->readFile("/trelvan/logs/update.log");
    EXPECT_LT(log.find("RevadOzu Processor Running"), log.find("TvUpdater auto force -qws")) << log;
    EXPECT_TRUE(root->exists("/trelvan/config/system.manifest"));
    EXPECT_EQ(std::string::npos, log.find("halt"));
    EXPECT_EQ(std::string::npos, log.find("mount"));
    EXPECT_FALSE(has(peer->commands(), "2,33"));
}

// A hostile stick: a package larger than the room beside the staged one (a
// sparse one may claim gigabytes) is refused by its size before a byte is
// copied, and the disk that holds the settings and logs keeps its room.
TEST_F(EngineTest, PackageLargerThanTheRoomIsRefusedBeforeCopying)
{
    SmallDisk disk;
    std::string why;
    if (!disk.mountOver(root->path("/trelvan/tmp"), smallReserve(*root) + (4 << 20), why))
        GTEST_SKIP() << why;
    // Copy code that no longer looks first fails at the bound, not at the machine's disk.
    const FileSizeBound bound(32 << 20);
    const struct {
        const char *name;
        off_t sparse; // 0: real bytes
        size_t bytes;
    } cases[] = {
        {"a sparse package of 16 MB", off_t(16) << 20, 0},
        {"a package of 4.5 MB for 4 MB of room beside the reserve", 0, 9 << 19},
    };
    const std::string package = root->path("/mnt/usb/trelvan_update.tgz");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        root->writeFile("/mnt/usb/trelvan_update.tgz", std::string(c.bytes, 'p'));
        if (c.sparse) {
            ASSERT_EQ(0, truncate(package.c_str(), c.sparse));
        }
        const size_t room = disk.freeBytes();
        std::remove(root->path("/trelvan/logs/update.log").c_str());
        {
            updateCore core;
            EXPECT_EQ(1, runLoader(core));
        }
        EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update.tgz"));
        EXPECT_EQ(room, disk.freeBytes());
        // Refused on its size (the log is written as the engine ends), not on a copy cut short.
        EXPECT_NE(std::string::npos, root->readFile("/trelvan/logs/update.log").find("Update file too large"));
    }
}

// The load leaves free what the panel's files may still take on that disk:
// the settings and their backups, and the logs and the datalog at the limit
// hx3.cfg sets. The same package on the same disk loads under a small limit
// and is refused under one that leaves it too little room.
TEST_F(EngineTest, LoadLeavesRoomForThePanelsFilesAtTheirLimits)
{
    std::string random;
    for (unsigned x = 12345; random.size() < (1u << 20);) {
        x = x * 1103515245u + 12345u;
        random += static_cast<char>(x >> 24);
    }
    putPackage(R"({"kernel":{"f":"uImage","v":"4.1"}})", {TarMember("uImage", random)});
    root->setConfigKey("debug", "1");
    // Room for the package, its unpacked copy and the reserve of the smaller limit, with 1 MiB to spare.
    const size_t disk = size_t(DiskReserve::bytes(100000)) + (4 << 20);
    const struct {
        const char *limit;
        const char *verdict;
    } rows[] = {{"100000", "Updater is ready to update"},
                {"200000", "Update file unpacks to"}, // the package fits beside the reserve, its copy does not
                {"400000", "Update file too large"}};
    const std::string skip = PrivateMounts::run([&] {
        ASSERT_TRUE(PrivateMounts::ownDisk(root->path("/trelvan/tmp"), disk));
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string("log_max_size = ") + r.limit);
            root->setConfigKey("log_max_size", r.limit);
            ChildProcess prog(ChildProcess::built("TvUpdater"), {"-platform", "offscreen", "-qws"},
                              root->path(std::string("/out-") + r.limit + ".txt"));
            const char *const verdicts[] = {"Updater is ready to update", "Update file too large",
                                            "Update file unpacks to",     "Could not switch",
                                            "Could not copy",             "Could not untar",
                                            "corrupt"};
            std::string said;
            ASSERT_TRUE(waitFor([&] {
                for (const char *v : verdicts)
                    if (prog.output().find(v) != std::string::npos) {
                        said = v;
                        return true;
                    }
                return false;
            }, 60000)) << prog.output();
            prog.stop();
            EXPECT_EQ(r.verdict, said) << prog.output();
            if (said != "Updater is ready to update") {
                EXPECT_NE(std::string::npos, prog.output().find(std::to_string(DiskReserve::forThisPanel()) +
                                                                " kept for the settings and the logs"))
                    << prog.output();
            }
        }
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// A checksum file holds one line: one of megabytes (sparse, or the right
// digest followed by NULs, on the stick or as the manifest's inside the
// package) is refused before it is copied or read whole, and the disk that
// holds the settings and the logs never runs low meanwhile.
TEST_F(EngineTest, ChecksumFileOverItsBoundIsRefusedBeforeCopyingOrReading)
{
    SmallDisk disk;
    std::string why;
    if (!disk.mountOver(root->path("/trelvan/tmp"), smallReserve(*root) + (4 << 20), why))
        GTEST_SKIP() << why;
    const FileSizeBound bound(64 << 20);
    const std::string manifest = R"({"kernel":{"f":"uImage","v":"4.1"}})";
    const std::string sha = root->path("/mnt/usb/trelvan_update.tgz.sha");
    const struct {
        const char *name;
        off_t packageSha;      // the stick's checksum file grown (sparse) to this; 0: as it is
        size_t manifestShaPad; // NULs after the manifest's digest line
    } cases[] = {
        {"a sparse checksum file of 16 MB", off_t(16) << 20, 0},
        {"the package's digest, then 3 MB of NULs", off_t(3) << 20, 0},
        {"the manifest's digest, then 1 MB of NULs", 0, size_t(1) << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putPackage({{"update.manifest", manifest},
                    {"update.manifest.sha", sha1Hex(manifest) + "\n" + std::string(c.manifestShaPad, '\0')},
                    TarMember("uImage", "k")});
        if (c.packageSha) {
            ASSERT_EQ(0, truncate(sha.c_str(), c.packageSha));
        }
        std::remove(root->path("/trelvan/logs/update.log").c_str());
        const size_t room = disk.freeBytes();
        std::atomic<bool> stop{false};
        std::atomic<size_t> least{room};
        std::thread watch([&] {
            while (!stop) {
                least = std::min(least.load(), disk.freeBytes());
                usleep(200);
            }
        });
        int result;
        {
            updateCore core;
            result = runLoader(core);
        }
        stop = true;
        watch.join();
        EXPECT_EQ(1, result);
        EXPECT_GE(least.load() + (2 << 20), room) << "the disk ran low during the load";
        EXPECT_EQ(room, disk.freeBytes());
        EXPECT_NE(std::string::npos, root->readFile("/trelvan/logs/update.log").find("Checksum file too large"));
    }
}

// A package that unpacks to more than the room, or into the room the
// settings and the logs keep, is refused and its staged files go.
TEST_F(EngineTest, PackageUnpackingPastTheRoomIsRefusedAndGivesItsRoomBack)
{
    SmallDisk disk;
    std::string why;
    if (!disk.mountOver(root->path("/trelvan/tmp"), smallReserve(*root) + (4 << 20), why))
        GTEST_SKIP() << why;
    const size_t free = disk.freeBytes();
    const struct {
        const char *name;
        size_t bytes;
    } cases[] = {
        {"6 MB for 4 MB of room beside the reserve", size_t(6) << 20},
        {"all but 512 kB of the room", free - (512 << 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putPackage(R"({"kernel":{"f":"uImage","v":"4.1"}})",
                   {TarMember("uImage", "k"), TarMember("big.bin", std::string(c.bytes, '\0'))});
        const size_t room = disk.freeBytes();
        std::remove(root->path("/trelvan/logs/update.log").c_str());
        {
            updateCore core;
            EXPECT_EQ(1, runLoader(core));
            EXPECT_FALSE(core.loaded);
        }
        EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update/big.bin"));
        EXPECT_GE(disk.freeBytes() + (64 << 10), room);
        // Refused on the listing, not on an unpack cut short.
        EXPECT_NE(std::string::npos, root->readFile("/trelvan/logs/update.log").find("Update file unpacks to"));
    }
}

// A manifest larger than any manifest is refused, not read whole.
TEST_F(EngineTest, ManifestLargerThanAnyManifestIsRefused)
{
    unpacked(*root, R"({"kernel":{"f":"uImage","v":"4.1"},"x":")" + std::string(5 << 20, 'a') + R"("})");
    updateCore core;
    core.resumeUpdate = true;
    EXPECT_EQ(1, runLoader(core));
    EXPECT_TRUE(core.core.kernel.update.items.empty());
}
