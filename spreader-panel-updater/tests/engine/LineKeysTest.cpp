#include "EngineFixture.h"
#include "updateCore.h"

// The controller line's keys and the data folder left empty or unusable:
// TvUpdater keeps the speed, device and folder TvMain keeps.
TEST_F(EngineTest, EmptyOrUnusableLineKeysKeepTheDefaults)
{
    for (const char *baud : {"", "0", "fast"}) {
        SCOPED_TRACE(std::string("ub_mbus=") + baud);
        root->setConfigKey("ub_mbus", baud);
        updateCore core;
        EXPECT_EQ(core.uartBaud, 460800u);
        EXPECT_EQ(core.uartPort, root->path("/dev/ttyAPP0"));
    }
    root->setConfigKey("up_mbus", "");
    updateCore core;
    EXPECT_EQ(core.uartPort, root->path("/dev/ttyAPP0"));
}
