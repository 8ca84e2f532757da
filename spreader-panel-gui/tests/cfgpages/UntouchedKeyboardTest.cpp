// The keyboard opens on the value as it was read; another road (remote
// settings, the link client, a profile) changes the field while it is open.
// Return on the untouched text keeps what that road wrote and raises no
// push flag.
#include "PageFixture.h"
#include "PageRows.h"

#include "TextEntry.h"
#include "datalogging2_c.h"
#include "datalogging3_c.h"
#include "profile_c.h"
#include "spreader2_c.h"
#include "spreader4_c.h"
#include "sys_c.h"

#include <atomic>
#include <functional>

// Both tests follow one path: a field gets a known value, a page is built on the core, an entry's
// keyboard is opened, the field is rewritten behind it, and Return is tapped. The field must then
// hold the rewritten value. The first test walks a hand-written list of texts and also covers real
// typing; the second walks the page tables for numbers. The order matters: the rewrite has to fall
// between opening the keyboard and Return.
class UntouchedKeyboard : public PageFixture
{
protected:
    // Taps the entry; with its keyboard open `meanwhile` runs, then Return.
    void returnUntouched(cfgFrame *page, const std::string &key, const std::function<void()> &meanwhile)
    {
        TextEntry *e = named<TextEntry>(page, key);
        // A fatal assertion returns from this helper only, so the calling test still runs its own
        // checks afterwards.
        ASSERT_NE(e, nullptr);
        tapWith(e, [&](QWidget *kb) {
            meanwhile();
            tap(kb, "kbReturn");
        });
    }
    // Wraps a page constructor so that pages of different classes fit one table column. The caller
    // owns the returned page.
    template <class Page> static std::function<cfgFrame *(tvCore *&, QWidget *)> make()
    {
        return [](tvCore *&c, QWidget *host) -> cfgFrame * { return new Page(c, host); };
    }
};

TEST_F(UntouchedKeyboard, SharedTextsKeepWhatAnotherRoadWrote)
{
    tvCore &c = *core;
    // Builds a reader and a writer for one text. Both capture the field by reference, so it must
    // outlive the row.
    auto coreText = [](std::string &field) {
        return std::make_pair(std::function<std::string()>([&field] { return tvCore::textCopy(field); }),
                              std::function<void(const std::string &)>(
                                  [&field](const std::string &s) { tvCore::setText(field, s); }));
    };
    auto email = std::make_pair(std::function<std::string()>([&c] { return c.wifi_ctrl.emailCopy(); }),
                                std::function<void(const std::string &)>(
                                    [&c](const std::string &s) { c.wifi_ctrl.setEmail(s); }));
    struct Row {
        const char *what;
        std::function<cfgFrame *(tvCore *&, QWidget *)> make;
        const char *key;
        std::pair<std::function<std::string()>, std::function<void(const std::string &)>> field;
        // The two texts must differ, or a stale write by Return would go unnoticed.
        std::string opened, meanwhile;
        // Null where the row has no flag of its own to check; the general flag check still
        // applies.
        std::atomic<bool> *flag;
    } rows[] = {
        {"truck id", make<sys_c>(), "tid", coreText(c.stdConfig.truckId), "T100", "T200",
         &c.wifi_ctrl.tabletKeyChanged},
        {"pass code", make<profile_c>(), "pass", coreText(c.stdConfig.techKey), "1234", "5678",
         &c.wifi_ctrl.tabletKeyChanged},
        {"e-mail", make<datalogging2_c>(), "email", email, "a@depot.org", "b@depot.org",
         &c.wifi_ctrl.dataLogEmailChanged},
        {"route", make<datalogging2_c>(), "r5", coreText(c.dataLog.routes[4]), "R1", "R2", nullptr},
        {"driver", make<datalogging3_c>(), "d10", coreText(c.dataLog.drivers[9]), "D1", "D2", nullptr},
        {"product name", make<spreader2_c>(), "name", coreText(c.spreader.gen.prod.pList[0]), "SALT", "SAND",
         nullptr},
        {"alternate name", make<spreader4_c>(), "n5", coreText(c.spreader.gen.prod.pList[5]), "MIXA", "MIXB",
         nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set before the page is built, so the page and then the keyboard start from this text.
        r.field.second(r.opened);
        std::unique_ptr<cfgFrame> page(r.make(corePtr, host.get()));
        page->show();
        page->updateStatic();
        page->update();
        clearPushFlags();
        // Reset here so that a flag raised earlier, by a previous row for example, cannot fail
        // this one.
        for (std::atomic<bool> *f : {&c.wifi_ctrl.tabletKeyChanged, &c.wifi_ctrl.dataLogEmailChanged})
            *f = false;
        returnUntouched(page.get(), r.key, [&] { r.field.second(r.meanwhile); });
        // For the truck id, the keyboard holds T100 while the field becomes T200; storing the
        // keyboard's text would bring T100 back.
        EXPECT_EQ(r.field.first(), r.meanwhile);
        if (r.flag) {
            EXPECT_FALSE(*r.flag) << "nothing to send";
        }
        EXPECT_FALSE(anyPushFlag());
        EXPECT_FALSE(core->runtime.noPageChange);

        // Typed back to what it was: the operator's text is stored all the same.
        r.field.second(r.opened);
        // The field was rewritten directly, so the page is refreshed before its entry is tapped
        // again.
        page->updateStatic();
        page->update();
        tapWith(named<TextEntry>(page.get(), r.key), [&](QWidget *kb) {
            r.field.second(r.meanwhile);
            // One backspace per character, four for T100, then the same text is typed. The final
            // text equals the opening one, so comparing texts alone would take it for untouched
            // and leave T200.
            tap(kb, "kbBackspace", int(r.opened.size()));
            typeKeys(kb, r.opened);
            tap(kb, "kbReturn");
        });
        EXPECT_EQ(r.field.first(), r.opened) << "retyped";
    }
}

// Every numeric entry of every page, on the core's and the bodies' fields.
TEST_F(UntouchedKeyboard, NumbersKeepWhatAnotherRoadWrote)
{
    int seen = 0;
    for (const PageTable &t : pageTables()) {
        if (t.prepare)
            t.prepare(*core);
        // One page serves all rows of its table, so values written by earlier rows remain in the
        // core.
        std::unique_ptr<cfgFrame> page(t.make(corePtr, host.get()));
        page->show();
        page->updateStatic();
        for (const PageRow &r : t.rows) {
            if (r.kind != PageRow::ENTRY)
                continue;
            SCOPED_TRACE(t.name + " " + r.key);
            ++seen;
            const double opened = r.get(*core);
            // If they were equal, writing the minimum would change nothing and the check below
            // would prove nothing.
            EXPECT_NE(opened, r.min) << "the table's value must differ from the one the page opens on";
            clearPushFlags();
            returnUntouched(page.get(), r.key, [&] { r.set(*core, r.min); });
            EXPECT_DOUBLE_EQ(r.get(*core), r.min);
            EXPECT_FALSE(anyPushFlag());
        }
    }
    // Without this, tables with no numeric entries would pass with nothing tested.
    EXPECT_GT(seen, 0);
}
