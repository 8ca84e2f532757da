// A control held when an alert popup comes up lets go: the popup takes the
// release, so the control must not wait for it. Touches go through the
// window system, as the screen's do.
#include "../GuiFixture.h"
#include "BoundFlag.h"
#include "CalibrationDialog.h"
#include "ProcBusThread.h"
#include "SimController.h"
#include "ThreadEnd.h"
#include "WindowManager.h"
#include "oper.h"
#include "sys.h"
#include "tvAlertsController.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

class HeldKeyTest : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        core.reset();
        root->setConfigKey("up_mbus", sim.slaveName());
        root->setConfigKey("ub_mbus", "460800");
        core.reset(new tvCore);
        corePtr = core.get();
        core->o.procBus->start();
        ASSERT_TRUE(core->o.alertsController->init());
        // The controller is up and the alerts' gate opened, as a second after start.
        ASSERT_TRUE(sim.sendMainStatus(SimController::MainStatus{}));
        ASSERT_TRUE(waitFor([&] { return bool(core->data_bus.gotInitial); }));
        report(0);
        wm.reset(new WindowManager(app(), corePtr));
        wm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wm.get()));
    }
    void TearDown() override
    {
        wm.reset();
        core.reset();
        GuiFixture::TearDown();
    }

    // A finger on or off the control, delivered to its window by the window system.
    static void touch(QWidget *w, bool down)
    {
        QWindow *win = w->window()->windowHandle();
        const QPoint at = w->mapTo(w->window(), w->rect().center());
        if (down)
            QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, at);
        else
            QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, at);
    }

    // The hot and boom button bits of the next operating state the controller gets.
    int heldBits()
    {
        const size_t before = sim.count(SimController::ID_RUN_STATE);
        core->o.procBus->queue_tx(ProcBusThread::MSG_RUN_STATE);
        SimController::Frame f;
        if (!sim.waitFrames(SimController::ID_RUN_STATE, before + 1, 10000, &f) || f.data.size() < 21)
            return -1;
        return f.data[20] & 0x0E;
    }

    // Closed-loop error bits of the controller's alarms: each is an alert
    // the shipped table raises as a popup.
    enum { AUGER_CL = 1 << 1, SPINNER_CL = 1 << 3 };

    // The controller reports `levels`; once the core has them the alerts are
    // evaluated on a thread of their own, as the core's clock does every
    // second. The popups they raise wait in the event queue.
    void report(uint8_t levels)
    {
        SimController::Alarms a;
        a.levels = levels;
        ASSERT_TRUE(sim.sendAlarms(a));
        auto &sp = core->spreader;
        ASSERT_TRUE(waitFor([&] {
            return sp.auger.clError == bool(levels & AUGER_CL) && sp.spinner.clError == bool(levels & SPINNER_CL);
        }));
        const int ended = 0;
        std::unique_ptr<QThread> t(QThread::create([this, &ended] {
            ThreadEnd end(&ended);
            core->o.alertsController->process_trigger();
        }));
        t->start();
        ASSERT_TRUE(t->wait(10000));
        ThreadEnd::joined(&ended);
    }

    // Lets the `expect` popups raised by `raise` come up through the alerts
    // controller: `whileUp` runs with the first one shown, and each is
    // accepted. The errors are then cleared, so the next raise pops up again.
    void popups(int expect, const std::function<void()> &raise, const std::function<void()> &whileUp)
    {
        QWidget *under = QApplication::activeModalWidget();
        int shown = 0;
        QTimer t;
        t.setInterval(20);
        QObject::connect(&t, &QTimer::timeout, [&] {
            QWidget *m = QApplication::activeModalWidget();
            if (!m || m == under || !m->isVisible())
                return;
            if (++shown == 1)
                whileUp();
            m->close();
        });
        t.start();
        raise();
        EXPECT_TRUE(waitFor([&] { return shown >= expect && QApplication::activeModalWidget() == under; }));
        EXPECT_EQ(shown, expect);
        report(0);
        QApplication::processEvents();
    }
    void popup(uint8_t levels, const std::function<void()> &whileUp)
    {
        popups(1, [&] { report(levels); }, whileUp);
    }

    // The hot and boom buttons, the body that shows each, and its bit in the
    // operating state's byte 20.
    struct Key
    {
        const char *key;
        Body::BODY_TYPE body;
        int bit;
    };
    static constexpr Key KEYS[] = {
        {"hb1", Body::B_STANDARD, 1}, {"hb2", Body::B_STANDARD, 2}, {"booml", Body::B_ANTIICE, 1},
        {"boomc", Body::B_ANTIICE, 2}, {"boomr", Body::B_ANTIICE, 3},
    };
    // The operating page with every hot and boom button named.
    oper *namedOperPage()
    {
        core->hotButtons.name1 = "DUMP";
        core->hotButtons.name2 = "PLOW";
        for (int i = 0; i < 3; ++i)
            core->spreader.antiIce.boomText[i] = "BOOM";
        return wm->findChild<oper *>();
    }

    SimController sim;
    std::unique_ptr<WindowManager> wm;
};

TEST_F(HeldKeyTest, HotAndBoomButtonsLetGoUnderEveryPopup)
{
    oper *page = namedOperPage();
    ASSERT_NE(page, nullptr);
    for (const Key &r : KEYS) {
        SCOPED_TRACE(r.key);
        core->spreader.gen.mode = r.body;
        page->updateStatic();
        auto *b = qobject_cast<QPushButton *>(page->named(r.key));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(waitFor([&] { return b->isVisible(); }, 2000));
        // The first popup and every later one alike.
        for (uint8_t alert : {uint8_t(AUGER_CL), uint8_t(SPINNER_CL)}) {
            touch(b, true);
            ASSERT_TRUE(b->isDown());
            EXPECT_EQ(heldBits(), 1 << r.bit) << "held";
            popup(alert, [&] {
                EXPECT_EQ(heldBits(), 0) << "let go when " << int(alert) << " came up";
                touch(b, false);  // the finger comes off while the popup is up
                EXPECT_EQ(heldBits(), 0);
            });
            EXPECT_FALSE(b->isDown());
            EXPECT_EQ(heldBits(), 0) << "after " << int(alert);
        }
    }
}

// Taps shorter than the clock's period, and two quick taps: the core's own
// clock sends the frames, and the controller reads each tap as one press
// (a rising edge), the release in a later frame. The operating state carries
// the hot and boom buttons (byte 20), the test-run frame of configuration
// mode the slider dialog's boom toggles (byte 11).
TEST_F(HeldKeyTest, EveryTapReachesTheController)
{
    oper *page = namedOperPage();
    ASSERT_NE(page, nullptr);
    // The clock's alerts play no part here: their banners would only come and go.
    ASSERT_FALSE(core->o.alertsController->isRunning());
    delete core->o.alertsController.data();
    core->start();
    struct Taps { int count, ms, gap; } taps[] = {
        {1, 10, 0}, {1, 30, 0}, {1, 50, 0}, {1, 70, 0}, {1, 90, 0},
        {2, 40, 20}, {2, 40, 60}, {2, 40, 100}, {2, 40, 140}, {2, 10, 10}};
    // Frames built once the flag has nothing left to send: everything it
    // sent before has reached the controller by then (frames go in order).
    auto settled = [&](uint8_t id, const MomentaryFlag &flag) {
        if (!waitFor([&] { return flag.idle(); }, 20000))
            return false;
        return sim.waitFrames(id, sim.count(id) + 3, 20000);
    };
    auto presses = [&](uint8_t id, size_t at, int bit, const MomentaryFlag &flag,
                       const std::function<void(bool)> &finger) {
        for (const Taps &t : taps) {
            SCOPED_TRACE(std::to_string(t.count) + " x " + std::to_string(t.ms) + " ms, gap " +
                         std::to_string(t.gap));
            // The controller keeps talking, so the link stays up.
            ASSERT_TRUE(sim.sendMainStatus(SimController::MainStatus{}));
            // The row before is over: none of its frames is still on the way.
            ASSERT_TRUE(settled(id, flag));
            const size_t before = sim.count(id);
            for (int i = 0; i < t.count; ++i) {
                if (i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(t.gap));
                finger(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(t.ms));
                finger(false);
            }
            // However slow the machine, every press and release of the row is in.
            ASSERT_TRUE(settled(id, flag));
            const auto frames = sim.framesWithId(id);
            int edges = 0;
            bool last = false;
            std::string seen;
            for (size_t i = before; i < frames.size(); ++i) {
                ASSERT_GT(frames[i].data.size(), at);
                const bool on = frames[i].data[at] & (1 << bit);
                seen += on ? '1' : '0';
                edges += on && !last;
                last = on;
            }
            EXPECT_EQ(edges, t.count) << "frames " << seen;
            EXPECT_FALSE(last) << "released, frames " << seen;
        }
    };
    for (const Key &r : KEYS) {
        SCOPED_TRACE(r.key);
        core->spreader.gen.mode = r.body;
        page->updateStatic();
        auto *b = qobject_cast<QPushButton *>(page->named(r.key));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(waitFor([&] { return b->isVisible(); }, 2000));
        MomentaryFlag *flags[] = {&core->hotButtons.triggered1, &core->hotButtons.triggered2,
                                  &core->hotButtons.triggered3};
        presses(SimController::ID_RUN_STATE, 20, r.bit, *flags[r.bit - 1], [&](bool down) { touch(b, down); });
    }
    core->runtime.cfgMode = true;
    struct Toggle { MomentaryFlag *flag; int bit; } toggles[] = {
        {&core->hotButtons.triggered1, 4}, {&core->hotButtons.triggered2, 6}, {&core->hotButtons.triggered3, 7}};
    for (const Toggle &t : toggles) {
        SCOPED_TRACE("test-run bit " + std::to_string(t.bit));
        presses(SimController::ID_TEST_RUN, 11, t.bit, *t.flag, [&](bool down) { BoundFlag(t.flag).set(down); });
    }
}

// The repeating keys of the dialogs stop stepping behind a popup.
TEST_F(HeldKeyTest, RepeatingDialogKeysStopUnderAPopup)
{
    tvCore &c = *core;
    struct Row {
        const char *what;
        const char *key;
        std::function<void()> open;
        std::function<int()> value;
    };
    uint8_t limits[2] = {0, 255};
    const Row rows[] = {
        {"volume slider", "sliderUp1",
         [&] {
             c.runtime.volume = 0;
             auto *page = wm->findChild<sys *>();
             ASSERT_NE(page, nullptr);
             qobject_cast<QPushButton *>(page->named("volume"))->click();
         },
         [&] { return int(c.runtime.volume); }},
        {"calibration level", "up",
         [&] {
             CalibrationDialog d(limits, &c.calibrate.runtime, &c.calibrate.preWet, &c.calibrate.runType, "Pre Wet",
                                 wm.get());
             d.exec();
         },
         [&] { return int(c.calibrate.runtime.current); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        bool stepped = false;
        auto dlg = whenModal([&](QWidget *d) {
            QPushButton *held = d->findChild<QPushButton *>(r.key);
            ASSERT_NE(held, nullptr);
            for (uint8_t alert : {uint8_t(AUGER_CL), uint8_t(SPINNER_CL)}) {
                touch(held, true);
                ASSERT_TRUE(held->isDown());
                popup(alert, [&] {
                    const int atPopup = r.value();
                    // A few repeat steps' worth: a hold that goes on shows at once.
                    stepped = stepped || waitFor([&] { return r.value() > atPopup + 2; }, 1500);
                    touch(held, false);
                });
                const int after = r.value();
                stepped = stepped || waitFor([&] { return r.value() > after + 2; }, 1000);
                EXPECT_FALSE(held->isDown());
            }
            d->close();
        });
        r.open();
        EXPECT_TRUE(dlg->ran);
        EXPECT_FALSE(stepped);
    }
}

// The window of a held button is taken from it in every way the panel meets:
// the release then reaches the controller, and the next press works.
TEST_F(HeldKeyTest, HeldButtonLetsGoWhenItsWindowIsTaken)
{
    oper *page = wm->findChild<oper *>();
    ASSERT_NE(page, nullptr);
    core->hotButtons.name1 = "DUMP";
    core->spreader.gen.mode = Body::B_STANDARD;
    page->updateStatic();
    auto *b = qobject_cast<QPushButton *>(page->named("hb1"));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(waitFor([&] { return b->isVisible(); }, 2000));
    const int held = 1 << 1;
    auto liftedUnder = [&] {
        EXPECT_EQ(heldBits(), 0) << "let go";
        touch(b, false);
    };
    QWidget other;
    struct Row {
        const char *what;
        std::function<void()> run;
    } rows[] = {
        {"popup at the press",
         [&] {
             popups(1,
                    [&] {
                        // The popup is queued when the finger comes down.
                        report(AUGER_CL);
                        touch(b, true);
                    },
                    [&] {
                        // No frame carried the press before the popup took it: it goes out once.
                        EXPECT_EQ(heldBits(), held) << "the press";
                        liftedUnder();
                    });
         }},
        {"two popups at once",
         [&] {
             touch(b, true);
             EXPECT_EQ(heldBits(), held);
             popups(2, [&] { report(AUGER_CL | SPINNER_CL); }, liftedUnder);
         }},
        {"window hidden",
         [&] {
             touch(b, true);
             EXPECT_EQ(heldBits(), held);
             wm->hide();
             liftedUnder();
             wm->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(wm.get()));
         }},
        {"focus lost",
         [&] {
             touch(b, true);
             EXPECT_EQ(heldBits(), held);
             other.show();
             other.activateWindow();
             ASSERT_TRUE(waitFor([&] { return !wm->isActiveWindow(); }, 5000));
             liftedUnder();
             other.hide();
             wm->activateWindow();
             ASSERT_TRUE(waitFor([&] { return wm->isActiveWindow(); }, 5000));
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.run();
        EXPECT_FALSE(b->isDown());
        EXPECT_EQ(heldBits(), 0);
        touch(b, true);
        EXPECT_EQ(heldBits(), held) << "pressed again";
        touch(b, false);
        EXPECT_EQ(heldBits(), 0) << "released again";
    }
}

// A button hidden by a layout pass lets itself go, not another that is held.
TEST_F(HeldKeyTest, HidingOneButtonKeepsAnotherHeld)
{
    oper *page = wm->findChild<oper *>();
    ASSERT_NE(page, nullptr);
    core->spreader.gen.mode = Body::B_ANTIICE;
    for (int i = 0; i < 3; ++i)
        core->spreader.antiIce.boomText[i] = "BOOM";
    page->updateStatic();
    auto *left = qobject_cast<QPushButton *>(page->named("booml"));
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(waitFor([&] { return left->isVisible(); }, 2000));
    touch(left, true);
    EXPECT_EQ(heldBits(), 1 << 1);
    core->spreader.antiIce.boomText[2] = "";  // a remote change takes the right boom away
    page->updateStatic();
    EXPECT_FALSE(page->named("boomr")->isVisible());
    EXPECT_TRUE(left->isDown());
    EXPECT_EQ(heldBits(), 1 << 1) << "still held";
    touch(left, false);
    EXPECT_EQ(heldBits(), 0);
}

} // namespace
