/*
 * Builds the widgets of the operating screen once, then shows, hides and rebinds them to suit the
 * spreader body. Construction registers widgets by key in namedObjects, and later passes fetch
 * them by key and test for null. updateStatic picks one of four layouts from the body type;
 * fastUpdate refreshes the read-outs and the joystick text, while slowUpdate drives blinking,
 * lamps, readings, totals and page rotation. Read-outs and buttons are given addresses in the
 * core, so values need not be passed on each tick. Texts meant for the core go into copies that
 * shown.publish() hands over at the end of a pass.
 */
#include "oper.h"

#include "AlertBox.h"
#include "AlertIconPanel.h"
#include "HeldKeyGuard.h"
#include "ButtonLabel.h"
#include "ControlText.h"
#include "ListButton.h"
#include "OperText.h"
#include "TextArrow.h"
#include "TextFit.h"
#include "WifiStrength.h"
#include "tvAlertsController.h"
#include "tvCore.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>

namespace {

const char *const LAMP_ON = "background: #B82500;";
// Dynamic property that remembers whether a button's lamp is lit. nameButton rewrites the button's
// style sheet and needs it to put the colour back.
const char *const LAMP_PROP = "lampLit";
// Above this speed (MPH) MAN/AUTO is locked unless manual mode is enabled.
const uint32_t AUTO_MAN_MAX_SPEED = 7;

QFrame *frame(QWidget *parent, int x, int y, int w, int h, const char *objectName = nullptr)
{
    auto *f = new QFrame(parent);
    f->setGeometry(x, y, w, h);
    if (objectName)
        f->setObjectName(objectName);
    return f;
}

QLabel *label(const QString &text, QWidget *parent, int x, int y, int w, int h, const char *objectName = nullptr)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignCenter);
    if (objectName)
        l->setObjectName(objectName);
    return l;
}

// In auto these bodies swap read-outs 2 and 3 for the two arrows. The layout and both update
// passes go by this test, so a new directional body belongs here.
bool isDirectional(Body::BODY_TYPE mode)
{
    return mode == Body::B_XZALT || mode == Body::B_FRS;
}

// These bodies use read-out 4 and the boom buttons in place of read-outs 1 to 3 and the hot
// buttons.
bool isAntiIce(Body::BODY_TYPE mode)
{
    return mode == Body::B_ANTIICE || mode == Body::B_SPRAY;
}

} // namespace

oper::oper(tvCore *&core, QWidget *parent)
    : Window(core, parent),
      topStack(new QStackedLayout),
      tempStack(new QStackedLayout),
      botStack(new QStackedLayout),
      abox(nullptr),
      apanelPri(nullptr),
      apanelSec(nullptr),
      autoManBtnDis(false),
      flashCtr(0),
      wxsnCtr(0),
      canFlash(false),
      canFlash2(false),
      autoCopy(false),
      wxsnMode(true),
      sprayMixerShowing(false),
      lastSpraySetting{0, 0},
      sprayMixerTimer(0),
      shown(core)
{
    // The build steps come before bindReadouts, which looks the read-outs up by key and skips one
    // that is not registered. The closing publish hands over whatever texts the widgets wrote
    // while being bound.
    buildTemperatureBox();
    buildTopBox();
    buildRightTop();
    buildAlertBanner();
    buildBottom();
    bindReadouts();
    shown.publish();
}

oper::~oper()
{
    // The stacks are created without a parent, so nothing else deletes them. Deleting a stacked
    // layout leaves its pages alone; those are children of this window and go with it. abox is a
    // child too, and deleting it here takes it off the window's list of children, so it is not
    // deleted twice.
    delete topStack;
    delete botStack;
    delete abox;
    delete tempStack;
}

// Null when the key holds a widget of another type as well as when named() gives null, so callers
// test the result before use.
template <class T> T *oper::find(const char *key)
{
    return dynamic_cast<T *>(named(key));
}

// ------------------------------------------------------------ construction

void oper::buildTemperatureBox()
{
    // The three pages share one geometry, set by hand, because tempStack is not installed on a
    // widget and serves only to switch which page is visible. Pages are numbered in the order they
    // are added: 0 air and road, 1 oil, 2 alert icons. The layouts, updateAlertsAndTotals and
    // rotateTemperatureBox use these numbers.
    QFrame *air = frame(this, 5, 5, 120, 100, "blkBox");
    label("AIR\r\nTEMP", air, 5, 0, 50, 50);
    label("ROAD\r\nTEMP", air, 5, 50, 50, 50);
    namedObjects["airt"] = label("", air, 50, 0, 70, 50, "header1");
    namedObjects["roadt"] = label("", air, 50, 50, 70, 50, "header1");
    tempStack->addWidget(air);

    QFrame *oil = frame(this, 5, 5, 120, 100, "blkBox");
    label("OIL\r\nTEMP", oil, 5, 0, 50, 50);
    label("OIL\r\nLEVEL", oil, 5, 50, 50, 50);
    namedObjects["oilt"] = label("", oil, 50, 0, 70, 50, "header1");
    namedObjects["oill"] = label("", oil, 50, 50, 70, 50, "header1");
    tempStack->addWidget(oil);

    apanelSec = new AlertIconPanel(120, 100, this);
    apanelSec->setGeometry(5, 5, 120, 100);
    apanelSec->setObjectName("blkBox");
    tempStack->addWidget(apanelSec);

    // Both icon panels get the same signals; updateAlertsAndTotals decides which of them comes
    // into view. Without a controller the panel is still built, just not connected.
    if (tvAlertsController *ac = csys->o.alertsController) {
        connect(ac, &tvAlertsController::triggerAlertIcon, apanelSec, &AlertIconPanel::triggerAlertIcon);
        connect(ac, &tvAlertsController::alertOff, apanelSec, &AlertIconPanel::alertOff);
    }
}

void oper::buildTopBox()
{
    // The topStack pages are, in order, 0 totals, 1 anti-ice controls and 2 primary alert icons. A
    // page added in between would shift the indexes used by the layouts and by
    // updateAlertsAndTotals.
    QFrame *totals = frame(this, 130, 5, 145, 100, "blkBox");
    label("TOTALS", totals, 0, 0, 145, 30);
    auto *gran = new ButtonLabel("0000000", totals);
    // Clear of the units beside them: nine digits don't run into "LBS".
    gran->setGeometry(3, 30, 98, 35);
    gran->setAlignment(Qt::AlignCenter);
    gran->setObjectName("header3");
    namedObjects["totalg"] = gran;
    auto *liq = new ButtonLabel("0000000", totals);
    liq->setGeometry(3, 65, 98, 35);
    liq->setAlignment(Qt::AlignCenter);
    liq->setObjectName("header3");
    namedObjects["totall"] = liq;
    for (auto unit : {std::make_pair("LBS", 30), std::make_pair("GALS", 65)}) {
        auto *l = new QLabel(unit.first, totals);
        l->setGeometry(105, unit.second, 35, 35);
        // Small enough to fit its 35 pixels beside the totals.
        l->setStyleSheet("font-size: 12px;");
    }
    connect(gran, &ButtonLabel::clicked, this, &oper::prodTotalClicked);
    connect(liq, &ButtonLabel::clicked, this, &oper::liqTotalClicked);
    topStack->addWidget(totals);

    QFrame *antiIce = frame(this, 130, 5, 145, 100, "blkBox");
    namedObjects["ctrl4"] = new ControlText(90, antiIce);
    auto *mode3 = new ListButton(90, antiIce);
    mode3->setGeometry(90, 5, 50, 90);
    // Bound to the same autoMode flag as mode1 on the bottom page, so the choice of MAN or AUTO
    // holds when a body change brings up the other button.
    mode3->setContainer(&csys->spreader.gen.autoMode, ListButton::BOOL, 0);
    mode3->addItem("MAN");
    mode3->addItem("AUTO");
    namedObjects["mode3"] = mode3;
    topStack->addWidget(antiIce);

    apanelPri = new AlertIconPanel(145, 100, this);
    apanelPri->setGeometry(130, 5, 145, 100);
    apanelPri->setObjectName("blkBox");
    topStack->addWidget(apanelPri);

    if (tvAlertsController *ac = csys->o.alertsController) {
        connect(ac, &tvAlertsController::triggerAlertIcon, apanelPri, &AlertIconPanel::triggerAlertIcon);
        connect(ac, &tvAlertsController::alertOff, apanelPri, &AlertIconPanel::alertOff);
    }
}

void oper::buildRightTop()
{
    QFrame *joy = frame(this, 280, 5, 70, 30, "whtBox");
    // "DUMP" is only the starting text; updateJoystick replaces it once the active joystick number
    // or mode differs from the last one recorded.
    namedObjects["joy"] = label("DUMP", joy, 0, 0, 70, 30, "joyInd");

    auto *bars = new WifiStrength(true, 4, csys->wifi_ctrl.currentConnection.strength.val.address(), this);
    bars->setGeometry(280, 40, 70, 65);
    bars->setObjectName("whtBox");
    namedObjects["wifibars"] = bars;

    QFrame *press = frame(this, 355, 5, 120, 100, "blkBox");
    label("PUMP\r\nPSI", press, 5, 0, 50, 50);
    label("LOAD\r\nPSI", press, 5, 50, 50, 50);
    namedObjects["pumpp"] = label("0000", press, 50, 0, 70, 50, "header2");
    namedObjects["loadp"] = label("0000", press, 50, 50, 70, 50, "header2");
}

void oper::buildAlertBanner()
{
    abox = new AlertBox(this);
    abox->setGeometry(5, 110, 470, 50);
    // Signals run both ways here: the controller raises and ends alerts in the banner, and the
    // banner reports a cleared one back to the controller.
    if (tvAlertsController *ac = csys->o.alertsController) {
        connect(ac, &tvAlertsController::triggerAlert, abox, &AlertBox::triggerAlert);
        connect(abox, &AlertBox::alertCleared, ac, &tvAlertsController::alertCleared);
        connect(ac, &tvAlertsController::alertOff, abox, &AlertBox::alertOff);
    }
}

void oper::buildBottom()
{
    auto &sp = csys->spreader;

    // Page 0: read-outs and hot buttons.
    QFrame *page0 = frame(this, 0, 160, 480, 112);
    QFrame *c1 = frame(page0, 5, 5, 160, 100, "blkBox");
    namedObjects["ctrl1frm"] = c1;
    namedObjects["ctrl1"] = new ControlText(90, c1);
    auto *mode1 = new ListButton(c1);
    mode1->setGeometry(95, 4, 60, 45);
    mode1->setContainer(&sp.gen.autoMode, ListButton::BOOL, 0);
    mode1->addItem("MAN");
    mode1->addItem("AUTO");
    namedObjects["mode1"] = mode1;
    // The directional bodies look different in MAN and AUTO, so a change of this button has to run
    // the layout again.
    connect(mode1, &ListButton::changed, this, &oper::autoManChangedXzalt);
    auto *prod1 = new ListButton(c1);
    prod1->setGeometry(95, 51, 60, 45);
    // Bound to a list position, not to the product number, since left-out alternates make the two
    // differ. productTapped turns the position back into a number.
    prod1->setContainer(&productPosition, ListButton::UINT8, 0);
    namedObjects["prod1"] = prod1;
    // Runs after the button's own step to the next position.
    connect(prod1, &QPushButton::clicked, this, &oper::productTapped);

    QFrame *c2 = frame(page0, 170, 5, 105, 100, "blkBox");
    namedObjects["ctrl2frm"] = c2;
    namedObjects["ctrl2"] = new ControlText(105, c2);

    QFrame *hb = frame(page0, 280, 5, 85, 100, "blkBox");
    namedObjects["hbfrm"] = hb;
    auto *hb1 = new QPushButton("ONE", hb);
    hb1->setGeometry(4, 4, 77, 45);
    hb1->setObjectName("btnCtrl");
    namedObjects["hb1"] = hb1;
    auto *hb2 = new QPushButton("TWO", hb);
    hb2->setGeometry(4, 50, 77, 45);
    hb2->setObjectName("btnCtrl");
    namedObjects["hb2"] = hb2;

    QFrame *c3 = frame(page0, 370, 5, 105, 100, "blkBox");
    namedObjects["ctrl3frm"] = c3;
    namedObjects["ctrl3"] = new ControlText(105, c3);

    auto *arrow1 = new TextArrow("Ft", true, page0);
    arrow1->setGeometry(5, 5, 150, 100);
    arrow1->setObjectName("leftArrow");
    arrow1->setContainer(sp.spinner.directional.left.address());
    // The left arrow and read-outs 2 and 4 publish to c2.rate, each through its own copy; the
    // right arrow and read-out 3 share c3.rate in the same way. A copy not written since the last
    // publish is skipped, so an idle widget does not overwrite the text of the active one.
    arrow1->setCDValue(shown.copyFor(&csys->runtime.rstrings.c2.rate));
    arrow1->hide();
    namedObjects["arrow1"] = arrow1;
    auto *arrow2 = new TextArrow("Ft", false, page0);
    arrow2->setGeometry(325, 5, 150, 100);
    arrow2->setObjectName("rightArrow");
    arrow2->setContainer(sp.spinner.directional.right.address());
    arrow2->setCDValue(shown.copyFor(&csys->runtime.rstrings.c3.rate));
    arrow2->hide();
    namedObjects["arrow2"] = arrow2;
    botStack->addWidget(page0);

    // Page 1: boom buttons of the anti-ice bodies.
    QFrame *page1 = frame(this, 0, 160, 480, 112);
    auto boom = [&](const char *text, int x, const char *key) {
        auto *b = new QPushButton(text, page1);
        b->setGeometry(x, 5, 90, 90);
        b->setObjectName("btnCtrl");
        namedObjects[key] = b;
        return b;
    };
    QPushButton *booml = boom("LEFT\r\nBOOM", 40, "booml");
    QPushButton *boomc = boom("CENTER\r\nBOOM", 195, "boomc");
    QPushButton *boomr = boom("RIGHT\r\nBOOM", 350, "boomr");
    botStack->addWidget(page1);

    // Page 2: no-spread body.
    QFrame *page2 = frame(this, 0, 160, 480, 112);
    QFrame *ns = frame(page2, 140, 5, 200, 100, "blkBox");
    namedObjects["nosprd_frm"] = ns;
    label("EXTERNAL\nEQUIPMENT", ns, 0, 0, 120, 100, "header2");
    namedObjects["nsprd_onoff"] = label("OFF", ns, 110, 0, 80, 100, "header4");
    botStack->addWidget(page2);

    // hb1 and the left boom drive the same trigger, as do hb2 and the centre boom. They sit on
    // different botStack pages, so only one of each pair is on screen at a time. The right boom
    // alone uses the third trigger. A press sets the flag and a release clears it, so it lasts as
    // long as the button is held.
    connect(hb1, &QPushButton::pressed, this, &oper::hb1Pressed);
    connect(hb1, &QPushButton::released, this, &oper::hb1Released);
    connect(booml, &QPushButton::pressed, this, &oper::hb1Pressed);
    connect(booml, &QPushButton::released, this, &oper::hb1Released);
    connect(hb2, &QPushButton::pressed, this, &oper::hb2Pressed);
    connect(hb2, &QPushButton::released, this, &oper::hb2Released);
    connect(boomc, &QPushButton::pressed, this, &oper::hb2Pressed);
    connect(boomc, &QPushButton::released, this, &oper::hb2Released);
    connect(boomr, &QPushButton::pressed, this, &oper::hb3Pressed);
    connect(boomr, &QPushButton::released, this, &oper::hb3Released);
    heldGuard = new HeldKeyGuard(this);
    for (QPushButton *b : {hb1, hb2, booml, boomc, boomr})
        heldGuard->watch(b);
}

void oper::bindReadouts()
{
    tvCore &c = *csys;
    auto &gen = c.spreader.gen;
    auto &rs = c.runtime.rstrings;

    if (auto *r = find<ControlText>("ctrl1")) {
        // Follows autoCopy rather than autoMode itself, because fastUpdate forces the copy to
        // manual while blasting on the directional bodies.
        r->setCAutoMode(&autoCopy);
        r->setCOn(&gen.mainOn);
        r->setCPaused(&gen.paused);
        r->setCDValue(shown.copyFor(&rs.c1.rate));
        r->setCUnits(shown.copyFor(&rs.c1.units));
        r->setCValue(c.spreader.auger.rate.address());
        r->setCFault(c.spreader.auger.errCode.address());
        // slowUpdate steps flashCtr and sets canFlash, which is true only in auto with the truck
        // standing still.
        r->setCZeroMPH(&flashCtr, &canFlash);
        r->setComplexMode(true, 50);
        r->setUnits("LBS/MI", "AUGER %");
    }
    // No value, fault or auto flag is bound yet: read-out 2 shows a second auger or the pre-wet
    // depending on the body, so layoutStandard and layoutDirectional bind those. Its canFlash2
    // also requires the main run flag.
    if (auto *r = find<ControlText>("ctrl2")) {
        r->setCPaused(&gen.paused);
        r->setCDValue(shown.copyFor(&rs.c2.rate));
        r->setCUnits(shown.copyFor(&rs.c2.units));
        r->setCZeroMPH(&flashCtr, &canFlash2);
    }
    if (auto *r = find<ControlText>("ctrl3")) {
        r->setCAutoMode(&gen.autoMode);
        r->setCOn(&gen.mainOn);
        r->setCPaused(&gen.paused);
        r->setCDValue(shown.copyFor(&rs.c3.rate));
        r->setCUnits(shown.copyFor(&rs.c3.units));
        r->setCValue(c.spreader.spinner.rate.address());
        r->setCFault(c.spreader.spinner.errCode.address());
        r->setComplexMode(false, 1);
        r->setUnits("", "SPINNER %");
    }
    // The anti-ice read-out has one fixed source, so its main value is bound here in full. It
    // shares group 2's strings with read-out 2, which is why layoutAntiIce writes them again after
    // a body change.
    if (auto *r = find<ControlText>("ctrl4")) {
        r->setCAutoMode(&gen.autoMode);
        r->setCOn(&gen.mainOn);
        r->setCPaused(&gen.paused);
        r->setCDValue(shown.copyFor(&rs.c2.rate));
        r->setCUnits(shown.copyFor(&rs.c2.units));
        r->setCValue(c.spreader.antiIce.rate.address());
        r->setCFault(c.spreader.antiIce.errCode.address());
        r->setCZeroMPH(&flashCtr, &canFlash);
        r->setComplexMode(true, 1);
        r->setUnits("GAL/MI", "Anti-Ice %");
    }
}

// ------------------------------------------------------------ layout pass

void oper::updateStatic()
{
    // Products are rebuilt for every body, then exactly one layout runs. The layouts reuse the
    // same widgets, so each has to set whatever another may have left differently. Publishing
    // comes last, to hand over the texts written on the way.
    layoutProducts();
    const Body::BODY_TYPE mode = csys->spreader.gen.mode;
    if (mode == Body::B_NOSPREAD)
        layoutNoSpread();
    else if (isAntiIce(mode))
        layoutAntiIce();
    else if (isDirectional(mode))
        layoutDirectional();
    else
        layoutStandard();
    shown.publish();
}

void oper::layoutProducts()
{
    auto *prod1 = find<ListButton>("prod1");
    if (!prod1)
        return;
    // The list is rebuilt from fresh copies of the names and the current ratios. Leaving out an
    // alternate shifts the positions after it, so the position is looked up again: with alternates
    // 1 and 2 left out, product 3 moves from position 3 to position 1.
    auto &prod = csys->spreader.gen.prod;
    prod1->clearItems();
    std::string names[ProductChoice::PRODUCTS];
    for (int i = 0; i < ProductChoice::PRODUCTS; ++i)
        names[i] = tvCore::textCopy(prod.pList[i]);
    products.rebuild(names, prod.altRatios);
    productPosition = products.positionOf(prod.index);
    for (const QString &name : products.names())
        prod1->addItem(name);
    showProduct();
}

void oper::layoutNoSpread()
{
    botStack->setCurrentIndex(2);
    tempStack->setCurrentIndex(0);
    topStack->setCurrentIndex(0);
    // Visible only when the first anti-ice output is mapped to something other than 0; slowUpdate
    // writes ON or OFF under the same test.
    if (QWidget *f = named("nosprd_frm"))
        f->setVisible(csys->spreader.ioMap.oAntiIce[0] != 0);
}

void oper::layoutAntiIce()
{
    auto &sp = csys->spreader;
    topStack->setCurrentIndex(1);
    botStack->setCurrentIndex(1);
    tempStack->setCurrentIndex(0);
    if (auto *r = find<ControlText>("ctrl4")) {
        // The spray body gets the mixer rate as a second value, switched by sprayMixerShowing. For
        // plain anti-ice the null source removes what an earlier spray layout gave the same
        // read-out.
        if (sp.gen.mode == Body::B_SPRAY)
            r->setDualControlMode(sp.mixer.rate.address(), "MIXER %", "MIXER %", &sprayMixerShowing, nullptr, nullptr, 1);
        else
            r->setDualControlMode(nullptr, "", "", nullptr, nullptr, nullptr, 1);
    }
    nameButton("booml", sp.antiIce.boomText[0]);
    nameButton("boomc", sp.antiIce.boomText[1]);
    nameButton("boomr", sp.antiIce.boomText[2]);

    // Read-out 2 shares group 2's strings and may have written them last
    // (a body change); the anti-ice read-out writes its units only when its
    // auto flag changes, so say at once what it shows.
    if (auto *r = find<ControlText>("ctrl4")) {
        // Published before the direct writes: a copy of read-out 2 still waiting here would
        // otherwise go out at the end of updateStatic and overwrite them.
        shown.publish();
        auto &rs = csys->runtime.rstrings;
        shown.set(rs.c2.units, r->unitsText().toLatin1().toStdString());
        shown.set(rs.c2.rate, r->valueText().toLatin1().toStdString());
    }
}

void oper::layoutDirectional()
{
    // One body, two screens. In auto the arrows stand on either side of read-out 1 and the method
    // returns early; in manual the boxes of read-outs 2 and 3 take the arrows' places. The hot
    // buttons are hidden in both.
    auto &gen = csys->spreader.gen;
    topStack->setCurrentIndex(0);
    botStack->setCurrentIndex(0);
    tempStack->setCurrentIndex(0);
    // Centred between the arrows: the frame spans x 160 to 320, while the left arrow ends at 155
    // and the right one starts at 325. layoutStandard moves it back to the left edge.
    if (QWidget *f = named("ctrl1frm"))
        f->setGeometry(160, 5, 160, 100);
    if (QWidget *f = named("hbfrm"))
        f->hide();
    setLaneArrows();

    if (gen.autoMode) {
        if (QWidget *f = named("ctrl2frm"))
            f->hide();
        if (QWidget *f = named("ctrl3frm"))
            f->hide();
        if (QWidget *a = named("arrow1"))
            a->show();
        if (QWidget *a = named("arrow2"))
            a->show();
        // Read-out 2 is hidden here, so a controlled pre-wet is shown as the second value of
        // read-out 1.
        if (gen.prewetMode == Body::PW_CONTROL)
            setPrewetSecondValue("ctrl1");
        else
            clearSecondValue("ctrl1");
        return;
    }

    // Each layout decides every read-out's second value: one an earlier
    // layout gave must not follow the read-out here.
    clearSecondValue("ctrl1");
    if (auto *r = find<ControlText>("ctrl2")) {
        auto &pw = csys->spreader.preWet;
        clearSecondValue("ctrl2");
        // Here the pre-wet goes by autoMode and the main run flag, unlike in layoutStandard.
        // Sources, flags and units therefore have to be set in full each time, or the read-out
        // keeps those of the previous body.
        r->setCValue(pw.rate.address());
        r->setCFault(pw.errCode.address());
        r->setCAutoMode(&gen.autoMode);
        r->setCOn(&gen.mainOn);
        r->setComplexMode(false, 1);
        r->setUnits("", "LIQUID %");
    }
    if (QWidget *f = named("ctrl2frm")) {
        f->setGeometry(5, 5, 105, 100);
        f->show();
    }
    placeSpinner(false);
    if (QWidget *a = named("arrow1"))
        a->hide();
    if (QWidget *a = named("arrow2"))
        a->hide();
}

void oper::placeSpinner(bool lanes)
{
    if (QWidget *f = named("ctrl3frm")) {
        f->setGeometry(370, 5, 105, 100);
        f->show();
    }
    // A distance spinner's read-out counts lanes, one digit; every other
    // body's shows the spinner's percentage. Set by each layout that shows
    // it, so no earlier body's units stay.
    if (auto *r = find<ControlText>("ctrl3")) {
        if (lanes) {
            r->setUnits("Lanes", "Lanes");
            r->set1DigMode(true);
        } else {
            r->setUnits("SPINNER %", "SPINNER %");
            r->set1DigMode(false);
        }
    }
}

void oper::setLaneArrows()
{
    // In lane mode the arrow length is a number of whole lanes: a distance of 40 with lanes of 12
    // gives 3. Otherwise it is the distance itself, in feet. Both branches set the suffix, the
    // length and the offset, so a change of mode leaves nothing behind.
    const auto &dir = csys->spreader.spinner.directional;
    for (const char *key : {"arrow1", "arrow2"}) {
        auto *a = find<TextArrow>(key);
        if (!a)
            continue;
        if (dir.laneMode) {
            a->setAppendText("Ln");
            a->setLength(OperText::laneCount(dir.maxDist, dir.laneWidth));
            a->setValOffset(0.5);
        } else {
            a->setAppendText("Ft");
            a->setLength(dir.maxDist);
            a->setValOffset(0.0);
        }
    }
}

void oper::layoutStandard()
{
    auto &sp = csys->spreader;
    auto &gen = sp.gen;
    tempStack->setCurrentIndex(0);
    botStack->setCurrentIndex(0);
    topStack->setCurrentIndex(0);
    // Undoes layoutDirectional: read-out 1 goes back to the left edge, read-out 2 and the hot
    // buttons reappear, and the arrows are hidden. Without this a body change would leave frames
    // overlapping.
    if (QWidget *f = named("ctrl1frm"))
        f->setGeometry(5, 5, 160, 100);
    if (QWidget *f = named("ctrl2frm")) {
        f->setGeometry(170, 5, 105, 100);
        f->show();
    }
    if (QWidget *f = named("hbfrm"))
        f->show();
    if (QWidget *a = named("arrow1"))
        a->hide();
    if (QWidget *a = named("arrow2"))
        a->hide();

    if (auto *r = find<ControlText>("ctrl2")) {
        // A tow plow uses read-out 2 for its second auger, so a controlled pre-wet can only appear
        // there as a second value. On the other bodies laid out here the read-out shows the
        // pre-wet itself.
        if (gen.mode == Body::B_TOW_PLOW) {
            r->setCValue(sp.auger2.rate.address());
            r->setCFault(sp.auger2.errCode.address());
            r->setCAutoMode(&gen.autoMode);
            r->setCOn(&gen.mainOn);
            r->setComplexMode(true, 50);
            r->setUnits("LBS/MI", "AUGER %");
            if (gen.prewetMode == Body::PW_CONTROL)
                setPrewetSecondValue("ctrl2");
            else
                clearSecondValue("ctrl2");
        } else {
            r->setCValue(sp.preWet.rate.address());
            r->setCFault(sp.preWet.errCode.address());
            // The pre-wet read-out takes its auto flag from the main run flag
            // and runs on the secondary run flag.
            r->setCAutoMode(&gen.mainOn);
            r->setCOn(&gen.secOn);
            r->setComplexMode(true, 1);
            r->setUnits("GAL/TON", "LIQUID %");
            clearSecondValue("ctrl2");
        }
    }
    // Only the distance spinner counts in lanes; the call also brings back the spinner frame that
    // directional auto hides.
    placeSpinner(gen.mode == Body::B_DIST_SPIN);
    nameButton("hb1", csys->hotButtons.name1);
    nameButton("hb2", csys->hotButtons.name2);
    // Read-out 2 shows the pre-wet itself: read-out 1 has no second value here.
    clearSecondValue("ctrl1");
}

void oper::nameButton(const char *key, const std::string &field)
{
    auto *b = qobject_cast<QPushButton *>(named(key));
    if (!b)
        return;
    // The name is copied once, so the test for empty and the text shown come from the same value.
    // An empty name hides the button, and a later layout with a name shows it again.
    const std::string name = tvCore::textCopy(field);
    if (name.empty()) {
        b->hide();
        return;
    }
    const QString text = QString::fromStdString(name);
    // The lamp style is passed along again because the fitted size and the colour go into the same
    // sheet; without it a lit button would go dark when renamed.
    TextFit::apply(b, {text}, b->property(LAMP_PROP).toBool() ? LAMP_ON : "");
    TextFit::setText(b, text);
    b->show();
}

void oper::setPrewetSecondValue(const char *key)
{
    // The pre-wet gets the same pair of flags, secOn and mainOn, that layoutStandard gives it when
    // it has read-out 2 to itself. dualControlAlt in the core takes the place that
    // sprayMixerShowing has for the spray body.
    auto &sp = csys->spreader;
    if (auto *r = find<ControlText>(key))
        r->setDualControlMode(sp.preWet.rate.address(), "GAL/TON", "LIQUID %", &sp.gen.dualControlAlt, &sp.gen.secOn,
                              &sp.gen.mainOn, 1);
}

// A null source stands for no second value. Needed in each layout that does not set one, since the
// read-out keeps its binding from one layout to the next.
void oper::clearSecondValue(const char *key)
{
    if (auto *r = find<ControlText>(key))
        r->setDualControlMode(nullptr, "", "", nullptr, nullptr, nullptr, 1);
}

// ------------------------------------------------------------ refresh

void oper::fastUpdate()
{
    if (!isVisible())
        return;
    auto &gen = csys->spreader.gen;
    // Copied once, so the whole pass treats the body as one type even if the core changes it
    // meanwhile.
    const Body::BODY_TYPE mode = gen.mode;
    // Refreshed before the read-outs are updated below, since read-out 1 looks at this copy.
    autoCopy = gen.autoMode;
    // Read-out 1 shows manual while blasting on the directional bodies.
    if (isDirectional(mode) && gen.blasting)
        autoCopy = false;

    updateJoystick();

    if (isAntiIce(mode)) {
        if (auto *r = find<ControlText>("ctrl4"))
            r->update(false);
        updateSprayMixer();
    } else {
        if (auto *r = find<ControlText>("ctrl1"))
            r->update(false);
        // In directional auto the arrows run instead of read-outs 2 and 3. Both sets publish to
        // the same rate strings, so updating the two together would let the hidden ones write over
        // the visible ones. slowUpdate makes the same choice.
        if (!(gen.autoMode && isDirectional(mode))) {
            if (auto *r = find<ControlText>("ctrl2"))
                r->update(false);
            if (auto *r = find<ControlText>("ctrl3"))
                r->update(false);
        } else {
            if (auto *a = find<TextArrow>("arrow1"))
                a->update();
            if (auto *a = find<TextArrow>("arrow2"))
                a->update();
        }
    }
    shown.publish();
}

void oper::updateJoystick()
{
    tvCore &c = *csys;
    auto &ja = c.joyActive;
    // Entry 0 is the active joystick, entry 1 the one last put on the label. With both equal there
    // is nothing to do, and the lock is not taken.
    if (ja.number[0] == ja.number[1] && ja.mode[0] == ja.mode[1])
        return;
    // A configuration load swaps the joystick list under this lock; try again
    // on the next tick when it is busy.
    if (!c.listLock.tryLock(200))
        return;
    // Read once into locals, so the entry marked as shown is the one whose text is fetched.
    // Marking waits until the lock is held: had it come before, a busy lock would leave the old
    // text with no retry.
    const uint8_t number = ja.number[0];
    const uint8_t mode = ja.mode[0];
    ja.mode[1] = mode;
    ja.number[1] = number;
    std::string text;
    // A number past the list or a mode of 3 or more leaves the text empty, which clears the label.
    if (number < c.joysticks.size() && mode < 3)
        text = tvCore::textCopy(c.joysticks[number].abbr[mode]);
    // The text is a copy by now, so the lock can go before the label and the core string are
    // written.
    c.listLock.unlock();

    if (auto *l = find<QLabel>("joy")) {
        shown.set(c.runtime.rstrings.joystick, text);
        TextFit::setText(l, QString::fromStdString(text));
    }
}

void oper::updateSprayMixer()
{
    auto &sp = csys->spreader;
    // The stored low byte is compared with the whole rate on purpose: a rate
    // above 255 counts as changed on every tick.
    if (lastSpraySetting[0] != sp.mixer.rate) {
        // Only the low byte is kept: a rate of 300 is stored as 44, which differs from 300 again
        // on the next tick and restarts the five-tick display. A rate of 80 is stored whole and
        // triggers once.
        lastSpraySetting[0] = uint8_t(sp.mixer.rate);
        sprayMixerTimer = 5;
        sprayMixerShowing = true;
    }
    // Tested after the mixer, so when both rates change in one tick the anti-ice rate is the one
    // shown.
    if (lastSpraySetting[1] != sp.antiIce.rate) {
        lastSpraySetting[1] = uint8_t(sp.antiIce.rate);
        sprayMixerShowing = false;
    }
}

void oper::slowUpdate()
{
    if (!isVisible())
        return;
    tvCore &c = *csys;
    auto &gen = c.spreader.gen;

    if (c.runtime.fullGuiRefresh) {
        // Cleared before the layout runs, so a request that arrives during it is kept for the next
        // tick rather than wiped.
        c.runtime.fullGuiRefresh = false;
        updateStatic();
    }
    if (auto *w = find<WifiStrength>("wifibars"))
        w->process();

    const bool stopped = c.sensors.groundSpeed == 0;
    // Alternates between 0 and 1, one step a tick, while the truck stands still in auto; otherwise
    // it keeps its last value.
    if (gen.autoMode && stopped)
        flashCtr = flashCtr + 1 > 1 ? 0 : flashCtr + 1;
    // Counts down the five slow ticks updateSprayMixer allows after a mixer change, then goes back
    // to the anti-ice rate. At 0 the timer rests and the flag is left alone.
    if (sprayMixerTimer > 0 && --sprayMixerTimer == 0)
        sprayMixerShowing = false;
    // Read-out 1 and the anti-ice read-out may blink in auto at standstill; read-out 2 also needs
    // the main run flag.
    canFlash = stopped && gen.autoMode;
    canFlash2 = canFlash && gen.mainOn;

    const Body::BODY_TYPE mode = gen.mode;
    if (isAntiIce(mode)) {
        if (auto *r = find<ControlText>("ctrl4"))
            r->updateState();
        // The booms use the same lamp flags as the hot buttons, plus the third one, matching the
        // triggers they share.
        setLamp("booml", c.hotButtons.led1);
        setLamp("boomc", c.hotButtons.led2);
        setLamp("boomr", c.hotButtons.led3);
    } else if (mode == Body::B_NOSPREAD) {
        if (c.spreader.ioMap.oAntiIce[0] != 0)
            if (auto *l = find<QLabel>("nsprd_onoff"))
                l->setText(gen.mainOn ? "ON" : "OFF");
    } else {
        if (auto *r = find<ControlText>("ctrl1"))
            r->updateState();
        if (!(gen.autoMode && isDirectional(mode))) {
            if (auto *r = find<ControlText>("ctrl2"))
                r->updateState();
            if (auto *r = find<ControlText>("ctrl3"))
                r->updateState();
            setLamp("hb1", c.hotButtons.led1);
            setLamp("hb2", c.hotButtons.led2);
        }
    }

    updateAutoManEnable();
    for (const char *key : {"mode1", "mode2", "mode3"})
        if (auto *b = find<ListButton>(key))
            b->process();
    showProduct();

    updateReadings();
    // Runs before rotateTemperatureBox. It may have just brought up the icons or put page 0 back,
    // and the rotation then either holds off for the alert or carries on from the reset counter.
    updateAlertsAndTotals();
    rotateTemperatureBox();
    shown.publish();
}

void oper::setLamp(const char *key, bool lit)
{
    auto *b = qobject_cast<QPushButton *>(named(key));
    if (!b)
        return;
    // Stored first, so that a later nameButton call finds the current state.
    b->setProperty(LAMP_PROP, lit);
    // The lamp colour and the name's fitted size share the button's own sheet.
    const QString name = TextFit::fullText(b);
    TextFit::apply(b, {name}, lit ? LAMP_ON : "");
    TextFit::setText(b, name);
}

void oper::updateAutoManEnable()
{
    const tvCore &c = *csys;
    // At 7 MPH the buttons still work, at 8 they are locked, unless manual mode is enabled, which
    // lifts the limit.
    const bool allowed = c.spreader.gen.manModeEnabled || c.sensors.groundSpeed <= AUTO_MAN_MAX_SPEED;
    // autoManBtnDis holds the state last applied, so the buttons are touched only when the answer
    // changes.
    if (autoManBtnDis == !allowed)
        return;
    autoManBtnDis = !allowed;
    for (const char *key : {"mode1", "mode2", "mode3"})
        if (QWidget *w = named(key))
            w->setEnabled(allowed);
}

// The product number changed elsewhere (a remote setting, a body change)
// shows at the list position that holds it.
void oper::showProduct()
{
    auto *prod1 = find<ListButton>("prod1");
    if (!prod1)
        return;
    const auto &prod = csys->spreader.gen.prod;
    const uint8_t index = prod.index;
    // positionOf gives count() for a product that is not on the list. That is one past the last
    // position, and the test further down uses it to tell the two cases apart.
    productPosition = products.positionOf(index);
    prod1->process();
    // A product left out of the list (its ratio went back to 100) still shows
    // by name; the next tap moves on to the main product.
    if (productPosition == products.count())
        TextFit::setText(prod1,
                         index < ProductChoice::PRODUCTS ? QString::fromStdString(tvCore::textCopy(prod.pList[index]))
                                                         : QString(),
                         prod1->rotation());
}

void oper::productTapped()
{
    // The button has already moved productPosition. With products 0, 2 and 5 offered, a tap at
    // position 1 leads to position 2, and product 5 is stored. A position past the list gives -1
    // and leaves the product as it was.
    const int product = products.productAt(productPosition);
    if (product >= 0)
        csys->spreader.gen.prod.index = uint8_t(product);
}

void oper::updateReadings()
{
    tvCore &c = *csys;
    auto show = [this](const char *key, const QString &text) {
        if (auto *l = find<QLabel>(key))
            l->setText(text);
    };
    auto &s = c.sensors;
    auto &ss = c.coreoper.sysSense;
    // The first pass writes all the labels. The pairs live in the core and may already be equal
    // then, which would leave the labels on their starting text.
    const bool all = !readingsShown;
    readingsShown = true;
    if (all || s.airTemp[0] != s.airTemp[1]) {
        // Recorded first, then shown from the record, so label and record agree even if a new
        // reading arrives between the two lines. The pairs below work the same way.
        s.airTemp[1] = s.airTemp[0];
        show("airt", OperText::temperature(s.airTemp[1], OperText::NO_AIR_ROAD_TEMP));
    }
    if (all || s.roadTemp[0] != s.roadTemp[1]) {
        s.roadTemp[1] = s.roadTemp[0];
        show("roadt", OperText::temperature(s.roadTemp[1], OperText::NO_AIR_ROAD_TEMP));
    }
    if (all || ss.oilTemp[0] != ss.oilTemp[1]) {
        ss.oilTemp[1] = ss.oilTemp[0];
        show("oilt", OperText::temperature(ss.oilTemp[1], OperText::NO_OIL_TEMP));
    }
    if (all || ss.oilLevel[0] != ss.oilLevel[1]) {
        ss.oilLevel[1] = ss.oilLevel[0];
        show("oill", OperText::oilLevel(ss.oilLevel[1]));
    }
    if (all || s.pumpPres[0] != s.pumpPres[1]) {
        s.pumpPres[1] = s.pumpPres[0];
        show("pumpp", OperText::pressure(s.pumpPres[1]));
    }
    if (all || s.loadPres[0] != s.loadPres[1]) {
        s.loadPres[1] = s.loadPres[0];
        show("loadp", OperText::pressure(s.loadPres[1]));
    }
}

void oper::updateAlertsAndTotals()
{
    tvCore &c = *csys;
    // While anti-ice is active only the temperature box is handled; the early return leaves the
    // totals and the primary icons untouched.
    if (c.spreader.gen.activeAntiIce) {
        // The secondary icons share the temperature box, one second each.
        const bool alert = apanelSec->hasAlert();
        // With an alert, page 0 gives way to the icons on one call and comes back on the next.
        // When the alert ends with the icons in view, the second branch also restores page 0.
        // Resetting the counter there gives the air and road page a full turn before the oil page.
        if (alert && tempStack->currentIndex() == 0) {
            tempStack->setCurrentIndex(2);
        } else if (tempStack->currentIndex() == 2) {
            tempStack->setCurrentIndex(0);
            wxsnMode = true;
            wxsnCtr = 0;
        }
        return;
    }
    if (auto *l = find<QLabel>("totalg"))
        TextFit::setText(l, OperText::total(c.dataLog.totals.granularMainPage));
    if (auto *l = find<QLabel>("totall"))
        TextFit::setText(l, OperText::total(c.dataLog.totals.liquidMainPage));
    // Only the totals page gives way to the icons, and it returns when no alert is left. The
    // anti-ice page has index 1 and matches neither test, so it stays.
    if (apanelPri->hasAlert()) {
        if (topStack->currentIndex() == 0)
            topStack->setCurrentIndex(2);
    } else if (topStack->currentIndex() == 2) {
        topStack->setCurrentIndex(0);
    }
}

void oper::rotateTemperatureBox()
{
    const auto &ss = csys->coreoper.sysSense;
    // Only with active anti-ice do the icons share the box.
    if (csys->spreader.gen.activeAntiIce && apanelSec->hasAlert())
        return;
    // With neither oil sensor fitted there is nothing to rotate to, so the air and road page
    // stays.
    if (!ss.analogOilSensor && !ss.analogTempSensor) {
        tempStack->setCurrentIndex(0);
        return;
    }
    // From 0 the counter needs four ticks to reach 4, and the fifth shows the oil page. It
    // restarts at 1, so from then on the pages change every fourth tick. wxsnMode holds which page
    // is next: true for oil.
    if (wxsnCtr > 3) {
        tempStack->setCurrentIndex(wxsnMode ? 1 : 0);
        wxsnMode = !wxsnMode;
        wxsnCtr = 1;
    } else {
        ++wxsnCtr;
    }
}

// ------------------------------------------------------------ buttons

void oper::hb1Pressed() { csys->hotButtons.triggered1 = true; }
// Needed for the trigger to end: nothing else on this screen clears it.
void oper::hb1Released() { csys->hotButtons.triggered1 = false; }
void oper::hb2Pressed() { csys->hotButtons.triggered2 = true; }
void oper::hb2Released() { csys->hotButtons.triggered2 = false; }
void oper::hb3Pressed() { csys->hotButtons.triggered3 = true; }
void oper::hb3Released() { csys->hotButtons.triggered3 = false; }

// Resets only the figure on this page; the per-product totals in the datalog keep counting. The
// label follows on a later slow tick.
void oper::prodTotalClicked()
{
    csys->dataLog.totals.granularMainPage = 0;
}

// The pre-wet and anti-ice totals of the datalog are likewise left alone.
void oper::liqTotalClicked()
{
    csys->dataLog.totals.liquidMainPage = 0;
}

// Only layoutDirectional looks at autoMode, so the other bodies need no new layout when it
// changes.
void oper::autoManChangedXzalt()
{
    if (isDirectional(csys->spreader.gen.mode))
        updateStatic();
}
