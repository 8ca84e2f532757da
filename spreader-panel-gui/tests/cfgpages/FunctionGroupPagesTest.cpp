/*
 * Checks the settings pages built from groups of functions: which rows they hold, how they are
 * titled and numbered, and where their dialogs open. The tests fill core->cylinders through fn and
 * group first, because the pages are made from that data. A ConfigManager then builds the whole
 * run of pages where splitting and numbering matter, while showPage builds a single page from a
 * group's address, a page index within the group and a panel page number. rowKeys reads the rows
 * back from the widgets' positions, so layout order is tested too.
 */
#include "PageFixture.h"

#include "ConfigManager.h"
#include "LongestValues.h"
#include "SliderButton.h"
#include "dynamic_c.h"

#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <cstdio>

namespace {
// The arguments decide the rows: flt 1 gives a _flt row and 2 adds _pfp, da gives both _da and
// _rel, and flow gives _spd. With 0, false and false a function has no row.
Function fn(const std::string &name, uint8_t flt, bool da, bool flow)
{
    Function f;
    f.name = name;
    f.canSetFloat = flt;
    f.canSetDoubleAct = da;
    f.canSetFlow = flow;
    return f;
}
// fs is passed by value, so setting groupName changes only this copy. The key places the group in
// core->cylinders, while display is the name in the page title.
void group(tvCore &c, const std::string &key, const std::string &display, std::vector<std::pair<std::string, Function>> fs)
{
    for (auto &[k, f] : fs) {
        f.groupName = display;
        c.cylinders[key][k] = f;
    }
}
} // namespace

class FunctionGroupPages : public PageFixture
{
protected:
    // The page rows' widget keys, top to bottom.
    static std::vector<std::string> rowKeys(cfgFrame *p)
    {
        // Position comes first in the pair, so the sort follows the screen from top to bottom.
        // Only functions named A to D are found.
        std::vector<std::pair<int, std::string>> rows;
        for (QWidget *w : p->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            for (const std::string &name : {std::string("A"), std::string("B"), std::string("C"), std::string("D")})
                for (const char *s : {"_flt", "_da", "_pfp", "_rel", "_spd"})
                    if (p->findNamed(name + s) == w)
                        rows.push_back({w->y(), name + s});
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> keys;
        for (auto &r : rows)
            keys.push_back(r.second);
        return keys;
    }
};

// Pages come from the loaded groups in the order of the group names, six
// rows a page, numbered on from the body pages; a group with nothing to set
// has none.
TEST_F(FunctionGroupPages, GeneratedInGroupOrderAndNumberedOn)
{
    group(*core, "A-none", "Nothing", {{"x", fn("X", 0, false, false)}});
    // Six rows just fill one page. The next group has seven, since B's float setting of 1 adds
    // B_flt, so B_rel moves to a second page.
    group(*core, "B-six", "Six", {{"a", fn("A", 2, true, false)}, {"b", fn("B", 0, true, false)}});
    group(*core, "C-seven", "Seven", {{"a", fn("A", 2, true, false)}, {"b", fn("B", 1, true, false)}});
    group(*core, "D-one", "One", {{"d", fn("D", 0, false, true)}});
    ConfigManager *mgr = new ConfigManager(QApplication::instance(), corePtr, host.get());
    mgr->load();
    mgr->show();

    struct Page {
        std::string title;
        std::vector<std::string> keys;
    } expect[] = {
        {"Six Pg. 18", {"A_flt", "A_da", "B_da", "A_pfp", "A_rel", "B_rel"}},
        {"Seven Pg. 19", {"A_flt", "B_flt", "A_da", "B_da", "A_pfp", "A_rel"}},
        {"Seven Pg. 20", {"B_rel"}},
        {"One Pg. 21", {}},
    };
    // Four pages come from three groups: one, two and one. They follow the keys B-six, C-seven,
    // D-one; sorted by display name, One would come first.
    ASSERT_EQ(mgr->pageCount(), mgr->dynamicStart() + 4);
    for (int i = 0; i < 4; ++i) {
        dynamic_c *p = dynamic_cast<dynamic_c *>(mgr->page(mgr->dynamicStart() + i));
        ASSERT_TRUE(p);
        mgr->showPage(mgr->dynamicStart() + i);
        EXPECT_EQ(p->title(), expect[i].title);
        EXPECT_EQ(qobject_cast<QLabel *>(mgr->named("title"))->text().toStdString(), expect[i].title);
        if (i < 3) {
            EXPECT_EQ(rowKeys(p), expect[i].keys) << expect[i].title;
        }
    }
    EXPECT_TRUE(mgr->page(mgr->dynamicStart() + 3)->findNamed("D_spd"));
    EXPECT_FALSE(mgr->page(mgr->dynamicStart() + 2)->findNamed("A_flt"));

    // The last page leads back to the first.
    mgr->showPage(mgr->pageCount() - 1);
    mgr->nextPage();
    EXPECT_EQ(mgr->currentIndex(), 0);
}

// Each row's title names its function and its setting whole, in the
// panel's style, as the label itself lays it out in its cell (the group's
// name is in the page's title). A name longer than any page takes (from a
// file) is cut from its end; the setting stays.
TEST_F(FunctionGroupPages, RowTitlesShowFunctionAndSettingWhole)
{
    QFile css(QString::fromStdString(root->path("/trelvan/config/style.css")));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    // The style sheet applies to the whole application, so the previous one is kept to be put back
    // at the end of the test.
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromLatin1(css.readAll()));
    const char *const settings[] = {"Float", "Cylinder", "Float Pressure", "Relief", "Speed"};
    struct Row {
        const char *name;
        std::string group, function;
        bool whole;
    } rows[] = {
        {"longest names", LongestValues::name(10, 1), LongestValues::name(10, 2), true},
        {"names of words", "ABRASIVEGR", "SANDMIXMAG", true},
        {"short names", "Plow", "Lift", true},
        {"a name no page takes", "Plow", LongestValues::name(32, 3), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        core->cylinders.clear();
        group(*core, "G", r.group, {{"a", fn(r.function, 2, true, true)}});
        // The single function has all five settings, so its rows fit on page 0. Page 1 lies past
        // the last row but must still have its header frame.
        for (uint8_t cpage = 0; cpage < 2; ++cpage) {
            std::unique_ptr<dynamic_c> p(showPage<dynamic_c>(&core->cylinders["G"], cpage, uint8_t(18 + cpage)));
            QApplication::processEvents();
            QFrame *head = p->findChild<QFrame *>("cfgheaders");
            ASSERT_TRUE(head);
            for (QLabel *l : head->findChildren<QLabel *>()) {
                // Line breaks and runs of blanks become single spaces, so a wrapped title compares
                // like an unwrapped one.
                const QString shown = l->text().simplified();
                SCOPED_TRACE(shown.toStdString());
                EXPECT_LE(l->heightForWidth(l->width()), l->height()) << "the label's own layout overflows";
                // The measured rectangle may grow taller than the one passed in, which is how text
                // wrapped onto too many lines shows up.
                EXPECT_LE(QFontMetrics(l->font()).boundingRect(l->contentsRect(), Qt::TextWordWrap, l->text()).height(),
                          l->contentsRect().height());
                QString setting;
                // The longest matching ending is taken as the setting. "Lift Float Pressure" has
                // 19 characters; less 14 for "Float Pressure" and one for the space, 4 remain:
                // "Lift".
                for (const char *s : settings)
                    if (shown.endsWith(QString(" ") + s) && QString(s).size() > setting.size())
                        setting = s;
                EXPECT_FALSE(setting.isEmpty()) << "the setting is cut";
                const QString name = shown.left(shown.size() - setting.size() - 1);
                EXPECT_FALSE(name.contains(QString::fromStdString(r.group)) && r.group != r.function)
                    << "the group's name takes the row's room";
                if (r.whole) {
                    EXPECT_EQ(name.toStdString(), r.function);
                } else {
                    EXPECT_TRUE(name.endsWith(QChar(0x2026))) << "cut from its end";
                    EXPECT_TRUE(QString::fromStdString(r.function).startsWith(name.left(name.size() - 1)));
                    // Five characters are at least four letters of the name plus the ellipsis.
                    EXPECT_GE(name.size(), 5) << "read from its first letters";
                }
            }
        }
    }
    qApp->setStyleSheet(before);
}

// 255 functions, a group each: the page numbers run on past 255.
TEST_F(FunctionGroupPages, PageNumbersRunOnPast255)
{
    for (int i = 0; i < 255; ++i) {
        char key[16];
        // Zero padding makes text order equal number order, so page i belongs to group i.
        std::snprintf(key, sizeof key, "G%03d", i);
        group(*core, key, key, {{"a", fn("A", 2, true, true)}});
    }
    ConfigManager *mgr = new ConfigManager(QApplication::instance(), corePtr, host.get());
    mgr->load();
    ASSERT_EQ(mgr->pageCount(), mgr->dynamicStart() + 255);
    for (int i = 0; i < 255; ++i) {
        auto *p = dynamic_cast<dynamic_c *>(mgr->page(mgr->dynamicStart() + i));
        ASSERT_TRUE(p);
        char want[32];
        // With the first generated page numbered 18, the last is 18 + 254 = 272, which an 8-bit
        // number would wrap to 16.
        std::snprintf(want, sizeof want, "G%03d Pg. %d", i, mgr->dynamicStart() + i + 1);
        EXPECT_EQ(p->title(), want);
    }
}

// A function's rows are left out when groupWithOpposite is set and its opposite is drawn. With
// only B drawn, A's row goes and B's stays; with both drawn, neither has one.
TEST_F(FunctionGroupPages, OppositesShareTheirRows)
{
    struct Case {
        bool groupWith, firstDrawn, secondDrawn;
        std::vector<std::string> keys;
    } cases[] = {
        {true, false, true, {"B_da"}},   {true, false, false, {"A_da", "B_da"}},
        {true, true, true, {}},          {false, true, true, {"A_da", "B_da"}},
    };
    for (const Case &c : cases) {
        core->cylinders.clear();
        Function a = fn("A", 0, true, false), b = fn("B", 0, true, false);
        a.groupWithOpposite = b.groupWithOpposite = c.groupWith;
        // The opposite is named by its key in the group, not by its display name.
        a.opposite_idS = "b";
        b.opposite_idS = "a";
        a.drawn = c.firstDrawn;
        b.drawn = c.secondDrawn;
        group(*core, "G", "G", {{"a", a}, {"b", b}});
        dynamic_c *p = showPage<dynamic_c>(&core->cylinders["G"], uint8_t(0), uint8_t(18));
        std::vector<std::string> da;
        for (const std::string &k : rowKeys(p))
            if (k.size() > 3 && k.compare(k.size() - 3, 3, "_da") == 0)
                da.push_back(k);
        EXPECT_EQ(da, c.keys) << c.firstDrawn << c.secondDrawn;
        EXPECT_EQ(p->canRemovePage(), c.keys.empty());
        // The page was given the group's address, so it goes before the next round clears the
        // groups.
        delete p;
    }
}

// On a group's second page the dialogs open by their own rows.
TEST_F(FunctionGroupPages, SecondPageDialogsOpenAtTheirRows)
{
    group(*core, "G", "G", {{"a", fn("A", 2, true, true)}, {"b", fn("B", 1, true, true)}});
    dynamic_c *p = showPage<dynamic_c>(&core->cylinders["G"], uint8_t(1), uint8_t(19));
    EXPECT_EQ(rowKeys(p), (std::vector<std::string>{"B_rel", "A_spd", "B_spd"}));
    SliderButton *s = named<SliderButton>(p, "A_spd");
    ASSERT_TRUE(s);
    // A_spd is the second row here, so it sits one row height of 35 below the top offset of 3,
    // although it is the group's eighth row.
    EXPECT_EQ(s->y(), 35 + 3);
    int boxTop = -1;
    tapWith(s, [&](QWidget *d) {
        for (QFrame *f : d->findChildren<QFrame *>("blkBox"))
            boxTop = f->y();
    });
    EXPECT_EQ(boxTop, SliderDialog::boxTop(43 + 35));
    // Set before the first page is built, so its button shows the new value: 15 steps of 50 PSI
    // make 750.
    core->cylinders["G"]["a"].rpress = 15;
    dynamic_c *first = showPage<dynamic_c>(&core->cylinders["G"], uint8_t(0), uint8_t(18));
    EXPECT_EQ(named<SliderButton>(first, "A_rel")->valueText(), "750 PSI");
}
