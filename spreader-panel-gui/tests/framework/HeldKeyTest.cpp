// A control held when an alert popup comes up lets go: the popup takes the
// release, so the control must not wait for it. Touches go through the
// window system, as the screen's do.
#include "../GuiFixture.h"
#include "CalibrationDialog.h"
#include "ProcBusThread.h"
#include "SimController.h"
#include "WindowManager.h"
#include "oper.h"
#include "sys.h"
#include "tvAlertsController.h"

#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>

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

    // Raises a popup as the alerts controller does; `whileUp` runs
    // with the popup shown, which is then accepted.
    void popup(const char *alert, const std::function<void()> &whileUp)
    {
        bool seen = false;
        whenModal([&](QWidget *p) {
            seen = true;
            whileUp();
            p->close();
        });
        emit core->o.alertsController->triggerPopup(alert, nullptr);
        EXPECT_TRUE(seen) << alert << " popup";
    }

    SimController sim;
    std::unique_ptr<WindowManager> wm;
};

TEST_F(HeldKeyTest, HotAndBoomButtonsLetGoUnderEveryPopup)
{
    oper *page = wm->findChild<oper *>();
    ASSERT_NE(page, nullptr);
    core->hotButtons.name1 = "DUMP";
    core->hotButtons.name2 = "PLOW";
    for (int i = 0; i < 3; ++i)
        core->spreader.antiIce.boomText[i] = "BOOM";
    struct Row {
        const char *key;
        Body::BODY_TYPE body;
        int bit;
    } rows[] = {
        {"hb1", Body::B_STANDARD, 1}, {"hb2", Body::B_STANDARD, 2}, {"booml", Body::B_ANTIICE, 1},
        {"boomc", Body::B_ANTIICE, 2}, {"boomr", Body::B_ANTIICE, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        core->spreader.gen.mode = r.body;
        page->updateStatic();
        auto *b = qobject_cast<QPushButton *>(page->named(r.key));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(waitFor([&] { return b->isVisible(); }, 2000));
        // The first popup and every later one alike.
        for (const char *alert : {"Anti-Ice Drive Error", "Hydraulic oil temperature high"}) {
            touch(b, true);
            ASSERT_TRUE(b->isDown());
            EXPECT_EQ(heldBits(), 1 << r.bit) << "held";
            popup(alert, [&] {
                EXPECT_EQ(heldBits(), 0) << "let go when " << alert << " came up";
                touch(b, false);  // the finger comes off while the popup is up
                EXPECT_EQ(heldBits(), 0);
            });
            EXPECT_FALSE(b->isDown());
            EXPECT_EQ(heldBits(), 0) << "after " << alert;
        }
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
            for (const char *alert : {"Anti-Ice Drive Error", "Hydraulic oil temperature high"}) {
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

} // namespace
