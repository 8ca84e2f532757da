#include "PageFixture.h"
#include "PageRows.h"

#include "KeyboardDialog.h"
#include "SettingRules.h"
#include "SliderButton.h"
#include "tvWifi.h"

#include <QLineEdit>

// An auger's calibration goes out times a product's ratio, and the pair must
// fit the operating state's 20 bits whichever road raised either half. The
// pages of one configuration session live the whole session: a ratio raised
// after the body page was built, or a calibration raised after the ratio page
// was shown, bounds what the other page takes next.
class RatioCalibrationPair : public PageFixture
{
protected:
    enum Kind {
        RATIOS_SHOWN,  // the ratio page comes up
        RATIO_STEPPED, // its slider stepped up toward `value`
        RATIO_REMOTE,  // a tablet sets product 2's ratio to `value`
        CAL_TYPED,     // `text` typed into the body page's entry `key`
        CAL_REMOTE     // a tablet sets the auger's open loop calibration to `value`
    };
    struct Step {
        Kind kind;
        const char *key = "";
        double value = 0;
        const char *text = "";
        // A tablet reply arriving while this step's dialog is open.
        const char *meanwhile = nullptr;
    };

    std::unique_ptr<cfgFrame> bodyPage, ratioPage;
    cfgFrame *shown = nullptr;

    static const PageTable &table(const std::string &name)
    {
        for (const PageTable &t : pageTables())
            if (t.name == name)
                return t;
        throw std::runtime_error("no page table " + name);
    }

    void remote(const std::string &id, const std::string &val)
    {
        core->o.wifi->processRx(R"({"server":{"id":")" + id + R"(","val":)" + val + "}}");
    }
    void meanwhile(const Step &s)
    {
        if (s.meanwhile)
            core->o.wifi->processRx(s.meanwhile);
    }

    // As the clock's second does: a body change is applied and bounded.
    void tick()
    {
        if (core->spreader.gen.bodyChanged.exchange(false)) {
            core->setBody();
            core->checkBounds();
        }
    }

    void visit(cfgFrame *page)
    {
        if (shown == page)
            return;
        if (shown)
            shown->hide();
        page->show();
        page->updateStatic();
        shown = page;
    }

    // A session: one body at ratio 100 % everywhere and small calibrations,
    // both pages built once.
    void open()
    {
        const PageTable &body = table("bodyStandard16");
        body.prepare(*core);
        for (auto &r : core->spreader.gen.prod.altRatios)
            r = 100;
        for (auto &pair : core->body[0].ucfg.cal)
            for (auto &c : pair)
                c = 10;
        core->setBody();
        core->checkBounds();
        clearPushFlags();
        shown = nullptr;
        bodyPage.reset(body.make(corePtr, host.get()));
        ratioPage.reset(table("spreader4").make(corePtr, host.get()));
        bodyPage->hide();
        ratioPage->hide();
        visit(bodyPage.get());
    }

    void run(const Step &s)
    {
        auto &ratio = core->spreader.gen.prod.altRatios[1];
        switch (s.kind) {
        case RATIOS_SHOWN:
            visit(ratioPage.get());
            break;
        case RATIO_STEPPED:
            visit(ratioPage.get());
            tapWith(named(ratioPage.get(), "r2"), [&](QWidget *d) {
                meanwhile(s);
                tap(d, "Up", std::max(0, int(s.value) - int(ratio)));
            });
            break;
        case RATIO_REMOTE:
            remote("cfg.sprd.c3", std::to_string(int(s.value)));
            break;
        case CAL_TYPED:
            visit(bodyPage.get());
            tapWith(named(bodyPage.get(), s.key), [&](QWidget *d) {
                KeyboardDialog *k = qobject_cast<KeyboardDialog *>(d);
                ASSERT_TRUE(k);
                k->entry()->clear();
                typeKeys(d, s.text);
                meanwhile(s);
                tap(d, "kbReturn");
            });
            break;
        case CAL_REMOTE:
            remote("bd.0.cal0.0", std::to_string(int(s.value)));
            break;
        }
        tick();
    }
};

TEST_F(RatioCalibrationPair, EachHalfTakenOnlyWhereThePairFitsTheOtherAsItIsNow)
{
    const char *const tabletRatio200 = R"({"server":{"id":"cfg.sprd.c3","val":200}})";
    const char *const tabletCal90000 = R"({"server":{"id":"bd.0.cal0.0","val":90000}})";
    // 90000 carries at most 116 %; 200 % carries at most 52428.7.
    const struct {
        const char *what;
        std::vector<Step> steps;
        int ratio;           // product 2's ratio at the end
        double calOL, calCL; // the auger's pair at the end
    } cases[] = {
        {"ratio stepped on its page, then calibration typed",
         {{RATIO_STEPPED, "", 200}, {CAL_TYPED, "cal1_0", 0, "90000"}},
         200, 10, 10},
        {"ratio from a tablet, then calibration typed",
         {{RATIO_REMOTE, "", 200}, {CAL_TYPED, "cal1_1", 0, "90000"}},
         200, 10, 10},
        {"ratio from a tablet while the keyboard is open",
         {{CAL_TYPED, "cal1_0", 0, "90000", tabletRatio200}},
         200, 10, 10},
        {"ratio raised, then the largest calibration it carries",
         {{RATIO_STEPPED, "", 200}, {CAL_TYPED, "cal1_0", 0, "52428.7"}},
         200, 52428.7, 10},
        {"calibration typed, then the ratio stepped",
         {{CAL_TYPED, "cal1_0", 0, "90000"}, {RATIO_STEPPED, "", 200}},
         116, 90000, 10},
        {"ratio page showing, a tablet's calibration, then the ratio stepped",
         {{RATIOS_SHOWN}, {CAL_REMOTE, "", 90000}, {RATIO_STEPPED, "", 200}},
         116, 90000, 10},
        {"a tablet's calibration while the ratio dialog is open",
         {{RATIO_STEPPED, "", 200, "", tabletCal90000}},
         116, 90000, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        for (const Step &s : c.steps)
            run(s);
        const auto &cal = core->body[0].ucfg.cal[0];
        EXPECT_EQ(int(core->spreader.gen.prod.altRatios[1]), c.ratio);
        EXPECT_DOUBLE_EQ(cal[0], c.calOL);
        EXPECT_DOUBLE_EQ(cal[1], c.calCL);
        EXPECT_TRUE(SettingRules::pairFits(core->largestRatio(), core->largestAugerCal()))
            << "ratio " << core->largestRatio() << " calibration " << core->largestAugerCal();
        // What the core keeps at its next start is what the pages left.
        const int before = core->spreader.gen.prod.altRatios[1];
        core->checkBounds();
        EXPECT_EQ(int(core->spreader.gen.prod.altRatios[1]), before);
        bodyPage.reset();
        ratioPage.reset();
    }
}
