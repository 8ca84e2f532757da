#include "ShutdownCommands.h"
#include "ChildProcess.h"
#include "TempRoot.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {
// The prefix keeps the step's kind in the comparison, so a file removal cannot pass for a shell
// command.
std::vector<std::string> shellLines(const std::vector<ShutdownCommands::Step> &steps)
{
    std::vector<std::string> out;
    for (const auto &s : steps)
        out.push_back((s.kind == ShutdownCommands::Step::SHELL ? "sh: " : "rm: ") + s.text);
    return out;
}
}

TEST(ShutdownCommands, FirstSetFlagChoosesTheCommands)
{
    TempRoot root;
    const std::string pointercal = "rm: " + root.path("/etc/pointercal");
    const std::vector<std::string> halt = {"sh: killall TvSupervisor&", "sh: killall TvWifi&", "sh: halt&"};
    const std::vector<std::string> recal = {"sh: mount -o remount rw /", pointercal, "sh: killall TvSupervisor&",
                                            "sh: killall TvWifi&", "sh: reboot&"};
    // A SIGTERM (terminated) ends the panel only; a flag still chooses its commands.
    const struct { bool reboot, swupdate, cal, terminated; std::vector<std::string> want; } cases[] = {
        {false, false, false, false, halt},
        {false, false, false, true, {}},
        {true, false, false, false, {"sh: TvMain -qws&"}},
        {true, true, true, false, {"sh: TvMain -qws&"}},
        {false, true, false, false, {"sh: TvUpdater -qws&"}},
        {false, true, false, true, {"sh: TvUpdater -qws&"}},
        {false, true, true, false, {"sh: TvUpdater -qws&"}},
        {false, false, true, false, recal},
        {false, false, true, true, recal},
    };
    // Reboot wins over swupdate and swupdate over cal: with all three set, only TvMain is started.
    // terminated matters only when no flag is set, where it empties the halt list.
    for (const auto &c : cases)
        EXPECT_EQ(shellLines(ShutdownCommands::plan(c.reboot, c.swupdate, c.cal, c.terminated)), c.want)
            << c.reboot << c.swupdate << c.cal << c.terminated;
}

// The recalibration path really runs: remount first, the calibration file goes, the rest follows.
TEST(ShutdownCommands, RecalibrationRunsThroughTheStandIns)
{
    TempRoot root;
    root.writeFile("/etc/pointercal", "1 2 3");
    ShutdownCommands::run(ShutdownCommands::plan(false, false, true));
    // The commands ending in & may still be running when run() returns, so their records are
    // awaited.
    ASSERT_TRUE(waitFor([&] { return root.stubCalls().size() >= 4; }));
    auto calls = root.stubCalls();
    // Five steps leave four records, because removing the file is not a shell command.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "mount -o remount rw /");
    // The mount runs in the foreground and so comes first; the three background commands may
    // record in any order.
    std::sort(calls.begin() + 1, calls.end());
    EXPECT_EQ(calls[1], "killall TvSupervisor");
    EXPECT_EQ(calls[2], "killall TvWifi");
    EXPECT_EQ(calls[3], "reboot ");
    EXPECT_FALSE(root.exists("/etc/pointercal"));
}
