#include "WidgetFixture.h"

#include "TextArrow.h"
#include "WifiStrength.h"

#include <QEvent>
#include <QImage>
#include <QTest>

namespace {

// Columns of row y that hold something other than the background colour.
std::pair<int, int> paintedSpan(const QImage &img, int y, QRgb background)
{
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) != background) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject
{
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

} // namespace

class SmallWidgetsTest : public WidgetFixture
{
};

TEST_F(SmallWidgetsTest, ArrowLengthsTextsAndZeroLength)
{
    uint8_t v = 0;
    std::string shown;
    TextArrow a("Ft", false, host.get());
    a.setGeometry(0, 0, 300, 100);
    a.show();
    a.setContainer(&v);
    a.setCDValue(&shown);
    EXPECT_EQ(60, a.barLength(0));
    EXPECT_EQ(260, a.barLength(33));
    v = 33;
    a.update();
    EXPECT_EQ("33 Ft", shown.substr(0, 5));

    a.setAppendText("Ln");
    a.setValOffset(0.5);
    EXPECT_EQ("3.5 Ln", a.valueText(3));

    // A lane length of 0 (or less) draws the full bar instead of dividing.
    for (int len : {0, -3}) {
        a.setLength(len);
        EXPECT_EQ(260, a.barLength(0)) << len;
        EXPECT_EQ(260, a.barLength(200)) << len;
        EXPECT_FALSE(a.grab().toImage().isNull());
    }
}

TEST_F(SmallWidgetsTest, ArrowPaintsItsBarAndClampsAReversedTip)
{
    uint8_t v = 0;
    TextArrow right("Ft", false, host.get());
    right.setGeometry(0, 0, 300, 100);
    right.setContainer(&v);
    QPalette pal = right.palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);  // the text hides in the bar
    right.setPalette(pal);
    right.setAutoFillBackground(true);
    QImage img = right.grab().toImage();
    // Above the bar only the head shows, from its base at x 60; the bar
    // starts at x 0 and the tip is 40 further out than the base.
    auto top = paintedSpan(img, 5, qRgb(0, 0, 0));
    EXPECT_NEAR(60, top.first, 1);
    auto bar = paintedSpan(img, 30, qRgb(0, 0, 0));
    EXPECT_EQ(0, bar.first);
    auto mid = paintedSpan(img, 50, qRgb(0, 0, 0));
    EXPECT_NEAR(100, mid.second, 2);

    TextArrow left("Ft", true, host.get());
    left.setGeometry(0, 0, 150, 100);
    left.setContainer(&v);
    left.setPalette(pal);
    left.setAutoFillBackground(true);
    v = 33;  // 60 + 33 * (50 / 33) = 110, tip at 150 - 110 - 40 = 0
    left.setDefaults(60, 33, 60, true);  // a longer head: its tip would pass x 0
    img = left.grab().toImage();
    mid = paintedSpan(img, 50, qRgb(0, 0, 0));
    EXPECT_EQ(0, mid.first);
    EXPECT_EQ(149, mid.second);
}

TEST_F(SmallWidgetsTest, SignalBarsFillFromTheSmallestBar)
{
    struct Case { bool vert; uint8_t count; int filled; };
    const Case cases[] = {{false, 0, 0}, {false, 2, 2}, {false, 4, 4}, {false, 9, 4},
                          {true, 0, 0},  {true, 1, 1},  {true, 4, 4}};
    for (const Case &k : cases) {
        uint8_t count = k.count;
        WifiStrength w(k.vert, 4, &count, host.get());
        w.setGeometry(0, 0, 90, 90);
        QPalette pal = w.palette();
        pal.setColor(QPalette::Window, Qt::black);
        pal.setColor(QPalette::Text, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::red);
        w.setPalette(pal);
        w.process();
        EXPECT_EQ(k.count, w.shownBars());
        const QImage img = w.grab().toImage();
        // Sample the middle of each bar.
        int filled = 0;
        std::vector<bool> fill;
        for (int i = 0; i < 4; ++i) {
            QPoint c;
            if (!k.vert) {
                const int s = 90 / 9;
                c = QPoint(s * (2 * i + 1) + s / 2, 90 - 6);
            } else {
                const int s = 90 / 9;
                c = QPoint(45, s * (2 * i + 1) + s / 2);
            }
            const bool on = img.pixel(c) == qRgb(255, 255, 255);
            fill.push_back(on);
            filled += on;
        }
        EXPECT_EQ(k.filled, filled) << (k.vert ? "vertical " : "horizontal ") << int(k.count);
        if (k.filled > 0 && k.filled < 4) {
            // Horizontal fills the short left bars first, vertical the small bottom ones.
            EXPECT_TRUE(k.vert ? fill[3] : fill[0]);
            EXPECT_FALSE(k.vert ? fill[0] : fill[3]);
        }
    }
}

TEST_F(SmallWidgetsTest, PollRepaintsOnlyOnChange)
{
    uint8_t count = 1;
    WifiStrength w(false, 4, &count, host.get());
    w.setGeometry(0, 0, 90, 35);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    PaintCounter paints(&w);
    w.process();
    ASSERT_TRUE(waitFor([&] { return paints.count > 0; }));
    struct Step {
        uint8_t count;
        bool repaints;
    } steps[] = {{1, false}, {3, true}, {3, false}, {0, true}, {0, false}};
    for (const Step &s : steps) {
        SCOPED_TRACE(int(s.count));
        count = s.count;
        paints.count = 0;
        w.process();
        // Long enough for a scheduled paint to be delivered.
        QTest::qWait(50);
        EXPECT_EQ(paints.count > 0, s.repaints);
    }
}
