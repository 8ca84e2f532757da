/*
 * Drives the system page by taps and checks three things: what it writes into the core, which
 * signals it emits and which alerts it raises. The first fixture puts the page in a plain host
 * widget and records its signals in entered and the alert popups in popups. Handlers for modal
 * dialogs have to be installed before the tap that opens the dialog and are dropped with
 * drivers.clear() afterwards. Tests that change the core's fields directly call updateStatic or
 * slowUpdate so that the page takes them over. The second fixture uses the real window manager to
 * check that the same signals lead to the right page and mode.
 */
#include "ScreensFixture.h"

#include "ListButton.h"
#include "SliderButton.h"
#include "WindowManager.h"
#include "sensor.h"
#include "sys.h"
#include "tvAlertsController.h"

#include <QWidget>

namespace {

class SystemScreen : public ScreensFixture
{
protected:
    void SetUp() override
    {
        // The alerts controller has to be initialised before a refused passcode can raise its
        // alert. Both kinds of events are only recorded here, so a test can count them and look at
        // their order.
        ScreensFixture::SetUp();
        ASSERT_TRUE(core->o.alertsController->init());
        QObject::connect(core->o.alertsController.data(), &tvAlertsController::triggerPopup,
                         [this](std::string text, bool *) { popups.push_back(text); });
        host.reset(new QWidget);
        host->resize(480, 272);
        page = new sys(corePtr, host.get());
        host->show();
        QObject::connect(page, &sys::enterConfig, [this] { entered.push_back("config"); });
        QObject::connect(page, &sys::enterWifiPage, [this] { entered.push_back("wifi"); });
        QObject::connect(page, &sys::enterSensorStatus, [this] { entered.push_back("sensor"); });
    }
    void TearDown() override
    {
        // The page goes before the core it points to.
        host.reset();
        ScreensFixture::TearDown();
    }

    std::unique_ptr<QWidget> host;
    sys *page = nullptr;
    std::vector<std::string> entered;
    std::vector<std::string> popups;
};

TEST_F(SystemScreen, PasscodeOpensOnlyWithASetKeyOrAWord)
{
    // The two unset rows guard the case where an empty entry equals an empty key: a plain
    // comparison would let it in. The blank and "408" rows require the whole text to match,
    // without trimming or prefixes.
    struct Case {
        const char *name;
        const char *techKey, *serviceKey, *typed;
        const char *opens; // "" = refused
    };
    const Case cases[] = {
        {"technician key", "4082", "4617", "4082", "config"},
        {"service passcode", "4082", "4617", "4617", "config"},
        {"wifi word", "4082", "4617", "wifi", "wifi"},
        {"sensor word", "4082", "4617", "sensor", "sensor"},
        {"words are lower case", "4082", "4617", "WIFI", ""},
        {"wrong code", "4082", "4617", "1234", ""},
        {"part of the key", "4082", "4617", "408", ""},
        {"key with a trailing blank", "4082", "4617", "4082 ", ""},
        {"empty entry, technician key unset", "", "4617", "", ""},
        {"empty entry, service passcode unset", "4082", "", "", ""},
        {"empty entry, both unset", "", "", "", ""},
        {"service code while unset", "4082", "", "4617", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets both keys, so no row depends on the one before it.
        core->stdConfig.techKey = c.techKey;
        core->stdConfig.serviceKey = c.serviceKey;
        entered.clear();
        popups.clear();
        auto kb = typeOnKeyboards(c.typed);
        tap(page->named("enter"));
        // Has to come before the next typeOnKeyboards. All handlers share one mark on the dialog,
        // so an old one still running could take the next keyboard and leave the new record empty.
        drivers.clear();

        ASSERT_EQ(kb->opened, 1);
        EXPECT_TRUE(kb->masked) << "the passcode must not be readable while typed";
        EXPECT_FALSE(core->runtime.noPageChange);
        EXPECT_TRUE(page->named("enter")->isEnabled());
        // Tests the first character, so an empty string selects the refused branch.
        if (*c.opens) {
            ASSERT_EQ(entered.size(), 1u);
            EXPECT_EQ(entered[0], c.opens);
            EXPECT_TRUE(popups.empty());
        } else {
            EXPECT_TRUE(entered.empty());
            EXPECT_EQ(popups.size(), 1u) << "a refused passcode raises the bad-passcode alert";
        }

        // A refused text is offered again; an accepted one is gone.
        auto again = typeOnKeyboards("");
        // The empty entry is refused too and raises another alert, which is why popups is cleared
        // at the start of each row.
        tap(page->named("enter"));
        drivers.clear();
        EXPECT_EQ(again->shownText, *c.opens ? QString() : QString(c.typed));
    }
}

// A wrong passcode is told every time, whatever alert definitions the last
// profile brought: in their words when they show it, else in the shipped ones.
TEST_F(SystemScreen, WrongPasscodeIsToldWhateverTheDefinitions)
{
    // Each row expects exactly one of the two: the popup with the profile's own words, or the
    // built-in message when the definition is missing or has show set to false.
    const struct {
        const char *what;
        const char *definitions;
        std::vector<std::string> popup, message;
    } rows[] = {
        {"defined", R"({"pass_bad": {"disp": "Wrong Code", "show": true, "latch": true}})", {"Wrong Code"}, {}},
        {"left out", R"({"old_truck": {"disp": "Old Truck Alert", "show": true}})", {}, {"Incorrect Passcode"}},
        {"switched off", R"({"pass_bad": {"disp": "Wrong Code", "show": false}})", {}, {"Incorrect Passcode"}},
    };
    core->stdConfig.techKey = "4082";
    for (const auto &r : rows) {
        root->writeFile("/trelvan/config/alerts.cfg", r.definitions);
        ASSERT_TRUE(core->o.alertsController->load(false));
        // The second round matters for the latched definition: an alert that is still latched from
        // the first entry must not keep the next one quiet.
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(std::string(r.what) + ", time " + std::to_string(time));
            popups.clear();
            // Made before the tap and anew in each round, so it holds the messages of this entry
            // alone.
            MessageWatch told;
            auto kb = typeOnKeyboards("1234");
            tap(page->named("enter"));
            drivers.clear();
            ASSERT_EQ(kb->opened, 1);
            EXPECT_TRUE(entered.empty());
            EXPECT_EQ(popups, r.popup);
            EXPECT_EQ(told.shown, r.message);
            EXPECT_FALSE(core->runtime.noPageChange);
        }
    }
}

TEST_F(SystemScreen, ServicePasscodeComesFromTheSettingsFile)
{
    EXPECT_EQ(core->stdConfig.serviceKey, "4617") << "sample hx3.cfg";
    root->setConfigKey("service_key", "");
    // Settings are read while a core is constructed, so the edited file needs a second one. An
    // empty key stays empty and does not fall back to "4617".
    tvCore other;
    EXPECT_EQ(other.stdConfig.serviceKey, "");
}

TEST_F(SystemScreen, RouteAndDriverListsStopAtTheFirstUnnamedEntry)
{
    auto &d = core->dataLog;
    d.routes[0] = "North";
    d.routes[1] = "";
    // The gap at index 1 ends the list, so "East" behind it is not offered and the count is 1.
    d.routes[2] = "East";
    page->updateStatic();
    auto *route = qobject_cast<ListButton *>(page->named("route"));
    auto *driver = qobject_cast<ListButton *>(page->named("driver"));
    ASSERT_TRUE(route && driver);
    EXPECT_EQ(route->itemCount(), 1);
    EXPECT_EQ(route->text(), "North");
    EXPECT_EQ(driver->itemCount(), 1);
    EXPECT_EQ(driver->text(), "default");

    d.drivers[0] = "Ann";
    d.drivers[1] = "Bob";
    page->updateStatic();
    // A tap moves on by one entry and wraps: with two names the index goes from 0 to 1 and back to
    // 0.
    tap(driver);
    EXPECT_EQ(d.curDriver, 1);
    EXPECT_EQ(driver->text(), "Bob");
    tap(driver);
    EXPECT_EQ(d.curDriver, 0);
}

TEST_F(SystemScreen, ChosenRouteOrDriverRemovedFromTheListIsNotShown)
{
    auto &d = core->dataLog;
    struct Case { const char *what; std::string *names; Shared<uint8_t> &chosen; const char *key; };
    // names and chosen refer to the core's own fields, so the same steps run on routes and on
    // drivers without copying anything back.
    const Case cases[] = {{"route", d.routes, d.curRoute, "route"}, {"driver", d.drivers, d.curDriver, "driver"}};
    for (const Case &c : cases) {
        c.names[0] = "N12";
        c.names[1] = "HWY7";
        c.names[2] = "B-3";
        c.chosen = 2;
        page->updateStatic();
        auto *b = qobject_cast<ListButton *>(page->named(c.key));
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->text(), "B-3") << c.what;
        // A remote change removes the chosen name; the page lays itself out again.
        c.names[2].clear();
        // Index 2 now points past the end of the list. The page has to correct the stored choice
        // to 0 as well as the text, or the core would go on using an entry without a name.
        page->updateStatic();
        EXPECT_EQ(b->text(), "N12") << c.what;
        EXPECT_EQ(c.chosen, 0) << c.what;
    }
}

TEST_F(SystemScreen, BrightnessStepsAreKeptForTheCurrentPeriod)
{
    auto &r = core->runtime;
    r.day = true;
    r.back_ts = 50;
    // Slot 0 holds the night value and slot 1 the day value. With day set, only slot 1 may follow
    // the dialog.
    r.back_ts_save[0] = 20;
    r.back_ts_save[1] = 50;
    page->updateStatic();

    bool heldWhileOpen = false;
    onEachModal("SliderDialog", [&](QWidget *dlg) {
        heldWhileOpen = r.lockDayNightChange;
        tap(button(dlg, "Up"));
        tap(button(dlg, "Up"));
        dlg->close();
    });
    tap(page->named("sb"));
    drivers.clear();
    EXPECT_TRUE(heldWhileOpen) << "the automatic day/night switch waits while the dialog is open";
    EXPECT_FALSE(r.lockDayNightChange);
    // Two steps of 5 take 50 to 60. The backlight file gets 12 for it, so its scale differs from
    // the one kept in the core.
    EXPECT_EQ(r.back_ts, 60);
    EXPECT_EQ(r.back_ts_save[1], 60);
    EXPECT_EQ(r.back_ts_save[0], 20);
    EXPECT_EQ(root->readFile("/sys/class/backlight/backlight/brightness"), "12");
}

TEST_F(SystemScreen, PeriodChoiceAppliesItsBrightnessUnlessLocked)
{
    auto &r = core->runtime;
    r.day = true;
    r.dayNightChange = true;
    // The two periods have clearly different values, so back_ts tells which one was applied.
    r.back_ts = 80;
    r.back_ts_save[0] = 30;
    r.back_ts_save[1] = 80;
    page->updateStatic();
    QWidget *dn = page->named("daynight");

    r.lockDayNightChange = true;
    tap(dn);
    EXPECT_FALSE(r.dayNightChange);
    EXPECT_EQ(r.back_ts, 80) << "locked: the choice changes, the brightness does not";

    r.lockDayNightChange = false;
    // With the lock off, the two taps end on night, and its saved 30 replaces the 80 that stayed
    // during the locked tap.
    tap(dn);
    tap(dn);
    EXPECT_FALSE(r.day);
    EXPECT_EQ(r.back_ts, 30);
}

TEST_F(SystemScreen, FullRefreshIsTakenOnlyWhileShown)
{
    auto &r = core->runtime;
    core->dataLog.routes[0] = "West";
    // The flag is shared by the pages, so a hidden page must leave it set for the one on view.
    // Taking it clears it and reloads the lists, which is how "West" gets onto the button.
    r.fullGuiRefresh = true;
    page->hide();
    page->slowUpdate();
    EXPECT_TRUE(r.fullGuiRefresh);
    page->show();
    page->slowUpdate();
    EXPECT_FALSE(r.fullGuiRefresh);
    EXPECT_EQ(text(*page, "route"), "West");
}

} // namespace

namespace {

// The passcode in the panel's own window: each word switches the window
// manager to its page and mode, and the sensor page's close button returns.
class SystemInWindow : public ScreensFixture
{
};

TEST_F(SystemInWindow, PasscodeSwitchesTheWindowManagersMode)
{
    core->stdConfig.techKey = "4082";
    // Local to the test, so the window and its pages are gone before the fixture takes the core
    // down.
    WindowManager wm(nullptr, corePtr);
    wm.show();
    wm.toNextPage();
    ASSERT_EQ(wm.currentIndex(), 1);
    sys *page = wm.findChild<sys *>();
    ASSERT_TRUE(page);

    auto &r = core->runtime;
    // The checks are functions because they must be evaluated after the tap. Each wants the mode
    // flag and the page index together, since one could change without the other.
    const std::vector<std::pair<const char *, std::function<bool()>>> cases = {
        {"sensor", [&] { return r.sensorMode.load() && wm.currentIndex() == 5; }},
        {"wifi", [&] { return r.wifiMode.load() && wm.currentIndex() == 6; }},
        {"4082", [&] { return r.cfgMode.load() && wm.currentIndex() == 4; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        typeOnKeyboards(c.first);
        tap(page->named("enter"));
        drivers.clear();
        EXPECT_TRUE(c.second());
        // Returns to the system page at index 1 and must clear all three modes, so the next word
        // starts from the same state.
        wm.toMainRotation();
        EXPECT_EQ(wm.currentIndex(), 1);
        EXPECT_FALSE(r.sensorMode || r.wifiMode || r.cfgMode);
    }

    typeOnKeyboards("sensor");
    tap(page->named("enter"));
    drivers.clear();
    ASSERT_EQ(wm.currentIndex(), 5);
    // Leaves by the operator's way, where the loop above called the window manager directly; the
    // mode has to end here too.
    tap(button(wm.findChild<sensor *>(), "close"));
    EXPECT_EQ(wm.currentIndex(), 1);
    EXPECT_FALSE(r.sensorMode);
}

} // namespace
