// A state that repeats a log line is told once and counted; a state still
// going on when the panel stops has its count in the log after the stop.
#include "ConfigPush.h"
#include "CoreFixture.h"
#include "ListHolder.h"
#include "PROCBUS_MSG.h"
#include "ProcBusThread.h"
#include "tvWifi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class RepeatCountAtStop : public CoreFixture
{
};

TEST_F(RepeatCountAtStop, EveryOpenCountReachesTheLog)
{
    auto &bus = core->data_bus;
    auto &h = bus.hashes;
    ConfigPush push(core.get(), [](const PROCBUS_MSG &) {});
    // A configuration load holds the lists through the rows that need them.
    std::unique_ptr<ListHolder> lists;
    const struct {
        const char *name;
        std::function<void()> once; // brings the state about one more time
        const char *count;          // the count line the stop must leave
    } rows[] = {
        {"function table differs, pushed whole",
         [&] {
             // A controller whose function table never agrees: every report
             // over the settling time says so and pushes the table.
             bus.csend_all = true;
             push.process();
             uint16_t v[16] = {uint16_t(h.main),  uint16_t(h.joystick), uint16_t(h.sprd),       uint16_t(h.pwai),
                               uint16_t(h.iomap), uint16_t(h.equip),    uint16_t(h.functs ^ 1)};
             static int64_t t = int64_t(1) << 40;
             for (int cycle = 0; cycle < 8; ++cycle) {
                 for (int s = 0; s < 6; ++s, t += 1000)
                     push.compareHashes(v, t);
                 if (bus.csend_fsetup)
                     push.process();
             }
         },
         "Controller's function table differs repeated "},
        {"the same controller: the pushes", nullptr, "Function table pushed whole repeated "},
        {"body list busy",
         [&] {
             if (!lists)
                 lists.reset(new ListHolder(core->listLock));
             core->setBody();
         },
         "Body not applied repeated 2 times"},
        {"joystick state with the lists busy",
         [&] {
             if (!lists)
                 lists.reset(new ListHolder(core->listLock));
             PROCBUS_MSG m;
             m.id = ProcBusThread::MSG_MODULE_STATUS;
             m.length = 9;
             core->o.procBus->receive(m);
         },
         "RevadOzu: joystick state not taken repeated 2 times"},
        {"short frame",
         [&] {
             PROCBUS_MSG m;
             m.id = ProcBusThread::MSG_ALARMS;
             m.length = 3;
             core->o.procBus->receive(m);
         },
         "RevadOzu: short message 35 repeated 2 times"},
        {"bad reply from the WiFi daemon", [&] { core->o.wifi->processRx("{\"server\":"); },
         "Invalid Response from Website repeated 2 times"},
    };
    for (const auto &r : rows)
        if (r.once)
            for (int i = 0; i < 3; ++i)
                r.once();
    if (lists)
        lists->free();
    core->sendStop();
    core->checkStop();
    const std::string log = root->readFile(data("logs/GUI.log")) + root->readFile("/tmp/GUI.log");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.count);
        EXPECT_NE(log.find(r.count), std::string::npos) << "count lost at the stop";
    }
}

} // namespace
