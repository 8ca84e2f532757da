/*
 * Drives text entries the way an operator does: a click on the entry opens a keyboard, keys are
 * tapped on it, and the bound value is compared after Return. The keyboard is modal, so a test
 * hands its key presses to whenModal before the click and then asserts that they ran. What was
 * seen while the keyboard was open is copied into locals and checked afterwards. Between them the
 * tests cover strings, whole numbers and doubles, with their limits, mirrors, lock and trigger
 * flags. One test builds the keyboard directly to check its layouts.
 */
#include "WidgetFixture.h"

#include "KeyboardDialog.h"
#include "SharedTextEntry.h"
#include "TextEntry.h"
#include "TextFit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

class TextEntryTest : public WidgetFixture
{
protected:
    // Types each character of text on the open keyboard.
    static void type(QWidget *kb, const QString &text)
    {
        // Each character is tapped as a key of its own, so a caller has to switch with CAPS or Sym
        // before typing characters of another layout.
        for (QChar c : text)
            tap(kb, QString(c));
    }
    // The cast is not checked at run time: kb must be the KeyboardDialog that the entry opened.
    static QLineEdit *field(QWidget *kb) { return static_cast<KeyboardDialog *>(kb)->entry(); }
};

TEST_F(TextEntryTest, TypedTextIsStoredOnReturnWithLockTriggerAndMirror)
{
    std::string &truck = core->stdConfig.truckId;
    truck = "T1";
    std::string mirror;
    // Both flags start false, so a true value seen later comes from the entry: the lock while the
    // keyboard is open, the trigger after an edit.
    core->runtime.noPageChange = false;
    core->data_bus.csend_main = false;
    TextEntry e("Enter Truck ID", host.get());
    // Index 0 is the value that is shown and edited; index 1 is a second target that receives the
    // same text when an edit is stored.
    e.setContainer(&truck, TextEntry::STRING, 0);
    e.setContainer(&mirror, TextEntry::STRING, 1);
    e.setLock(&core->runtime.noPageChange);
    e.setTrigger(&core->data_bus.csend_main);

    QString title, startText;
    bool lockedInside = false;
    auto d = whenModal([&](QWidget *kb) {
        // The lock can only be seen from in here, since it is released again by the time the click
        // returns.
        lockedInside = core->runtime.noPageChange;
        title = kb->findChild<QLabel *>("header3")->text();
        startText = field(kb)->text();
        // Traced from T1: Backspace leaves T, then x, AB from the upper layout, 7_ from the
        // symbols and a space give "TxAB7_ ". The trailing space is kept.
        tap(kb, "kbBackspace");
        type(kb, "x");
        tap(kb, "CAPS");
        type(kb, "AB");
        tap(kb, "Sym");
        type(kb, "7_");
        tap(kb, "kbSpace");
        tap(kb, "kbReturn");
    });
    QTest::mouseClick(&e, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_EQ("Enter Truck ID", title);
    EXPECT_EQ("T1", startText);
    EXPECT_TRUE(lockedInside);
    EXPECT_EQ("TxAB7_ ", truck);
    EXPECT_EQ("TxAB7_ ", mirror);
    EXPECT_FALSE(core->runtime.noPageChange);
    EXPECT_TRUE(core->data_bus.csend_main);
    e.grab();
    EXPECT_EQ(QString("TxAB7_ "), e.text());
    EXPECT_FALSE(core->stdConfig.truckId.empty());
}

TEST_F(TextEntryTest, LengthLimitRefusesExtraCharacters)
{
    // A limit of 4 keeps the first four of six letters. A limit of 0 means no limit, so all 40
    // arrive.
    struct Case { unsigned limit; int typed; size_t expect; };
    for (const Case &k : {Case{4, 6, 4}, Case{0, 40, 40}}) {
        std::string s;
        TextEntry e("Name", host.get());
        e.setContainer(&s, TextEntry::STRING, 0);
        e.setLengthLimit(k.limit);
        int maxLength = 0;
        auto d = whenModal([&](QWidget *kb) {
            maxLength = field(kb)->maxLength();
            for (int i = 0; i < k.typed; ++i)
                tap(kb, "q");
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(&e, Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        EXPECT_EQ(k.expect, s.size()) << "limit " << k.limit;
        // 32767 is the default maximum length of a QLineEdit, which a limit of 0 leaves in place.
        EXPECT_EQ(k.limit ? int(k.limit) : 32767, maxLength);
    }
}

// A stored text longer than the entry's limit (taken from a file or the
// remote side) opens whole and Return keeps it; only characters typed past
// the limit are refused. UTF-8 shows as written and keeps its bytes.
TEST_F(TextEntryTest, KeyboardKeepsWhatItDidNotEdit)
{
    struct Row {
        const char *what;
        bool shared; // the pages' shared entry, else the plain one
        unsigned limit;
        std::string stored;
        // The expected display, written as UTF-8. The lone byte 0xE9 in the last row is not valid
        // UTF-8 and is expected to show as its Latin-1 letter.
        const char *shown;
    } rows[] = {
        {"remote route", true, 4, "North", "North"},
        {"driver", true, 4, "Smith-Jones", "Smith-Jones"},
        {"truck id", true, 16, "TRUCK-0123456789-ABCDEFG", "TRUCK-0123456789-ABCDEFG"},
        {"product name", true, 7, "SANDMIX BRINE", "SANDMIX BRINE"},
        {"UTF-8 name", false, 7, "Caf\xc3\xa9-G\xc3\xa4ste", "Caf\u00e9-G\u00e4ste"},
        {"pass code", true, 0, "p\xc3\xa4ss", "p\u00e4ss"},
        {"not UTF-8", false, 4, "Caf\xe9s", "Caf\u00e9s"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string value = r.stored, mirror;
        // Owned here although it also has a parent: Qt takes a deleted child off its parent, so
        // host does not delete it a second time.
        std::unique_ptr<TextEntry> e;
        if (r.shared) {
            e.reset(SharedTextEntry::forCoreText("Enter", host.get(), &value));
        } else {
            e.reset(new TextEntry("Enter", host.get()));
            e->setContainer(&value, TextEntry::STRING, 0);
            e->setContainer(&mirror, TextEntry::STRING, 1);
        }
        e->setLengthLimit(r.limit);
        e->show();
        e->grab();
        if (r.shown) {
            // Whole, or from its first letter ending in "…" where the box is too narrow.
            const QString whole = QString::fromUtf8(r.shown), drawn = e->text();
            // fullText gives the whole text even where text() holds a shortened form.
            EXPECT_EQ(whole, TextFit::fullText(e.get())) << "the entry";
            if (drawn != whole) {
                EXPECT_TRUE(drawn.endsWith(QChar(0x2026)) && whole.startsWith(drawn.chopped(1)))
                    << drawn.toStdString();
            }
        }

        // Opened and closed untouched, then a key past the limit.
        QString opened, afterKey;
        auto d = whenModal([&](QWidget *kb) {
            opened = field(kb)->text();
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(e.get(), Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        if (r.shown) {
            EXPECT_EQ(QString::fromUtf8(r.shown), opened) << "the keyboard";
        }
        // The mirror began empty and differs from the stored text, so a plain entry that wrote on
        // an untouched Return would fill it.
        EXPECT_EQ(r.stored, value) << "Return kept it";
        EXPECT_EQ("", mirror) << "nothing was written";
        // Without a limit no key can go past it, so the second opening is left out.
        if (r.limit == 0 || !r.shown)
            continue;
        // Each stored text here is already over its limit, such as North with 5 bytes against 4.
        // The x is refused while Backspace still works, which leaves Nort.
        auto d2 = whenModal([&](QWidget *kb) {
            type(kb, "x");
            afterKey = field(kb)->text();
            tap(kb, "kbBackspace");
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(e.get(), Qt::LeftButton);
        ASSERT_TRUE(d2->ran);
        EXPECT_EQ(opened, afterKey) << "a key past the limit is refused";
        // Cutting one byte equals one Backspace only because these texts end in a single-byte
        // character; a row ending in a multibyte one would need a longer cut.
        EXPECT_EQ(r.stored.substr(0, r.stored.size() - 1), value) << "the edit is stored";
    }

    // Under the limit a key is taken up to it.
    std::string shortOne = "ab";
    TextEntry e("Enter", host.get());
    e.setContainer(&shortOne, TextEntry::STRING, 0);
    e.setLengthLimit(4);
    auto d = whenModal([&](QWidget *kb) {
        // From ab, x makes three bytes and y four, so z is refused.
        type(kb, "xyz");
        tap(kb, "kbReturn");
    });
    QTest::mouseClick(&e, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_EQ("abxy", shortOne);
}

// The limit counts the stored bytes: a key is refused where a multibyte text
// already fills it, and backspace takes a whole character.
TEST_F(TextEntryTest, LimitCountsBytesAndBackspaceTakesWholeCharacters)
{
    // The a-umlaut takes two bytes, so the first text has four characters but five bytes: a limit
    // of 5 refuses the x and a limit of 6 takes it.
    struct Row {
        const char *stored;
        unsigned limit;
        const char *keys; // '<' is backspace
        // Compared byte for byte. The literals with \xfe are split before the letters because A
        // and B are hex digits and would be read as part of the escape.
        const char *expect;
    } rows[] = {
        {"G\xc3\xa4st", 5, "x", "G\xc3\xa4st"},
        {"G\xc3\xa4st", 6, "x", "G\xc3\xa4stx"},
        {"G\xc3\xa4", 3, "<", "G"},
        {"G\xc3\xa4", 3, "<xy", "Gxy"},
        {"G\xf0\x9f\x98\x80", 5, "<", "G"},
        {"G\xf0\x9f\x98\x80", 5, "<x", "Gx"},
        // Not UTF-8 (an older file's Latin-1): the bytes not edited are kept.
        {"\xff\xfe" "AB", 4, "x<", "\xff\xfe" "A"},
        {"Caf\xe9", 5, "sx", "Caf\xe9s"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.stored) + " / " + r.keys);
        std::string value = r.stored;
        TextEntry e("Enter", host.get());
        e.setContainer(&value, TextEntry::STRING, 0);
        e.setLengthLimit(r.limit);
        auto d = whenModal([&](QWidget *kb) {
            // In the row with "<xy" Backspace frees both bytes of the umlaut, leaving 1 of 3 used,
            // so x and y both fit.
            for (const char *k = r.keys; *k; ++k)
                tap(kb, *k == '<' ? QString("kbBackspace") : QString(QChar(*k)));
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(&e, Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        EXPECT_EQ(std::string(r.expect), value);
    }
}

TEST_F(TextEntryTest, NumbersUseThePadAndParseLeadingNumbers)
{
    // With clear the start value is erased first; without it the keys are appended, so 25 and a
    // typed 1 give 251. An emptied field is stored as 0.
    struct Case { uint32_t start; const char *typed; bool clear; uint32_t expect; };
    const Case cases[] = {
        {25, "7.", true, 7},
        {25, "", true, 0},
        {25, "1", false, 251},
        {0, "99999999999", true, 4294967295u},  // more than fits: the largest
    };
    for (const Case &k : cases) {
        uint32_t v = k.start;
        // Starts at 1, which no case expects, so a match proves that the mirror was written.
        uint32_t mirror = 1;
        TextEntry e("Enter Groundspeed Cal", host.get());
        e.setContainer(&v, TextEntry::UINT32, 0);
        e.setContainer(&mirror, TextEntry::UINT32, 1);
        QString startText;
        bool pad = false;
        auto d = whenModal([&](QWidget *kb) {
            startText = field(kb)->text();
            pad = kb->findChildren<QPushButton *>().size() == 13 && !kb->findChild<QPushButton *>("kbSpace");
            // One press more than the two digits of 25 needs; Backspace on an empty field does
            // nothing.
            if (k.clear)
                tap(kb, "kbBackspace", 3);
            for (const char *c = k.typed; *c; ++c)
                tap(kb, QString(QChar(*c)));
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(&e, Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        EXPECT_EQ(QString::number(k.start), startText);
        EXPECT_TRUE(pad) << "numeric pad: 11 keys, Return, Backspace";
        EXPECT_EQ(k.expect, v) << k.typed;
        EXPECT_EQ(k.expect, mirror);
    }
}

TEST_F(TextEntryTest, DoublesShowOneDecimalAndParseBack)
{
    Shared<double> &w = core->spreader.preWet.lbsToGals;
    // Chosen because it shows as 2.4: storing the shown text on an untouched Return would change
    // the value visibly.
    w = 2.37;
    TextEntry e("Enter Liquid Lbs/Gal", host.get());
    e.setContainer(&w, TextEntry::DOUBLE, 0);
    e.process();
    QString startText;
    auto d = whenModal([&](QWidget *kb) {
        startText = field(kb)->text();
        tap(kb, "kbReturn");
    });
    QTest::mouseClick(&e, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_EQ("2.4", startText);
    EXPECT_DOUBLE_EQ(2.37, w) << "untouched, not rounded to what was shown";

    auto d2 = whenModal([&](QWidget *kb) {
        // The field opens with the three characters of 2.4, so three presses empty it.
        tap(kb, "kbBackspace", 3);
        for (const char *c : {"1", "0", ".", "2", "5"})
            tap(kb, c);
        tap(kb, "kbReturn");
    });
    QTest::mouseClick(&e, Qt::LeftButton);
    ASSERT_TRUE(d2->ran);
    EXPECT_DOUBLE_EQ(10.25, w);
    // Rounded as the controller gets it (103 tenths).
    EXPECT_EQ(QString("10.3"), e.valueText());
}

// A calibration typed past what the controller is sent leaves value and mirror
// as they were, and raises no push flag.
TEST_F(TextEntryTest, NumbersPastTheMaximumAreRefused)
{
    // The first two rows pin the maximum to within a tenth: 104857.5 is taken and 104857.6 is not.
    struct Row {
        const char *typed;
        double stored;
    } rows[] = {{"104857.5", 104857.5}, {"104857.6", 7}, {"250000", 7}, {"99999999999", 7}, {"0.15", 0.15}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.typed);
        // The start value 7 also marks a refusal, so no row may type 7: the trigger is expected
        // exactly where the stored value differs from it.
        double value = 7, mirror = 7;
        bool trigger = false;
        TextEntry e("Enter Open Loop Cal", host.get());
        e.setContainer(&value, TextEntry::DOUBLE, 0);
        e.setContainer(&mirror, TextEntry::DOUBLE, 1);
        e.setMaximum(tvCore::CAL_MAX);
        e.setTrigger(&trigger);
        auto d = whenModal([&](QWidget *kb) {
            tap(kb, "kbBackspace", 3);
            for (const char *c = r.typed; *c; ++c)
                tap(kb, QString(QChar(*c)));
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(&e, Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        EXPECT_EQ(r.stored, value);
        EXPECT_EQ(r.stored, mirror);
        EXPECT_EQ(r.stored != 7, trigger) << "a refused number has nothing to push";
    }
}

// A number refused for its size is told where it was typed, until the page
// polls the entry again; one taken shows itself.
TEST_F(TextEntryTest, ARefusedNumberIsToldInTheEntry)
{
    struct Row {
        const char *typed;
        const char *shown;
    } rows[] = {{"250000", TextEntry::REFUSED_TEXT}, {"12.5", "12.5"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.typed);
        double value = 7;
        TextEntry e("Enter Open Loop Cal", host.get());
        e.setContainer(&value, TextEntry::DOUBLE, 0);
        e.setMaximum(tvCore::CAL_MAX);
        e.show();
        auto d = whenModal([&](QWidget *kb) {
            tap(kb, "kbBackspace", 3);
            type(kb, r.typed);
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(&e, Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        // repaint draws at once, where update would wait for the event loop, so text() is current
        // on the next line.
        e.repaint();
        EXPECT_EQ(e.text().toStdString(), r.shown);
        e.process();
        e.repaint();
        EXPECT_EQ(e.text(), e.valueText()) << "the held value once the page polls again";
    }
}

TEST_F(TextEntryTest, MaskedEntryAndKeyboardShowBulletsAndStoreTheText)
{
    std::string &key = core->stdConfig.techKey;
    key = "4082";
    TextEntry e("Enter Passcode", host.get());
    e.setContainer(&key, TextEntry::STRING, 0);
    e.setMasked(true);
    e.setTrigger(&core->wifi_ctrl.tabletKeyChanged);
    core->wifi_ctrl.tabletKeyChanged = false;
    e.grab();  // a paint refreshes the shown text
    EXPECT_EQ(QLineEdit::Password, e.echoMode());
    EXPECT_NE(e.displayText(), e.text());
    EXPECT_EQ(4, e.displayText().size());

    QString shown;
    auto d = whenModal([&](QWidget *kb) {
        // A string entry opens on letters, so the digits are reached through the symbol layout.
        tap(kb, "Sym");
        for (const char *c : {"9", "1"})
            tap(kb, c);
        shown = field(kb)->displayText();
        tap(kb, "kbReturn");
    });
    QTest::mouseClick(&e, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    // Four stored characters and two typed ones, each shown as one masking character.
    EXPECT_EQ(6, shown.size());
    EXPECT_FALSE(shown.contains("4082")) << shown.toStdString();
    EXPECT_EQ("408291", key);
    EXPECT_TRUE(core->wifi_ctrl.tabletKeyChanged);
}

TEST_F(TextEntryTest, KeyboardLayoutsSwitchAndBlankKeysInsertNothing)
{
    std::string value = "ab";
    KeyboardDialog kb(false, 0, "Title", &value, host.get());
    // Fetched once and kept, because the label changes with the layout while the button stays the
    // same.
    QPushButton *capsKey = static_cast<QPushButton *>(key(&kb, "CAPS"));
    QPushButton *symKey = static_cast<QPushButton *>(key(&kb, "Sym"));
    kb.pressCaps();
    EXPECT_EQ(KeyboardDialog::MODE_UPPER, kb.currentMode());
    EXPECT_EQ("lwr", capsKey->text());
    kb.pressSymbol();
    EXPECT_EQ(KeyboardDialog::MODE_SYMBOL, kb.currentMode());
    EXPECT_EQ("CAPS", capsKey->text());
    EXPECT_EQ("lwr", symKey->text());
    // The last two keys of the symbol row are blank.
    int blanks = 0;
    for (QPushButton *b : kb.findChildren<QPushButton *>())
        if (b->property("keyChar").toString() == " ") {
            ++blanks;
            QTest::mouseClick(b, Qt::LeftButton);
        }
    EXPECT_EQ(2, blanks);
    EXPECT_EQ("ab", kb.entry()->text());
    // Leaving the symbols leads to the lower layout, even though they were entered from the upper
    // one.
    kb.pressSymbol();
    EXPECT_EQ(KeyboardDialog::MODE_LOWER, kb.currentMode());
    EXPECT_EQ("CAPS", capsKey->text());
    EXPECT_EQ("Sym", symKey->text());
    EXPECT_EQ("q", key(&kb, "q")->text());
    EXPECT_EQ("ab", value);  // nothing stored before Return
}

TEST_F(TextEntryTest, UntouchedReturnRaisesNoTriggerAndPollSeesOutsideChanges)
{
    uint32_t v = 5;
    bool trigger = false;
    TextEntry e("N", host.get());
    e.setContainer(&v, TextEntry::UINT32, 0);
    e.setTrigger(&trigger);
    auto d = whenModal([&](QWidget *kb) { tap(kb, "kbReturn"); });
    QTest::mouseClick(&e, Qt::LeftButton);
    ASSERT_TRUE(d->ran);
    EXPECT_FALSE(trigger);
    EXPECT_EQ(5u, v);

    // Above 2147483647, so a signed 32-bit reading would show -1294967296.
    v = 3000000000u;  // changed elsewhere; shown without a sign
    e.process();
    e.grab();
    EXPECT_EQ("3000000000", e.text());

    TextEntry unbound("N", host.get());
    bool opened = false;
    // Closes a keyboard that should not have opened, so that a failure does not leave the test
    // stuck in a modal dialog.
    auto d2 = whenModal([&](QWidget *kb) { opened = true; kb->close(); }, 300);
    QTest::mouseClick(&unbound, Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_FALSE(opened);
}

// Keys that change nothing (a letter past the limit, Backspace on an empty
// entry) are no edit: the value another road wrote while the keyboard was
// open stays, and no push flag goes up.
TEST_F(TextEntryTest, KeysThatChangeNothingAreNoEdit)
{
    struct Row {
        const char *what;
        bool shared; // the pages' shared entry, else the plain one
        std::string opened;
        const char *key;
        int times;
    } rows[] = {
        {"letter past the limit", false, "ABCD", "q", 1},      {"backspace on empty", false, "", "kbBackspace", 2},
        {"shared, letter past the limit", true, "ABCD", "q", 3}, {"shared, backspace on empty", true, "", "kbBackspace", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string value = r.opened;
        bool trigger = false;
        std::unique_ptr<TextEntry> e;
        if (r.shared) {
            auto *s = SharedTextEntry::forCoreText("Name", host.get(), &value);
            s->setSharedTrigger(&trigger);
            e.reset(s);
        } else {
            e.reset(new TextEntry("Name", host.get()));
            e->setContainer(&value, TextEntry::STRING, 0);
            e->setTrigger(&trigger);
        }
        e->setLengthLimit(4);
        auto d = whenModal([&](QWidget *kb) {
            // The keyboard still holds the text it opened with, so a Return that wrote its field
            // back would replace WXYZ with ABCD or with nothing.
            value = "WXYZ"; // another road
            tap(kb, r.key, r.times);
            tap(kb, "kbReturn");
        });
        QTest::mouseClick(e.get(), Qt::LeftButton);
        ASSERT_TRUE(d->ran);
        EXPECT_EQ("WXYZ", value);
        EXPECT_FALSE(trigger);
    }
}
