#include "PageFixture.h"
#include "PageRows.h"

#include "SliderButton.h"
#include "SliderValue.h"
#include "liquid_c.h"
#include "global2_c.h"

#include <QLabel>
#include <cmath>

using Sim = SimController;

// Every slider of every page over stored values outside what it offers (as a
// profile or a remote reply leaves them): once the page has been shown and
// the flagged blocks pushed, the block the controller holds carries what the
// page shows, and the panel stores what it shows.
class PanelControllerAgree : public PageFixture
{
protected:
    // The block with the id that the controller holds now: once the
    // configuration frames are on the line, a test-run message queued
    // behind them marks the end of what was sent.
    std::vector<uint8_t> held(uint8_t id)
    {
        EXPECT_TRUE(waitFor([&] { return link()->configPending() == 0; })) << "push still queued";
        const size_t marks = sim->count(Sim::ID_TEST_RUN);
        link()->queue_tx(Sim::ID_TEST_RUN);
        EXPECT_TRUE(sim->waitFrames(Sim::ID_TEST_RUN, marks + 1, 10000)) << "link did not send";
        const std::vector<Sim::Frame> f = sim->framesWithId(id);
        return f.empty() ? std::vector<uint8_t>() : f.back().data;
    }

    // What the slider shows for a value; a value it can't hold in range
    // shows as itself, so a face that hides it never matches.
    static std::string textFor(SliderButton *b, double value)
    {
        SliderDialog::SLIDER_CONFIG c = b->config;
        for (int i = 1; i < 5; ++i)
            c.containers[i] = nullptr;
        if (c.is2DSlider) {
            const int low = int(value) / 1000, high = int(value) % 1000;
            if (low < c.min || high > c.max || high <= low)
                return "unshowable pair " + std::to_string(low) + "/" + std::to_string(high);
            uint8_t pair[2] = {uint8_t(low), uint8_t(high)};
            c.containers[0] = pair;
            return SliderValue::text(c).toStdString();
        }
        // A double field is read as its integer part, as the core sends it.
        if (c.cType[0] == SliderDialog::DOUBLE)
            value = std::trunc(value);
        if (c.offBelowMin && value < c.min)
            return c.offText;
        if (value < c.min || value > c.max || value != std::trunc(value))
            return "unshowable " + std::to_string(value);
        union {
            uint8_t u8;
            int8_t i8;
            uint32_t u32;
            int32_t i32;
            double d;
        } cell{};
        c.containers[0] = &cell;
        SliderValue::write(&cell, c.cType[0], int64_t(value));
        return SliderValue::text(c).toStdString();
    }

    bool isBodyPage(const PageTable &t) const { return t.name.compare(0, 4, "body") == 0; }
};

TEST_F(PanelControllerAgree, EveryPageShowsWhatTheControllerHolds)
{
    // Values beside the range each row's table gives, plus those the range
    // alone does not reach: a distance the block halves, a fractional lane
    // calibration, the alert thresholds' default.
    std::map<std::string, std::vector<double>> extra = {
        {"xmaxd", {27}}, {"spincal", {40.6}}, {"rtalert", {-40}}, {"atalert", {-40}}};
    for (const PageTable &t : pageTables()) {
        for (const PageRow &r : t.rows) {
            if (r.kind != PageRow::SLIDER && r.kind != PageRow::PAIR)
                continue;
            std::vector<double> spoils;
            if (r.kind == PageRow::PAIR) {
                spoils = {150050, 30200, 60060}; // corrupt low, high past 100, crossed
            } else {
                if (r.min != 0)
                    spoils.push_back(r.min - 1);
                spoils.push_back(r.max + 1);
            }
            for (double v : extra[r.key])
                spoils.push_back(v);

            for (double spoil : spoils) {
                SCOPED_TRACE(t.name + " " + r.key + " stored " + std::to_string(spoil));
                if (t.prepare)
                    t.prepare(*core);
                r.set(*core, spoil);
                const bool travels = r.flag && r.block;
                if (travels) {
                    // The controller first gets the value as it was stored.
                    if (isBodyPage(t))
                        core->setBody();
                    *r.flag(*core) = true;
                    push();
                    held(r.block);
                }
                clearPushFlags();

                std::unique_ptr<cfgFrame> page(t.make(corePtr, host.get()));
                page->show();
                page->updateStatic();
                SliderButton *b = named<SliderButton>(page.get(), r.key);
                ASSERT_TRUE(b);
                const std::string shown = b->valueText().toStdString();
                EXPECT_EQ(shown, textFor(b, r.get(*core))) << "the panel stores what it does not show";
                if (!travels) {
                    EXPECT_FALSE(anyPushFlag()) << "a setting that travels nowhere pushes nothing";
                    continue;
                }
                push();
                const std::vector<uint8_t> data = held(r.block);
                ASSERT_FALSE(data.empty());
                EXPECT_EQ(shown, textFor(b, r.wire(data))) << "the controller holds another value";
                clearPushFlags();
            }
        }
    }
}

// Stored values that mean "off" are shown as off and left as they are:
// showing a page rewrites neither a default nor a choice.
TEST_F(PanelControllerAgree, OffValuesAreShownAndKept)
{
    struct Case {
        const char *key;
        std::function<void(tvCore &, int)> set;
        std::function<int(tvCore &)> get;
        int stored;
        const char *shown;
        bool liquid;
    } cases[] = {
        {"rtalert", [](tvCore &c, int v) { c.sensors.rtAlert = v; }, [](tvCore &c) { return int(c.sensors.rtAlert); },
         -40, "Disabled", false},
        {"atalert", [](tvCore &c, int v) { c.sensors.atAlert = v; }, [](tvCore &c) { return int(c.sensors.atAlert); },
         -40, "Disabled", false},
        {"rtalert", [](tvCore &c, int v) { c.sensors.rtAlert = v; }, [](tvCore &c) { return int(c.sensors.rtAlert); },
         -11, "Disabled", false},
        {"liqtank", [](tvCore &c, int v) { c.coreoper.liqTank.maxVolume = uint8_t(v); },
         [](tvCore &c) { return int(c.coreoper.liqTank.maxVolume); }, 0, "0 Gal", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
        c.set(*core, c.stored);
        std::unique_ptr<cfgFrame> page(c.liquid ? static_cast<cfgFrame *>(new liquid_c(corePtr, host.get()))
                                                : new global2_c(corePtr, host.get()));
        page->show();
        page->updateStatic();
        page->update();
        SliderButton *b = named<SliderButton>(page.get(), c.key);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->valueText().toStdString(), c.shown);
        EXPECT_EQ(c.get(*core), c.stored) << "showing the page rewrote the value";
        // The dialog shows it the same way.
        std::string inDialog;
        tapWith(b, [&](QWidget *d) {
            for (QLabel *l : d->findChildren<QLabel *>())
                if (l->text() == c.shown)
                    inDialog = c.shown;
        });
        EXPECT_EQ(inDialog, c.shown);
        EXPECT_EQ(c.get(*core), c.stored) << "opening and closing the dialog rewrote the value";
    }
    // One step up from off is the first value that is not off.
    core->sensors.rtAlert = -40;
    global2_c page(corePtr, host.get());
    page.show();
    page.updateStatic();
    tapWith(named<SliderButton>(&page, "rtalert"), [&](QWidget *d) { tap(d, "Up"); });
    EXPECT_EQ(core->sensors.rtAlert, -10);
    core->coreoper.liqTank.maxVolume = 0;
    liquid_c tank(corePtr, host.get());
    tank.show();
    tank.updateStatic();
    tapWith(named<SliderButton>(&tank, "liqtank"), [&](QWidget *d) { tap(d, "Up"); });
    EXPECT_EQ(core->coreoper.liqTank.maxVolume, 1);
}
