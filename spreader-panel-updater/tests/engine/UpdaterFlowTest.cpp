/*
 * Drives the updater from three sides: the engine in-process through its load and run order, the
 * window's slots and buttons with the engine disconnected, and the built TvUpdater program as a
 * child process. Paths such as /trelvan/config go through the fixture's root, which maps them to
 * real files. The engine test reads what the run reported from the fixture's statuses, done and
 * progress, so these are cleared before a run is judged. Stub results are set through TV_STUB_RC_
 * environment variables, which must be unset again before a step that should succeed.
 */
#include "EngineFixture.h"

#include "ChildProcess.h"
#include "JournalCut.h"
#include "PrivateMounts.h"
#include "SwapJournal.h"
#include "StyleSheet.h"
#include "UpdaterWindow.h"
#include "updateCore.h"
#include "updateCoreLoad.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Matches a whole status line. "Updating Kernel" alone would not be found where "Updating Kernel:
// 4.0 -> 4.1" was recorded, unlike the substring searches used on logs and program output.
bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The versions in place before a run. The updater's 3.10.0 equals the one in the test package, so
// that item has nothing to install, while kernel 4.0 and gui 1.0 are behind the package's 4.1 and
// 2.0.
const char *const INSTALLED = R"({"kernel":"4.0","rootfs":"","updater":"3.10.0","gui":"1.0","drivers":""})";

} // namespace

// A failed step ends the order there: no progress for it, update done false, later
// items untouched, and what earlier steps installed stays recorded.
TEST_F(EngineTest, FailedStepStopsOrderAndKeepsEarlierInstalls)
{
    // Expected values describe the state right after the first run. A finished item adds 6.0 to
    // the progress: a kernel failure leaves 6.0 from the updater item, and a GUI failure leaves
    // 18.0 from three items, with the kernel already at 4.1.
    struct Case {
        const char *name;
        bool ddFails;
        const char *gui; // package entry of the panel files
        double progress;
        const char *kernelAfter;
        const char *failedStatus;
        const char *logLine;
    } cases[] = {
        {"kernel write fails", true, "guipkg", 6.0, "4.0", "Updating Kernel: 4.0 -> 4.1", "DD command failed: uImage"},
        {"panel files missing", false, "notthere", 18.0, "4.1", "Updating GUI: 1.0 -> 2.0", "Could not copy new file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case because a run saves new versions here; without it the
        // second case would start from the first one's kernel 4.1 and have no kernel update to do.
        root->writeFile("/trelvan/config/system.manifest", INSTALLED);
        std::string manifest = std::string(R"({"updater":{"f":"TvUpdater","v":"3.10.0"},"kernel":{"f":"uImage","v":"4.1"},)") +
                               R"("gui":{"f":")" + c.gui + R"(","v":"2.0"}})";
        // The package always holds guipkg, so the manifest entry "notthere" names files that do
        // not exist in it and the copy step fails.
        putPackage(manifest, {{"TvUpdater", "u"}, {"uImage", "k"}, {"guipkg/", "", '5'}, {"guipkg/a", "a"}});
        statuses.clear();
        done.clear();
        progress = 0;
        if (c.ddFails)
            setenv("TV_STUB_RC_dd", "1", 1);
        {
            updateCore core;
            ASSERT_EQ(0, runLoader(core));
            runOrder(core);
            unsetenv("TV_STUB_RC_dd");
            EXPECT_EQ(std::vector<bool>{false}, done);
            EXPECT_FALSE(core.success);
            EXPECT_DOUBLE_EQ(c.progress, progress);
            EXPECT_TRUE(has(statuses, c.failedStatus));
            // No-entry items report up to date and the order goes on until the failure.
            EXPECT_EQ(!c.ddFails, has(statuses, "Drivers up-to-date"));
            // These items come after both failure points, so neither case may reach them.
            EXPECT_FALSE(has(statuses, "Checking MultiFunction #1 for update"));
            EXPECT_FALSE(has(statuses, "Checking CTRL for update"));
            EXPECT_EQ(c.kernelAfter, core.core.kernel.swVersion);
            EXPECT_EQ("1.0", core.core.gui.swVersion);

            // Only the dd failure can be retried on the same package, since its stub setting is
            // gone by now; the missing panel files would still be missing.
            if (c.ddFails) {
                // The next start checks every item again and now completes.
                statuses.clear();
                done.clear();
                progress = 0;
                runOrder(core);
                EXPECT_EQ(std::vector<bool>{true}, done);
                EXPECT_TRUE(core.success);
                // A complete run adds up to 90.0, not 100; the window moves its bar to 100 only
                // when it is told of success.
                EXPECT_DOUBLE_EQ(90.0, progress);
                EXPECT_TRUE(has(statuses, "Updating Kernel: 4.0 -> 4.1"));
                EXPECT_TRUE(has(statuses, "CTRL up-to-date"));
            }
            core.stop();
        }
        std::string saved = root->readFile("/trelvan/config/system.manifest");
        // In the dd case the file must show 4.1 although kernelAfter is 4.0, because the retry has
        // installed the kernel since. In the other case the 4.1 from before the GUI failure must
        // have survived that failure.
        EXPECT_NE(std::string::npos, saved.find(c.ddFails ? R"("kernel":"4.1")" : std::string(R"("kernel":")") + c.kernelAfter + "\""))
            << saved;
        EXPECT_NE(std::string::npos, root->readFile("/trelvan/logs/update.log").find(c.logLine));
    }
}

// The window's buttons and texts through load, run, failure, forced run and success.
TEST_F(EngineTest, WindowFollowsLoadAndRunStates)
{
    updateCore core;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(nullptr, app);
    UpdaterWindow win(app, &core);
    // The engine is not driven here: the window's requests are only counted.
    QObject::disconnect(&win, nullptr, &core, nullptr);
    // Keeps the argument of each load request, so the test sees both how many were sent and that
    // Reload passes false.
    std::vector<bool> loads;
    int starts = 0, cancels = 0, halts = 0;
    QObject::connect(&win, &UpdaterWindow::sendLoadConfiguration, [&](bool r) { loads.push_back(r); });
    QObject::connect(&win, &UpdaterWindow::sendStartUpdate, [&] { ++starts; });
    QObject::connect(&win, &UpdaterWindow::sendCancelUpdate, [&] { ++cancels; });
    QObject::connect(&win, &UpdaterWindow::haltApplication, [&] { ++halts; });
    // Reads the whole status text at the moment of the call, so each check sees what the window
    // has added by then.
    auto text = [&] { return win.statusGui->toPlainText().toStdString(); };

    EXPECT_EQ("Reload", win.startBtnGui->text().toStdString());
    EXPECT_FALSE(win.startBtnGui->isEnabled());
    EXPECT_FALSE(win.runAllBtnGui->isEnabled());
    EXPECT_TRUE(win.cancelBtnGui->isEnabled());

    // The argument is the load result: 1 is a failure that leaves only Reload and Cancel usable, 0
    // enables both run buttons, and 2, used at the end, starts without a click.
    win.updatePackageLoaded(1);
    EXPECT_NE(std::string::npos, text().find("Could not load update package..."));
    EXPECT_EQ("Reload", win.startBtnGui->text().toStdString());
    EXPECT_TRUE(win.startBtnGui->isEnabled());
    EXPECT_FALSE(win.runAllBtnGui->isEnabled());
    win.startBtnGui->click();
    EXPECT_EQ(std::vector<bool>{false}, loads);
    EXPECT_FALSE(win.startBtnGui->isEnabled());

    core.loaded = true;
    win.updatePackageLoaded(0);
    EXPECT_EQ("Run Update", win.startBtnGui->text().toStdString());
    EXPECT_TRUE(win.startBtnGui->isEnabled());
    EXPECT_TRUE(win.runAllBtnGui->isEnabled());
    EXPECT_EQ(0, starts);

    core.forceUpdate = true; // "Run Update" never forces
    win.startBtnGui->click();
    EXPECT_EQ(1, starts);
    EXPECT_FALSE(core.forceUpdate);
    EXPECT_FALSE(win.startBtnGui->isEnabled());
    EXPECT_FALSE(win.runAllBtnGui->isEnabled());
    // Set by hand, as the start request reaches no engine here. With it set, Cancel asks for the
    // update to be cancelled; with nothing running the same action ends the program.
    core.running = true;
    // The window adds the steps up itself: 14 x 6.0 is 84.0, and the last 6.9 makes 90.9, which
    // must read 90 and not 91.
    for (int i = 0; i < 14; ++i)
        win.updateProgress(6.0);
    win.updateProgress(6.9); // shown cut to a whole number
    EXPECT_EQ(90, win.progressGui->value());
    win.cancelBtnGui->click();
    EXPECT_EQ(1, cancels);
    EXPECT_EQ(0, halts);

    win.updateFinished(false);
    EXPECT_FALSE(core.running);
    EXPECT_EQ("Start", win.startBtnGui->text().toStdString());
    EXPECT_NE(std::string::npos, text().find("Update Failed!"));
    EXPECT_TRUE(win.startBtnGui->isEnabled());
    EXPECT_TRUE(win.runAllBtnGui->isEnabled());
    EXPECT_TRUE(win.cancelBtnGui->isEnabled());

    // Starting again after a failure must also put the bar back to 0, or the new steps would be
    // added to the old 90.9.
    win.runAllBtnGui->click();
    EXPECT_EQ(2, starts);
    EXPECT_TRUE(core.forceUpdate);
    EXPECT_EQ(0, win.progressGui->value());

    core.success = true;
    win.updateFinished(true);
    EXPECT_EQ(100, win.progressGui->value());
    EXPECT_EQ("Close", win.startBtnGui->text().toStdString());
    EXPECT_NE(std::string::npos, text().find("Update Succeeded!"));
    EXPECT_FALSE(win.cancelBtnGui->isEnabled());

    // "Close" removes the staged package and ends the program.
    root->writeFile("/trelvan/tmp/trelvan_update/update.manifest", "{}");
    root->writeFile("/trelvan/tmp/trelvan_update.tgz", "x");
    root->writeFile("/trelvan/tmp/trelvan_update.tgz.sha", "x");
    // The same button that started the update now closes, so starts must stay at 2 while halts
    // goes up.
    win.startBtnGui->click();
    EXPECT_EQ(1, halts);
    EXPECT_EQ(2, starts);
    EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update.tgz"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/trelvan_update.tgz.sha"));

    // Cancel while nothing runs ends the program; a resume load starts the order at once.
    win.cancelButtonAction();
    // The slot is called directly because the Cancel button is disabled after a success, and a
    // click on a disabled button does nothing.
    EXPECT_EQ(2, halts);
    core.success = false;
    win.updatePackageLoaded(2);
    EXPECT_EQ(3, starts);
    win.rebootSystem();
    EXPECT_TRUE(core.reboot);
    EXPECT_EQ(3, halts);
}

// Without the settings file the program ends before its window, and neither halts nor resets.
TEST_F(EngineTest, ProgramWithoutSettingsEndsBeforeItsWindow)
{
    std::remove(root->path("/trelvan/config/hx3.cfg").c_str());
    ChildProcess prog(ChildProcess::built("TvUpdater"), {"-platform", "offscreen", "-qws"}, root->path("/out.txt"));
    int rc = prog.wait(20000);
    EXPECT_NE(0, rc);
    // -1 would pass the check against 0 too, so it is ruled out on its own: the program has to end
    // with an exit code of its own.
    EXPECT_NE(-1, rc);
    EXPECT_NE(std::string::npos, prog.output().find("Init Start ------")) << prog.output();
    EXPECT_EQ(std::string::npos, prog.output().find("Init STD Win")) << prog.output();
    EXPECT_TRUE(root->stubCalls().empty());
    EXPECT_TRUE(peer->commands().empty());
}

// An install an earlier run left pending (the updater was killed mid-swap) is
// finished at the updater's own start, before anything else, settings or not.
TEST_F(EngineTest, ProgramFinishesAPendingInstallFirst)
{
    // Each new file lies beside its target with the suffix .tvnew. writeFile takes paths inside
    // the test root, but swap gets the real paths, hence root->path.
    std::vector<std::string> dests;
    for (const char *f : {"/usr/bin/TvMain", "/usr/bin/TvWifi"}) {
        root->writeFile(f, "old");
        root->writeFile(std::string(f) + ".tvnew", "new");
        dests.push_back(root->path(f));
    }
    // Cuts the swap after the first file: TvMain is already new, TvWifi is still old and the
    // journal remains. The assert makes sure that there is something pending for the program to
    // finish.
    ASSERT_TRUE(JournalCut::at(1, [&] { std::string why; SwapJournal::swap(dests, why); }));
    std::remove(root->path("/trelvan/config/hx3.cfg").c_str());
    ChildProcess prog(ChildProcess::built("TvUpdater"), {"-platform", "offscreen", "-qws"}, root->path("/out.txt"));
    // The exit code is not checked, since the missing settings file makes the program fail after
    // the recovery anyway.
    prog.wait(20000);
    EXPECT_NE(std::string::npos, prog.output().find("Finished an install cut short")) << prog.output();
    EXPECT_EQ("new", root->readFile("/usr/bin/TvMain"));
    EXPECT_EQ("new", root->readFile("/usr/bin/TvWifi"));
    EXPECT_FALSE(root->exists("/trelvan/install.journal"));
}

// The updater's own start meets the read-only root of a board after a power
// cut: it remounts it to finish the install and leaves it read-only again;
// where it cannot, it says so, keeps the journal and claims nothing undone.
TEST_F(EngineTest, ProgramOnAReadOnlyRootFinishesAPendingInstallOrKeepsIt)
{
    std::remove(root->path("/trelvan/config/hx3.cfg").c_str());
    const std::string usr = root->path("/usr");
    const std::string skip = PrivateMounts::run([&] {
        // Only /usr gets a disk of its own, so it can turn read-only while the journal and the
        // program's output, which lie outside it, stay writable.
        ASSERT_TRUE(PrivateMounts::ownDisk(usr, 1 << 20));
        for (const bool remountWorks : {true, false}) {
            SCOPED_TRACE(remountWorks ? "the root can be remounted" : "the root stays read-only");
            // The first pass ends with /usr read-only, so it must be made writable before the
            // second can lay out its files.
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr, false));
            std::vector<std::string> dests;
            for (const char *f : {"/usr/bin/TvMain", "/usr/bin/TvWifi"}) {
                root->writeFile(f, "old");
                root->writeFile(std::string(f) + ".tvnew", "new");
                dests.push_back(root->path(f));
            }
            ASSERT_TRUE(JournalCut::at(1, [&] { std::string why; SwapJournal::swap(dests, why); }));
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr, true));
            // The child inherits this environment, so a non-zero stub result makes its remount
            // fail.
            if (remountWorks)
                unsetenv("TV_STUB_RC_mount");
            else
                setenv("TV_STUB_RC_mount", "32", 1);
            ChildProcess prog(ChildProcess::built("TvUpdater"), {"-platform", "offscreen", "-qws"},
                              root->path("/out.txt"));
            prog.wait(20000);
            // Holds for both passes: after a finished install the program must have switched the
            // disk back, and after a failed remount nothing may have changed it.
            EXPECT_TRUE(PrivateMounts::isReadOnly(usr)) << "the root is left writable";
            EXPECT_EQ(std::string::npos, prog.output().find("Undid")) << prog.output();
            if (remountWorks) {
                EXPECT_NE(std::string::npos, prog.output().find("Finished an install cut short")) << prog.output();
                EXPECT_EQ("new", root->readFile("/usr/bin/TvMain"));
                EXPECT_EQ("new", root->readFile("/usr/bin/TvWifi"));
                EXPECT_FALSE(root->exists("/trelvan/install.journal"));
            } else {
                EXPECT_NE(std::string::npos, prog.output().find("journal is kept")) << prog.output();
                // The half-swapped state must be exactly what the cut left, with the journal still
                // there so that a later start can finish it.
                EXPECT_EQ("new", root->readFile("/usr/bin/TvMain"));
                EXPECT_EQ("old", root->readFile("/usr/bin/TvWifi"));
                EXPECT_TRUE(root->exists("/trelvan/install.journal"));
                // Lifts the mount failure before recovering in this process, so neither the
                // setting nor the pending swap is carried on past this pass.
                unsetenv("TV_STUB_RC_mount");
                SwapJournal::recover();
            }
        }
    });
    // A non-empty result is the reason the body could not be run here, and the test is then
    // skipped instead of failed.
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// The updater's own files from outside a package, the style sheet and the
// installed-versions manifest, are read only as plain files within the size
// of their use, and a FIFO in their place is never waited on.
TEST_F(EngineTest, StyleSheetAndSystemManifestAreReadWithinTheirBounds)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(nullptr, app);
    const std::string css = root->path("/trelvan/config/style.css");
    const std::string own = root->readFile("/trelvan/config/style.css");
    const std::string manifest = root->path("/trelvan/config/system.manifest");
    // Trailing spaces change neither the JSON nor the style sheet, so the size is the only thing a
    // case varies. The text must not be longer than size, as the unsigned subtraction would wrap
    // around.
    auto padded = [](const std::string &text, size_t size) { return text + std::string(size - text.size(), ' '); };
    auto fifo = [](const std::string &at) {
        // mkfifo fails on a path that already exists, so the plain file has to go first.
        std::remove(at.c_str());
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    };
    // Runs `read` while a helper stands by to let a reader that waits on a FIFO go.
    auto withoutWaiting = [](const std::string &at, const std::function<void()> &read) {
        // Shared by the two threads, hence atomic: done tells the helper to stop, and released
        // records that it had to step in, which makes the result false.
        std::atomic<bool> done{false}, released{false};
        std::thread releaser([&] {
            // Every open of it that waits: the reader may open it more than once.
            for (int i = 1; !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // 250 sleeps of 20 ms make 5 seconds between attempts, while the short sleep lets
                // the helper notice done quickly.
                if (i % 250 != 0 || done)
                    continue;
                released = true;
                // Opening a FIFO for writing lets a reader blocked in open go on, and closing it
                // gives that reader end of file. O_NONBLOCK makes the open fail at once when no
                // reader is there, so the helper cannot hang itself.
                int w = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
                if (w >= 0)
                    ::close(w);
            }
        });
        read();
        done = true;
        // The thread uses this function's locals by reference, so it must have ended before they
        // go out of scope.
        releaser.join();
        return !released;
    };
    struct Case {
        const char *name;
        std::function<void()> lay;
        bool styled;
        bool manifestLoads;
    } cases[] = {
        {"the system's own", [] {}, true, true},
        {"as large as each may be",
         [&] {
             // The limits are inclusive: a file of exactly MAX_BYTES is still used, and the next
             // case shows that one more byte gets it refused as a whole, not cut to size.
             root->writeFile("/trelvan/config/style.css", padded(own, StyleSheet::MAX_BYTES));
             root->writeFile("/trelvan/config/system.manifest",
                             padded(INSTALLED, size_t(updateCoreLoad::MAX_MANIFEST_BYTES)));
         },
         true, true},
        {"one byte larger",
         [&] {
             root->writeFile("/trelvan/config/style.css", padded(own, StyleSheet::MAX_BYTES + 1));
             root->writeFile("/trelvan/config/system.manifest",
                             padded(INSTALLED, size_t(updateCoreLoad::MAX_MANIFEST_BYTES) + 1));
         },
         false, false},
        {"FIFOs",
         [&] {
             fifo(css);
             fifo(manifest);
         },
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Writing to a FIFO left at either path would wait for a reader, so both paths are cleared
        // before the plain files are laid down.
        std::remove(css.c_str());
        std::remove(manifest.c_str());
        root->writeFile("/trelvan/config/style.css", own);
        root->writeFile("/trelvan/config/system.manifest", INSTALLED);
        // A failed assert inside a lambda only leaves that lambda; this check passes the failure
        // on and ends the test.
        ASSERT_NO_FATAL_FAILURE(c.lay());
        // The style sheet belongs to the application and outlives the window, so one from an
        // earlier case would make a refused file look loaded.
        app->setStyleSheet(QString());
        std::unique_ptr<updateCore> core;
        bool loaded = false;
        EXPECT_TRUE(withoutWaiting(manifest, [&] {
            // Built inside the watched call so that a wait during construction is noticed too; the
            // pointer lives outside because the window needs the engine afterwards.
            core.reset(new updateCore);
            loaded = core->loadSystemManifest();
        })) << "waited on the manifest";
        EXPECT_EQ(loaded, c.manifestLoads);
        // A refused manifest must leave the version empty, not partly filled in.
        EXPECT_EQ(core->core.kernel.swVersion, c.manifestLoads ? "4.0" : "");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(withoutWaiting(css, [&] { UpdaterWindow win(app, core.get()); })) << "waited on the style sheet";
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(!app->styleSheet().trimmed().isEmpty(), c.styled);
        EXPECT_EQ(out.find("Could not load CSS file") == std::string::npos, c.styled) << out;
        core->stop();
    }
    // The last case leaves FIFOs behind, so they are removed before the fixture's own style sheet
    // is put back.
    std::remove(css.c_str());
    std::remove(manifest.c_str());
    root->writeFile("/trelvan/config/style.css", own);
}
