/*
 * Clicks and polls a ListButton and checks that the bound value, its mirror, the label, the
 * trigger flag and the changed() signal move together. Container 0 is the value, which also serves
 * as the index into the added labels, and container 1 is a copy. A click steps the value and wraps
 * after the last label, while process() picks up what was written from outside. The last test
 * paints buttons instead and measures where the ink lies to tell which way the text runs.
 */
#include "WidgetFixture.h"

#include "ListButton.h"
#include "QPushButtonRotate.h"

#include <QImage>

#include <memory>

class ListButtonTest : public WidgetFixture
{
};

TEST_F(ListButtonTest, IndexStepsWrapAndWriteMirrorTriggerAndSignal)
{
    // The mirror starts at 9, so the 0 expected before any click shows that setting the button up
    // already copies the value to it.
    uint8_t v = 0, mirror = 9;
    core->data_bus.csend_main = false;
    ListButton b(host.get());
    b.setContainer(&v, ListButton::UINT8, 0);
    b.setContainer(&mirror, ListButton::UINT8, 1);
    b.setContainer(&mirror, ListButton::UINT8, 3);  // ignored
    b.setTrigger(&core->data_bus.csend_main);
    for (const char *t : {"Piston Pump", "Gear Pump", "Disabled"})
        b.addItem(t);
    EXPECT_EQ("Piston Pump", b.text());
    EXPECT_EQ(0, mirror);

    int changes = 0;
    // No step can give 255, so a slot that did not run would show up in the comparison.
    uint8_t seenInClicked = 255;
    QObject::connect(&b, &ListButton::changed, [&] { ++changes; });
    // A page's own clicked() slot runs after the value moved.
    QObject::connect(&b, &QPushButton::clicked, [&] { seenInClicked = v; });
    // With three labels the value goes 0, 1, 2 and back to 0: it wraps at the number of labels,
    // not at the end of the byte.
    const std::vector<std::pair<uint8_t, const char *>> steps = {{1, "Gear Pump"}, {2, "Disabled"}, {0, "Piston Pump"}};
    for (const auto &s : steps) {
        // Lowered before each click, so that every click has to raise it itself.
        core->data_bus.csend_main = false;
        QTest::mouseClick(&b, Qt::LeftButton);
        EXPECT_EQ(s.first, v);
        EXPECT_EQ(s.first, mirror);
        EXPECT_EQ(s.first, seenInClicked);
        EXPECT_EQ(s.second, b.text());
        EXPECT_TRUE(core->data_bus.csend_main);
    }
    EXPECT_EQ(3, changes);
}

TEST_F(ListButtonTest, OutsideValuesShowOnThePollOnce)
{
    uint8_t v = 7, mirror = 0;
    ListButton b(host.get());
    b.setContainer(&v, ListButton::UINT8, 0);
    b.setContainer(&mirror, ListButton::UINT8, 1);
    // Tells a label that was cleared from one that was never set: adding items must replace this
    // text even though 7 has no label.
    b.setText("before");
    int changes = 0;
    QObject::connect(&b, &ListButton::changed, [&] { ++changes; });
    for (const char *t : {"A", "B", "C"})
        b.addItem(t);
    EXPECT_EQ("", b.text()) << "7 has no label: none is shown";
    EXPECT_EQ(0, changes);
    // From a value without a label a click starts again at the first one: 7 becomes 0, not 8.
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(0, v);
    EXPECT_EQ("A", b.text());

    v = 3;  // equal to the number of labels: no label, mirror and signal go
    changes = 0;
    b.process();
    EXPECT_EQ("", b.text()) << "never another value's label";
    EXPECT_EQ(3, mirror);
    EXPECT_EQ(1, changes);

    // The second poll finds nothing new and must stay silent, so the count goes from 1 to 2 and no
    // further.
    v = 2;  // changed elsewhere
    b.process();
    b.process();
    EXPECT_EQ("C", b.text());
    EXPECT_EQ(2, changes);

    // Labels added after a value beyond them show it once they reach it.
    uint8_t one = 1;
    ListButton c(host.get());
    c.setContainer(&one, ListButton::UINT8, 0);
    // Index 1 has no label until the second item arrives. That item must then show without a poll
    // or a click.
    c.addItem("first");
    EXPECT_EQ("", c.text());
    c.addItem("second");
    EXPECT_EQ("second", c.text());
    c.clearItems();
    EXPECT_EQ("", c.text());
    EXPECT_EQ(0, c.itemCount());
}

TEST_F(ListButtonTest, FlagsFlipIncludingTheCoresAtomicFlags)
{
    core->spreader.gen.autoMode = false;
    ListButton b(90, host.get());
    // For a BOOL container label 0 stands for false and label 1 for true, so the order of the two
    // addItem() calls matters.
    b.setContainer(&core->spreader.gen.autoMode, ListButton::BOOL, 0);
    b.addItem("MAN");
    b.addItem("AUTO");
    EXPECT_EQ("MAN", b.text());
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_TRUE(core->spreader.gen.autoMode);
    EXPECT_EQ("AUTO", b.text());
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_FALSE(core->spreader.gen.autoMode);
    EXPECT_EQ("MAN", b.text());

    core->spreader.gen.autoMode = true;  // set by the controller
    b.process();
    EXPECT_EQ("AUTO", b.text());

    // A flag byte holding some other non-zero value is true and a tap clears it.
    uint8_t odd = 2;
    ListButton c(host.get());
    c.setContainer(&odd, ListButton::BOOL, 0);
    c.addItem("Off");
    c.addItem("On");
    EXPECT_EQ("On", c.text());
    QTest::mouseClick(&c, Qt::LeftButton);
    EXPECT_EQ(0, odd);
    EXPECT_EQ("Off", c.text());
}

TEST_F(ListButtonTest, RotatedButtonPaintsTurned)
{
    // Black text on plain white with no frame: the dark pixels are the label.
    const QString plain = "QPushButton { background: white; color: black; border: none; }";
    struct Case {
        const char *what;
        int rcw;
        bool list;
    };
    for (const Case &c : {Case{"list button turned", 90, true}, Case{"push button turned", 90, false},
                          Case{"list button upright", 0, true}}) {
        SCOPED_TRACE(c.what);
        // Declared before b, so it outlives the button that is bound to it.
        uint8_t v = 0;
        std::unique_ptr<QPushButton> b;
        if (c.list) {
            auto *l = new ListButton(c.rcw, host.get());
            l->setContainer(&v, ListButton::UINT8, 0);
            // The wide letter comes first and the dots after it, so the half with more ink is the
            // start of the text. An evenly inked label could not tell a clockwise turn from the
            // opposite one.
            l->addItem("W.....");
            // b owns the button although host is its parent; deleting it at the end of each pass
            // takes it off the host, so no button is left for the next pass.
            b.reset(l);
        } else {
            b.reset(new QPushButtonRotate("W.....", c.rcw, host.get()));
        }
        b->setStyleSheet(plain);
        b->setGeometry(0, 0, 50, 90);
        const QImage img = b->grab().toImage();
        ASSERT_EQ(QSize(50, 90), img.size());

        // Starts empty and grows by each dark pixel, ending as the smallest box around the label.
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128)
                    box |= QRect(x, y, 1, 1);
        ASSERT_FALSE(box.isEmpty()) << "no label drawn";
        // Ink in the first and second half of the box along the text's run.
        long first = 0, second = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (qGray(img.pixel(x, y)) < 128) {
                    // Turned text runs down the image, so its halves are split by y; upright text
                    // is split by x.
                    const bool early = c.rcw ? y < box.center().y() : x < box.center().x();
                    (early ? first : second)++;
                }
        if (c.rcw) {
            EXPECT_GT(box.height(), box.width()) << "the text runs down the button";
            EXPECT_GT(first, second) << "a clockwise turn puts the start of the text at the top";
        } else {
            EXPECT_GT(box.width(), box.height()) << "the text runs across the button";
            EXPECT_GT(first, second) << "the text starts at the left";
        }
    }
}
