#include "../alerts/CoreRoot.h"
#include "../alerts/LinkTalker.h"
#include "ChildProcess.h"
#include "tvDatalog.h"

#include <gtest/gtest.h>

namespace {

// The rates and speed the simulated controller reports are integrated once a
// second by the running core, written as a record every interval and sent
// back as the datalog message.
TEST(DatalogOverTheLink, ReportedWorkBecomesRecordsAndTotals)
{
    SimController sim;
    CoreRoot env(TempRoot::ALSA_NULL, sim.slaveName());
    tvCore &core = *env.core;
    Talker talker(sim);
    talker.change([](Talker &t) {
        t.status.state.fill(1);
        t.status.state[4] = 2;
        t.main.groundSpeed = 36;
        t.main.mainOn = true;
        t.main.running[0] = true; // auger
        t.main.augerRate = 12;
        t.main.augerActual = 200;
    });
    core.init();

    SimController::Frame msg;
    ASSERT_TRUE(sim.waitFrames(SimController::ID_DATALOG, 1, 30000, &msg));
    ASSERT_GE(msg.data.size(), 24u);
    EXPECT_EQ(msg.data[0], 36);                       // ground speed
    const int miles = msg.data[17] | (msg.data[18] << 8);
    const int prod = msg.data[21] | (msg.data[22] << 8) | (msg.data[23] << 16);
    EXPECT_GT(miles, 0);
    EXPECT_GT(prod, 0);
    EXPECT_EQ(msg.data[14], 12);                      // average commanded rate

    EXPECT_GT(core.dataLog.totals.gran[0], 0);
    EXPECT_GT(core.dataLog.avg.speedCts, 0u);
    EXPECT_DOUBLE_EQ(core.dataLog.avg.speed, 36);

    core.sendStop();
    core.checkStop(); // flushes data.log
    const std::string text = env.root.readFile("/trelvan/logs/data.log");
    ASSERT_EQ(text.substr(0, 5), "-uid=");
    const size_t second = text.find("\r\n") + 2;
    const std::string record = text.substr(second + 16, text.find("\r\n", second) - second - 16);
    size_t commas = 0;
    for (char c : record)
        commas += c == ',';
    EXPECT_EQ(commas, 36u) << record;
    EXPECT_NE(record.find(",36,"), std::string::npos) << record;
}

} // namespace
