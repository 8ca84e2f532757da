#include "ShutdownCommands.h"
#include "ChildProcess.h"
#include "TempRoot.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {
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
    const struct { bool reboot, swupdate, cal; std::vector<std::string> want; } cases[] = {
        {false, false, false, halt},
        {true, false, false, {"sh: TvMain -qws&"}},
        {true, true, true, {"sh: TvMain -qws&"}},
        {false, true, false, {"sh: TvUpdater -qws&"}},
        {false, true, true, {"sh: TvUpdater -qws&"}},
        {false, false, true,
         {"sh: mount -o remount rw /", pointercal, "sh: killall TvSupervisor&", "sh: killall TvWifi&", "sh: reboot&"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shellLines(ShutdownCommands::plan(c.reboot, c.swupdate, c.cal)), c.want)
            << c.reboot << c.swupdate << c.cal;
}

// The recalibration path really runs: remount first, the calibration file goes, the rest follows.
TEST(ShutdownCommands, RecalibrationRunsThroughTheStandIns)
{
    TempRoot root;
    root.writeFile("/etc/pointercal", "1 2 3");
    ShutdownCommands::run(ShutdownCommands::plan(false, false, true));
    ASSERT_TRUE(waitFor([&] { return root.stubCalls().size() >= 4; }));
    auto calls = root.stubCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "mount -o remount rw /");
    std::sort(calls.begin() + 1, calls.end());
    EXPECT_EQ(calls[1], "killall TvSupervisor");
    EXPECT_EQ(calls[2], "killall TvWifi");
    EXPECT_EQ(calls[3], "reboot ");
    EXPECT_FALSE(root.exists("/etc/pointercal"));
}
