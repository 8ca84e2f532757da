/*
 * Taps one bound widget per test and compares the field, the text shown, the push flag and the
 * pushed bytes with a row of pageTables(). rowsOf() turns a page name into row indices, the
 * PAGE_ROWS lines at the end make a test from each, and SetUp prepares the core and builds the
 * page. Sliders, pairs and lists then follow one order: set the field, refresh the page, clear the
 * push flags, tap, and let checkEdit() judge. A table without its own PAGE_ROWS line is not run
 * here.
 */
#include "PageFixture.h"
#include "PageRows.h"

#include "KeyboardDialog.h"
#include "ListButton.h"
#include "SliderButton.h"
#include "TextEntry.h"

#include <QLineEdit>

namespace {
struct RowRef {
    size_t table, row;
};
// Indices stay valid because pageTables() returns the same vector on each call. For global2, the
// second table with three rows, this gives {1,0}, {1,1} and {1,2}; an unknown name gives an empty
// list and so no tests.
std::vector<RowRef> rowsOf(const std::string &name)
{
    std::vector<RowRef> v;
    const auto &t = pageTables();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].name == name)
            for (size_t r = 0; r < t[i].rows.size(); ++r)
                v.push_back({i, r});
    return v;
}
} // namespace

// Each bound widget of each page, tapped on real Qt: it shows its field,
// steps it by its step within its range, holds the page keys while its
// dialog is open, raises its push flag, and the controller finds the new
// value in the configuration block; all while the core thread pushes and
// saves the same records.
class PageRows : public PageFixture, public ::testing::WithParamInterface<RowRef>
{
protected:
    const PageTable &table() const { return pageTables()[GetParam().table]; }
    const PageRow &row() const { return table().rows[GetParam().row]; }

    cfgFrame *page = nullptr;

    void SetUp() override
    {
        PageFixture::SetUp();
        // Must come before make: a body page takes the address of body[0], so the list has to be
        // filled by then.
        if (table().prepare)
            table().prepare(*core);
        page = table().make(corePtr, host.get());
        page->show();
        page->updateStatic();
        // Started last, so that prepare has finished replacing lists such as c.body before another
        // thread works on the core.
        beside.reset(new CoreBeside(corePtr));
    }
    void TearDown() override
    {
        // The helper holds the core pointer, so it goes before the base class tears down.
        beside.reset();
        PageFixture::TearDown();
    }
    // The core thread reads what the row writes, as it does on the truck.
    std::unique_ptr<CoreBeside> beside;

    // After an edit: the lock is free again, the push flag is up (or none
    // is), and the block the controller gets carries the field.
    void checkEdit(const std::string &what)
    {
        SCOPED_TRACE(what);
        const PageRow &r = row();
        EXPECT_FALSE(core->runtime.noPageChange) << "page keys still held";
        if (r.mirror) {
            EXPECT_DOUBLE_EQ(r.mirror(*core), r.get(*core)) << "mirror";
        }
        // Rows without a flag end here, after the mirror check; their wire reader is not called.
        if (!r.flag) {
            EXPECT_FALSE(anyPushFlag()) << "an edit that travels nowhere pushes nothing";
            return;
        }
        EXPECT_TRUE(r.flag(*core)->load()) << "push flag";
        // A flag with block 0, as in the mmode row, is checked for the flag alone. Empty data is
        // skipped because the readers index with at(), which throws past the end.
        if (r.block) {
            const std::vector<uint8_t> data = pushed(r.block);
            if (!data.empty()) {
                EXPECT_DOUBLE_EQ(r.wire(data), r.get(*core)) << "value in the block";
            }
        }
        // Leaves no flag up, so the next edit in the same test has to raise it again itself.
        clearPushFlags();
    }

    void stepSlider(double from, const char *keyName, double expect, const std::string &shown)
    {
        const PageRow &r = row();
        SliderButton *b = named<SliderButton>(page, r.key);
        ASSERT_TRUE(b);
        r.set(*core, from);
        page->updateStatic();
        EXPECT_DOUBLE_EQ(r.get(*core), from) << "showing the page rewrote the value";
        EXPECT_EQ(b->valueText().toStdString(), shown);
        // Comes after the refresh, so that a flag seen later can only stem from the tap or what
        // follows it.
        clearPushFlags();
        bool heldOpen = false;
        tapWith(b, [&](QWidget *d) {
            // Read inside the callback, while the dialog is open; checkEdit() later wants the same
            // lock free.
            heldOpen = core->runtime.noPageChange;
            tap(d, keyName);
        });
        EXPECT_TRUE(heldOpen) << "page keys not held while the dialog is open";
        EXPECT_DOUBLE_EQ(r.get(*core), expect);
        checkEdit(std::string(keyName) + " from " + std::to_string(from));
    }
};

TEST_P(PageRows, WidgetEditsItsFieldAndReachesTheController)
{
    const PageRow &r = row();
    switch (r.kind) {
    case PageRow::SLIDER:
        stepSlider(r.min, "Up", r.min + r.step, r.texts[0]);
        stepSlider(r.max, "Down", r.max - r.step, r.texts[1]);
        // A step never leaves the range.
        stepSlider(r.min, "Down", r.min, r.texts[0]);
        // At a limit the value stays put, yet checkEdit() still expects the push flag of a row
        // that has one.
        stepSlider(r.max, "Up", r.max, r.texts[1]);
        // A signed row writes its whole field: from 20 down past zero to its
        // minimum leaves no byte of the old value behind.
        if (r.min < 0 && r.max >= 20) {
            SliderButton *b = named<SliderButton>(page, r.key);
            ASSERT_TRUE(b);
            r.set(*core, 20);
            page->updateStatic();
            // For a range of -11 to 60 in steps of 1 this is 31 taps; adding 0.5 rounds the
            // quotient before the cast cuts it.
            tapWith(b, [&](QWidget *d) { tap(d, "Down", int((20 - r.min) / r.step + 0.5)); });
            EXPECT_DOUBLE_EQ(r.get(*core), r.min) << "from 20 down to the minimum";
            EXPECT_EQ(b->valueText().toStdString(), r.texts[0]);
            checkEdit("from 20 down to the minimum");
        }
        break;
    case PageRow::PAIR: {
        SliderButton *b = named<SliderButton>(page, r.key);
        ASSERT_TRUE(b);
        r.set(*core, r.min);
        page->updateStatic();
        EXPECT_EQ(b->valueText().toStdString(), r.texts[0]);
        clearPushFlags();
        tapWith(b, [&](QWidget *d) {
            tap(d, "Up", 1, 0);
            tap(d, "Up", 1, 1);
        });
        // For a pair, max is the expected result and not a limit: 20080 (20 and 80) becomes 21081
        // after one tap on each end.
        EXPECT_DOUBLE_EQ(r.get(*core), r.max) << "low and high one step up";
        checkEdit("pair");
        break;
    }
    case PageRow::LIST: {
        ListButton *b = named<ListButton>(page, r.key);
        ASSERT_TRUE(b);
        r.set(*core, 0);
        page->updateStatic();
        EXPECT_EQ(b->text().toStdString(), r.texts[0]);
        clearPushFlags();
        const size_t n = r.texts.size();
        // One tap per label, so the last one wraps to the first: three labels give 1, 2, 0.
        for (size_t i = 1; i <= n; ++i) {
            QTest::mouseClick(b, Qt::LeftButton);
            EXPECT_DOUBLE_EQ(r.get(*core), double(i % n));
            EXPECT_EQ(b->text().toStdString(), r.texts[i % n]);
            checkEdit("tap " + std::to_string(i));
        }
        break;
    }
    case PageRow::ENTRY:
    case PageRow::TEXT: {
        TextEntry *e = named<TextEntry>(page, r.key);
        ASSERT_TRUE(e);
        clearPushFlags();
        bool heldOpen = false;
        tapWith(e, [&](QWidget *d) {
            heldOpen = core->runtime.noPageChange;
            KeyboardDialog *k = qobject_cast<KeyboardDialog *>(d);
            // A failed ASSERT in here leaves only the lambda, and the test body goes on.
            ASSERT_TRUE(k);
            k->entry()->setText(QString::fromStdString(r.texts[0]));
            tap(d, "kbReturn");
        });
        EXPECT_TRUE(heldOpen);
        // TEXT rows have no numeric getter, so the stored string is compared with texts[1], which
        // may be shorter than what was typed: GRIT12345 is kept as GRIT123.
        if (r.kind == PageRow::TEXT) {
            EXPECT_EQ(r.getText(*core), r.texts[1]);
            EXPECT_FALSE(anyPushFlag()) << "a name travels in no block";
            EXPECT_FALSE(core->runtime.noPageChange);
        } else {
            EXPECT_DOUBLE_EQ(r.get(*core), r.min);
            checkEdit("typed " + r.texts[0]);
        }
        page->updateStatic();
        QApplication::processEvents();
        EXPECT_EQ(e->text().toStdString(), r.kind == PageRow::TEXT ? r.texts[1] : r.texts[0]);
        break;
    }
    }
}

// The name serves twice, as the instantiation prefix and, quoted, as the table name to look up.
// GoogleTest takes only letters, digits and underscores in test names, so other characters of a
// key become underscores; keys must still differ within a table afterwards.
#define PAGE_ROWS(name)                                                                                               \
    INSTANTIATE_TEST_SUITE_P(name, PageRows, ::testing::ValuesIn(rowsOf(#name)),                                      \
                             [](const ::testing::TestParamInfo<RowRef> &i) {                                           \
                                 std::string k = pageTables()[i.param.table].rows[i.param.row].key;                    \
                                 for (char &ch : k)                                                                    \
                                     if (!isalnum(static_cast<unsigned char>(ch)))                                     \
                                         ch = '_';                                                                     \
                                 return k;                                                                             \
                             })

PAGE_ROWS(global1);
PAGE_ROWS(global2);
PAGE_ROWS(spreader1);
PAGE_ROWS(spreader2);
PAGE_ROWS(spreader3);
PAGE_ROWS(spreader4);
PAGE_ROWS(liquid);
PAGE_ROWS(auxspread);
PAGE_ROWS(antiice);
PAGE_ROWS(bodyStandard16);
PAGE_ROWS(bodyStandard17);
PAGE_ROWS(bodyTowPlow);
PAGE_ROWS(bodyTowPlow17);
PAGE_ROWS(bodySprayer);
PAGE_ROWS(bodyDistSpin);
PAGE_ROWS(bodyXZ);
PAGE_ROWS(bodyFRS17);
PAGE_ROWS(bodyNoSpread);
PAGE_ROWS(functionGroup);
