/*
 * Builds a settings page for a spreader body from the lines BodyRows returns, and runs outputs as
 * a test while their limits are adjusted. The widgets write the body's stored values and mirror
 * them into the spreader state; flow sliders also write an output's run level, with
 * calibrate.caltimer as the countdown of the test. An open dialog is marked by
 * runtime.noPageChange: while it is false, update calls stopTestLevels on each tick, as hiding the
 * page or quitting does in any case. The calibration slots all go through runCal, which shows the
 * dialog and hands an accepted result to the core.
 */
#include "body_c.h"

#include "CalibrationDialog.h"
#include "ListButton.h"
#include "SliderButton.h"
#include "TextEntry.h"
#include "cfgRows.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {
// Seconds a test level runs on after the last change.
const uint32_t TEST_SECONDS = 30;

// These tables cover the rows of both pages; a page registers only some of the keys, and
// processNamed passes over the rest. A new bound row in genStdObj needs its key here, or
// updateStatic will not repaint it.
const char *const REFRESHED_SLIDERS[] = {"s1", "s2", "s3", "s4", "xmaxd", "spincal"};
const char *const REFRESHED_LISTS[] = {"cl1", "cl2", "xheight"};
const char *const REFRESHED_ENTRIES[] = {"cal1_0", "cal1_1", "cal2_0", "cal2_1", "cal4_0", "cal4_1"};
} // namespace

// The data by which the four calibration slots differ. They fill it by position, so a field added
// or moved here has to be changed in each of their brace lists. The pointers refer to fields of
// the core and are not owned. mode is the number passed to runCalibration, and entry0 and entry1
// are the keys of the entries repainted afterwards.
struct body_c::CalRun {
    QString type;
    uint8_t *limits;
    CALIBRATION_ITEM *saved;
    QString units;
    uint8_t inc;
    tvCore::CAL_TYPE onVal;
    uint32_t *feedback;
    bool preWet;
    uint8_t mode;
    const char *entry0;
    const char *entry1;
};

body_c::body_c(Body *b, uint8_t pg, tvCore *&core, QWidget *parent)
    : cfgFrame(core, parent), body(b), pwin(parent), page(uint8_t(16 + pg))
{
    // The title column must exist before buildPage runs: rowTitle finds it by this object name,
    // and without it the labels would get no parent.
    QFrame *head = new QFrame(this);
    head->setObjectName("cfgheaders");
    head->setGeometry(0, 0, 165, PAGE_HEIGHT);

    // However configuration or the panel is left, no test output runs on.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &body_c::stopTestLevels);

    if (!body) {
        skip = true;
        return;
    }
    buildPage(pg);
}

body_c::~body_c() = default;

void body_c::rowTitle(uint8_t row, const char *text)
{
    QLabel *l = new QLabel(text, findChild<QFrame *>("cfgheaders"));
    getGeometry(TITLE, row, l);
    cfgRows::fitText(l);
}

void body_c::buildPage(int pg)
{
    // The index of a line is its grid row. A TITLE_ONLY line gets a label and no widget, which
    // leaves its cell free for something placed from another row, such as the button a calibration
    // row puts at pos + 1.
    const std::vector<BodyRows::Line> lines = BodyRows::page(*body, pg);
    skip = lines.empty();
    for (size_t i = 0; i < lines.size(); ++i) {
        rowTitle(uint8_t(i), lines[i].title);
        if (lines[i].row != BodyRows::TITLE_ONLY)
            genStdObj(lines[i].row, uint8_t(i));
    }
}

void body_c::genStdObj(CFG_TYPE t, uint8_t pos)
{
    if (!body)
        return;
    tvCore *c = csys;
    auto &sp = c->spreader;
    auto &u = body->ucfg;
    cfgRows r(this, namedObjects, pwin, c);
    std::atomic<bool> *sprd = &c->data_bus.csend_sprd;
    std::atomic<bool> *pwai = &c->data_bus.csend_pwai;

    // A flow row: the pair of the body, mirrored into the spreader state,
    // its changing end also into the output's test level.
    auto flow = [&](const char *key, Shared<uint8_t> *pair, void *mirror, void *run, BoundFlag push,
                    void (body_c::*onChange)()) {
        // Container 0 is the body's pair, bound by cfgRows::pair; index 1 is the spreader's copy
        // and index 2 the run level. AUG_FLOW, for example, ties u.flows[0], sp.auger.flow and
        // sp.auger.run to one button. Pressing it arms the countdown, and each change fills it up
        // again through onChange.
        SliderButton *s = r.pair(pos, key, pair[0].address(), push);
        s->setContainer(mirror, SliderDialog::UINT8_ARR, 1);
        s->setContainer(run, SliderDialog::UINT8, 2);
        s->setPollMirror(1);
        s->connectOnChange(this, onChange);
        connect(s, &QPushButton::pressed, this, &body_c::armTestTimer);
        return s;
    };
    // The XZ body runs closed loop only (the core reverts anything else):
    // nothing else is offered, and the button is disabled (updateStatic).
    const bool closedOnly = body->type == Body::B_XZALT;
    auto loop = [&](const char *key, Shared<bool> *field, void *mirror, BoundFlag push) {
        // Two labels are kept for the XZ body as well, so the positions still match false and
        // true; position 0 just carries the same words.
        ListButton *b = r.list(pos, key, field, ListButton::BOOL,
                               {closedOnly ? "Closed Loop" : "Open Loop", "Closed Loop"}, push);
        b->setContainer(mirror, ListButton::BOOL, 1);
    };
    auto cal = [&](const char *key, Shared<double> *pair, void *ol, void *cl, void (body_c::*run)()) {
        const std::string k(key);
        TextEntry *open =
            r.text(pos, k + "_0", "Enter Open Loop Cal", &pair[0], TextEntry::DOUBLE, 0, nullptr, HALF_ROW_1);
        open->setContainer(ol, TextEntry::DOUBLE, 1);
        TextEntry *closed =
            r.text(pos, k + "_1", "Enter Closed Loop Cal", &pair[1], TextEntry::DOUBLE, 0, nullptr, HALF_ROW_2);
        closed->setContainer(cl, TextEntry::DOUBLE, 1);
        // An auger's calibration goes out times a product's ratio: it is
        // taken only where the largest ratio set carries it. The ratios may
        // change while the page lives (their page, a tablet): the pair is
        // judged on the ones set when the value is typed.
        int pairAt = 0;
        // Finds the index of the pair by address. The search tests 0 to 2 and stops at 3 when none
        // matches, so PW_CAL, which passes u.cal[3], ends with pairAt 3.
        while (pairAt < 3 && pair != u.cal[pairAt])
            ++pairAt;
        const int type = body->type;
        // The function given to setMaximum is called after this method has returned, so type and
        // pairAt are captured by value, while the ratio is read from the core at each call.
        for (TextEntry *e : {open, closed})
            e->setMaximum([this, type, pairAt] { return SettingRules::calMax(type, pairAt, csys->largestRatio()); });
        const std::string button = t == BodyRows::AI_CAL ? "cal4_run" : k + "_run";
        connect(r.button(uint8_t(pos + 1), button, "Calibrate"), &QPushButton::clicked, this, run);
    };

    // Some keys serve more than one row type: s1 is used by AUG_FLOW, AI_FLOW and NOSPRD_FLOW, s2
    // by SPIN_FLOW and MIX_FLOW. Two such rows must not share a page, as the later widget would
    // take over the key and the earlier one would miss its refreshes.
    switch (t) {
    case BodyRows::AUG_FLOW:
        flow("s1", u.flows[0], sp.auger.flow, &sp.auger.run, sprd, &body_c::flowRun);
        break;
    case BodyRows::SPIN_FLOW:
        flow("s2", u.flows[1], sp.spinner.flow, &sp.spinner.run, sprd, &body_c::flowRun);
        break;
    case BodyRows::AUG2_FLOW:
        flow("s3", u.flows[2], sp.auger2.flow, &sp.auger2.run, sprd, &body_c::flowRun);
        break;
    case BodyRows::PW_FLOW:
        flow("s4", u.flows[3], sp.preWet.flow, &sp.preWet.run, pwai, &body_c::preWetRun);
        break;
    case BodyRows::AI_FLOW:
        flow("s1", u.flows[0], sp.antiIce.flow, &sp.antiIce.run, pwai, &body_c::flowRun)
            ->setButtonDialog(true, &c->hotButtons.triggered1, &c->hotButtons.triggered2, &c->hotButtons.triggered3);
        break;
    case BodyRows::MIX_FLOW:
        // The mixer's level is kept alive like the others, so it neither
        // flickers off at the core's countdown nor outlives its dialog.
        flow("s2", u.flows[1], sp.mixer.flow, &sp.mixer.run, pwai, &body_c::flowRun);
        break;
    case BodyRows::CLOOP:
        loop("cl1", &u.cloop[0], &sp.gen.cLoop, sprd);
        break;
    case BodyRows::PW_CLOOP:
        loop("cl2", &u.cloop[1], &sp.preWet.cLoop, pwai);
        break;
    case BodyRows::AI_CLOOP:
        loop("cl1", &u.cloop[0], &sp.antiIce.cLoop, pwai);
        break;
    case BodyRows::AUG_CAL:
        cal("cal1", u.cal[0], &sp.auger.calOL, &sp.auger.calCL, &body_c::runAugerCal);
        break;
    case BodyRows::AUG2_CAL:
        cal("cal2", u.cal[1], &sp.auger2.calOL, &sp.auger2.calCL, &body_c::runAuger2Cal);
        break;
    case BodyRows::PW_CAL:
        cal("cal4", u.cal[3], &sp.preWet.calOL, &sp.preWet.calCL, &body_c::runPreWetCal);
        break;
    case BodyRows::AI_CAL:
        cal("cal1", u.cal[0], &sp.antiIce.cal[0], &sp.antiIce.cal[1], &body_c::runAntiIceCal);
        break;
    case BodyRows::SPIN_CAL: {
        // The percentage is kept as a double in cal[1][0], the slot that AUG2_CAL edits as its
        // open loop value, so a body can use the slot for only one of the two. The mirror and the
        // run level take it as a uint8_t.
        SliderButton *s = r.slider(pos, "spincal", "%d %%", &u.cal[1][0], SliderDialog::DOUBLE, 1, 100, 1, 1, sprd);
        s->setContainer(&sp.spinner.distanceCal, SliderDialog::UINT8, 1);
        s->setContainer(&sp.spinner.run, SliderDialog::UINT8, 2);
        s->setPollMirror(1);
        s->connectOnChange(this, &body_c::laneCalOnChange);
        connect(s, &QPushButton::pressed, this, &body_c::armTestTimer);
        break;
    }
    case BodyRows::SPIN_DIST:
        // 6 .. 36 Ft, the range the controller takes.
    {
        // No run container and no countdown here: unlike a flow row, changing the distance sets no
        // test level.
        SliderButton *s = r.slider(pos, "xmaxd", "%d Ft", &u.maxSpinDist, SliderDialog::UINT8, "bd.dsd", 2, 1, sprd);
        s->setContainer(&sp.spinner.directional.maxDist, SliderDialog::UINT8, 1);
        s->setPollMirror(1);
        break;
    }
    case BodyRows::SPIN_HEIGHT:
        r.list(pos, "xheight", &u.spinHeight, ListButton::UINT8,
               {"10-15\"", "16-21\"", "22-27\"", "28-33\"", "34-39\""}, sprd)
            ->setContainer(&sp.spinner.directional.height, ListButton::UINT8, 1);
        break;
    case BodyRows::NOSPRD_FLOW: {
        // Edits only the upper limit, element 1 of the pair, with a plain slider from 1 to 100.
        // The lower limit in flows[0][0] stays as it is.
        SliderButton *s = r.slider(pos, "s1", "%d%%", &u.flows[0][1], SliderDialog::UINT8, 1, 100, 1, 1, pwai);
        s->setContainer(&sp.antiIce.flow[1], SliderDialog::UINT8, 1);
        s->setContainer(&sp.antiIce.run, SliderDialog::UINT8, 2);
        s->setPollMirror(1);
        s->connectOnChange(this, &body_c::flowRun);
        connect(s, &QPushButton::pressed, this, &body_c::armTestTimer);
        break;
    }
    case BodyRows::TITLE_ONLY:
        break;
    }
}

QString body_c::titleText() const
{
    // One substitution pass: a body name holding "%2" stays as it is.
    return QString("Body %1 Settings Pg. %2")
        .arg(body ? QString::fromStdString(tvCore::textCopy(body->name)) : QString(), QString::number(page));
}

void body_c::updateStatic()
{
    setPageTitle(titleText());
    // Has to come before the sliders are repainted, so that xmaxd shows the bounded distance in
    // the same pass.
    boundSpinDistance();
    for (const char *k : REFRESHED_SLIDERS)
        processNamed<SliderButton>(k);
    for (const char *k : REFRESHED_LISTS)
        processNamed<ListButton>(k);
    for (const char *k : REFRESHED_ENTRIES)
        processNamed<TextEntry>(k);
    // The XZ body calibrates itself: its auger and pre-wet values are not
    // edited, and it runs closed loop only.
    const bool editable = !body || !BodyRows::setsItself(*body, BodyRows::AUG_CAL);
    // The answer for AUG_CAL decides for the pre-wet and loop widgets too. Keys this page lacks
    // give null and are passed over.
    for (const char *k : {"cal1_0", "cal1_1", "cal4_0", "cal4_1", "cal1_run", "cal4_run", "cl1", "cl2"})
        if (QWidget *w = findNamed(k))
            w->setEnabled(editable);
}

// A distance the core's bounds check would replace is shown (and sent) as it
// keeps it, so the page never shows what the controller won't run.
void body_c::boundSpinDistance()
{
    if (!body || !findNamed("xmaxd"))
        return;
    Shared<uint8_t> &feet = body->ucfg.maxSpinDist;
    const uint8_t kept = tvCore::boundedMaxDist(feet);
    // Pushes only on a real change, otherwise each refresh would send the spreader settings again.
    // Both copies are written before the flag is raised, so the push finds the bounded value.
    if (kept != feet) {
        feet = kept;
        csys->spreader.spinner.directional.maxDist = kept;
        csys->data_bus.csend_sprd = true;
    }
}

void body_c::update()
{
    tvCore *c = csys;
    auto &sp = c->spreader;
    // Must stand before the noPageChange test, because runCal holds that flag for as long as its
    // dialog is open. Each tick sets the auger to its upper limit again and refills the countdown,
    // so a pre-wet run may last longer than 30 seconds.
    if (c->calibrate.runType == tvCore::CT_PREWET && sp.preWet.oType == 1) {
        sp.auger.run = sp.auger.flow[1];
        c->calibrate.caltimer = TEST_SECONDS;
    }
    if (c->runtime.noPageChange)
        return;
    stopTestLevels();
}

void body_c::stopTestLevels()
{
    tvCore *c = csys;
    // Also reached from hideEvent and from the quit signal, so the core pointer is tested before
    // use.
    if (!c)
        return;
    auto &sp = c->spreader;
    sp.auger.run = 0;
    sp.auger2.run = 0;
    sp.spinner.run = 0;
    sp.preWet.run = 0;
    sp.antiIce.run = 0;
    sp.mixer.run = 0;
    c->calibrate.caltimer = 0;
    // No dialog of the page is open any more: no calibration run either.
    if (!c->runtime.noPageChange)
        c->calibrate.runType = tvCore::CT_OFF;
}

// update runs only for the current page, so a page being hidden has to stop its outputs itself.
void body_c::hideEvent(QHideEvent *event)
{
    stopTestLevels();
    cfgFrame::hideEvent(event);
}

void body_c::armTestTimer()
{
    csys->calibrate.caltimer = TEST_SECONDS;
}

// The slider has already written the level through its container 2; only the countdown is left to
// refill.
void body_c::flowRun()
{
    csys->calibrate.caltimer = TEST_SECONDS;
}

// With oType 1 the auger is run at its upper limit along with the pre-wet output being adjusted;
// with other values only the countdown is refilled.
void body_c::preWetRun()
{
    auto &sp = csys->spreader;
    if (sp.preWet.oType == 1)
        sp.auger.run = sp.auger.flow[1];
    csys->calibrate.caltimer = TEST_SECONDS;
}

// While the spinner percentage is adjusted the auger runs at its lower limit, flow[0], where the
// pre-wet tests use flow[1].
void body_c::laneCalOnChange()
{
    auto &sp = csys->spreader;
    sp.auger.run = sp.auger.flow[0];
    csys->calibrate.caltimer = TEST_SECONDS;
}

// Called by the dialog on start and stop, and by runCal with false once the dialog has ended. A
// start with an oType other than 1 takes the same branch as a stop and zeroes the auger. The
// dialog gets this slot by its name in a SLOT string, so the compiler does not notice a rename.
void body_c::preWetCalRun(bool running)
{
    auto &sp = csys->spreader;
    if (running && sp.preWet.oType == 1) {
        sp.auger.run = sp.auger.flow[1];
        csys->calibrate.caltimer = TEST_SECONDS;
    } else {
        sp.auger.run = 0;
        csys->calibrate.caltimer = 0;
    }
}

void body_c::runCal(const CalRun &run)
{
    tvCore *c = csys;
    // Raised before the dialog opens, otherwise the next update would zero the levels and set
    // runType back to CT_OFF in the middle of a run.
    c->runtime.noPageChange = true;
    // exec runs its own event loop, in which the dialog could be deleted; the QPointer then turns
    // null and the delete below does nothing.
    QPointer<CalibrationDialog> dlg = new CalibrationDialog(run.limits, &c->calibrate.runtime, run.saved,
                                                            &c->calibrate.runType, run.type, this);
    dlg->setUnits(run.units);
    dlg->setInc(run.inc);
    dlg->setOnVal(run.onVal);
    dlg->setFeedbackContainer(run.feedback);
    if (run.preWet)
        dlg->setOnStartStop(this, SLOT(preWetCalRun(bool)));
    const int result = dlg->exec();
    // However the dialog ended, the output it ran is stopped.
    c->calibrate.runType = tvCore::CT_OFF;
    if (run.preWet)
        preWetCalRun(false);
    // Only result 1 passes the run on to the core; any other result leaves refused empty, so no
    // message appears. The page lock is still held during this call and is released before
    // showMessage, which takes it again for its own box.
    const std::string refused = result == 1 ? c->runCalibration(run.mode) : std::string();
    c->runtime.noPageChange = false;
    delete dlg.data();
    processNamed<TextEntry>(run.entry0);
    processNamed<TextEntry>(run.entry1);
    if (!refused.empty())
        showMessage(QString::fromStdString(refused));
}

void body_c::runAugerCal()
{
    auto &sp = csys->spreader;
    // limits points at the first element of the flow pair. Auger runs count in steps of 10 LBS,
    // the liquid ones in steps of 1 gallon.
    runCal({"Auger", sp.auger.flow[0].address(),
            &csys->calibrate.auger, "LBS", 10, tvCore::CT_AUGER, sp.auger.feedback.address(), false, 0,
            "cal1_0", "cal1_1"});
}

void body_c::runAuger2Cal()
{
    auto &sp = csys->spreader;
    runCal({"Auger #2", sp.auger2.flow[0].address(),
            &csys->calibrate.auger2, "LBS", 10, tvCore::CT_AUGER2, sp.auger2.feedback.address(),
            false, 1, "cal2_0", "cal2_1"});
}

void body_c::runPreWetCal()
{
    auto &sp = csys->spreader;
    // The only run with preWet set, so the only one whose start and stop also switch the auger
    // through preWetCalRun.
    runCal({"Pre Wet", sp.preWet.flow[0].address(),
            &csys->calibrate.preWet, "Gals", 1, tvCore::CT_PREWET, sp.preWet.feedback.address(),
            true, 2, "cal4_0", "cal4_1"});
}

void body_c::runAntiIceCal()
{
    auto &sp = csys->spreader;
    // Repaints cal1_0 and cal1_1, the keys under which AI_CAL registers its entries.
    runCal({"Anti-Ice", sp.antiIce.flow[0].address(),
            &csys->calibrate.antiIce, "Gals", 1, tvCore::CT_AICE, sp.antiIce.feedback.address(),
            false, 3, "cal1_0", "cal1_1"});
}
