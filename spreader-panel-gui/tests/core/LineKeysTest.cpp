#include "TempRoot.h"
#include "tvCore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

// The controller line's keys left empty or naming no speed: the line keeps
// the speed TvBoot set and the device it drives, never a hang-up at 0, and
// the log says which key was passed over.
TEST(LineKeys, EmptyOrUnusableKeysKeepTheLinesDefault)
{
    const struct {
        const char *port, *baud;
        bool portIsDefault;
    } rows[] = {
        {nullptr, "", false}, {nullptr, "0", false}, {nullptr, "fast", false},
        {"", "460800", true}, {" ", "500000", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("up_mbus=") + (row.port ? row.port : "(link)") + " ub_mbus=" + row.baud);
        TempRoot root;
        root.setConfigKey("dir", root.path("/trelvan/"));
        root.setConfigKey("up_mbus", row.port ? row.port : root.path("/dev/no-controller"));
        root.setConfigKey("ub_mbus", row.baud);
        {
            tvCore core;
            EXPECT_EQ(int(core.data_bus.mbusBaud), 460800);
            EXPECT_EQ(core.data_bus.mbusPort,
                      row.portIsDefault ? root.path("/dev/ttyAPP0") : root.path("/dev/no-controller"));
        }
        std::ifstream in(root.path("/trelvan/logs/GUI.log"));
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(row.portIsDefault ? "key up_mbus" : "key ub_mbus"), std::string::npos) << log;
    }
}
