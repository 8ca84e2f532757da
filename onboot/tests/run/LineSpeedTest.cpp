// TvBoot, then TvMain, drive the one serial line to the controller: with the
// shipped settings file, or with its speed key left out, both set one speed.
#include "ChildProcess.h"
#include "PtyPair.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace {

// Opens the slave side by name and reads the output speed last set on it. O_NOCTTY keeps it from
// becoming the test's controlling terminal; 0 stands for a port that did not open.
speed_t lineSpeed(const std::string &slave)
{
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    // Zeroed first, so a failed tcgetattr gives B0, which is 0 like a failed open.
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
}

std::string withoutKey(const std::string &cfg, const std::string &key)
{
    std::istringstream in(cfg);
    std::ostringstream out;
    // rfind at position 0 tests only the start of the line: a longer key with the same beginning
    // goes too, an indented one stays.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) != 0)
            out << line << "\n";
    return out.str();
}

} // namespace

TEST(LineSpeed, BootHelperAndPanelSetOneSpeed)
{
    for (const bool keyAbsent : {false, true}) {
        SCOPED_TRACE(keyAbsent ? "ub_mbus absent" : "shipped hx3.cfg");
        TempRoot root;
        PtyPair controller;
        ASSERT_TRUE(controller.linkAs(root.path("/dev/ttyAPP0")));
        ChildProcess boot(ChildProcess::built("TvBoot"), {}, root.path("/tvboot.out"));
        ASSERT_EQ(boot.wait(10000), 0);
        const speed_t bootSpeed = lineSpeed(controller.slaveName());
        EXPECT_EQ(speed_t(B460800), bootSpeed);

        if (keyAbsent)
            root.writeFile("/trelvan/config/hx3.cfg", withoutKey(root.readFile("/trelvan/config/hx3.cfg"), "ub_mbus"));
        root.setConfigKey("up_mbus", root.path("/dev/ttyAPP0"));
        root.setConfigKey("dir", root.path("/trelvan/"));
        ChildProcess panel(ChildProcess::built("TvMain"), {"-qws", "-platform", "offscreen"}, root.path("/panel.out"));
        // The line still carries TvBoot's speed here. Reading it before the panel reports its port
        // would compare that speed with itself and pass whatever TvMain sets.
        ASSERT_TRUE(waitFor([&] { return root.readFile("/tmp/GUI.log").find("at Baud") != std::string::npos ||
                                         panel.output().find("at Baud") != std::string::npos; }, 30000))
            << panel.output();
        EXPECT_EQ(bootSpeed, lineSpeed(controller.slaveName()));
        panel.stop();
    }
}
