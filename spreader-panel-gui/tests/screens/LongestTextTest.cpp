// Every label, button and entry of every screen, page and dialog, filled
// with the longest values a truck holds, keeps its text whole inside its box.
#include "ScreensFixture.h"

#include "AlertBox.h"
#include "AlertDialog.h"
#include "CalibrationDialog.h"
#include "ConfigManager.h"
#include "ControlText.h"
#include "DateTimeDialog.h"
#include "ItemPickerDialog.h"
#include "ListButton.h"
#include "ProductChoice.h"
#include "LongestValues.h"
#include "SliderButton.h"
#include "SliderValue.h"
#include "TextEntry.h"
#include "TextFit.h"
#include "cfgFrame.h"
#include "datalog.h"
#include "oper.h"
#include "sensor.h"
#include "sys.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"
#include "wifi.h"
#include "wifi_c.h"
#include "wifi_c_wrap.h"

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <memory>

namespace {

// The smallest type a panel text is drawn in, in pixels: readable at arm's
// length in a moving cab.
const int SMALLEST_PX = 12;

QString describe(const QString &where, const QWidget *w, const QString &text, const QRect &box)
{
    QString key = w->objectName();
    for (const QWidget *p = w; key.isEmpty() && p; p = p->parentWidget())
        key = p->objectName().isEmpty() ? QString() : "in " + p->objectName();
    return QString("%1: %2 %3 \"%4\" in %5x%6 (font %7px)")
        .arg(where, w->metaObject()->className(), key, text)
        .arg(box.width())
        .arg(box.height())
        .arg(QFontInfo(w->font()).pixelSize());
}

// A read-out's text, centred in it, stays inside its framed box's border
// with a little room.
void checkReadout(const QString &where, ControlText *ct, QStringList &bad)
{
    QWidget *box = ct->parentWidget();
    const QRect inner = box->contentsRect().adjusted(2, 0, -2, 0);
    const QRect mine = ct->geometry();
    for (const auto &t : {std::make_pair(ct->valueText(), ct->valueFont()),
                          std::make_pair(ct->unitsText(), ct->unitsFont())}) {
        const int w = QFontMetrics(t.second).horizontalAdvance(t.first);
        const int left = mine.left() + (mine.width() - w) / 2;
        if (left < inner.left() || left + w - 1 > inner.right())
            bad << describe(where, ct, t.first, inner);
    }
}

// Only a text that a file or the remote road brings past its page's own
// limit may be cut, and then only at its end.
// Texts the walk itself brings past what any box holds.
QStringList walkOverlong;

bool mayBeCut(const QString &full)
{
    for (const QString &t : walkOverlong)
        if (full.contains(t))
            return true;
    for (const std::string &t : LongestValues::overlong())
        if (full.contains(QString::fromStdString(t)))
            return true;
    return false;
}

// What is wrong with `shown` standing for `full` in `box`, or empty:
// whole (line breaks only at blanks) or, where allowed, cut at its end with "…".
// `anyCut`: a text that opens whole on a tap (an entry) may always end in "…".
QString fault(const QFont &font, const QString &full, const QString &shown, const QSize &box, bool wrap,
              bool anyCut = false)
{
    if (!TextFit::fits(font, shown, box, wrap))
        return "clipped";
    if (QFontInfo(font).pixelSize() < SMALLEST_PX)
        return "below the smallest type";
    // A text of several lines is read line by line.
    const QStringList fullLines = full.split('\n'), shownLines = shown.split('\n');
    if (fullLines.size() > 1 && fullLines.size() == shownLines.size()) {
        for (int i = 0; i < fullLines.size(); ++i) {
            const QString why = fault(font, fullLines[i], shownLines[i], box, wrap, anyCut);
            if (!why.isEmpty())
                return why;
        }
        return QString();
    }
    const QString whole = full.simplified(), drawn = shown.simplified();
    if (drawn == whole)
        return QString();
    const QChar ellipsis(0x2026);
    if (!drawn.endsWith(ellipsis) || !whole.startsWith(drawn.chopped(1).trimmed()))
        return "not read from its first letter";
    return anyCut || mayBeCut(full) ? QString() : "cut";
}

void report(QStringList &bad, const QString &where, const QWidget *w, const QString &full, const QString &why,
            const QRect &box)
{
    if (!why.isEmpty())
        bad << describe(where, w, full + " (" + why + ")", box);
}

// An entry's text, whole or ending in "…" from its first letter, inside
// the room its frame and margins leave; a masked one from its start.
void checkEntry(const QString &where, QLineEdit *e, QStringList &bad)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    const QRect box = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    // Two pixels each side are the line edit's own margin.
    const QSize room(box.width() - 4, box.height());
    if (e->echoMode() != QLineEdit::Normal) {
        if (!TextFit::fits(e->font(), e->displayText(), room) && e->cursorPosition() != 0)
            bad << describe(where, e, e->displayText() + " (not shown from its start)", box);
        return;
    }
    if (e->text().isEmpty())
        return;
    // The whole text is the bound value: what the keyboard opens with.
    const auto *bound = qobject_cast<const TextEntry *>(e);
    const QString full = bound ? bound->valueText() : e->text();
    report(bad, where, e, full, fault(e->font(), full, e->text(), room, false, true), box);
}

// Where a label's text is drawn, in `top`'s coordinates.
QRect drawnRect(const QLabel *l, const QWidget *top)
{
    const QRect box = TextFit::labelBox(l);
    const QFontMetrics fm(l->font());
    const QStringList lines = l->text().split(QLatin1Char('\n'));
    int w = 0;
    for (const QString &line : lines)
        w = std::max(w, fm.horizontalAdvance(line));
    const QSize size(std::min(w, box.width()), std::min(int(lines.size()) * fm.height(), box.height()));
    const QRect r = QStyle::alignedRect(l->layoutDirection(), l->alignment(), size, box);
    return QRect(l->mapTo(top, r.topLeft()), r.size());
}

// Every visible text widget under `top`, as it is painted now.
void checkTree(const QString &where, QWidget *top, QStringList &bad)
{
    top->grab(); // paints: bound widgets take their values when painted
    QList<QWidget *> all = top->findChildren<QWidget *>();
    all.prepend(top);
    QList<QPair<const QLabel *, QRect>> drawn;
    for (QWidget *w : all) {
        if (w != top && !w->isVisibleTo(top))
            continue;
        if (auto *ct = qobject_cast<ControlText *>(w)) {
            checkReadout(where, ct, bad);
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            const QString t = l->text();
            if (t.isEmpty() || Qt::mightBeRichText(t))
                continue;
            const QRect box = TextFit::labelBox(l);
            const QString full = TextFit::fullText(l);
            report(bad, where, l, full, fault(l->font(), full, t, box.size(), l->wordWrap()), box);
            drawn << qMakePair(static_cast<const QLabel *>(l), drawnRect(l, top));
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            QStringList texts;
            int rotation = 0;
            if (auto *lb = qobject_cast<ListButton *>(b)) {
                texts = lb->items(); // every choice, not only the one shown
                rotation = lb->rotation();
            } else if (auto *sb = qobject_cast<SliderButton *>(b)) {
                texts = SliderValue::extremeTexts(sb->config);
            }
            const QRect box = TextFit::buttonBox(b, rotation);
            for (const QString &t : texts)
                if (!t.isEmpty() && !TextFit::fits(b->font(), t, box.size()) && !mayBeCut(t))
                    bad << describe(where, b, t, box);
            const QString caption = b->text();
            if (QString(caption).remove("&&").contains('&'))
                bad << describe(where, b, caption + " (\"&\" taken as a shortcut mark)", box);
            const QString full = TextFit::fullText(b);
            if (!caption.isEmpty())
                report(bad, where, b, full, fault(b->font(), full, TextFit::drawnCaption(caption), box.size(), false),
                       box);
        } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
            checkEntry(where, e, bad);
        } else if (auto *a = qobject_cast<AlertBox *>(w)) {
            // Drawn by the banner itself: no letter may touch its side edges.
            const QImage img = a->grab().toImage();
            const QColor ink = a->palette().color(QPalette::Text);
            const QRect r = a->contentsRect();
            for (int x : {r.left(), r.right()})
                for (int y = r.top(); y <= r.bottom(); ++y)
                    if (!a->displayText().isEmpty() && QColor(img.pixel(x, y)) == ink) {
                        bad << describe(where, a, a->displayText() + " (cut at its sides)", r);
                        y = r.bottom();
                    }
        }
    }
    // A text runs into no other (a total into its units), nor ends where the next begins.
    const int gap = 4;
    for (int i = 0; i < drawn.size(); ++i)
        for (int j = i + 1; j < drawn.size(); ++j)
            if (drawn[i].second.adjusted(-gap, 0, gap, 0).intersects(drawn[j].second))
                bad << describe(where, drawn[i].first, drawn[i].first->text() + " runs into \"" +
                                    drawn[j].first->text() + "\"", drawn[i].second);
}

} // namespace

class LongestTextTest : public ScreensFixture
{
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        QFile css(QString::fromStdString(root->path("/trelvan/config/style.css")));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        app()->setStyleSheet(QString::fromLatin1(css.readAll()));
        core->o.alertsController->init();
        core->o.sysConfig->init();
        core->data_bus.gotInitial = true;
        host.reset(new QWidget(nullptr, Qt::FramelessWindowHint));
        host->setObjectName("screenHost");
        host->setFixedSize(480, 272);
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        app()->setStyleSheet(QString());
        ScreensFixture::TearDown();
    }
    void walkEveryScreen();
    std::unique_ptr<QWidget> host;
};

// Names at their page's own limit read whole, at a readable size; names only
// a file or the remote road brings may end in "…" but read from their start.
TEST_F(LongestTextTest, EveryTextOfEveryScreenReadsWholeAtTheLongestValues)
{
    for (auto fill : {&LongestValues::fillPageLimits, &LongestValues::fill}) {
        SCOPED_TRACE(fill == &LongestValues::fill ? "values of any road" : "values at the page limits");
        fill(*core);
        core->setBody();
        walkEveryScreen();
    }
}

void LongestTextTest::walkEveryScreen()
{
    QStringList bad;
    tvCore &c = *core;
    struct tm now {};
    now.tm_year = 127; // Wednesday, September 29 2027, 12:59 PM: the widest date
    now.tm_mon = 8;
    now.tm_mday = 29;
    now.tm_wday = 3;
    now.tm_hour = 12;
    now.tm_min = 59;
    c.calendar.lTime = &now;

    // A screen of the main rotation: built, shown and refreshed as the window
    // manager does, then each of its states.
    struct Screen {
        const char *name;
        std::function<Window *()> make;
        std::function<void(Window &)> after;
    };
    const Body::BODY_TYPE bodies[] = {Body::B_STANDARD, Body::B_TOW_PLOW, Body::B_XZALT,   Body::B_DIST_SPIN,
                                      Body::B_FRS,      Body::B_ANTIICE,  Body::B_SPRAY,   Body::B_NOSPREAD};
    std::vector<Screen> screens;
    for (int i = 0; i < 8; ++i)
        for (bool autoMode : {false, true})
            screens.push_back({autoMode ? "operating, auto" : "operating, manual",
                               [this, &c, i, autoMode, bodies]() -> Window * {
                                   c.spreader.gen.bodyIndex = uint8_t(i);
                                   c.setBody();
                                   c.spreader.gen.mode = bodies[i];
                                   c.spreader.gen.autoMode = autoMode;
                                   c.spreader.gen.mainOn = true;
                                   c.spreader.gen.secOn = true;
                                   c.spreader.ioMap.oAntiIce[0] = 0x12;
                                   return new oper(corePtr, host.get());
                               },
                               nullptr});
    screens.push_back({"operating, oil page",
                       [this, &c]() -> Window * {
                           c.spreader.gen.bodyIndex = 0;
                           c.setBody();
                           c.coreoper.sysSense.analogOilSensor = true;
                           return new oper(corePtr, host.get());
                       },
                       [](Window &w) {
                           for (int i = 0; i < 5; ++i)
                               w.slowUpdate();
                       }});
    // The longest alert text shipped, raised through the alerts controller.
    screens.push_back({"operating, alert banner",
                       [this, &c]() -> Window * {
                           c.spreader.gen.bodyIndex = 0;
                           c.setBody();
                           return new oper(corePtr, host.get());
                       },
                       [&c](Window &) { c.o.alertsController->trigger("aicle", false); }});
    // A chosen product that its ratio has taken out of the list still shows by name.
    screens.push_back({"operating, product not in the list",
                       [this, &c]() -> Window * {
                           c.spreader.gen.bodyIndex = 0;
                           c.setBody();
                           c.spreader.gen.prod.altRatios[1] = ProductChoice::NO_ALTERNATE;
                           c.spreader.gen.prod.index = 2;
                           return new oper(corePtr, host.get());
                       },
                       [](Window &w) {
                           w.updateStatic();
                           w.slowUpdate();
                       }});
    screens.push_back({"system", [this]() -> Window * { return new sys(corePtr, host.get()); }, nullptr});
    screens.push_back({"datalog", [this]() -> Window * { return new datalog(corePtr, host.get()); }, nullptr});
    screens.push_back({"diagnostics connection", [this]() -> Window * { return new wifi(corePtr, host.get()); }, nullptr});
    screens.push_back({"WiFi settings", [this]() -> Window * { return new wifi_c_wrap(corePtr, host.get()); }, nullptr});
    for (const Screen &s : screens) {
        std::unique_ptr<Window> w(s.make());
        w->show();
        w->updateStatic();
        for (int i = 0; i < 2; ++i) {
            w->fastUpdate();
            w->slowUpdate();
        }
        if (s.after)
            s.after(*w);
        checkTree(s.name, w.get(), bad);
    }
    {
        sensor page(corePtr, host.get());
        page.show();
        for (int p = 0; p < sensor::PAGE_COUNT; ++p) {
            page.slowUpdate();
            checkTree(QString("sensor page %1").arg(p), &page, bad);
            page.nextPage();
        }
    }

    // The dialogs the operator opens.
    {
        DateTimeDialog d(host.get());
        d.show();
        checkTree("date and time", &d, bad);
    }
    {
        // Profile names as found on a stick: long, blank (the stick's root) and with an "&".
        const std::vector<std::string> names{LongestValues::phrase(32, 1), "", "SALT & SAND",
                                             LongestValues::name(32, 3)};
        onEachModal("ItemPickerDialog", [&](QWidget *dlg) {
            checkTree("item picker", dlg, bad);
            dlg->close();
        });
        ItemPickerDialog pick(names, host.get());
    }
    // An alert popup with a text as long as a line of the alert table may be,
    // and one that is a single word too long for a line: cut, from its start.
    walkOverlong = {QString::fromStdString(LongestValues::name(64, 2))};
    for (const QString &text : {QString::fromStdString(LongestValues::phrase(200, 1)), walkOverlong[0]}) {
        whenModal([&](QWidget *dlg) {
            checkTree("alert popup", dlg, bad);
            dlg->close();
        });
        AlertDialog d(text, nullptr, host.get());
        d.exec();
    }
    {
        uint8_t limits[2] = {0, 255};
        unsigned int feedback = 4294967295u;
        CalibrationDialog d(limits, &c.calibrate.runtime, &c.calibrate.preWet, &c.calibrate.runType, "Pre Wet",
                            host.get());
        d.setFeedbackContainer(&feedback);
        d.setUnits("Gals");
        d.show();
        checkTree("calibration", &d, bad);
    }
    {
        datalog page(corePtr, host.get());
        page.show();
        for (auto open : {&datalog::granTextClicked, &datalog::liquidTextClicked}) {
            whenModal([&](QWidget *dlg) {
                checkTree("datalog totals", dlg, bad);
                dlg->close();
            });
            (page.*open)();
        }
    }

    // Every configuration page, each body's pages and the function pages.
    {
        ConfigManager mgr(nullptr, corePtr, host.get());
        mgr.show();
        mgr.load();
        for (int i = 0; i < mgr.pageCount(); ++i) {
            mgr.showPage(i);
            checkTree(QString("configuration page %1").arg(i + 1), &mgr, bad);
        }
        // The network editor, opened on a stored network of 32 bytes.
        for (int i = 0; i < mgr.pageCount(); ++i)
            if (auto *w = dynamic_cast<wifi_c *>(mgr.page(i))) {
                mgr.showPage(i);
                whenModal([&](QWidget *dlg) {
                    checkTree("network editor", dlg, bad);
                    dlg->close();
                });
                AP_CFG ap = c.wifi_ctrl.wifiAps[0];
                w->runEdit(ap, 0);
            }
        for (size_t b = 0; b < c.body.size(); ++b) {
            c.spreader.gen.bodyIndex = uint8_t(b);
            c.setBody();
            mgr.updateBody();
            for (int pg = 0; pg < 2; ++pg) {
                mgr.showPage(mgr.bodyStart() + pg);
                checkTree(QString("body %1 page %2").arg(b).arg(pg + 1), &mgr, bad);
            }
        }
    }
    c.calendar.lTime = nullptr;
    EXPECT_TRUE(bad.isEmpty()) << bad.size() << " texts do not fit:\n" << bad.join("\n").toStdString();
}

// Texts from data at their most awkward, in a box that wraps and a button
// that does not: each is drawn whole or cut after a whole character, from
// its first letter, never smaller than the floor, and "&" is itself.
TEST_F(LongestTextTest, AwkwardTextsReadFromTheirFirstLetterAndCutOnlyBetweenCharacters)
{
    const QString ellipsis(QChar(0x2026));
    const QString rows[] = {
        QString::fromUtf8("Café-Gäste"),
        QString::fromUtf8("ä").repeated(32),
        QString::fromUtf8("a\u0308").repeated(32), // the same, decomposed
        QString::fromUtf8("\U0001F69A").repeated(20),    // outside the basic plane
        QString(),
        QString(8, QLatin1Char(' ')),
        QString::fromStdString(LongestValues::name(32, 1)), // one word, no blank to break at
        QStringLiteral("SALT & SAND"),
        QStringLiteral("<b>SALT</b>"),
    };
    QWidget page(host.get());
    page.setGeometry(0, 0, 480, 272);
    QLabel *label = new QLabel(&page);
    label->setWordWrap(true);
    label->setGeometry(10, 10, 90, 40);
    QPushButton *button = new QPushButton(&page);
    button->setGeometry(10, 60, 90, 40);
    page.show();
    for (const QString &text : rows) {
        SCOPED_TRACE(text.toStdString());
        TextFit::setText(label, text);
        TextFit::apply(button, {text});
        TextFit::setText(button, text);
        for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(button)}) {
            const bool isButton = w == button;
            const QString drawn = isButton ? TextFit::drawnCaption(button->text()) : label->text();
            const QRect box = isButton ? TextFit::buttonBox(button) : TextFit::labelBox(label);
            EXPECT_EQ(TextFit::fullText(w), text);
            EXPECT_GE(QFontInfo(w->font()).pixelSize(), SMALLEST_PX);
            EXPECT_TRUE(TextFit::fits(w->font(), drawn, box.size())) << drawn.toStdString();
            QString kept = drawn;
            kept.replace(QLatin1Char('\n'), QLatin1Char(' '));
            if (kept.endsWith(ellipsis)) {
                kept.chop(1);
                // Line breaks replace blanks; what is left is the text's start.
                const QString start = QString(text).remove(QLatin1Char(' ')).left(QString(kept).remove(' ').size());
                EXPECT_EQ(QString(kept).remove(' '), start);
                const int cut = start.size();
                const QString whole = QString(text).remove(QLatin1Char(' '));
                ASSERT_LT(cut, whole.size());
                EXPECT_FALSE(whole[cut].isLowSurrogate()) << "a character split in two";
                EXPECT_FALSE(whole[cut].isMark()) << "a letter parted from its accent";
            } else {
                EXPECT_EQ(kept.simplified(), text.simplified());
            }
        }
        EXPECT_FALSE(QString(button->text()).remove("&&").contains('&')) << "an \"&\" taken as a shortcut mark";
    }
    // Shown as typed, not as markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// A box that wraps its text (an alert popup) takes a second line at the
// style's own size before it takes a smaller type.
TEST_F(LongestTextTest, AWrappingBoxTakesASecondLineBeforeASmallerType)
{
    QLabel styled(host.get());
    styled.setObjectName("alertText");
    styled.ensurePolished();
    const int stylePx = QFontInfo(styled.font()).pixelSize();
    whenModal([&](QWidget *dlg) {
        QLabel *msg = dlg->findChild<QLabel *>("alertText");
        ASSERT_TRUE(msg);
        EXPECT_EQ(QFontInfo(msg->font()).pixelSize(), stylePx);
        EXPECT_EQ(msg->text().count('\n'), 1) << msg->text().toStdString();
        dlg->close();
    });
    AlertDialog d(QString("Closed loop error on the auger: switch to open loop?"), nullptr, host.get());
    d.exec();
}
