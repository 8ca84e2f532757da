// Every road that applies the active body again (a remote body item, a
// record the minute check mends, the body button on the same body) leaves a
// tap not sent yet and a finger still down as they were: the controller gets
// the tap, and the held button stays held. Only a real change of body forgets
// a tap meant for the old one, and even then not a press still held.
#include "PageFixture.h"

#include "tvWifi.h"

#include <functional>

namespace {

class TapThroughBodyRoads : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        Body a, b;
        a.name = "Dump";
        a.type = Body::B_STANDARD;
        b.name = "Tanker";
        b.type = Body::B_ANTIICE;
        core->body = {a, a, b};
        core->body[1].name = "Dump 2";
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
        core->checkBounds();
    }
    // The hot and boom bits of the next operating state the controller gets.
    int heldBits()
    {
        const size_t before = sim->count(SimController::ID_RUN_STATE);
        link()->queue_tx(ProcBusThread::MSG_RUN_STATE);
        SimController::Frame f;
        if (!sim->waitFrames(SimController::ID_RUN_STATE, before + 1, 10000, &f) || f.data.size() < 21)
            return -1;
        return f.data[20] & 0x0E;
    }
};

TEST_F(TapThroughBodyRoads, ATapAndAHeldButtonOutliveTheSameBodyAppliedAgain)
{
    enum { TAPPED = 1 << 1, HELD = 1 << 2 };
    struct Road {
        const char *what;
        std::function<void(tvCore &)> run;
        bool keepsTap;
    };
    const Road roads[] = {
        {"tablet item for the active body",
         [](tvCore &c) { c.o.wifi->processRx(R"({"server":[{"id":"bd.0.cl0","val":1}]})"); }, true},
        {"tablet item for another body",
         [](tvCore &c) { c.o.wifi->processRx(R"({"server":[{"id":"bd.2.cl0","val":1}]})"); }, true},
        {"minute check mends the active body's record",
         [](tvCore &c) {
             c.body[0].ucfg.maxSpinDist = 7;
             c.checkBounds();
         },
         true},
        {"minute check mends another body's record",
         [](tvCore &c) {
             c.body[1].ucfg.maxSpinDist = 7;
             c.checkBounds();
         },
         true},
        {"body button back on the same body",
         [](tvCore &c) {
             c.spreader.gen.bodyChanged = true;
             c.tickSecond();
         },
         true},
        {"another body of the same type",
         [](tvCore &c) {
             c.spreader.gen.bodyIndex = 1;
             c.spreader.gen.bodyChanged = true;
             c.tickSecond();
         },
         false},
        {"a body of another type from a tablet",
         [](tvCore &c) {
             c.spreader.gen.bodyIndex = 2;
             c.setBody();
         },
         false},
    };
    auto &hb = core->hotButtons;
    for (const Road &r : roads) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(heldBits(), 0);
        hb.triggered2 = true;
        ASSERT_EQ(heldBits(), HELD) << "the held press went out";
        hb.triggered1 = true; // a tap shorter than a frame
        hb.triggered1 = false;
        r.run(*core);
        EXPECT_TRUE(hb.triggered2.held()) << "the finger is still down";
        EXPECT_EQ(heldBits(), (r.keepsTap ? TAPPED : 0) | HELD);
        hb.triggered2 = false;
        heldBits();
        EXPECT_EQ(heldBits(), 0) << "released";
        core->spreader.gen.bodyIndex = 0;
        core->setBody();
    }
}

} // namespace
