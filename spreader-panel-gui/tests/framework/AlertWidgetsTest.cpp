// Alert banner, alert popup, alert icon panel, tappable label and item picker
// on real widgets.
#include "../GuiFixture.h"

#include "AlertBox.h"
#include "AlertDialog.h"
#include "AlertIconPanel.h"
#include "AlertIcons.h"
#include "ButtonLabel.h"
#include "ItemPickerDialog.h"
#include "TextFit.h"
#include "Window.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// The ids in queue order; the front entry is the one raised or moved up last.
std::vector<std::string> ids(const AlertBox &b)
{
    std::vector<std::string> v;
    for (const auto &a : b.queue())
        v.push_back(a.id);
    return v;
}

// Finds a button by its exact caption among the visible ones, or returns null. A widget counts as
// visible only once its window is shown, so this works on a dialog that is already open.
QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// The smallest usable page: the three update hooks do nothing, which leaves just what Window
// itself sets up.
class PlainPage : public Window
{
public:
    using Window::Window;
    void fastUpdate() override {}
    void slowUpdate() override {}
    void updateStatic() override {}
};
}

class AlertWidgetsTest : public GuiFixture
{
};

TEST_F(AlertWidgetsTest, BannerShowsNewestAndTapsClearInOrder)
{
    AlertBox box(nullptr);
    EXPECT_EQ(box.objectName(), "alert");
    QSignalSpy cleared(&box, &AlertBox::alertCleared);
    box.triggerAlert("a", "Alert A", false);
    box.triggerAlert("b", "Alert B", false);
    EXPECT_EQ(box.displayText(), "Alert B");
    for (const char *expect : {"b", "a"}) {
        QTest::mouseClick(&box, Qt::LeftButton);
        ASSERT_EQ(cleared.count(), 1);
        // takeFirst empties the spy again, so the count of 1 holds for each tap by itself.
        EXPECT_EQ(cleared.takeFirst().at(0).value<std::string>(), expect);
    }
    EXPECT_EQ(box.displayText(), "");
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(cleared.count(), 0) << "an empty banner clears nothing";
}

TEST_F(AlertWidgetsTest, BannerTakesBackAndReshowsAlerts)
{
    // One call on the banner and the state expected right after it. "show" and "reshow" call
    // triggerAlert with the last argument false or true, "off" calls alertOff and ignores msg.
    // queue lists the ids front first, shown is the text on the banner.
    struct Step {
        const char *op, *id, *msg;
        std::vector<std::string> queue;
        const char *shown;
    };
    // Each table runs on a fresh banner.
    const std::vector<std::vector<Step>> tables = {
        {{"show", "a", "A", {"a"}, "A"}, {"show", "b", "B", {"b", "a"}, "B"}, {"off", "a", "", {"b"}, "B"}},
        {{"show", "a", "A", {"a"}, "A"}, {"show", "b", "B", {"b", "a"}, "B"},
         {"reshow", "a", "A2", {"a", "b"}, "A2"}},
        // A reshow of the front keeps its old text in the list.
        {{"show", "a", "A", {"a"}, "A"}, {"reshow", "a", "A2", {"a"}, "A2"}, {"show", "b", "B", {"b", "a"}, "B"},
         {"off", "b", "", {"a"}, "A"}},
        {{"show", "a", "A", {"a"}, "A"}, {"reshow", "x", "X", {"a"}, "A"}, {"off", "x", "", {"a"}, "A"}},
        // The same id twice: the newer entry goes first.
        {{"show", "a", "A1", {"a"}, "A1"}, {"show", "b", "B", {"b", "a"}, "B"}, {"show", "a", "A2", {"a", "b", "a"}, "A2"},
         {"off", "a", "", {"b", "a"}, "B"}, {"off", "b", "", {"a"}, "A1"}, {"off", "a", "", {}, ""}},
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        AlertBox box(nullptr);
        for (const Step &s : tables[t]) {
            const std::string op = s.op;
            if (op == "off")
                box.alertOff(s.id);
            else
                box.triggerAlert(s.id, s.msg, op == "reshow");
            // List and text are both checked after each step because they can part: after a reshow
            // of the front the banner reads A2 while the list still holds A, which comes to light
            // only when b is raised and taken off again. An "off" for an id listed twice removes
            // just the newer entry, so A1 is still there to be shown later.
            EXPECT_EQ(ids(box), s.queue) << "table " << t << " " << op << " " << s.id;
            EXPECT_EQ(box.displayText(), s.shown) << "table " << t << " " << op << " " << s.id;
        }
    }
}

// The dialog clears the caller's flag when it is built and sets it again only on "Accept". Without
// a flag there is no "Accept" button and nothing to write.
TEST_F(AlertWidgetsTest, PopupWithAndWithoutAcknowledgement)
{
    struct Case {
        bool withFlag;
        const char *press;
        bool flagAfter;
    };
    for (auto c : {Case{true, "Accept", true}, Case{true, "Close", false}, Case{false, "Close", false}}) {
        // Starts as true so that both outcomes can be seen: with a flag handed in it must drop to
        // false, without one it must stay true.
        bool flag = true;
        AlertDialog d(std::string("A long alert text that needs more than one line to fit in the box"),
                      c.withFlag ? &flag : nullptr, nullptr);
        EXPECT_EQ(d.size(), QSize(480, 272));
        QFrame *box = d.findChild<QFrame *>("blkBox");
        ASSERT_NE(box, nullptr);
        // Centred on the 480 x 272 screen: (480 - 400) / 2 = 40 and (272 - 150) / 2 = 61.
        EXPECT_EQ(box->geometry(), QRect(40, 61, 400, 150));
        QLabel *text = box->findChild<QLabel *>();
        EXPECT_TRUE(text->wordWrap());
        EXPECT_EQ(text->geometry(), QRect(0, 0, 400, 100));
        if (c.withFlag) {
            EXPECT_FALSE(flag) << "cleared as soon as it is built";
        }
        QPushButton *close = nullptr, *accept = nullptr;
        // A button with any caption other than "Close" ends up in accept, so the check below also
        // catches a stray extra button when no flag is given.
        for (QPushButton *b : box->findChildren<QPushButton *>())
            (b->text() == "Close" ? close : accept) = b;
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(accept != nullptr, c.withFlag);
        EXPECT_EQ(close->geometry().x(), c.withFlag ? 220 : 125);

        // Armed before exec, which returns only after the dialog has closed.
        whenModal([&](QWidget *dlg) { button(dlg, c.press)->click(); });
        d.exec();
        if (c.withFlag) {
            EXPECT_EQ(flag, c.flagAfter) << c.press;
        } else {
            EXPECT_TRUE(flag) << "no flag handed in: nothing written";
        }
    }
}

TEST_F(AlertWidgetsTest, IconPanelGridAndOrder)
{
    AlertIconPanel p(120, 100, nullptr);
    ASSERT_EQ(p.slotCount(), 4);
    // Two columns and two rows of 45 pixel slots. Down the panel the gaps are 3 pixels, 3 + 45 + 3
    // = 51. Across, the spacing follows the width: the second column starts at 57 on a panel 120
    // wide and at 75 on one 145 wide.
    const QPoint at[] = {{6, 3}, {57, 3}, {6, 51}, {57, 51}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.slotLabel(i)->geometry(), QRect(at[i], QSize(45, 45))) << i;
    AlertIconPanel wide(145, 100, nullptr);
    EXPECT_EQ(wide.slotLabel(1)->geometry().topLeft(), QPoint(75, 3));
    // Narrower than one 45 pixel icon, so the panel has no slot at all.
    EXPECT_EQ(AlertIconPanel(40, 100, nullptr).slotCount(), 0);

    // Each alert has an icon of its own colour, so a slot shows whose icon it holds.
    const std::map<std::string, QColor> colour = {
        {"a", Qt::red}, {"b", Qt::green}, {"c", Qt::blue}, {"d", Qt::yellow}, {"e", Qt::magenta}};
    for (const auto &[id, c] : colour) {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(c);
        ASSERT_TRUE(img.save(QString::fromStdString(root->path("/trelvan/files/" + id + ".png"))));
    }
    // The ids the visible slots show, in slot order, read from their images.
    auto shown = [&] {
        std::vector<std::string> v;
        for (int i = 0; i < p.slotCount(); ++i) {
            QLabel *l = p.slotLabel(i);
            // The panel is never shown in this test, so isVisible would be false for each label.
            // isVisibleTo asks whether the label would appear if the panel did.
            if (!l->isVisibleTo(&p))
                continue;
            // The images are one flat colour and PNG keeps colours exactly, so a single pixel
            // names the icon. An unknown colour is reported as "?".
            const QRgb px = l->pixmap().toImage().pixel(0, 0);
            std::string who = "?";
            for (const auto &[id, c] : colour)
                if (px == c.rgb())
                    who = id;
            v.push_back(who);
        }
        return v;
    };
    using Ids = std::vector<std::string>;

    EXPECT_FALSE(p.hasAlert());
    // Four slots take a to d. The fifth is not kept waiting either: after a goes, e stays away
    // until it is raised again.
    for (const char *id : {"a", "b", "c", "d", "e"})
        p.triggerAlertIcon(id, std::string(id) + ".png");
    EXPECT_EQ(shown(), (Ids{"a", "b", "c", "d"})) << "a fifth icon is dropped";
    EXPECT_EQ(p.searchQueue("d"), 3);
    EXPECT_EQ(p.searchQueue("e"), -1);
    // Raised again while the panel is full: the alert keeps its place and takes no second slot.
    p.triggerAlertIcon("a", "a.png");
    EXPECT_EQ(p.searchQueue("a"), 0) << "shown once";

    // The positions close up with the icons: b moves from 1 to 0 and d from 3 to 2, and the freed
    // last slot is hidden.
    p.alertOff("a");
    EXPECT_EQ(shown(), (Ids{"b", "c", "d"})) << "the later icons move up with their alerts";
    EXPECT_EQ(p.searchQueue("b"), 0);
    EXPECT_EQ(p.searchQueue("d"), 2);
    EXPECT_FALSE(p.slotLabel(3)->isVisibleTo(&p));
    p.triggerAlertIcon("e", "e.png");
    EXPECT_EQ(shown(), (Ids{"b", "c", "d", "e"})) << "room again after one went";
    p.alertOff("c");
    EXPECT_EQ(shown(), (Ids{"b", "d", "e"})) << "a middle one goes";
    for (const char *id : {"b", "d", "e"})
        p.alertOff(id);
    EXPECT_FALSE(p.hasAlert());
    EXPECT_TRUE(shown().empty());
    // An unknown id on an empty panel must simply do nothing.
    p.alertOff("zz");
}

TEST_F(AlertWidgetsTest, IconPanelLoadsOnlyFromTheIconFolder)
{
    // A real image outside the icon folder that a climbing name would reach.
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    // It has to be a valid image: a broken one would stay blank whatever the path, and the case
    // would prove nothing. From the icon folder, "../secret.png" leads to exactly this file.
    ASSERT_TRUE(img.save(QString::fromStdString(root->path("/trelvan/secret.png"))));
    ASSERT_TRUE(img.save(QString::fromStdString(root->path("/trelvan/files/good.png"))));
    struct Case {
        const char *image;
        bool loaded;
    };
    for (auto c : {Case{"good.png", true}, Case{"../secret.png", false}, Case{"/trelvan/secret.png", false},
                   Case{"missing.png", false}}) {
        AlertIconPanel p(120, 100, nullptr);
        p.triggerAlertIcon("x", c.image);
        // The alert counts even when its picture is refused or missing, so a bad icon name does
        // not hide that something was raised.
        EXPECT_TRUE(p.hasAlert()) << c.image << ": takes its slot";
        EXPECT_EQ(!p.slotLabel(0)->pixmap().isNull(), c.loaded) << c.image;
    }
}

// An icon from a profile may state any size: it is judged by the size it
// states before it is decoded, shown whole in its 45 x 45 slot, and decoded
// once for both panels of the operating screen.
TEST_F(AlertWidgetsTest, IconsAreBoundedScaledToTheSlotAndDecodedOnce)
{
    auto file = [&](const std::string &name) { return root->path("/trelvan/files/" + name); };
    // A square of four coloured quarters, so a slot shows which part it got.
    auto quarters = [&](const std::string &name, int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::red);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, y < h / 2 ? (x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                             : (x < w / 2 ? qRgb(0, 0, 255) : qRgb(255, 255, 0)));
        // A failed ASSERT leaves only this lambda, not the test. The calls below are wrapped in
        // ASSERT_NO_FATAL_FAILURE so that the test stops too.
        ASSERT_TRUE(img.save(QString::fromStdString(file(name))));
    };
    ASSERT_NO_FATAL_FAILURE(quarters("small.png", 40, 40));
    ASSERT_NO_FATAL_FAILURE(quarters("double.png", 90, 90));
    // Scaled by its longer side: 120 becomes 45, a factor of 0.375, and 40 becomes 15. small.png
    // already fits and is not enlarged.
    ASSERT_NO_FATAL_FAILURE(quarters("wide.png", 120, 40));
    ASSERT_NO_FATAL_FAILURE(quarters("largest.png", AlertIcons::MAX_SIDE, AlertIcons::MAX_SIDE));
    // One pixel over the limit on one side is enough to be refused, however small the other side
    // is. largest.png, exactly at the limit, is still shown.
    ASSERT_NO_FATAL_FAILURE(quarters("past.png", AlertIcons::MAX_SIDE + 1, 20));
    {
        // One colour, 109 KB on disk: 130 MB once decoded at its own size.
        QImage huge(5700, 5700, QImage::Format_Mono);
        huge.fill(0);
        ASSERT_TRUE(huge.save(QString::fromStdString(file("huge.png"))));
    }
    {
        // A small icon with a long tail after its end.
        ASSERT_NO_FATAL_FAILURE(quarters("tail.png", 8, 8));
        FILE *f = std::fopen(file("tail.png").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        // The padding alone is as large as the file limit, so image and padding together exceed
        // it. The picture is a valid 8 x 8 one, which leaves the file size as the reason for
        // refusing it.
        const std::string pad(AlertIcons::MAX_FILE_BYTES, '\0');
        std::fwrite(pad.data(), 1, pad.size(), f);
        std::fclose(f);
    }
    struct Case {
        const char *image;
        QSize shown; // 0 x 0: the slot shows nothing
    } cases[] = {
        {"small.png", {40, 40}}, {"double.png", {45, 45}},  {"wide.png", {45, 15}},
        {"largest.png", {45, 45}}, {"past.png", {0, 0}},   {"huge.png", {0, 0}},
        {"tail.png", {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        AlertIconPanel p(120, 100, nullptr);
        p.triggerAlertIcon("x", c.image);
        EXPECT_TRUE(p.hasAlert()) << "takes its slot";
        const QPixmap shown = p.slotLabel(0)->pixmap();
        // A null pixmap has the size 0 x 0, so the same comparison covers the refused icons.
        EXPECT_EQ(shown.size(), c.shown);
        if (c.shown.width() == 45 && c.shown.height() == 45) {
            // The whole icon, not its middle: each corner keeps its colour.
            const QImage img = shown.toImage();
            // The probes sit one pixel inside the corners, far from the seams near the middle
            // where scaling may blend colours. A piece cut from the top left of double.png would
            // be red at all four.
            EXPECT_EQ(img.pixel(1, 1), qRgb(255, 0, 0));
            EXPECT_EQ(img.pixel(43, 1), qRgb(0, 255, 0));
            EXPECT_EQ(img.pixel(1, 43), qRgb(0, 0, 255));
            EXPECT_EQ(img.pixel(43, 43), qRgb(255, 255, 0));
        }
    }

    // Both panels of the operating screen hold one decoded icon.
    AlertIconPanel left(120, 100, nullptr), right(145, 100, nullptr);
    for (AlertIconPanel *p : {&left, &right})
        p->triggerAlertIcon("x", "double.png");
    ASSERT_FALSE(left.slotLabel(0)->pixmap().isNull());
    // Pixmaps have the same cache key only when they share their data, so two separate decodes
    // would give different keys even for equal pictures.
    EXPECT_EQ(left.slotLabel(0)->pixmap().cacheKey(), right.slotLabel(0)->pixmap().cacheKey()) << "decoded twice";

    // A profile load puts a new icon in place: the next raise shows it.
    QImage green(45, 45, QImage::Format_RGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(QString::fromStdString(file("new.png"))));
    // The name stays the same and only the file behind it changes, so an icon kept by name alone
    // would still show the old quarters.
    ASSERT_EQ(::rename(file("new.png").c_str(), file("double.png").c_str()), 0);
    // Taken off first, so that the next trigger is a new raise and not a repeat of an alert
    // already on the panel.
    left.alertOff("x");
    left.triggerAlertIcon("x", "double.png");
    EXPECT_EQ(left.slotLabel(0)->pixmap().toImage().pixel(1, 1), qRgb(0, 255, 0));

    // A FIFO under an icon's name is never waited on.
    ASSERT_EQ(::mkfifo(file("fifo.png").c_str(), 0644), 0);
    // done says the panel came back by itself; released says the helper thread had to free it. The
    // helper waits up to 250 x 20 ms = 5 s before it steps in.
    std::atomic<bool> done{false}, released{false};
    std::thread releaser([&] {
        for (int i = 0; i < 250 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done)
            return;
        // Lets a reader that waits for a writer go, so a failing test ends.
        released = true;
        // With O_NONBLOCK this open fails at once if no reader is waiting, so the helper cannot
        // hang itself. If one is, opening and closing the write end lets that reader go on to an
        // end of file.
        int w = ::open(file("fifo.png").c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
    });
    AlertIconPanel p(120, 100, nullptr);
    p.triggerAlertIcon("x", "fifo.png");
    done = true;
    // Joined before released is read, so the helper has finished and its answer is final.
    releaser.join();
    EXPECT_FALSE(released) << "the panel waited on a FIFO";
    EXPECT_TRUE(p.slotLabel(0)->pixmap().isNull());
}

// Four names to a page. NEXT on the last page changes nothing, as the row with three presses
// shows, and eight names fill two pages without an empty third one.
TEST_F(AlertWidgetsTest, ItemPickerPagesAndPicks)
{
    struct Case {
        std::vector<std::string> items;
        int nextPresses;
        std::vector<QString> shown; // the four item buttons ("" = blank and disabled)
        bool prevEnabled, nextEnabled;
    };
    const std::vector<Case> cases = {
        {{"1", "2", "3", "4", "5"}, 0, {"1", "2", "3", "4"}, false, true},
        {{"1", "2", "3", "4", "5"}, 1, {"5", "", "", ""}, true, false},
        {{"1", "2", "3", "4", "5"}, 3, {"5", "", "", ""}, true, false},
        {{"1", "2", "3", "4"}, 0, {"1", "2", "3", "4"}, false, false},
        {{"1", "2", "3", "4", "5", "6", "7", "8"}, 1, {"5", "6", "7", "8"}, true, false},
        {{}, 0, {"", "", "", ""}, false, false},
    };
    for (const Case &c : cases) {
        std::vector<QString> shown;
        bool prevOn = false, nextOn = false;
        // Armed before the dialog is built: the constructor runs the dialog and returns once it is
        // closed, so everything about the open dialog has to be collected in here.
        whenModal([&](QWidget *dlg) {
            for (int i = 0; i < c.nextPresses; ++i)
                button(dlg, "NEXT")->click();
            auto *box = dlg->findChild<QFrame *>("blkBox");
            // findChildren returns direct children in the order they were added, and the test
            // relies on the four item buttons coming first in the box.
            auto btns = box->findChildren<QPushButton *>();
            for (int i = 0; i < 4; ++i) {
                shown.push_back(btns[i]->text());
                if (btns[i]->text().isEmpty()) {
                    EXPECT_FALSE(btns[i]->isEnabled());
                }
            }
            prevOn = button(dlg, "PREV")->isEnabled();
            nextOn = button(dlg, "NEXT")->isEnabled();
            dlg->close();
        });
        ItemPickerDialog d(&c.items, nullptr);
        EXPECT_EQ(shown, c.shown) << c.items.size() << " items, " << c.nextPresses << " NEXT";
        EXPECT_EQ(prevOn, c.prevEnabled);
        EXPECT_EQ(nextOn, c.nextEnabled);
        EXPECT_EQ(d.pickedItem(), "") << "closed without a pick";
    }

    // The empty name reads as the root and picks as the empty name, apart from
    // an entry really called "default"; Escape picks nothing.
    const std::vector<std::string> items = {"", "default", "B"};
    const struct {
        // The index of the item button to press; the three names fit on the first page, so it is
        // also the index into items.
        int tap; // -1: Escape
        bool picked;
        std::string item;
    } taps[] = {{0, true, ""}, {1, true, "default"}, {2, true, "B"}, {-1, false, ""}};
    for (const auto &t : taps) {
        SCOPED_TRACE(t.tap);
        whenModal([&](QWidget *dlg) {
            if (t.tap < 0)
                QTest::keyClick(dlg, Qt::Key_Escape);
            else
                dlg->findChild<QFrame *>("blkBox")->findChildren<QPushButton *>()[t.tap]->click();
        });
        ItemPickerDialog d(&items, nullptr);
        // Picking the empty name and leaving with Escape both give an empty pickedItem; only
        // picked() tells them apart.
        EXPECT_EQ(d.picked(), t.picked);
        EXPECT_EQ(d.pickedItem(), t.item);
    }
}

// Folders of one fleet often share a long start and differ only at their
// end: cut to the button, they still read apart, from their first letters
// to their last, and a pick returns the whole name.
TEST_F(AlertWidgetsTest, ItemPickerKeepsTheEndsOfLongNames)
{
    const std::string words = "District 7 North Garage - Tandem Axle Plow Trucks - Winter Season Configuration "
                              "as exported by the office for the whole fleet of the county, kept here until the "
                              "next season starts - ";
    std::string umlauts; // as long as a folder name can be
    // Each letter takes two bytes in UTF-8, so the stem is 240 bytes but only 120 letters.
    // Shortening by bytes could split a letter.
    for (int i = 0; i < 120; ++i)
        umlauts += "\xc3\x9c";
    const struct {
        const char *what;
        std::string stem;
        std::string ends[2];
        bool cut; // too long for the button
    } rows[] = {
        {"words", words, {"Unit 4411", "Unit 4412"}, true},
        {"one long word", std::string(220, 'W'), {"-4411", "-4412"}, true},
        {"two-byte letters", umlauts, {"Nord", "Sued"}, true},
        {"short names stay whole", "fleet", {"A", "B"}, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<std::string> items = {r.stem + r.ends[0], r.stem + r.ends[1]};
        QStringList shown, whole;
        whenModal([&](QWidget *dlg) {
            const auto btns = dlg->findChild<QFrame *>("blkBox")->findChildren<QPushButton *>();
            for (int i = 0; i < 2; ++i) {
                // Notes both what the button draws and the full name behind it, since the drawn
                // caption may be shortened and broken into lines.
                shown << TextFit::drawnCaption(btns[i]->text());
                whole << TextFit::fullText(btns[i]);
            }
            // The second entry is pressed, so a pick that fell back to the first of two similar
            // names would be noticed.
            btns[1]->click();
        });
        ItemPickerDialog d(&items, nullptr);
        ASSERT_EQ(shown.size(), 2);
        EXPECT_NE(shown[0], shown[1]) << "two entries read alike";
        for (int i = 0; i < 2; ++i) {
            const QString name = QString::fromStdString(items[i]);
            EXPECT_EQ(whole[i], name);
            // A line break may fall inside the ending, for example between "Unit" and "4411", so
            // breaks are turned back into spaces before the ends are compared.
            const QString flat = QString(shown[i]).replace(QLatin1Char('\n'), QLatin1Char(' '));
            EXPECT_TRUE(flat.endsWith(QString::fromStdString(r.ends[i]))) << flat.toStdString();
            EXPECT_TRUE(flat.startsWith(name.left(5))) << flat.toStdString();
            // The ellipsis character must appear exactly when the name was cut: a short name may
            // not carry one, and a shortened name may not pass for a whole one.
            EXPECT_EQ(flat.contains(QChar(0x2026)), r.cut) << flat.toStdString();
        }
        EXPECT_EQ(d.pickedItem(), items[1]);
    }
}

// The label reacts to the press, so a press and its release make one click. A page takes the full
// 480 x 272 screen whether it has no parent or one of only 100 x 50.
TEST_F(AlertWidgetsTest, LabelClicksOnPressAndPagesCoverTheScreen)
{
    ButtonLabel l("Title", nullptr);
    QSignalSpy clicked(&l, &ButtonLabel::clicked);
    QTest::mousePress(&l, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1) << "on the press";
    QTest::mouseRelease(&l, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1) << "not again on the release";

    QWidget parent;
    parent.setGeometry(0, 0, 100, 50);
    for (QWidget *p : {static_cast<QWidget *>(nullptr), &parent}) {
        PlainPage page(corePtr, p);
        EXPECT_EQ(page.geometry(), QRect(0, 0, 480, 272));
        // Asking for a name the page does not have gives null.
        EXPECT_EQ(page.named("nothing"), nullptr);
    }
}
