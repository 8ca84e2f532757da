// The operating screen in process with the real link thread, the simulated
// controller on a pseudo-terminal and the simulated WiFi daemon on its socket.
#include "OperFixture.h"

#include "ProcBusThread.h"
#include "SimController.h"
#include "SimWifiDaemon.h"
#include "TextEntry.h"
#include "WifiStrength.h"
#include "tvDatalog.h"
#include "tvWifi.h"


namespace {

class OperLinkTest : public OperFixture
{
protected:
    SimController sim;
    std::unique_ptr<SimWifiDaemon> daemon;

    void SetUp() override
    {
        // Skips OperFixture::SetUp, since the core it would fill is replaced below.
        GuiFixture::SetUp();
        // The old core goes before the link settings are written, and the new one is built after
        // them and after the daemon is up.
        core.reset();
        root->setConfigKey("up_mbus", sim.slaveName());
        root->setConfigKey("ub_mbus", "460800");
        daemon.reset(new SimWifiDaemon);
        core.reset(new tvCore);
        // Until this line corePtr still holds the address of the deleted core, and makePage passes
        // it on.
        corePtr = core.get();
        fillCore();
        core->joysticks.resize(2);
        // Joystick 1 in mode 2, as the alarm frame reports it later, is what makes the "joy" label
        // read WING.
        core->joysticks[1].abbr[2] = "WING";
        // Started last, so that fillCore and the lines above write to the core before the link
        // thread runs.
        core->o.procBus->start();
    }
    void TearDown() override
    {
        // The page works on the core, so it goes first; the core in turn goes before the daemon it
        // talks to.
        host.reset();
        page = nullptr;
        core.reset();
        daemon.reset();
        GuiFixture::TearDown();
    }

    // Sends the operating state as the core's 100 ms tick does; the frame the controller got.
    std::vector<uint8_t> runState()
    {
        // Counted before queueing, so an earlier frame cannot satisfy the wait.
        const size_t before = sim.count(SimController::ID_RUN_STATE);
        core->o.procBus->queue_tx(ProcBusThread::MSG_RUN_STATE);
        SimController::Frame f;
        EXPECT_TRUE(sim.waitFrames(SimController::ID_RUN_STATE, before + 1, 10000, &f));
        EXPECT_EQ(f.data.size(), 21u);
        // The checks above do not stop the test, so a short or missing frame is padded to let
        // callers index up to byte 20.
        f.data.resize(21);
        return f.data;
    }
    // A 20-bit value in tenths: low byte, middle byte, then the low four bits of byte 6. For 1000
    // (0x3E8) the bytes are 0xE8, 0x03 and 0.
    static uint32_t augerCalA(const std::vector<uint8_t> &d) { return d[2] | d[3] << 8 | (d[6] & 0x0F) << 16; }
};

TEST_F(OperLinkTest, ControllerReadingsShowAsReported)
{
    makePage();
    showPage();

    SimController::MainStatus m;
    m.augerRate = 12;
    m.augerActual = 1000;
    m.spinnerRate = 6;
    m.preWetRate = 9;
    m.preWetActual = 400;
    m.pumpPres = 1500;
    m.loadPres = 900;
    m.groundSpeed = 36;
    m.running = {true, false, true, true, false, false};
    m.mainOn = true;
    m.secOn = true;
    m.leds = {true, false, false};
    SimController::Alarms a;
    a.airRaw = 600 - 35;    // -3.5 C
    a.roadRaw = 600 + 10;   // 1.0 C
    a.oilTempRaw = 4000 + 5000; // 50 C
    a.oilLevel = 80;
    a.joyNumber = 1;
    a.joyMode = 2;
    ASSERT_TRUE(sim.sendMainStatus(m));
    ASSERT_TRUE(sim.sendAlarms(a));
    // Pump pressure comes with the main status, oil level and joystick mode with the alarms, so
    // this waits for both frames.
    ASSERT_TRUE(waitFor([&] {
        return core->sensors.pumpPres[0] == 1500 && core->coreoper.sysSense.oilLevel[0] == 80 &&
               core->joyActive.mode[0] == 2;
    }));
    // Actual rates are integrated into the totals once a second.
    core->o.datalog->process_data();
    // Called twice for two seconds of spreading: 1000 x 36 / 3600 is 10 a call, which gives the 20
    // in totalg.
    core->o.datalog->process_data();
    seconds(1);
    page->fastUpdate();

    // Temperatures show in whole degrees Fahrenheit: -3.5 C is 25.7 and reads 26, 1.0 C is 33.8
    // and reads 34, 50 C reads 122.
    struct { const char *key, *shown; } labels[] = {
        {"airt", "26"}, {"roadt", "34"}, {"oilt", "122"}, {"oill", "80"}, {"pumpp", "1500"}, {"loadp", "0900"},
        {"joy", "WING"}, {"totalg", "0000020"}};
    for (const auto &l : labels)
        EXPECT_EQ(text(l.key).toStdString(), l.shown) << l.key;
    EXPECT_EQ(text("totall"), OperText::total(core->dataLog.totals.liquidMainPage));
    // Without this, the comparison above would also pass on a total that never moved.
    EXPECT_GT(core->dataLog.totals.liquidMainPage, 0.0);
    EXPECT_EQ(readout("ctrl1")->valueText(), "012");
    EXPECT_EQ(readout("ctrl2")->valueText(), "009");
    EXPECT_EQ(readout("ctrl3")->valueText(), "006");
    EXPECT_EQ(core->runtime.rstrings.c1.rate, "012");
    EXPECT_EQ(w("hb1")->styleSheet(), "background: #B82500;");
    EXPECT_EQ(w("hb2")->styleSheet(), "");

    // No readings: empty texts; the controller stops the spreader.
    a.airRaw = 0xFFF;
    a.roadRaw = 0xFFF;
    a.oilTempRaw = 65535;
    a.oilLevel = 255;
    m.mainOn = false;
    m.leds = {false, false, false};
    ASSERT_TRUE(sim.sendAlarms(a));
    ASSERT_TRUE(sim.sendMainStatus(m));
    ASSERT_TRUE(waitFor([&] { return core->coreoper.sysSense.oilLevel[0] == 255 && !core->spreader.gen.mainOn; }));
    seconds(1);
    for (const char *key : {"airt", "roadt", "oilt", "oill"})
        EXPECT_EQ(text(key), "") << key;
    // The frame still carries an auger rate of 12; the cleared main flag is what turns the text to
    // OFF.
    EXPECT_EQ(readout("ctrl1")->valueText(), "OFF");
    EXPECT_EQ(w("hb1")->styleSheet(), "");
}

TEST_F(OperLinkTest, WifiBarsShowTheDaemonsSignal)
{
    makePage();
    showPage();
    auto *bars = as<WifiStrength>("wifibars");
    // A larger number is a weaker signal. Neighbouring cases expect different bars, so a leftover
    // reading cannot pass for the new one.
    struct { const char *rssi; int bars; } cases[] = {{"40", SIG_STRONG}, {"80", SIG_WEAK}, {"20", SIG_SUPERSTRONG}};
    for (const auto &c : cases) {
        daemon->setReply("get_connection", std::string("aa:bb:cc:dd:ee:ff,TRUCKNET,") + c.rssi +
                                               ",192.168.1.20,255.255.255.0,192.168.1.1,8.8.8.8,8.8.4.4,0");
        // The daemon is asked again on each pass until the core holds the new strength; only then
        // is the page updated.
        ASSERT_TRUE(waitFor([&] {
            core->o.wifi->process();
            return core->wifi_ctrl.currentConnection.strength.val == c.bars;
        })) << c.rssi;
        seconds(1);
        EXPECT_EQ(bars->shownBars(), c.bars) << c.rssi;
    }
}

TEST_F(OperLinkTest, ButtonsChangeTheNextOperatingState)
{
    auto &prod = core->spreader.gen.prod;
    // Entry 0 belongs to alternate 1, so the 150 at entry 2 goes with pList[3].
    const uint8_t ratios[5] = {120, 100, 150, 100, 100};
    std::copy(ratios, ratios + 5, prod.altRatios);
    prod.pList[3] = "GRIT";
    core->spreader.auger.calOL = 10.0;
    core->sensors.groundSpeed = 0;
    makePage();
    showPage();

    std::vector<uint8_t> d = runState();
    EXPECT_EQ(augerCalA(d), 100u) << "main product";
    // 0x1E covers bits 1 to 3, the held buttons, and bit 4, the auto flag.
    EXPECT_EQ(d[20] & 0x1E, 0) << "no hot button, manual";

    tap(w("mode1"));
    d = runState();
    EXPECT_EQ(d[20] >> 4 & 1, 1) << "auto";
    tap(w("mode1"));
    d = runState();
    EXPECT_EQ(d[20] >> 4 & 1, 0) << "manual again";

    // Products offered: main, alternate 1, alternate 3; the third is alternate 3.
    tap(w("prod1"));
    tap(w("prod1"));
    ASSERT_EQ(text("prod1"), "GRIT");
    d = runState();
    // The calibration of 10.0 is 100 tenths, and 150 % of that is 150.
    EXPECT_EQ(augerCalA(d), 150u) << "alternate 3's ratio of 150 %";

    struct { const char *key; int bit; } holds[] = {{"hb1", 1}, {"hb2", 2}};
    for (const auto &h : holds) {
        press(w(h.key));
        d = runState();
        EXPECT_EQ(d[20] & 0x0E, 1 << h.bit) << h.key << " held";
        release(w(h.key));
        d = runState();
        EXPECT_EQ(d[20] & 0x0E, 0) << h.key << " released";
    }

    core->spreader.gen.mode = Body::B_ANTIICE;
    // The fixture leaves this name blank; boomc needs one to be on the screen and pressed.
    core->spreader.antiIce.boomText[1] = "MID";
    page->updateStatic();
    // The booms use the same three bits as the hot buttons: booml and hb1 are both bit 1.
    struct { const char *key; int bit; } booms[] = {{"booml", 1}, {"boomc", 2}, {"boomr", 3}};
    for (const auto &b : booms) {
        press(w(b.key));
        d = runState();
        EXPECT_EQ(d[20] & 0x0E, 1 << b.bit) << b.key << " held";
        // The page goes away while the boom is held: the controller hears the release.
        page->hide();
        // No mouse release was sent, so the cleared bit can only come from hiding the page.
        d = runState();
        EXPECT_EQ(d[20] & 0x0E, 0) << b.key << " released by the page change";
        page->show();
    }
    // The anti-ice read-out's own MAN/AUTO button drives the same flag.
    tap(w("mode3"));
    d = runState();
    EXPECT_EQ(d[20] >> 4 & 1, 1) << "auto from the anti-ice box";
}

// A calibration (typed, computed or remote) is sent in the tenths its entry shows.
TEST_F(OperLinkTest, CalibrationsAreSentAsShown)
{
    makePage();
    showPage();
    auto &sp = core->spreader;
    // The main product is sent without an alternate's ratio, so the field holds the plain
    // calibration.
    sp.gen.prod.index = 0;
    // Values such as 8.55 and 1.45 have no exact double, while 10.25 is a true tie; entry and
    // frame must round all of them alike.
    for (double cal : {8.57, 10.25, 12.35, 0.05, 99.99, 8.55, 0.15, 2.675, 1.45, tvCore::CAL_MAX}) {
        SCOPED_TRACE(cal);
        sp.auger.calOL = cal;
        TextEntry e("Enter Open Loop Cal", host.get());
        e.setContainer(&sp.auger.calOL, TextEntry::DOUBLE, 0);
        const QString shown = e.valueText();
        const uint32_t sent = augerCalA(runState());
        EXPECT_EQ(shown, QString("%1.%2").arg(sent / 10).arg(sent % 10));
    }
    // Rounded to the nearest tenth, not cut.
    const struct { double cal; uint32_t tenths; } pinned[] = {{8.57, 86}, {99.99, 1000}, {0.06, 1}};
    // Cutting would give 85, 999 and 0 instead.
    for (const auto &p : pinned) {
        sp.auger.calOL = p.cal;
        EXPECT_EQ(augerCalA(runState()), p.tenths) << p.cal;
    }
    // Past what the field carries (a file before its check): the most, never wrapped.
    for (double cal : {104857.56, 250000.0, 1e10}) {
        // 104857.56 rounds to 1048576 tenths, one more than 20 bits hold; wrapped, it would read
        // as 0.
        sp.auger.calOL = cal;
        EXPECT_EQ(augerCalA(runState()), 0xFFFFFu) << cal;
    }
}

} // namespace
