/*
 * Exercises the configuration page stack: cell geometry, paging past skipped pages, titles,
 * rebuilding after a body change, and entering and saving through WindowManager. Indexes 0 to 16
 * are the fixed pages, with the body on 15 and 16, and the pages from 17 on come from the groups
 * in core->cylinders, which must be filled before the first manager() call. After that,
 * slowUpdate() is the tick that carries later changes into the pages. A rebuild is put off while
 * runtime.noPageChange is set or another thread holds core->listLock, and a later tick makes up
 * for it.
 */
#include "CfgFixture.h"

#include "ButtonLabel.h"
#include "WindowManager.h"
#include "cfgFrame.h"
#include "sys_c.h"

#include <QLabel>
#include <QStackedLayout>

namespace {

// A page of the grid, to place widgets on.
class GridPage : public cfgFrame
{
public:
    GridPage(tvCore *&core, QWidget *parent) : cfgFrame(core, parent) {}
    void update() override {}
    void updateStatic() override {}
};

// Adds functions named Plowf0, Plowf1 and so on under one group. Without settable the group has
// nothing to adjust and gets no page, which the tests use to show that such a group doesn't shift
// the numbering.
void addGroup(tvCore &c, const std::string &group, int functions, bool settable)
{
    for (int i = 0; i < functions; ++i) {
        Function f;
        f.name = group + "f" + std::to_string(i);
        f.groupName = group;
        f.canSetFlow = settable;
        c.cylinders[group][f.name] = f;
    }
}

QString titleOf(ConfigManager &m)
{
    // The cast is unchecked and relies on the manager's title being a QLabel.
    return static_cast<QLabel *>(m.named("title"))->text();
}

} // namespace

TEST_F(CfgFixture, GridCellsFollowTheRowPitch)
{
    GridPage page(corePtr, host());
    EXPECT_EQ(page.objectName(), "blkBox");
    EXPECT_EQ(page.geometry(), QRect(10, 47, 460, 217));
    EXPECT_FALSE(page.skip);

    // Rows are 35 apart and a full row starts at 3 + 35 * row, so row 5 starts at 178. LABEL and
    // TITLE cells sit 4 lower: 73 + 4 = 77 for row 2 and 178 + 4 = 182 for row 5. The two half
    // rows lie side by side at x 170 and 290.
    struct Case {
        int kind;
        uint8_t row;
        QRect rect;
        Qt::Alignment align; // 0: left as it was
    } cases[] = {
        {cfgFrame::FULL_ROW, 0, QRect(170, 3, 220, 30), {}},
        {cfgFrame::FULL_ROW, 5, QRect(170, 178, 220, 30), {}},
        {cfgFrame::LABEL, 2, QRect(170, 77, 260, 30), Qt::AlignLeft},
        {cfgFrame::HALF_ROW_1, 3, QRect(170, 108, 110, 30), {}},
        {cfgFrame::HALF_ROW_2, 3, QRect(290, 108, 110, 30), {}},
        {cfgFrame::TITLE, 5, QRect(0, 182, 155, 35), Qt::AlignRight},
        {cfgFrame::EDIT_TITLE, 1, QRect(10, 38, 145, 30), {}},
        {9, 4, QRect(170, 143, 220, 30), {}}, // unknown kinds are full rows
    };
    for (const Case &c : cases) {
        QLabel label("x", &page);
        // Starts from an alignment that no row expects, so a LABEL or TITLE cell that failed to
        // set its own would be noticed.
        label.setAlignment(Qt::AlignHCenter);
        page.getGeometry(cfgFrame::GEOM_TYPE(c.kind), c.row, &label);
        EXPECT_EQ(label.geometry(), c.rect) << "kind " << c.kind << " row " << int(c.row);
        if (c.align) {
            EXPECT_TRUE(label.alignment() & c.align) << "kind " << c.kind;
        }
        // QRect::bottom() is top + height - 1. The page is 217 high, so 216 is its last line, and
        // the title in row 5 reaches exactly that: 182 + 35 - 1.
        EXPECT_LE(label.geometry().bottom(), 216) << "cell leaves the page";
    }
    // Same pitch with another origin: 43 + 35 * row, which gives 43 + 175 = 218 for row 5.
    EXPECT_EQ(page.getAbsY(0), 43u);
    EXPECT_EQ(page.getAbsY(5), 218u);
    EXPECT_EQ(page.findNamed("nothing"), nullptr);
}

TEST_F(CfgFixture, PagingPassesOverSkippedPages)
{
    const int LAST = -1;
    // The from and expect fields are page indexes, one less than the number in the title. LAST
    // stands for the last page, whose index depends on the group pages.
    struct Case {
        const char *name;
        bool fixedPresets, antiIce, bodiesSkipped, groups;
        int from;
        bool forward;
        int expect;
    } cases[] = {
        {"ranged presets: next skips the preset page", false, true, false, true, 9, true, 11},
        {"ranged presets: previous skips it too", false, true, false, true, 11, false, 9},
        {"fixed presets are shown", true, true, false, true, 9, true, 10},
        {"no anti-ice: next skips its page", false, false, false, true, 12, true, 14},
        {"no anti-ice: previous skips it", true, false, false, true, 14, false, 12},
        {"anti-ice shown", true, true, false, true, 12, true, 13},
        {"skipped bodies lead to the groups", true, true, true, true, 14, true, 17},
        {"skipped bodies, no groups: wrap to the first page", true, true, true, false, 14, true, 0},
        {"second body page, no groups: wrap", true, true, false, false, 16, true, 0},
        {"last group page wraps to the first", true, true, false, true, LAST, true, 0},
        {"first page back to the last group page", true, true, false, true, 0, false, LAST},
        {"first page back to the second body page", true, true, false, false, 0, false, 16},
        {"first page back past skipped bodies", true, false, true, false, 0, false, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pages are built once per manager, so the previous row's manager has to go before the
        // groups and flags change.
        mgr.reset();
        core->cylinders.clear();
        if (c.groups) {
            addGroup(*core, "Aaa", 2, false); // nothing to set: no page, no number
            addGroup(*core, "Plow", 2, true);
            addGroup(*core, "Wing", 9, true);
        }
        core->spreader.auger.preset.fixedMode = c.fixedPresets ? 1 : 0;
        core->runtime.hasFeature.antiIce = c.antiIce;
        ConfigManager &m = manager();
        // With groups the page count is only bounded from below: Plow and Wing need at least one
        // page each, 17 + 2 = 19, and the test leaves open how many pages nine functions take.
        ASSERT_EQ(m.dynamicStart(), 17);
        if (c.groups)
            ASSERT_GE(m.pageCount(), 19) << "two groups give at least two pages";
        else
            ASSERT_EQ(m.pageCount(), 17);
        // The tick comes before the skip flags of the body pages are written by hand, so that the
        // values of the row are the ones in force when paging starts.
        m.slowUpdate();
        for (int i : {15, 16})
            m.page(i)->skip = c.bodiesSkipped;
        const int last = m.pageCount() - 1;
        m.showPage(c.from == LAST ? last : c.from);
        if (c.forward)
            m.nextPage();
        else
            m.prevPage();
        EXPECT_EQ(m.currentIndex(), c.expect == LAST ? last : c.expect);
    }
}

TEST_F(CfgFixture, GroupPagesAreNumberedOnFromTheBodies)
{
    addGroup(*core, "Aaa", 3, false);
    addGroup(*core, "Plow", 2, true);
    ConfigManager &m = manager();
    // Seventeen fixed pages and one for Plow. Aaa adds none, so Plow follows the bodies directly
    // at index 17, shown as Pg. 18.
    ASSERT_EQ(m.pageCount(), 18);
    m.showPage(17);
    EXPECT_TRUE(titleOf(m).endsWith("Pg. 18")) << titleOf(m).toStdString();
    EXPECT_TRUE(titleOf(m).contains("Plow")) << titleOf(m).toStdString();
}

TEST_F(CfgFixture, EnteringAgainKeepsPagesAndTheShownPage)
{
    ConfigManager &m = manager();
    EXPECT_EQ(m.currentIndex(), 0);
    EXPECT_EQ(titleOf(m), "System Information Pg. 1");
    cfgFrame *first = m.page(0);
    const int count = m.pageCount();
    m.showPage(5);
    EXPECT_EQ(titleOf(m), "WiFi Settings Pg. 6");
    // A second load must not build or append pages: the count and the address of the first page
    // stay the same, and the shown page isn't reset to the first.
    m.load();
    EXPECT_EQ(m.pageCount(), count);
    EXPECT_EQ(m.page(0), first);
    EXPECT_EQ(m.currentIndex(), 5);
}

TEST_F(CfgFixture, TitleTapGoesToTheFirstPageUnlessADialogIsOpen)
{
    ConfigManager &m = manager();
    m.showPage(3);
    // Stands for an open dialog. While it is set, the title tap is ignored.
    core->runtime.noPageChange = true;
    tap(m.named("title"));
    EXPECT_EQ(m.currentIndex(), 3);
    core->runtime.noPageChange = false;
    tap(m.named("title"));
    EXPECT_EQ(m.currentIndex(), 0);
    EXPECT_EQ(titleOf(m), "System Information Pg. 1");
}

TEST_F(CfgFixture, BodyChangeRebuildsTheBodyPagesButNotUnderAnOpenDialog)
{
    Body second;
    second.name = "Second";
    second.type = Body::B_STANDARD;
    core->body.push_back(second);
    core->spreader.gen.bodyIndex = 0;
    ConfigManager &m = manager();
    const int count = m.pageCount();
    // Kept for comparing addresses only. The second tick replaces this page, after which the
    // pointer must not be followed.
    cfgFrame *oldFirst = m.page(15);

    core->spreader.gen.bodyIndex = 1;
    core->runtime.noPageChange = true; // a value dialog is open on some page
    // The change is noticed but put off: the old page stays in place and rebuildPending() reports
    // the debt, which the next tick without the flag settles.
    m.slowUpdate();
    EXPECT_EQ(m.page(15), oldFirst) << "a page was deleted under an open dialog";
    EXPECT_TRUE(m.rebuildPending());

    core->runtime.noPageChange = false;
    testing::internal::CaptureStdout();
    m.slowUpdate();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("UPDATE BODY"), std::string::npos);
    EXPECT_FALSE(m.rebuildPending());
    EXPECT_NE(m.page(15), oldFirst);
    EXPECT_EQ(m.pageCount(), count);
    m.showPage(15);
    EXPECT_TRUE(titleOf(m).contains("Second")) << titleOf(m).toStdString();
}

TEST_F(CfgFixture, SlowTickWorksOnlyWhileShown)
{
    ConfigManager &m = manager();
    core->runtime.loading = 2;
    m.hide();
    // A tick on a hidden manager does nothing, so loading stays at 2. Once shown, a single tick
    // takes it down to 1 and also clears fullGuiRefresh.
    m.slowUpdate();
    EXPECT_EQ(core->runtime.loading, 2);
    m.show();
    core->runtime.fullGuiRefresh = true;
    m.slowUpdate();
    EXPECT_EQ(core->runtime.loading, 1);
    EXPECT_FALSE(core->runtime.fullGuiRefresh);
}

// Through the window manager: the passcode enters configuration on its first
// page, the page keys stay inside it, and SAVE && EXIT writes system.cfg.
TEST_F(CfgFixture, PasscodeEntersAndSaveAndExitSavesTheConfiguration)
{
    core->stdConfig.techKey = "4082";
    WindowManager wm(app(), core.get());
    wm.show();
    wm.toPrevPage();
    wm.toPrevPage();
    wm.toPrevPage(); // 0 -> 3 -> 2 -> 1: the system screen
    ASSERT_EQ(wm.currentIndex(), 1);

    QWidget *sysScreen = nullptr;
    // The screen is found by its meta-object class name. The QByteArray makes this a comparison of
    // text, since == on two char pointers would compare addresses.
    for (QWidget *w : wm.findChildren<QWidget *>())
        if (w->metaObject()->className() == QByteArray("sys"))
            sysScreen = w;
    ASSERT_NE(sysScreen, nullptr);
    QPushButton *enter = static_cast<Window *>(sysScreen)->named("enter")
                             ? qobject_cast<QPushButton *>(static_cast<Window *>(sysScreen)->named("enter"))
                             : nullptr;
    ASSERT_NE(enter, nullptr);
    // Armed first, because the click opens the keyboard.
    auto kb = typeOnKeyboard("4082");
    enter->click();
    ASSERT_TRUE(waitFor([&] { return kb->ran && core->runtime.cfgMode; }));

    ConfigManager *m = wm.findChild<ConfigManager *>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(wm.currentIndex(), 4);
    EXPECT_TRUE(m->isLoaded());
    EXPECT_EQ(m->currentIndex(), 0);

    // In configuration mode these calls page inside the manager: from 0 to 1, back to 0, and once
    // more back from the first page, which must not leave screen 4.
    wm.toNextPage();
    EXPECT_EQ(m->currentIndex(), 1);
    wm.toPrevPage();
    wm.toPrevPage();
    EXPECT_EQ(wm.currentIndex(), 4) << "page keys left configuration";
    // The last step back moved off the first page, and the exit button is looked up there.
    m->showPage(0);

    const std::string cfg = "/trelvan/config/system.cfg";
    ::remove(root->path(cfg).c_str());
    // The old file is gone and this id exists only in memory, so finding it in the file proves
    // that the exit button saved.
    core->stdConfig.truckId = "T-SAVED";
    QPushButton *exitBtn = qobject_cast<QPushButton *>(m->page(0)->findNamed("exit"));
    ASSERT_NE(exitBtn, nullptr);
    exitBtn->click();
    EXPECT_FALSE(core->runtime.cfgMode);
    EXPECT_EQ(wm.currentIndex(), 1);
    ASSERT_TRUE(root->exists(cfg));
    EXPECT_NE(root->readFile(cfg).find("T-SAVED"), std::string::npos);
}

#include "body_c.h"
#include <atomic>
#include <thread>

// A load swaps the body list while another thread (a configuration push) holds
// it, so the rebuild is put off: no way of turning to a page may read the list
// the load freed, and the next tick after the lock is free shows the new one.
TEST_F(CfgFixture, PutOffBodyRebuildNeverShowsTheFreedList)
{
    core->spreader.gen.bodyIndex = 0;
    ConfigManager &m = manager();
    int firstBody = -1;
    for (int i = 0; i < m.pageCount() && firstBody < 0; ++i)
        if (dynamic_cast<body_c *>(m.page(i)))
            firstBody = i;
    // Above 0, because the first path starts on the page before the body pages.
    ASSERT_GT(firstBody, 0);
    // Four ways to reach or refresh a body page: next arrives from the page before, prev from
    // behind, show goes there directly, and tick refreshes it while it is on screen.
    const std::vector<std::pair<const char *, std::function<void()>>> paths = {
        {"next", [&] { m.showPage(firstBody - 1); m.nextPage(); }},
        {"prev", [&] { m.showPage(firstBody + 2); m.prevPage(); }},
        {"show", [&] { m.showPage(firstBody); }},
        {"tick", [&] { m.showPage(firstBody); core->runtime.fullGuiRefresh = true; m.slowUpdate(); }},
    };
    for (const auto &path : paths) {
        SCOPED_TRACE(path.first);
        m.showPage(firstBody);
        // The name differs from round to round, so a title left over from an earlier round can't
        // pass the last check.
        const QString name = QString("Fresh") + path.first;
        {
            // After the swap this vector owns the old list and frees it at the end of the block,
            // so a page that still read that list would read freed memory. The guard is released
            // there too, which the push thread needs.
            std::vector<Body> fresh(3);
            fresh[0].name = name.toStdString();
            std::lock_guard<decltype(core->listLock)> g(core->listLock);
            core->body.swap(fresh);
        }
        std::atomic<bool> held{false}, letGo{false};
        std::thread push([&] {
            core->listLock.lock();
            held = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            core->listLock.unlock();
        });
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Called once the other thread really has the lock, so the rebuild can't happen now and
        // stays pending.
        m.profileLoaded();
        path.second();
        // Copied while the lock is still held, since that is the state under test.
        const QString shown = titleOf(m);
        letGo = true;
        push.join();
        // Only a blank stand-in may show: no name from any list.
        EXPECT_FALSE(shown.contains("Fresh")) << shown.toStdString();
        // With the lock free again, one tick must carry out the rebuild.
        m.slowUpdate();
        EXPECT_FALSE(m.rebuildPending());
        m.showPage(firstBody);
        EXPECT_TRUE(titleOf(m).contains(name)) << titleOf(m).toStdString();
    }
}
