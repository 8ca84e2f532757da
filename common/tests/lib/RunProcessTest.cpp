/*
 * Checks how functs splits a command string into arguments and runs it as a child process. The
 * split is tested alone on a table; the other tests start real programs and check the returned
 * flag together with the response string. That string is replaced once a child has ended by
 * itself, even on failure, but keeps its old text when the program cannot start or overruns.
 */
#include "functs.h"

#include "ChildProcess.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

TEST(RunProcess, SplitsCommandLikeASingleCommandLine)
{
    using V = std::vector<std::string>;
    // Three quotes in a row inside a quoted part give one literal quote, and blanks alone give no
    // arguments.
    struct Case {
        std::string cmd;
        V expect;
    } cases[] = {
        {"sync", {"sync"}},
        {"tar -xzf  /a/b.tgz", {"tar", "-xzf", "/a/b.tgz"}},
        {"date -s \"2026-12-15 21:50:05\"", {"date", "-s", "2026-12-15 21:50:05"}},
        {"echo \"\"\"quoted\"\"\"", {"echo", "\"quoted\""}},
        {"a\"b c\"d", {"ab cd"}},
        {"   ", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(functs::splitCommand(c.cmd), c.expect) << c.cmd;
}

TEST(RunProcess, ExitCodesAndOutput)
{
    functs f;
    struct Case {
        std::string cmd;
        bool ok;
        std::string response;
    } cases[] = {
        {"printf \"ok\\n\"", true, "ok\n"},
        {"sh -c \"echo ok; exit 1\"", false, "ok\n"},
        {"printf \"ab\\000cd\"", true, "ab"},
        {"sh -c \"echo err >&2\"", true, ""},
        // A child ended by a signal has failed, whatever it printed.
        {"sh -c \"echo x; kill -KILL $$\"", false, "x\n"},
    };
    for (const auto &c : cases) {
        // Preset so that the stderr case proves an empty output overwrites it.
        std::string response = "before";
        EXPECT_EQ(f.runProcess(c.cmd, response), c.ok) << c.cmd;
        EXPECT_EQ(response, c.response) << c.cmd;
    }
}

TEST(RunProcess, LargeOutputDoesNotStall)
{
    functs f;
    std::string response;
    ASSERT_TRUE(f.runProcess("seq 1 50000", response));
    // By digits: 9*2 + 90*3 + 900*4 + 9000*5 + 40001*6 bytes, newlines included, more than a
    // default Linux pipe holds.
    EXPECT_EQ(response.size(), 288894u);
    EXPECT_EQ(response.substr(response.size() - 6), "50000\n");
}

TEST(RunProcess, MissingProgramLeavesResponse)
{
    functs f;
    std::string response = "unchanged";
    EXPECT_FALSE(f.runProcess("/nonexistent/program arg", response));
    EXPECT_EQ(response, "unchanged");
    EXPECT_FALSE(f.runProcess("", response));
    EXPECT_EQ(response, "unchanged");
}

TEST(RunProcess, OverrunningChildAndItsChildrenAreGone)
{
    TempRoot root;
    functs f;
    const std::string pids = root.path("/pids");
    std::string response = "unchanged";
    EXPECT_FALSE(f.runProcess("sh -c \"sleep 30 & echo $$ $! > " + pids + "; wait\"", response));
    EXPECT_EQ(response, "unchanged");
    int shellPid = 0, sleepPid = 0;
    std::ifstream(pids) >> shellPid >> sleepPid;
    ASSERT_GT(shellPid, 0);
    ASSERT_GT(sleepPid, 0);
    // Signal 0 only probes; a zombie would still answer, so ESRCH means the shell was also reaped.
    EXPECT_TRUE(waitFor([&] { return kill(shellPid, 0) != 0 && errno == ESRCH; }, 5000));
    // The orphan is reaped by init; until then it is at least no longer running.
    EXPECT_TRUE(waitFor([&] {
        std::ifstream stat("/proc/" + std::to_string(sleepPid) + "/stat");
        std::string pid, comm, state;
        return !(stat >> pid >> comm >> state) || state == "Z";
    }, 5000));
}
