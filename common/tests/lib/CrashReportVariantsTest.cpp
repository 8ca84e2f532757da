/*
 * Makes child processes crash on purpose and checks the reports their crash handler leaves. Each
 * child installs the handler with its own options and raises SIGSEGV, while the parent waits for
 * it and then reads crash.dump from a temporary root. The `dir` key must be set before the fork,
 * because it decides where the report goes. One test looks at the text the options shape, the
 * other at the folder.
 */
#include "CrashReport.h"
#include "TempRoot.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The updater's and the WiFi daemon's reports differ from the panel's only
// by their options: banner, marker, address text and section contents.
TEST(CrashReportVariants, OptionsShapeTheReport)
{
    struct Case {
        const char *program;
        CrashOptions::Sections sections;
        bool addressText;
        const char *memoryDump; // what follows the "Memory Dump" heading
    } cases[] = {
        {"TvUpdater", CrashOptions::HEADINGS_ONLY, true, ""},
        {"TvWifi", CrashOptions::MAP_PATH_ONLY, false, "/maps\n"},
    };
    TempRoot root;
    root.setConfigKey("dir", root.path("/trelvan/"));
    for (const Case &c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Only the child crashes, so the test program lives on. Exit status 1 comes from the
        // handler, and 42 would mean that raise returned. _exit skips the exit handlers and stdio
        // buffers copied from the parent.
        if (pid == 0) {
            CrashOptions o;
            o.program = c.program;
            o.writeMarker = false;
            o.addressText = c.addressText;
            o.sections = c.sections;
            installCrashHandler(o);
            raise(SIGSEGV);
            _exit(42);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS means something only after a normal exit, so a child killed by the signal
        // itself must fail here first.
        ASSERT_TRUE(WIFEXITED(status)) << c.program;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.program;
        EXPECT_FALSE(root.exists("/trelvan/crash")) << c.program;
        const std::string dump = root.readFile("/trelvan/logs/crash.dump");
        const std::string banner = std::string(48, '-') + "\nDetected Segmentation Fault in " + c.program +
                                   ".  Program will Exit.\n";
        // rfind from position 0 tests for a prefix. Both programs share one root, so the second
        // report must also not stand behind the first.
        EXPECT_EQ(dump.rfind(banner, 0), 0u) << c.program;
        EXPECT_EQ(dump.find("Address:") != std::string::npos, c.addressText) << c.program;
        const std::string dashes = std::string(19, '-') + "\n";
        // The headings follow one another directly, which shows that the sections between them are
        // empty.
        EXPECT_NE(dump.find(dashes + "Uptime\n" + dashes + "Mem Info\n" + dashes + "Memory Dump\n"), std::string::npos)
            << c.program;
        // 12 is the length of the heading with its newline, so tail points at the first byte after
        // it.
        const size_t tail = dump.find("Memory Dump\n") + 12;
        const std::string after = dump.substr(tail);
        // An empty expectation means that nothing at all may follow the heading; otherwise a path
        // under the root's /proc/ that ends in /maps must follow.
        if (*c.memoryDump) {
            EXPECT_EQ(after.rfind(root.path("/proc/"), 0), 0u) << after;
            EXPECT_NE(after.find(c.memoryDump), std::string::npos) << after;
        } else {
            EXPECT_EQ(after, "") << c.program;
        }
        EXPECT_EQ(dump.find("MemTotal"), std::string::npos) << "no meminfo contents";
    }
}

// Every program's report lands in the logs folder under hx3.cfg's `dir`,
// where the WiFi daemon uploads it from, wherever that folder was moved.
TEST(CrashReportVariants, ReportGoesUnderTheConfiguredRoot)
{
    struct Case {
        const char *program;
        bool writeMarker;
        CrashOptions::Sections sections;
    } programs[] = {
        {"TvMain", true, CrashOptions::FULL_SECTIONS},
        {"TvUpdater", false, CrashOptions::HEADINGS_ONLY},
        {"TvWifi", false, CrashOptions::MAP_PATH_ONLY},
    };
    // The moved folder is given with and without a closing slash, and the report must land in the
    // same place for both.
    for (const char *dir : {"/trelvan/", "/data/panel", "/data/panel/"})
        for (const Case &c : programs) {
            SCOPED_TRACE(std::string(c.program) + " with dir " + dir);
            // A new root for each pair, so a report left by an earlier child cannot satisfy the
            // checks.
            TempRoot root;
            root.setConfigKey("dir", root.path(dir));
            root.writeFile(std::string(dir) + "/logs/GUI.log", ""); // the folder the programs make
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                CrashOptions o;
                o.program = c.program;
                o.writeMarker = c.writeMarker;
                o.sections = c.sections;
                installCrashHandler(o);
                raise(SIGSEGV);
                _exit(42);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::string dump = root.readFile(std::string(dir) + "/logs/crash.dump");
            EXPECT_NE(dump.find(std::string("Detected Segmentation Fault in ") + c.program), std::string::npos);
            // With the default folder this path is the right one, so its absence is checked only
            // for moved folders.
            if (std::string(dir) != "/trelvan/") {
                EXPECT_FALSE(root.exists("/trelvan/logs/crash.dump")) << "written where no upload looks";
            }
        }
}

} // namespace
