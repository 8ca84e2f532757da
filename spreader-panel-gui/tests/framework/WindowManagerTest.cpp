// The window manager driven the way the panel drives it: page keys from the
// link thread's signals emitted on another thread, popups from the alerts
// controller's thread.
#include "../GuiFixture.h"
#include "LoggedLines.h"

#include "AlertDialog.h"
#include "ProcBusThread.h"
#include "StyleSheet.h"
#include "WindowManager.h"
#include "tvAlertsController.h"

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// The match is on the exact label and the first hit wins. With no such button the result is
// nullptr, so a caller checks it before clicking.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QString dialogText(QWidget *dialog)
{
    QLabel *l = dialog->findChild<QLabel *>();
    return l ? l->text() : QString();
}
}

class WindowManagerTest : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        wm.reset(new WindowManager(app(), corePtr));
    }
    void TearDown() override
    {
        // Deleted ahead of the base tear-down, in the reverse of SetUp(), so the window goes while
        // the core and the application it was given are still there.
        wm.reset();
        GuiFixture::TearDown();
    }

    // Emits on a thread of its own, as the link thread does, and waits for
    // the queued call to have been served.
    void fromLinkThread(void (ProcBusThread::*sig)())
    {
        ProcBusThread *link = core->o.procBus.data();
        ASSERT_NE(link, nullptr);
        // Raised off the receiver's thread, the signal makes Qt queue the slot instead of calling
        // it. join() makes sure the call is posted before processEvents() runs; the other way
        // round, the queue could still be empty.
        std::thread t([&] { (link->*sig)(); });
        t.join();
        QApplication::processEvents();
    }
    void next() { fromLinkThread(&ProcBusThread::nextPage); }
    void prev() { fromLinkThread(&ProcBusThread::prevPage); }

    // Returns nanoseconds, so 2 s and 5 ns give 2000000005, and 0 when stat() fails. A test that
    // deletes the file first can take a non-zero result as proof that it was written again.
    long cfgMtimeNs()
    {
        struct stat st;
        if (stat(root->path("/trelvan/config/system.cfg").c_str(), &st) != 0)
            return 0;
        return st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
    }

    std::unique_ptr<WindowManager> wm;
};

TEST_F(WindowManagerTest, BuildsTheStackAndLoadsTheStyleSheet)
{
    EXPECT_TRUE(wm->getInitStatus());
    EXPECT_EQ(wm->size(), QSize(480, 272));
    EXPECT_TRUE(wm->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(wm->currentIndex(), 0);
    EXPECT_FALSE(core->runtime.cfgMode);
    EXPECT_FALSE(app()->styleSheet().isEmpty());
    EXPECT_EQ(guiLog().find("Could not load CSS file"), std::string::npos);
}

TEST_F(WindowManagerTest, MissingStyleSheetIsLoggedAndTheWindowStillBuilds)
{
    // Emptied first because reset(new ...) runs the new constructor before it deletes the old
    // object, and two managers would then exist at once.
    wm.reset();
    std::remove(root->path("/trelvan/config/style.css").c_str());
    wm.reset(new WindowManager(app(), corePtr));
    EXPECT_TRUE(wm->getInitStatus());
    EXPECT_TRUE(app()->styleSheet().trimmed().isEmpty());
    EXPECT_TRUE(waitFor([&] { return guiLog().find("Could not load CSS file") != std::string::npos; }));
}

// The style sheet is applied only when it is a plain file of a style sheet's
// size; anything else runs the panel unstyled with the error line, at once.
TEST_F(WindowManagerTest, StyleSheetIsReadOnlyWithinItsBound)
{
    const std::string path = root->path("/trelvan/config/style.css");
    const std::string own = root->readFile("/trelvan/config/style.css");
    // Pads with a CSS comment, so the rules stay valid and the size alone decides. The comment
    // marks take four characters: a 1000-byte sheet padded to 1500 gets 496 spaces. The size must
    // be at least four above the sheet's own, or the unsigned subtraction wraps.
    auto padded = [&](size_t size) { return own + "/*" + std::string(size - own.size() - 4, ' ') + "*/"; };
    struct Case {
        const char *name;
        std::function<void()> lay;
        bool applied;
    } cases[] = {
        {"the system's own", [] {}, true},
        {"as large as a style sheet may be", [&] { root->writeFile("/trelvan/config/style.css", padded(StyleSheet::MAX_BYTES)); },
         true},
        {"one byte larger", [&] { root->writeFile("/trelvan/config/style.css", padded(StyleSheet::MAX_BYTES + 1)); },
         false},
        {"a FIFO",
         [&] {
             std::remove(path.c_str());
             ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wm.reset();
        // The sheet belongs to the application and outlives the window. It is cleared along with
        // the log, or what the previous case left could decide this one.
        app()->setStyleSheet(QString());
        LoggedLines::clear(root->path("/tmp/GUI.log"),
                           root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
        std::remove(path.c_str());
        root->writeFile("/trelvan/config/style.css", own);
        // An ASSERT inside lay() leaves just that lambda; the macro carries the failure out and
        // ends the test before the thread is started.
        ASSERT_NO_FATAL_FAILURE(c.lay());
        std::atomic<bool> built{false}, released{false};
        std::thread releaser([&] {
            for (int i = 0; i < 250 && !built; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (built)
                return;
            // Lets a reader that waits for a writer go, so a failing test ends.
            released = true;
            // O_NONBLOCK makes this open fail at once when nobody is reading the FIFO, where it
            // would otherwise wait itself. When a reader is waiting, it succeeds and lets that
            // reader continue.
            int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
        });
        wm.reset(new WindowManager(app(), corePtr));
        built = true;
        releaser.join();
        EXPECT_FALSE(released) << "waited on the style sheet";
        EXPECT_EQ(!app()->styleSheet().trimmed().isEmpty(), c.applied);
        // Where the line must not appear the wait has to run out, hence the shorter limit of 200;
        // a case that expects the line stops as soon as it comes.
        EXPECT_EQ(waitFor([&] { return guiLog().find("Could not load CSS file") != std::string::npos; }, c.applied ? 200 : 5000),
                  !c.applied);
    }
    // The last case leaves a FIFO under this name, and opening one for writing waits for a reader,
    // so it is removed before the plain file is put back.
    std::remove(path.c_str());
    root->writeFile("/trelvan/config/style.css", own);
}

TEST_F(WindowManagerTest, PageKeysWalkTheMainRotationBothWays)
{
    // Next from each page, and the wrap from the datalog screen to the operating screen.
    for (int expected : {1, 2, 3, 0, 1}) {
        next();
        ASSERT_TRUE(waitFor([&] { return wm->currentIndex() == expected; })) << "expected " << expected;
    }
    // From page 1 a step back gives 0, the next wraps to 3, then 2.
    for (int expected : {0, 3, 2}) {
        prev();
        ASSERT_TRUE(waitFor([&] { return wm->currentIndex() == expected; })) << "expected " << expected;
    }
}

TEST_F(WindowManagerTest, PageChangesRefusedWhileALockIsHeld)
{
    struct Case {
        const char *name;
        bool noPage, dayNight;
    };
    for (auto c : {Case{"dialog open", true, false}, Case{"brightness open", false, true}}) {
        core->runtime.noPageChange = c.noPage;
        core->runtime.lockDayNightChange = c.dayNight;
        next();
        prev();
        wm->toConfigRotation();
        wm->toSensorStatus();
        wm->toWifiPage();
        QApplication::processEvents();
        EXPECT_EQ(wm->currentIndex(), 0) << c.name;
        EXPECT_FALSE(core->runtime.cfgMode || core->runtime.sensorMode || core->runtime.wifiMode) << c.name;
    }
    core->runtime.noPageChange = false;
    core->runtime.lockDayNightChange = false;
    // The same key works once both locks are off, which ties the refusals to the locks and not to
    // a lost connection.
    next();
    EXPECT_TRUE(waitFor([&] { return wm->currentIndex() == 1; }));
}

TEST_F(WindowManagerTest, ConfigurationModeKeepsThePageKeysInsideAndReturnSaves)
{
    wm->toConfigRotation();
    EXPECT_EQ(wm->currentIndex(), 4);
    EXPECT_TRUE(core->runtime.cfgMode);
    EXPECT_EQ(core->runtime.loading, 2);
    // Three steps on and one back leave a net two, so keys that did move the page could not cancel
    // out and hide it.
    for (int i = 0; i < 3; ++i)
        next();
    prev();
    EXPECT_EQ(wm->currentIndex(), 4) << "page keys never leave configuration";
    EXPECT_TRUE(core->runtime.cfgMode);

    // With the file gone, its presence afterwards can come only from the save in toMainRotation().
    std::remove(root->path("/trelvan/config/system.cfg").c_str());
    wm->toMainRotation();
    EXPECT_FALSE(core->runtime.cfgMode);
    EXPECT_EQ(wm->currentIndex(), 1) << "back on the system screen";
    EXPECT_TRUE(root->exists("/trelvan/config/system.cfg"));
    EXPECT_TRUE(waitFor([&] { return guiLog().find("System Config Saved") != std::string::npos; }));
}

TEST_F(WindowManagerTest, SensorAndWifiPagesHoldTheirModes)
{
    wm->toSensorStatus();
    EXPECT_EQ(wm->currentIndex(), 5);
    EXPECT_TRUE(core->runtime.sensorMode);
    next();
    EXPECT_EQ(wm->currentIndex(), 5) << "the sensor screen pages itself";
    wm->toMainRotation();
    EXPECT_FALSE(core->runtime.sensorMode);

    wm->toWifiPage();
    EXPECT_EQ(wm->currentIndex(), 6);
    EXPECT_TRUE(core->runtime.wifiMode);
    next();
    prev();
    EXPECT_EQ(wm->currentIndex(), 6) << "page keys do nothing on the WiFi page";
    wm->toMainRotation();
    EXPECT_FALSE(core->runtime.wifiMode);
    EXPECT_EQ(wm->currentIndex(), 1);
}

TEST_F(WindowManagerTest, PopupFromTheAlertsThreadIsShownAndAcknowledged)
{
    Shared<bool> &ack = core->spreader.auger.clOverride;
    // Starts true so that the clearing shows: true before, false while the dialog is open, true
    // again after Accept.
    ack = true;
    QString shown;
    bool ackWhileOpen = true;
    auto d = whenModal([&](QWidget *dlg) {
        shown = dialogText(dlg);
        ackWhileOpen = ack;
        ASSERT_NE(button(dlg, "Accept"), nullptr);
        button(dlg, "Accept")->click();
    });
    tvAlertsController *alerts = core->o.alertsController.data();
    ASSERT_NE(alerts, nullptr);
    std::thread t([&] { emit alerts->triggerPopup("Auger closed loop error", ack.address()); });
    t.join();
    // Waits for the dialog to be gone as well as for the handler, because the page lock checked
    // below is given back when the dialog ends.
    ASSERT_TRUE(waitFor([&] { return d->ran && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(shown, "Auger closed loop error");
    EXPECT_FALSE(ackWhileOpen) << "the flag is cleared when the dialog is built";
    EXPECT_TRUE(ack);
    EXPECT_FALSE(core->runtime.noPageChange);
}

TEST_F(WindowManagerTest, OpenPopupRefusesPageChangesButReturnStillSaves)
{
    wm->toConfigRotation();
    long after = 0;
    int indexWhileOpen = -1;
    bool cfgWhileOpen = false;
    // popupAlert() does not return until the dialog is closed, so the handler is set up first and
    // has to close it.
    whenModal([&](QWidget *dlg) {
        EXPECT_TRUE(core->runtime.noPageChange);
        next();
        std::remove(root->path("/trelvan/config/system.cfg").c_str());
        // Saves here without leaving: the index stays 4 and cfgMode stays true while the popup
        // holds the lock.
        wm->toMainRotation();
        after = cfgMtimeNs();
        wm->toSensorStatus();
        indexWhileOpen = wm->currentIndex();
        cfgWhileOpen = core->runtime.cfgMode;
        dlg->close();
    });
    wm->popupAlert("USB stick removed", nullptr);
    EXPECT_NE(after, 0) << "the configuration was saved while the popup was open";
    EXPECT_EQ(indexWhileOpen, 4);
    EXPECT_TRUE(cfgWhileOpen);
    EXPECT_FALSE(core->runtime.noPageChange);
}

// The lock passes through three holders: a value dialog, "Low tank" and "Oil temperature high".
// Each popup puts back the value it found, true both times; one that simply cleared it would allow
// page changes under the dialogs still open.
TEST_F(WindowManagerTest, NestedDialogsRestoreTheLockAndTheSameTextOpensOnce)
{
    // A value dialog holds the lock when the popup comes.
    core->runtime.noPageChange = true;
    int modalsSeen = 0;
    QWidget *first = nullptr;
    bool sameTextOpenedAgain = false, otherOpened = false;
    whenModal([&](QWidget *dlg) {
        first = dlg;
        ++modalsSeen;
        // The same alert raised again from the alerts thread: no second dialog.
        std::thread t([&] { emit core->o.alertsController->triggerPopup("Low tank", nullptr); });
        t.join();
        // Gives the queued popup its chance to open. A second dialog would then be the active
        // modal widget in place of the first.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        sameTextOpenedAgain = QApplication::activeModalWidget() != first;
        // A different alert nests on top and closes first.
        whenModal([&](QWidget *inner) {
            otherOpened = dialogText(inner) == "Oil temperature high";
            EXPECT_TRUE(core->runtime.noPageChange);
            inner->close();
        });
        wm->popupAlert("Oil temperature high", nullptr);
        EXPECT_TRUE(core->runtime.noPageChange) << "the outer popup is still open";
        dlg->close();
    });
    wm->popupAlert("Low tank", nullptr);
    EXPECT_EQ(modalsSeen, 1);
    EXPECT_FALSE(sameTextOpenedAgain);
    EXPECT_TRUE(otherOpened);
    EXPECT_TRUE(core->runtime.noPageChange) << "restored to what the value dialog holds";

    // Closed, the same text may show again.
    core->runtime.noPageChange = false;
    // The text is free again after its dialog has closed, and the lock, false when this one opens,
    // comes back false.
    auto again = whenModal([](QWidget *dlg) { dlg->close(); });
    wm->popupAlert("Low tank", nullptr);
    EXPECT_TRUE(again->ran);
    EXPECT_FALSE(core->runtime.noPageChange);
}
