// A repeating key held when an alert popup comes up stops stepping: the
// popup takes the release, so the dialog must not wait for it.
#include "../GuiFixture.h"
#include "CalibrationDialog.h"
#include "WindowManager.h"
#include "sys.h"
#include "tvAlertsController.h"

#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

class HeldKeyTest : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        wm.reset(new WindowManager(app(), corePtr));
        wm->show();
    }
    void TearDown() override
    {
        wm.reset();
        GuiFixture::TearDown();
    }

    // Holds `key` of the dialog `open()` brings up, raises an alert with a
    // popup while it is held and leaves the popup up for a while. True when
    // the value went on stepping behind the popup.
    bool stepsBehindPopup(const char *key, const std::function<void()> &open, const std::function<int()> &value)
    {
        bool stepped = false, popupSeen = false;
        whenModal([&](QWidget *dlg) {
            QPushButton *held = dlg->findChild<QPushButton *>(key);
            ASSERT_NE(held, nullptr);
            QTest::mousePress(held, Qt::LeftButton);
            whenModal([&](QWidget *popup) {
                popupSeen = true;
                const int atPopup = value();
                // A few repeat steps' worth: a hold that goes on shows at once.
                stepped = waitFor([&] { return value() > atPopup + 2; }, 2000);
                popup->close();
            });
            emit core->o.alertsController->triggerPopup("Hydraulic oil temperature high", nullptr);
            // The finger comes off after the popup has gone.
            if (held->isDown())
                QTest::mouseRelease(held, Qt::LeftButton);
            const int afterPopup = value();
            stepped = stepped || waitFor([&] { return value() > afterPopup + 2; }, 1000);
            dlg->close();
        });
        open();
        EXPECT_TRUE(popupSeen);
        return stepped;
    }

    std::unique_ptr<WindowManager> wm;
};

TEST_F(HeldKeyTest, APopupOverAHeldKeyEndsTheHold)
{
    tvCore &c = *core;
    struct Case {
        const char *what;
        const char *key;
        std::function<void()> open;
        std::function<int()> value;
    };
    uint8_t limits[2] = {0, 255};
    const Case cases[] = {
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
    for (const Case &k : cases)
        EXPECT_FALSE(stepsBehindPopup(k.key, k.open, k.value)) << k.what;
}
