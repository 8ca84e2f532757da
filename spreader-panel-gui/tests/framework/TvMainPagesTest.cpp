// The built panel program with its window on the offscreen platform, paged
// by the simulated controller's key codes and by the debug console.
#include "ChildProcess.h"
#include "LoggedLines.h"
#include "SimController.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Sim = SimController;

namespace {
const int NEXT_KEY = 0x0C;
const int PREV_KEY = 0x0B;
const int AUTO_KEY = 0x4E;
}

class TvMainPages : public ::testing::Test
{
protected:
    TempRoot root;
    SimController sim;
    std::unique_ptr<ChildProcess> panel;
    std::string console;

    void SetUp() override
    {
        console = root.path("/tmp/tvdebug");
        ASSERT_EQ(mkfifo(console.c_str(), 0600), 0);
        // debug=1 traces each page the window manager shows on standard output.
        root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + sim.slaveName() +
                                                      "\nub_mbus=460800\ndir=" + root.path("/trelvan/") +
                                                      "\ndebug=1\ndebug_console=" + console +
                                                      "\ndl_max_size=700000\nlog_max_size=700000\n"
                                                      "EndConfigFile\n");
        panel.reset(new ChildProcess(ChildProcess::built("TvMain"), {"-qws", "-platform", "offscreen"},
                                     root.root() + "/panel.out"));
        ASSERT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 1, 20000)) << panel->output();
        ASSERT_TRUE(waitFor([&] { return log().find("Debug console reading") != std::string::npos; }, 10000));
    }
    void TearDown() override
    {
        if (panel)
            panel->stop();
    }

    std::string log() { return LoggedLines::of(root.path("/tmp/GUI.log"), root.path("/trelvan/logs/GUI.log")); }
    size_t shown(int page)
    {
        const std::string out = panel->output(), line = "Page " + std::to_string(page) + " shown";
        size_t n = 0;
        for (size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1))
            ++n;
        return n;
    }
    // The last page the trace names.
    int lastPage()
    {
        const std::string out = panel->output();
        size_t p = out.rfind("Page ");
        return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + 5);
    }
    void key(int code, int expectPage)
    {
        sim.sendKeyCode(code);
        ASSERT_TRUE(waitFor([&] { return lastPage() == expectPage; }, 10000))
            << "key " << code << " expected page " << expectPage << "\n" << panel->output();
    }
    // The auto flag of the next operating state, or -1.
    int autoFlag()
    {
        sim.clear();
        Sim::Frame f;
        if (!sim.waitFrames(Sim::ID_RUN_STATE, 1, 5000, &f) || f.data.size() < 21)
            return -1;
        return (f.data[20] >> 4) & 1;
    }
    void command(const std::string &word)
    {
        int fd = ::open(console.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const std::string line = word + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
        ::close(fd);
    }
};

TEST_F(TvMainPages, ControllerKeysPageTheRotationAndConfigurationHoldsThem)
{
    for (int page : {1, 2, 3, 0})
        key(NEXT_KEY, page);
    key(PREV_KEY, 3);
    key(PREV_KEY, 2);

    // Configuration: the controller hears the configuration-mode message, and
    // page keys stay inside configuration.
    command("cfg");
    ASSERT_TRUE(waitFor([&] { return lastPage() == 4; }, 10000)) << panel->output();
    sim.clear();
    ASSERT_TRUE(sim.waitFrames(Sim::ID_TEST_RUN, 5, 10000));
    sim.sendKeyCode(NEXT_KEY);
    sim.sendKeyCode(PREV_KEY);
    sim.clear();
    ASSERT_TRUE(sim.waitFrames(Sim::ID_TEST_RUN, 10, 10000));
    EXPECT_EQ(sim.count(Sim::ID_RUN_STATE), 0u) << "still in configuration";
    EXPECT_EQ(lastPage(), 4);

    // Leaving saves and shows the system screen; the operating state resumes.
    command("main");
    ASSERT_TRUE(waitFor([&] { return lastPage() == 1; }, 10000)) << panel->output();
    EXPECT_TRUE(waitFor([&] { return log().find("System Config Saved") != std::string::npos; }, 10000));
    sim.clear();
    EXPECT_TRUE(sim.waitFrames(Sim::ID_RUN_STATE, 3, 10000));

    // The WiFi settings page ignores the page keys.
    command("wifi");
    ASSERT_TRUE(waitFor([&] { return lastPage() == 6; }, 10000)) << panel->output();
    const size_t before = shown(0) + shown(2);
    // The auto-mode key after the page keys: once the operating state carries
    // its change, the link thread has passed the page keys on.
    const int autoBefore = autoFlag();
    ASSERT_GE(autoBefore, 0);
    sim.sendKeyCode(NEXT_KEY);
    sim.sendKeyCode(PREV_KEY);
    sim.sendKeyCode(AUTO_KEY);
    ASSERT_TRUE(waitFor([&] { return autoFlag() == 1 - autoBefore; }, 10000));
    // A request of the system screen's kind is still served, after the keys.
    command("sensor");
    ASSERT_TRUE(waitFor([&] { return lastPage() == 5; }, 10000)) << panel->output();
    EXPECT_EQ(shown(0) + shown(2), before) << "no rotation page while the WiFi page was up";
}
