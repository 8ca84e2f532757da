/*
 * Checks the sensor page from end to end: frames sent by the simulated controller are decoded by
 * the core's link, land in the core's fields and are read back as the text of the page's labels.
 * Decoding runs beside the test, so a test that sends a frame first waits until the core holds the
 * new values and then calls slowUpdate, which copies them into the labels. The simulated speed
 * takes the opposite path, from a dialog on the page through the core into a frame the controller
 * receives. The last test compares pixels, because a label can hold new text while the screen
 * still shows the old paint.
 */
#include "ScreensFixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "ProcBusThread.h"
#include "SimController.h"
#include "SliderButton.h"
#include "sensor.h"

namespace {

// The sensor page on a core whose link talks to the simulated controller
// over a real pseudo-terminal.
class SensorScreen : public ScreensFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has already built a core, and a core reads its settings when it is
        // made. It is therefore dropped first, the link's port and speed are written, and a new
        // core is built. corePtr must be pointed at the new core before the page is given it.
        ScreensFixture::SetUp();
        core.reset();
        root->setConfigKey("up_mbus", sim.slaveName());
        root->setConfigKey("ub_mbus", "460800");
        core.reset(new tvCore);
        corePtr = core.get();
        core->o.procBus->start();
        host.reset(new QWidget);
        host->resize(480, 272);
        page = new sensor(corePtr, host.get());
        host->show();
    }
    void TearDown() override
    {
        // The page is a child of host and works on the core, so it is destroyed before the base
        // fixture tears down.
        host.reset();
        ScreensFixture::TearDown();
    }

    void showPage(int n)
    {
        // Steps forward only and relies on the wrap from 10 to 0 to reach a lower page. A number
        // outside 0 to 10 would never be reached and the loop would not end.
        while (page->currentPage() != n)
            page->nextPage();
        page->slowUpdate();
    }
    // Joins the label and value of a row, so a row with neither reads "=" and blank rows can be
    // checked like the others.
    QString row(int r) { return text(*page, "l" + std::to_string(r)) + "=" + text(*page, "d" + std::to_string(r)); }

    SimController sim;
    std::unique_ptr<QWidget> host;
    sensor *page = nullptr;
};

TEST_F(SensorScreen, RowsShowWhatTheControllerReports)
{
    // Raw bytes are scaled by 255: 128 reads as 128 * 5 / 255 = 2.51 V as an analog and 128 / 255
    // = 50% as a duty. Row 2 joins dc and dc2, so 128 and 64 give "50/25%".
    SimController::InStatus master;
    master.analog = {255, 0, 128, 51};
    master.freq = {120, 120, 300, 0};
    master.dc = {128, 128, 255, 0};
    master.dc2 = {0, 64, 0, 0};
    master.digital = {true, false, true, false};
    ASSERT_TRUE(sim.sendInStatus(SimController::ID_IN_MASTER, master));
    SimController::InStatus mf1, mf2, mf3;
    // Each module gets its own ramp, so a value taken from the wrong module or channel shows. The
    // last channels hold 225, 30 and 90, which read 4.41, 0.59 and 1.76 V.
    for (int i = 0; i < 10; ++i) {
        mf1.analog[size_t(i)] = uint8_t(25 * i);
        mf2.analog[size_t(i)] = uint8_t(255 - 25 * i);
        mf3.analog[size_t(i)] = uint8_t(10 * i);
    }
    mf1.digital = {true, false, false, false};
    mf2.digital = {false, false, false, true};
    mf3.digital = {false, true, false, false};
    ASSERT_TRUE(sim.sendInStatus(SimController::ID_IN_MF1, mf1));
    ASSERT_TRUE(sim.sendInStatus(SimController::ID_IN_MF1 + 1, mf2));
    ASSERT_TRUE(sim.sendInStatus(SimController::ID_IN_MF1 + 2, mf3));
    SimController::Alarms weather;
    weather.airRaw = 600 + 123; // 12.3 C
    weather.humidityRaw = 456;
    ASSERT_TRUE(sim.sendAlarms(weather));
    // 30 minutes are half a degree, hence 44.500000, and the 93 degrees of longitude are shown as
    // negative.
    SimController::Gps gps;
    gps.latDeg = 44;
    gps.latMin = 30;
    gps.lngDeg = 93;
    gps.speedMPH = 27;
    ASSERT_TRUE(sim.sendGps(gps));
    // Takes at least one value from each frame sent, and each differs from zero, so the wait
    // cannot end before all six have been decoded.
    ASSERT_TRUE(waitFor([&] {
        return core->master.pwm[2].freq == 300 && core->mf1.analog[9] == 225 && core->mf2.digital[3] &&
               core->mf3.analog[9] == 90 && core->sensors.airTemp[0] > 12 &&
               core->gps.speedMPH == 27;
    })) << "the link did not decode the frames";

    struct Case {
        int page;
        const char *title;
        std::vector<std::pair<int, QString>> rows;
    };
    // The analogs run on across page borders at eight rows a page: MF #2 ends on row 2 of page 4
    // and MF #3 starts on row 3. Rows expected as "=" check that nothing is left over from the
    // page shown before.
    const Case cases[] = {
        {0, "Sensor Status - PWM",
         {{1, "Speed=120 Hz\n50%"}, {2, "Pri PWM 2=120 Hz\n50/25%"}, {3, "Pri PWM 3=300 Hz\n100%"},
          {5, "Mot PWM 2=0 Hz\n0/0%"}, {8, "="}}},
        {1, "Sensor Status - Analogs 1",
         {{1, "Pump Pressure=5.00 V"}, {2, "Load Pressure=0.00 V"}, {3, "Pri Analog 3=2.51 V"},
          {4, "Pri Analog 4=1.00 V"}, {7, "MF #1 ANA 1=0.00 V"}}},
        {2, "Sensor Status - Analogs 2", {{1, "MF #1 ANA 3=0.98 V"}, {8, "MF #1 ANA 10=4.41 V"}}},
        {3, "Sensor Status - Analogs 3", {{1, "MF #2 ANA 1=5.00 V"}, {8, "MF #2 ANA 8=1.57 V"}}},
        {4, "Sensor Status - Analogs 4",
         {{1, "MF #2 ANA 9=1.08 V"}, {2, "MF #2 ANA 10=0.59 V"}, {3, "MF #3 ANA 1=0.00 V"}, {8, "MF #3 ANA 6=0.98 V"}}},
        {5, "Sensor Status - Analogs 5",
         {{1, "MF #3 ANA 7=1.18 V"}, {4, "MF #3 ANA 10=1.76 V"}, {5, "="}, {8, "="}}},
        {6, "Sensor Status - Digitals 1", {{1, "Pri Digital 1=On"}, {2, "Pri Digital 2=Off"}, {3, "Pri Digital 3=On"}}},
        {7, "Sensor Status - Digitals 2",
         {{1, "MF1 Digital 1=On"}, {4, "MF1 Digital 4=Off"}, {5, "MF2 Digital 1=Off"}, {8, "MF2 Digital 4=On"}}},
        {8, "Sensor Status - Digitals 3", {{1, "MF3 Digital 1=Off"}, {2, "MF3 Digital 2=On"}, {5, "="}, {8, "="}}},
        {9, "Sensor Status - GPS",
         {{1, "Latitude=44.500000"}, {2, "Longitude=-93.000000"}, {3, "Groundspeed=27 MPH"}, {4, "Time="}}},
        {10, "Sensor Status - Air/Road",
         {{1, "Air Temp=12.3 C"}, {2, "Road Temp=No reading"}, {3, "Humidity=45.60%"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        showPage(c.page);
        EXPECT_EQ(text(*page, "title"), c.title);
        for (const auto &r : c.rows)
            EXPECT_EQ(row(r.first), r.second);
    }
}

TEST_F(SensorScreen, PagesWrapBothWays)
{
    // There are eleven pages, 0 to 10, so eleven steps forward end where they began.
    EXPECT_EQ(page->currentPage(), 0);
    page->prevPage();
    EXPECT_EQ(page->currentPage(), 10);
    EXPECT_EQ(text(*page, "title"), "Sensor Status - Air/Road");
    page->nextPage();
    EXPECT_EQ(page->currentPage(), 0);
    for (int i = 0; i < 11; ++i)
        page->nextPage();
    EXPECT_EQ(page->currentPage(), 0);
}

TEST_F(SensorScreen, HiddenPageIsNotRefreshedUntilShownAgain)
{
    page->slowUpdate();
    EXPECT_EQ(row(1), "Speed=0 Hz\n0%");
    // Hiding the host hides the page inside it as well. The wait below makes sure the core already
    // holds 77, so an unchanged row means the page skipped its refresh and not that the frame was
    // late.
    host->hide();
    SimController::InStatus master;
    master.freq = {77, 0, 0, 0};
    ASSERT_TRUE(sim.sendInStatus(SimController::ID_IN_MASTER, master));
    ASSERT_TRUE(waitFor([&] { return core->master.pwm[0].freq == 77; }));
    page->slowUpdate();
    EXPECT_EQ(row(1), "Speed=0 Hz\n0%");
    host->show();
    page->slowUpdate();
    EXPECT_EQ(row(1), "Speed=77 Hz\n0%");
}

TEST_F(SensorScreen, SimulatedSpeedStaysWithinItsRangeAndReachesTheController)
{
    // Starts just under the limit: five steps up from 58 would pass 60 even in steps of one, so
    // ending at exactly 60 shows the clamp.
    core->sensors.simSpeed = 58;
    bool heldWhileOpen = false;
    onEachModal("SliderDialog", [&](QWidget *dlg) {
        heldWhileOpen = core->runtime.noPageChange;
        for (int i = 0; i < 5; ++i)
            tap(button(dlg, "Up"));
        dlg->close();
    });
    tap(page->named("simspeed"));
    // The handler refers to locals of this test, so it is removed as soon as the dialog is done.
    drivers.clear();
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_FALSE(core->runtime.noPageChange);
    EXPECT_EQ(core->sensors.simSpeed, 60u);

    // The operating state carries it to the controller.
    sim.clear();
    // Frames received so far were cleared above, so the one waited for was sent after the speed
    // changed.
    core->o.procBus->process_fast();
    SimController::Frame f;
    ASSERT_TRUE(sim.waitFrames(SimController::ID_RUN_STATE, 1, 10000, &f));
    ASSERT_GT(f.data.size(), 18u);
    EXPECT_EQ(f.data[18], 60);
}

// Paints of one widget, seen from outside.
// What the window system holds of the widget: its last paint, not a fresh one.
QImage onScreen(QWidget *w)
{
    // grabWindow takes coordinates relative to the window, not to the widget.
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage drawn(QWidget *w)
{
    // Has the widget paint itself now, which gives the picture the screen should come to show.
    // Both helpers convert to the same format so that the images can be compared.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(SensorScreen, SimulatedSpeedTurnedOffByTheCoreIsShown)
{
    core->sensors.simSpeed = 30;
    page->slowUpdate();
    // This local hides the fixture's simulated controller of the same name; here sim is the
    // button.
    auto *sim = qobject_cast<SliderButton *>(page->named("simspeed"));
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(sim->valueText(), "30 MPH");
    ASSERT_TRUE(waitFor([&] { return onScreen(sim) == drawn(sim); }, 3000)) << "30 MPH never reached the screen";
    const QImage at30 = onScreen(sim);
    // The truck moved: the core ends the simulation.
    core->sensors.simSpeed = 0;
    page->slowUpdate();
    ASSERT_EQ(sim->valueText(), "0 MPH");
    const QImage at0 = drawn(sim);
    // If both speeds looked alike, the wait below would pass on the old picture.
    ASSERT_NE(at0, at30);
    EXPECT_TRUE(waitFor([&] { return onScreen(sim) == at0; }, 3000)) << "the screen still shows 30 MPH";
}

} // namespace
