#include "PageFixture.h"
#include "LoggedLines.h"
#include "PageRows.h"

#include "KeyboardDialog.h"
#include "ListButton.h"
#include "SliderButton.h"
#include "tvConfigLoader.h"
#include "tvWifi.h"

#include <QLineEdit>
#include <map>

// Each numeric setting reached by its three roads: the page's widget worked
// up to the edge of the setting's rule, a remote reply giving that edge, and
// a settings file holding a value past it (as another truck's profile or a
// hand edit may). The controller holds the same blocks after each road, and
// the panel keeps the same value.
class ThreeRoads : public PageFixture
{
protected:
    struct Road {
        std::string table, key, remote;
        double start, edge, file; // a pair as low * 1000 + high
        std::string asSent = "";  // the reply's value, when not the edge itself
    };

    const PageTable &table(const std::string &name)
    {
        for (const PageTable &t : pageTables())
            if (t.name == name)
                return t;
        throw std::runtime_error("no page table " + name);
    }
    static const PageRow &row(const PageTable &t, const std::string &key)
    {
        for (const PageRow &r : t.rows)
            if (r.key == key)
                return r;
        throw std::runtime_error("no row " + key);
    }

    // As the clock's second does: a body change is applied and bounded.
    void tick()
    {
        if (core->spreader.gen.bodyChanged.exchange(false)) {
            core->setBody();
            core->checkBounds();
        }
    }

    // Every configuration block as the next push sends it.
    Blocks blocks()
    {
        tick();
        return allBlocks();
    }

    void begin(const PageTable &t, const PageRow &r, double start)
    {
        if (t.prepare)
            t.prepare(*core);
        // A truck whose pages show every row (a settings file read before
        // says what its own truck has).
        auto &has = core->runtime.hasFeature;
        has.antiIce = has.dspin = has.pwratio = true;
        // No alternate product offered, as a truck starts: an earlier row's
        // ratio would bound the augers' calibrations.
        for (auto &ratio : core->spreader.gen.prod.altRatios)
            ratio = 100;
        core->setBody();
        core->checkBounds();
        r.set(*core, start);
        core->setBody();
        clearPushFlags();
    }

    // As the keyboard and a reply write it: 25.5, 65535.
    static std::string number(double v)
    {
        char out[32];
        snprintf(out, sizeof out, "%.10g", v);
        return out;
    }
    static std::string remoteValue(const PageRow &r, double v)
    {
        if (r.kind == PageRow::PAIR)
            return "[" + std::to_string(int(v) / 1000) + "," + std::to_string(int(v) % 1000) + "]";
        return number(v);
    }
};

TEST_F(ThreeRoads, PageRemoteAndFileLeaveTheControllerTheSameBlocks)
{
    const std::vector<Road> roads = {
        {"global1", "pwm1", "cfg.glo.f1", 29, 30, 200},
        {"global1", "rel", "cfg.glo.rp", 58, 60, 250},
        {"global1", "ramp", "cfg.glo.rt", 9, 10, 50},
        {"global2", "pwm", "cfg.glo.fm", 29, 30, 255},
        {"global2", "rtalert", "cfg.glo.rta", 59, 60, 100},
        {"global2", "atalert", "cfg.glo.ata", -10, -11, -100},
        {"spreader1", "blvl", "cfg.sprd.blv", 99, 100, 255},
        {"spreader1", "btime", "cfg.sprd.blt", 200, 201, 250},
        {"spreader1", "tofft", "cfg.sprd.ztm", 49, 50, 200},
        {"spreader2", "ph", "cfg.sprd.ps.1", 29, 30, 255},
        {"spreader3", "p6", "cfg.sprd.ps.5", 29, 30, 255},
        {"spreader4", "r5", "cfg.sprd.c6", 199, 200, 255},
        {"liquid", "liqtank", "cfg.liq.tvl", 199, 200, 255},
        {"liquid", "pwratio", "cfg.liq.rat", 49, 50, 255},
        {"auxspread", "gsalert", "cfg.aux.gsa", 59, 60, 200},
        {"auxspread", "xlwidth", "cfg.aux.lw", 16, 17, 255},
        {"antiice", "p1", "cfg.liq.ps.0", 199, 200, 250},
        {"antiice", "p2", "cfg.liq.ps.1", 199, 200, 240},
        {"antiice", "p3", "cfg.liq.ps.2", 199, 200, 230},
        {"bodyStandard16", "s1", "bd.0.f0", 98099, 99100, 100100},
        {"bodyStandard16", "s2", "bd.0.f1", 98099, 99100, 100050},
        // The low byte (30) of a no-spread body's pair is no end of a range.
        {"bodyNoSpread", "s1", "bd.0.f0", 2, 1, 0, "[30,1]"},
        {"bodyDistSpin", "spincal", "bd.0.cal1.0", 99, 100, 2500},
        // With no alternate product above 100 %, an auger's takes the whole 20 bits.
        {"bodyStandard16", "cal1_0", "bd.0.cal0.0", 104857.4, 104857.5, 110000},
        {"bodyStandard16", "cal1_1", "bd.0.cal0.1", 104857.4, 104857.5, 250000},
        {"bodyTowPlow17", "cal2_0", "bd.0.cal1.0", 104857.4, 104857.5, 104857.6},
        {"bodyXZ", "xmaxd", "bd.0.dsd", 34, 36, 200},
        {"global1", "ptype", "cfg.glo.pt", 1, 2, 9},
        {"spreader2", "gscal", "cfg.sprd.gsc", 65534, 65535, 70000},
        {"liquid", "pwweight", "cfg.liq.wgt", 25.4, 25.5, 30},
        {"bodyFRS17", "xheight", "bd.0.dsh", 3, 4, 9},
        {"functionGroup", "Lift_flt", "fn.Plow.lift.fl", 1, 2, 9},
        {"functionGroup", "Lift_rel", "fn.Plow.lift.p", 19, 20, 70},
        {"functionGroup", "Lift_pfp", "fn.Plow.lift.pfp", 19, 20, 70},
        {"functionGroup", "Lift_spd", "fn.Plow.lift.f", 98099, 99100, 250120},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.table + " " + road.key + " / " + road.remote);
        const PageTable &t = table(road.table);
        const PageRow &r = row(t, road.key);

        // The page: its widget stepped once to the edge.
        begin(t, r, road.start);
        {
            std::unique_ptr<cfgFrame> page(t.make(corePtr, host.get()));
            page->show();
            page->updateStatic();
            if (r.kind == PageRow::LIST) {
                // A list steps to its next label.
                ListButton *b = named<ListButton>(page.get(), r.key);
                ASSERT_TRUE(b);
                QTest::mouseClick(b, Qt::LeftButton);
            } else if (r.kind == PageRow::ENTRY) {
                tapWith(named(page.get(), r.key), [&](QWidget *d) {
                    KeyboardDialog *k = qobject_cast<KeyboardDialog *>(d);
                    ASSERT_TRUE(k);
                    k->entry()->clear();
                    typeKeys(d, number(road.edge));
                    tap(d, "kbReturn");
                });
            } else {
                SliderButton *b = named<SliderButton>(page.get(), r.key);
                ASSERT_TRUE(b);
                tapWith(b, [&](QWidget *d) {
                    if (r.kind == PageRow::PAIR) {
                        tap(d, "Up", 1, 1);
                        tap(d, "Up", 1, 0);
                    } else {
                        tap(d, road.edge > road.start ? "Up" : "Down");
                    }
                });
            }
        }
        ASSERT_DOUBLE_EQ(r.get(*core), road.edge) << "the page's widget";
        const Blocks byPage = blocks();

        // A remote reply.
        begin(t, r, road.start);
        core->o.wifi->processRx(R"({"server":{"id":")" + road.remote + R"(","val":)" +
                                (road.asSent.empty() ? remoteValue(r, road.edge) : road.asSent) + "}}");
        EXPECT_DOUBLE_EQ(r.get(*core), road.edge) << "the remote reply";
        EXPECT_EQ(blocks(), byPage) << "the remote reply";

        // A settings file holding a value past the rule.
        begin(t, r, road.file);
        ASSERT_TRUE(core->o.sysConfig->save(0));
        r.set(*core, road.start);
        ASSERT_TRUE(core->o.sysConfig->load(0));
        EXPECT_DOUBLE_EQ(r.get(*core), road.edge) << "the settings file";
        EXPECT_EQ(blocks(), byPage) << "the settings file";
    }
}

// A main product's auger calibration the operating state carries whole is
// kept from a file and by a catch test, and sent whole; a file's pair that
// can't fit keeps its calibration and brings its ratio down.
TEST_F(ThreeRoads, AugerCalibrationsAndRatiosFromAFileAndACatchTestKeepTheirPair)
{
    auto standard = [&](double ol, double cl, uint8_t ratio) {
        Body b;
        b.name = "Dump";
        b.type = Body::B_STANDARD;
        b.prewet = Body::PW_OFF;
        b.ucfg.cal[0][0] = ol;
        b.ucfg.cal[0][1] = cl;
        core->body = {b};
        core->spreader.gen.bodyIndex = 0;
        core->spreader.gen.prod.index = 0;
        for (auto &r : core->spreader.gen.prod.altRatios)
            r = 100;
        core->spreader.gen.prod.altRatios[1] = ratio;
        core->setBody();
    };
    // The auger's open and closed loop values of the next operating state, in tenths.
    auto augerSent = [&]() -> std::pair<uint32_t, uint32_t> {
        const size_t before = sim->count(SimController::ID_RUN_STATE);
        link()->queue_tx(ProcBusThread::MSG_RUN_STATE);
        SimController::Frame f;
        if (!sim->waitFrames(SimController::ID_RUN_STATE, before + 1, 10000, &f) || f.data.size() < 21) {
            ADD_FAILURE() << "no operating state";
            return {0, 0};
        }
        const uint8_t *d = f.data.data() + 2;
        return {uint32_t(d[0] | d[1] << 8 | (d[4] & 0x0F) << 16), uint32_t(d[2] | d[3] << 8 | (d[4] >> 4) << 16)};
    };
    const struct {
        double ol, cl;
        uint8_t ratio, wantRatio;
        uint8_t product; // chosen when sent
        uint32_t sentOL, sentCL;
    } files[] = {
        {80000, 70000, 100, 100, 0, 800000, 700000},
        {104857.5, 20, 100, 100, 0, 1048575, 200},
        {80000, 70000, 200, 131, 2, 1048000, 917000},
        {52428.7, 20, 200, 200, 2, 1048574, 400},
        {20, 20, 200, 200, 2, 400, 400},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(std::to_string(f.ol) + " at " + std::to_string(f.ratio) + " %");
        standard(f.ol, f.cl, f.ratio);
        ASSERT_TRUE(core->o.sysConfig->save(0));
        core->body[0].ucfg.cal[0][0] = 1;
        core->spreader.gen.prod.altRatios[1] = 50;
        ASSERT_TRUE(core->o.sysConfig->load(0));
        core->setBody();
        core->checkBounds();
        EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][0], f.ol);
        EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][1], f.cl);
        EXPECT_EQ(int(core->spreader.gen.prod.altRatios[1]), int(f.wantRatio));
        core->spreader.gen.prod.index = f.product;
        const auto sent = augerSent();
        EXPECT_EQ(sent.first, f.sentOL);
        EXPECT_EQ(sent.second, f.sentCL);
        core->spreader.gen.prod.index = 0;
    }

    // A catch test measuring 60000 closed loop: kept for the main product,
    // refused where a ratio set would send it past the 20 bits.
    for (uint8_t ratio : {100, 150, 200}) {
        SCOPED_TRACE(int(ratio));
        standard(11, 22, ratio);
        auto &run = core->calibrate.runtime;
        core->spreader.auger.flow[0] = 0;
        core->spreader.auger.flow[1] = 100;
        core->spreader.auger.maxCurrent = 100;
        run.current = 50;
        run.time = 60;
        run.timeMs = 60000;
        run.feedback = 1000;
        run.weight = 1;
        const std::string refused = core->runCalibration(0);
        if (ratio <= 150) {
            EXPECT_EQ(refused, "");
            EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][1], 60000.0);
        } else {
            EXPECT_NE(refused, "");
            EXPECT_DOUBLE_EQ(core->body[0].ucfg.cal[0][1], 22.0);
        }
    }
}

namespace {
std::string jsonText(const std::string &s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            out += std::string("\\") + ch;
        else if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(ch) < 0x20) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", unsigned(ch));
            out += u;
        }
        else
            out += ch;
    }
    return out + "\"";
}
} // namespace

// A text its rule refuses, from a remote reply or in a settings file, leaves
// the value held before, and the log names the setting. A stored truck id
// that only a narrower rule refuses is brought into it instead (`fromFile`).
TEST_F(ThreeRoads, TextsBreakingTheirRuleKeepTheValueHeldBefore)
{
    struct Text {
        std::string id;
        std::function<std::string &(tvCore &)> field;
        std::string held, bad;
        std::string fromFile = "";
    };
    auto route = [](tvCore &c) -> std::string & { return c.dataLog.routes[0]; };
    auto driver = [](tvCore &c) -> std::string & { return c.dataLog.drivers[3]; };
    auto truck = [](tvCore &c) -> std::string & { return c.stdConfig.truckId; };
    auto code = [](tvCore &c) -> std::string & { return c.stdConfig.techKey; };
    auto product = [](int k) { return [k](tvCore &c) -> std::string & { return c.spreader.gen.prod.pList[k]; }; };
    const std::vector<Text> texts = {
        {"tid", truck, "Plow 12", "Plow 12, North|Yard 7 of the county"},
        // The access point's name comes back quoted in the module's status.
        {"tid", truck, "Plow 12", "T\"9", "T'9"},
        {"cfg.dl.rt.0", route, "Nrth", "N\r\nS"},
        {"cfg.dl.rt.0", route, "Nrth", "N,E"},
        {"cfg.dl.rt.0", route, "Nrth", "Y\"7\""},
        {"cfg.dl.dvr.3", driver, "SmJ", "S,J"},
        // Every datalog record carries the route and the driver whole.
        {"cfg.dl.rt.0", route, "Nrth", "North"},
        {"cfg.dl.rt.4", [](tvCore &c) -> std::string & { return c.dataLog.routes[4]; }, "", std::string(200000, 'R')},
        {"cfg.dl.dvr.3", driver, "SmJ", "Smith"},
        {"cfg.dl.dvr.9", [](tvCore &c) -> std::string & { return c.dataLog.drivers[9]; }, "D10",
         "Jo\xc3\xa9 M"},
        {"cfg.key", code, "4082", "P\xc3\xa9" "4082"},
        {"cfg.key", code, "4082", "Pa#4082"},
        {"cfg.key", code, "4082", "(4082)"},
        {"cfg.key", code, "4082", "40;82"},
        {"cfg.key", code, "4082", "sensor"},
        {"cfg.key", code, "4082", "wifi"},
        // A product name holds what its page's keyboard takes.
        {"cfg.sprd.c2nm", product(1), "SALT", std::string(60, 'W')},
        {"cfg.sprd.c1nm", product(0), "SALT", "A\tB\x01" "C"},
        {"cfg.sprd.c6nm", product(5), "SALT", "ALTNAME8"},
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(t.id + " " + t.bad);
        t.field(*core) = t.held;
        const size_t lines = refusals(t.id);
        core->o.wifi->processRx(R"({"server":{"id":")" + t.id + R"(","val":)" + jsonText(t.bad) + "}}");
        EXPECT_EQ(t.field(*core), t.held) << "remote";
        EXPECT_EQ(refusals(t.id), lines + 1);

        t.field(*core) = t.bad;
        ASSERT_TRUE(core->o.sysConfig->save(0));
        t.field(*core) = t.held;
        ASSERT_TRUE(core->o.sysConfig->load(0));
        EXPECT_EQ(t.field(*core), t.fromFile.empty() ? t.held : t.fromFile) << "file";
        core->o.log->log_file_process();
        const std::string log = LoggedLines::of(root->path("/tmp/GUI.log"),
                                                root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
        EXPECT_NE(log.find("Setting " + t.id + " from file " +
                           (t.fromFile.empty() ? "refused" : "\"" + t.bad + "\" holds a quote")),
                  std::string::npos);
    }
    // An e-mail the daemon's frame can't carry, and a network its list can't.
    core->wifi_ctrl.setEmail("ops@county.example.org,a;;b@county.example.org");
    AP_CFG ap;
    ap.ssid = "Depot,North|Gate";
    ap.key = "winter-key";
    ap.sec = 3;
    AP_CFG quoted = ap;
    quoted.ssid = "Depot \"North\"";
    core->wifi_ctrl.wifiAps = {ap, quoted};
    ASSERT_TRUE(core->o.sysConfig->save(0));
    core->wifi_ctrl.setEmail("ops@county.example.org");
    core->wifi_ctrl.wifiAps.clear();
    ASSERT_TRUE(core->o.sysConfig->load(0));
    EXPECT_EQ(core->wifi_ctrl.emailCopy(), "ops@county.example.org");
    EXPECT_TRUE(core->wifi_ctrl.wifiAps.empty());
}

#include "datalogging2_c.h"
#include "datalogging3_c.h"
#include "profile_c.h"

// The pages' texts typed with the keyboard's own keys: what the rule refuses
// is not taken and the alert says so; what it allows is.
TEST_F(ThreeRoads, PagesRefuseTextsTypedWithTheirKeys)
{
    struct Typed {
        std::function<cfgFrame *(tvCore *&, QWidget *)> make;
        std::string key, typed;
        std::function<std::string(tvCore &)> get;
        bool taken;
    };
    auto dl2 = [](tvCore *&c, QWidget *h) -> cfgFrame * { return new datalogging2_c(c, h); };
    auto dl3 = [](tvCore *&c, QWidget *h) -> cfgFrame * { return new datalogging3_c(c, h); };
    auto prof = [](tvCore *&c, QWidget *h) -> cfgFrame * { return new profile_c(c, h); };
    auto route = [](tvCore &c) { return tvCore::textCopy(c.dataLog.routes[0]); };
    auto driver = [](tvCore &c) { return tvCore::textCopy(c.dataLog.drivers[3]); };
    auto email = [](tvCore &c) { return c.wifi_ctrl.emailCopy(); };
    auto code = [](tvCore &c) { return tvCore::textCopy(c.stdConfig.techKey); };
    const std::vector<Typed> cases = {
        {dl2, "r1", "N,E", route, false},
        {dl2, "r1", "N-E", route, true},
        {dl3, "d4", "J,S", driver, false},
        {dl3, "d4", "J S", driver, true},
        {dl2, "email", "Ops@County.org,b@c.org", email, true},
        {prof, "pass", "wifi", code, false},
        {prof, "pass", "sensor", code, false},
        {prof, "pass", "Pa$4082", code, true},
    };
    for (const Typed &t : cases) {
        SCOPED_TRACE(t.key + " " + t.typed);
        core->dataLog.routes[0] = "N";
        core->dataLog.drivers[3] = "J";
        core->wifi_ctrl.setEmail("ops@county.org");
        core->stdConfig.techKey = "4082";
        core->stdConfig.truckId = "T1";
        const std::string before = t.get(*core);
        std::unique_ptr<cfgFrame> page(t.make(corePtr, host.get()));
        page->show();
        page->updateStatic();
        std::shared_ptr<ModalDriver> alert;
        tapWith(named(page.get(), t.key), [&](QWidget *kb) {
            tap(kb, "kbBackspace", 30);
            typeKeys(kb, t.typed);
            if (!t.taken)
                alert = whenModal([](QWidget *a) { a->close(); });
            tap(kb, "kbReturn");
        });
        EXPECT_EQ(t.get(*core), t.taken ? t.typed : before);
        if (alert) {
            EXPECT_TRUE(alert->ran) << "no alert";
        }
    }
}

// A calibration typed on a body page: an auger's goes out times the largest
// product ratio set, and is taken only where that product fits the 20 bits;
// one sent unscaled takes them whole.
TEST_F(ThreeRoads, PagesTakeAugerCalibrationsOnlyWhereTheRatioCarriesThem)
{
    const struct {
        const char *table, *key;
        const char *typed;
        uint8_t ratio; // the largest alternate product ratio set
        bool taken;
    } cases[] = {
        {"bodyStandard16", "cal1_0", "104857.5", 100, true},
        {"bodyStandard16", "cal1_1", "60000", 100, true},
        {"bodyStandard16", "cal1_0", "104857.6", 100, false},
        {"bodyStandard16", "cal1_0", "52428.7", 200, true},
        {"bodyStandard16", "cal1_0", "52428.8", 200, false},
        {"bodyStandard16", "cal1_1", "69905", 150, true},
        {"bodyTowPlow17", "cal2_0", "80000", 150, false},
        {"bodyTowPlow17", "cal2_0", "80000", 50, true},
        {"bodyStandard17", "cal4_0", "104857.5", 200, true},
        {"bodySprayer", "cal1_0", "104857.5", 200, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.key + " " + c.typed + " at " + std::to_string(c.ratio) + " %");
        const PageTable &t = table(c.table);
        const PageRow &r = row(t, c.key);
        begin(t, r, 10);
        core->spreader.gen.prod.altRatios[2] = c.ratio;
        {
            std::unique_ptr<cfgFrame> page(t.make(corePtr, host.get()));
            page->show();
            page->updateStatic();
            tapWith(named(page.get(), r.key), [&](QWidget *d) {
                KeyboardDialog *k = qobject_cast<KeyboardDialog *>(d);
                ASSERT_TRUE(k);
                k->entry()->clear();
                typeKeys(d, c.typed);
                tap(d, "kbReturn");
            });
        }
        EXPECT_DOUBLE_EQ(r.get(*core), c.taken ? std::atof(c.typed) : 10.0);
        core->spreader.gen.prod.altRatios[2] = 100;
    }
}
