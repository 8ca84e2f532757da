// The operating page through sequences of ordinary changes (a pre-wet mode,
// a body, a mode switched), with dual control on: after each sequence every
// read-out and the captions the data points carry read as on a page built
// fresh for the same truck.
#include "OperFixture.h"

#include <functional>
#include <vector>

namespace {

// How a change reaches the shown page: the window manager shows it again
// (leaving configuration), a remote setting asks for a full refresh, or the
// page's own ticks see it (a rate the controller reports).
enum Road { SHOWN_AGAIN, FULL_REFRESH, TICKS };

struct Step {
    std::function<void(tvCore &)> change;
    Road road;
};

struct Shown {
    const char *key;
    const char *value, *units;
};

struct Sequence {
    const char *name;
    std::function<void(tvCore &)> start;
    std::vector<Step> steps;
    // What the read-out the sequence is about shows at its end.
    Shown expected;
};

void PrintTo(const Sequence &s, std::ostream *os)
{
    *os << s.name;
}

void body(tvCore &c, Body::BODY_TYPE mode, bool autoMode, Body::PREWET_TYPE prewet)
{
    c.spreader.gen.mode = mode;
    c.spreader.gen.autoMode = autoMode;
    c.spreader.gen.prewetMode = prewet;
    c.spreader.gen.activeAntiIce = mode == Body::B_ANTIICE || mode == Body::B_SPRAY;
}

std::function<void(tvCore &)> to(Body::BODY_TYPE mode, bool autoMode, Body::PREWET_TYPE prewet)
{
    return [=](tvCore &c) { body(c, mode, autoMode, prewet); };
}

std::function<void(tvCore &)> prewet(Body::PREWET_TYPE mode)
{
    return [=](tvCore &c) { c.spreader.gen.prewetMode = mode; };
}

std::function<void(tvCore &)> mixer(int rate)
{
    return [=](tvCore &c) { c.spreader.mixer.rate = rate; };
}

// Rates: auger 11, second auger 22, pre-wet 33, spinner 4, anti-ice 55; dual
// control (status byte 23 bit 7) is on throughout unless a step turns it off.
const Sequence SEQUENCES[] = {
    {"directional auto, pre-wet control, then ratio from a tablet", to(Body::B_XZALT, true, Body::PW_CONTROL),
     {{prewet(Body::PW_RATIO), FULL_REFRESH}}, {"ctrl1", "0550", "LBS/MI"}},
    {"front spinner auto, pre-wet control, then off on the pages", to(Body::B_FRS, true, Body::PW_CONTROL),
     {{prewet(Body::PW_OFF), SHOWN_AGAIN}}, {"ctrl1", "0550", "LBS/MI"}},
    {"directional auto with pre-wet control, then a standard body", to(Body::B_XZALT, true, Body::PW_CONTROL),
     {{to(Body::B_STANDARD, true, Body::PW_CONTROL), FULL_REFRESH}}, {"ctrl1", "0550", "LBS/MI"}},
    {"directional auto with pre-wet control, then manual", to(Body::B_XZALT, true, Body::PW_CONTROL),
     {{to(Body::B_XZALT, false, Body::PW_CONTROL), SHOWN_AGAIN}}, {"ctrl1", "011", "AUGER %"}},
    {"directional, pre-wet ratio, control, ratio again", to(Body::B_XZALT, true, Body::PW_RATIO),
     {{prewet(Body::PW_CONTROL), FULL_REFRESH}, {prewet(Body::PW_RATIO), FULL_REFRESH}},
     {"ctrl1", "0550", "LBS/MI"}},
    {"tow plow, standard, tow plow", to(Body::B_TOW_PLOW, true, Body::PW_CONTROL),
     {{to(Body::B_STANDARD, true, Body::PW_CONTROL), FULL_REFRESH},
      {to(Body::B_TOW_PLOW, true, Body::PW_CONTROL), FULL_REFRESH}},
     {"ctrl2", "033", "GAL/TON"}},
    {"tow plow, standard, tow plow, then dual control off", to(Body::B_TOW_PLOW, true, Body::PW_CONTROL),
     {{to(Body::B_STANDARD, true, Body::PW_CONTROL), FULL_REFRESH},
      {to(Body::B_TOW_PLOW, true, Body::PW_CONTROL), FULL_REFRESH},
      {[](tvCore &c) { c.spreader.gen.dualControlAlt = false; }, FULL_REFRESH}},
     {"ctrl2", "1100", "LBS/MI"}},
    {"tow plow with pre-wet control, then ratio", to(Body::B_TOW_PLOW, true, Body::PW_CONTROL),
     {{prewet(Body::PW_RATIO), SHOWN_AGAIN}}, {"ctrl2", "1100", "LBS/MI"}},
    {"tow plow manual with pre-wet control, then directional manual", to(Body::B_TOW_PLOW, false, Body::PW_CONTROL),
     {{to(Body::B_XZALT, false, Body::PW_CONTROL), FULL_REFRESH}}, {"ctrl2", "033", "LIQUID %"}},
    // The pre-wet off on its own run flag: a read-out still on the second
    // source would follow that flag, not the main one.
    {"tow plow manual with pre-wet control and pre-wet off, then directional manual",
     [](tvCore &c) {
         body(c, Body::B_TOW_PLOW, false, Body::PW_CONTROL);
         c.spreader.gen.secOn = false;
     },
     {{to(Body::B_XZALT, false, Body::PW_CONTROL), FULL_REFRESH}}, {"ctrl2", "033", "LIQUID %"}},
    // The spinner's read-out counts lanes on a distance spinner only.
    {"distance spinner manual, then directional manual", to(Body::B_DIST_SPIN, false, Body::PW_OFF),
     {{to(Body::B_XZALT, false, Body::PW_OFF), FULL_REFRESH}}, {"ctrl3", "004", "SPINNER %"}},
    {"distance spinner auto, then directional auto and manual", to(Body::B_DIST_SPIN, true, Body::PW_OFF),
     {{to(Body::B_XZALT, true, Body::PW_OFF), FULL_REFRESH}, {to(Body::B_XZALT, false, Body::PW_OFF), SHOWN_AGAIN}},
     {"ctrl3", "004", "SPINNER %"}},
    // The sprayer's read-out shows the mixer for 5 s after a mixer change.
    {"spray mixer just changed, then an anti-ice body", to(Body::B_SPRAY, false, Body::PW_OFF),
     {{mixer(66), TICKS}, {to(Body::B_ANTIICE, false, Body::PW_OFF), FULL_REFRESH}}, {"ctrl4", "055", "Anti-Ice %"}},
    {"spray mixer just changed, then a standard body and back to anti-ice", to(Body::B_SPRAY, true, Body::PW_OFF),
     {{mixer(66), TICKS},
      {to(Body::B_STANDARD, true, Body::PW_OFF), SHOWN_AGAIN},
      {to(Body::B_ANTIICE, true, Body::PW_OFF), SHOWN_AGAIN}},
     {"ctrl4", "055", "GAL/MI"}},
};

class OperSequenceTest : public OperFixture, public ::testing::WithParamInterface<Sequence>
{
protected:
    // Every read-out shown with its texts, and the captions of its group
    // that the data points carry.
    std::vector<std::string> everythingShown()
    {
        const auto &rs = core->runtime.rstrings;
        const std::pair<const char *, const tvCore::CONTROL_GROUP *> readouts[] = {
            {"ctrl1", &rs.c1}, {"ctrl2", &rs.c2}, {"ctrl3", &rs.c3}, {"ctrl4", &rs.c2}};
        std::vector<std::string> out;
        for (const auto &[key, group] : readouts)
            if (ControlText *r = readout(key); r->isVisible()) {
                const QPoint at = r->mapTo(page, QPoint());
                out.push_back(std::string(key) + " " + r->valueText().toStdString() + " / " +
                              r->unitsText().toStdString() + ", captions " + group->rate + " / " + group->units +
                              " at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
            }
        for (const char *key : {"hbfrm", "arrow1", "arrow2"})
            if (QWidget *x = w(key); x && x->isVisible())
                out.push_back(std::string(key) + " shown");
        for (const char *key : {"hb1", "hb2", "booml", "boomc", "boomr"})
            if (QWidget *x = w(key); x && x->isVisible())
                out.push_back(std::string(key) + " shown " + text(key).toStdString());
        return out;
    }
    void apply(const Step &s)
    {
        s.change(*core);
        if (s.road == SHOWN_AGAIN) {
            page->hide();
            page->show();
            showPage();
        } else if (s.road == FULL_REFRESH) {
            core->runtime.fullGuiRefresh = true;
        }
        seconds(2);
    }
};

TEST_P(OperSequenceTest, ReadoutsReadAsOnAFreshPage)
{
    const Sequence &s = GetParam();
    s.start(*core);
    makePage();
    showPage();
    seconds(2);
    for (const Step &step : s.steps)
        apply(step);

    ControlText *r = readout(s.expected.key);
    EXPECT_EQ(r->valueText().toStdString(), s.expected.value);
    EXPECT_EQ(r->unitsText().toStdString(), s.expected.units);
    const auto &rs = core->runtime.rstrings;
    const std::string key = s.expected.key;
    const tvCore::CONTROL_GROUP &group = key == "ctrl1" ? rs.c1 : key == "ctrl3" ? rs.c3 : rs.c2;
    EXPECT_EQ(group.rate, s.expected.value) << "the data points' text";
    EXPECT_EQ(group.units, s.expected.units) << "the data points' text";

    const std::vector<std::string> afterSequence = everythingShown();
    host.reset();
    makePage();
    showPage();
    seconds(2);
    EXPECT_EQ(afterSequence, everythingShown());
}

// Every layout after every other, with the pre-wet on and off on its own run
// flag: each layout sets every property of every read-out it shows, so the
// page reads as one built fresh for the layout it ends in.
TEST_F(OperSequenceTest, EveryLayoutAfterEveryOtherReadsAsFresh)
{
    struct Layout {
        const char *name;
        Body::BODY_TYPE mode;
        bool autoMode;
        Body::PREWET_TYPE prewet;
    } layouts[] = {
        {"no spreading", Body::B_NOSPREAD, true, Body::PW_OFF},
        {"anti-ice auto", Body::B_ANTIICE, true, Body::PW_OFF},
        {"anti-ice manual", Body::B_ANTIICE, false, Body::PW_OFF},
        {"sprayer auto", Body::B_SPRAY, true, Body::PW_OFF},
        {"directional auto, pre-wet control", Body::B_XZALT, true, Body::PW_CONTROL},
        {"directional auto, pre-wet ratio", Body::B_XZALT, true, Body::PW_RATIO},
        {"directional manual", Body::B_XZALT, false, Body::PW_CONTROL},
        {"front spinner manual", Body::B_FRS, false, Body::PW_OFF},
        {"standard auto, pre-wet control", Body::B_STANDARD, true, Body::PW_CONTROL},
        {"standard manual", Body::B_STANDARD, false, Body::PW_OFF},
        {"distance spinner auto", Body::B_DIST_SPIN, true, Body::PW_CONTROL},
        {"distance spinner manual", Body::B_DIST_SPIN, false, Body::PW_OFF},
        {"tow plow auto, pre-wet control", Body::B_TOW_PLOW, true, Body::PW_CONTROL},
        {"tow plow manual, pre-wet ratio", Body::B_TOW_PLOW, false, Body::PW_RATIO},
    };
    for (bool secOn : {true, false})
        for (const Layout &from : layouts)
            for (const Layout &into : layouts) {
                if (&from == &into)
                    continue;
                SCOPED_TRACE(std::string(from.name) + " then " + into.name + (secOn ? "" : ", pre-wet off"));
                core->spreader.gen.secOn = secOn;
                body(*core, from.mode, from.autoMode, from.prewet);
                makePage();
                showPage();
                seconds(2);
                apply({to(into.mode, into.autoMode, into.prewet), FULL_REFRESH});
                const std::vector<std::string> afterChange = everythingShown();
                host.reset();
                makePage();
                showPage();
                seconds(2);
                EXPECT_EQ(afterChange, everythingShown());
                host.reset();
            }
}

INSTANTIATE_TEST_SUITE_P(DualControlOn, OperSequenceTest, ::testing::ValuesIn(SEQUENCES),
                         [](const ::testing::TestParamInfo<Sequence> &i) {
                             std::string n;
                             for (const char *p = i.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

} // namespace
