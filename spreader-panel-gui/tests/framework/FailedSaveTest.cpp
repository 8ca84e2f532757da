// Every save of system.cfg on a /trelvan that is full or read-only: the
// operator is told on the screen and may try again, nothing logs the
// configuration as saved, and what is on the disk is what was saved last.
// The disks are mounted in a mount namespace of the test's own.
#include "../GuiFixture.h"
#include "../core/CoreFixture.h"

#include "AlertDialog.h"
#include "ConfigManager.h"
#include "LoggedLines.h"
#include "PrivateMounts.h"
#include "ProcBusThread.h"
#include "SettingsSave.h"
#include "SmallDisk.h"
#include "WindowManager.h"
#include "logger.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

const char *const FULL = "full";
const char *const READ_ONLY = "read-only";
const char *const QUESTION = "Configuration Save Failed";
const char *const SAVED_ON_LEAVING = "System Config Saved";
const char *const SAVED_AT_STOP = "Configuration Saved";
const char *const NOT_WRITTEN = "Could not write System Config file";

QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(w))
            return b;
    return nullptr;
}

QString dialogText(QWidget *dialog)
{
    QLabel *l = dialog->findChild<QLabel *>();
    return l ? l->text() : QString();
}

} // namespace

class FailedSave : public GuiFixture, public ::testing::WithParamInterface<const char *>
{
protected:
    void TearDown() override
    {
        wm.reset();
        // Off the small disk before the core's last save and the root go.
        readOnly.release();
        panelDisk.reset();
        GuiFixture::TearDown();
    }

    // Inside the test's own namespace: /trelvan on a small disk of its own
    // for the full case; the read-only case binds it over itself when broken.
    void prepareDisk()
    {
        if (std::string(GetParam()) != FULL)
            return;
        std::string why;
        panelDisk.reset(new SmallDisk);
        ASSERT_TRUE(panelDisk->mountOver(root->path("/trelvan"), 4u << 20, why)) << why;
    }
    void breakDisk()
    {
        if (panelDisk) {
            panelDisk->fillLeaving(0);
            return;
        }
        std::string why;
        ASSERT_TRUE(readOnly.mountOver(root->path("/trelvan"), why)) << why;
    }
    void mendDisk()
    {
        if (panelDisk)
            panelDisk->unfill();
        readOnly.release();
    }

    // The log lines since the last clearLog, wherever they wait.
    std::string logs() const
    {
        return LoggedLines::of(root->path("/tmp/GUI.log"),
                               root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
    }
    void clearLog()
    {
        core->o.log->log_file_process();
        LoggedLines::clear(root->path("/tmp/GUI.log"),
                           root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
    }
    bool onDisk(const std::string &profileName) const
    {
        const std::string quoted = "\"" + profileName + "\"";
        return root->readFile("/trelvan/config/system.cfg").find(quoted) != std::string::npos &&
               root->readFile("/trelvan/backup/system.cfg").find(quoted) != std::string::npos;
    }

    WindowManager &window(QApplication *application = nullptr)
    {
        if (!wm) {
            wm.reset(new WindowManager(application, corePtr));
            QObject::connect(wm.get(), &WindowManager::quitApp, [this] { ++quits; });
            wm->show();
        }
        return *wm;
    }

    // Arms an answer to the question: `mend` first puts the disk right.
    std::shared_ptr<ModalDriver> answer(const QString &choice, bool mend)
    {
        asked.clear();
        return whenModal([=](QWidget *dlg) {
            asked = dialogText(dlg);
            pageWhileAsked = wm ? wm->currentIndex() : -1;
            quitsWhileAsked = quits;
            savedLoggedWhileAsked = logs().find(SAVED_ON_LEAVING) != std::string::npos;
            if (mend)
                mendDisk();
            QPushButton *b = button(dlg, choice);
            ASSERT_NE(b, nullptr) << choice.toStdString() << " on " << asked.toStdString();
            b->click();
        });
    }

    std::unique_ptr<SmallDisk> panelDisk;
    ReadOnlyFolder readOnly;
    std::unique_ptr<WindowManager> wm;
    int quits = 0;
    QString asked;
    int pageWhileAsked = -1, quitsWhileAsked = -1;
    bool savedLoggedWhileAsked = false;
};

// SAVE & EXIT, the WiFi page's "Close Page" and the sensor screen's "close":
// the exit stays while the operator is asked; a retry on a mended disk saves
// and leaves, and leaving without the save logs nothing as saved.
TEST_P(FailedSave, PageExitsAskAndLeaveSavedOrUnsaved)
{
    RUN_WITH_PRIVATE_MOUNTS();
    ASSERT_NO_FATAL_FAILURE(prepareDisk());
    WindowManager &w = window();
    struct Exit {
        const char *name;
        void (WindowManager::*enter)();
        const char *button;
        int page;
        std::atomic<bool> &mode;
    } exits[] = {
        {"SAVE & EXIT", &WindowManager::toConfigRotation, "SAVE && EXIT", 4, core->runtime.cfgMode},
        {"Close Page", &WindowManager::toWifiPage, "Close Page", 6, core->runtime.wifiMode},
        {"close", &WindowManager::toSensorStatus, "close", 5, core->runtime.sensorMode},
    };
    int n = 0;
    for (Exit &e : exits)
        for (bool retry : {true, false}) {
            SCOPED_TRACE(std::string(e.name) + (retry ? ", tried again" : ", left unsaved"));
            (w.*e.enter)();
            ASSERT_EQ(w.currentIndex(), e.page);
            QPushButton *exitButton = button(&w, e.button);
            ASSERT_NE(exitButton, nullptr);
            const std::string name = "UNSAVED-" + std::to_string(++n);
            core->stdConfig.profileName = name;
            clearLog();
            ASSERT_NO_FATAL_FAILURE(breakDisk());

            auto d = answer(retry ? "RETRY" : "EXIT", retry);
            exitButton->click();
            ASSERT_TRUE(d->ran) << "the operator was not told";
            EXPECT_TRUE(asked.startsWith(QUESTION)) << asked.toStdString();
            EXPECT_EQ(pageWhileAsked, e.page) << "the exit left before the operator answered";
            EXPECT_FALSE(savedLoggedWhileAsked);

            EXPECT_EQ(w.currentIndex(), 1) << "back on the system screen";
            EXPECT_FALSE(e.mode);
            EXPECT_NE(logs().find(NOT_WRITTEN), std::string::npos);
            if (retry) {
                EXPECT_TRUE(onDisk(name));
                EXPECT_NE(logs().find(SAVED_ON_LEAVING), std::string::npos);
            } else {
                EXPECT_FALSE(onDisk(name)) << "no save, yet the disk holds it";
                EXPECT_EQ(logs().find(SAVED_ON_LEAVING), std::string::npos) << "logged as saved";
                mendDisk();
            }
        }

    // A disk that takes the save asks nothing.
    w.toConfigRotation();
    core->stdConfig.profileName = "SAVED";
    auto none = whenModal([](QWidget *dlg) { dlg->close(); });
    w.toMainRotation();
    EXPECT_FALSE(none->ran);
    EXPECT_TRUE(onDisk("SAVED"));
}

// The core thread's minute save: a run of failures is told once, the
// operator may try again at once, and a new run after a save that worked is
// told again.
TEST_P(FailedSave, MinuteSaveFailureIsToldOnceUntilASaveWorks)
{
    RUN_WITH_PRIVATE_MOUNTS();
    ASSERT_NO_FATAL_FAILURE(prepareDisk());
    window();
    tvConfigLoader *store = core->o.sysConfig;
    core->stdConfig.profileName = "MINUTE-1";
    clearLog();
    ASSERT_NO_FATAL_FAILURE(breakDisk());

    // The clock's first minute work (a second after its start) saves.
    auto first = answer("CLOSE", false);
    ASSERT_TRUE(startCoreClock(*core));
    ASSERT_TRUE(waitFor([&] { return first->ran && !QApplication::activeModalWidget(); }, 30000))
        << "the operator was not told";
    EXPECT_TRUE(asked.startsWith(QUESTION)) << asked.toStdString();
    EXPECT_NE(logs().find(NOT_WRITTEN), std::string::npos);
    EXPECT_FALSE(onDisk("MINUTE-1"));

    // The next minute fails the same way: not asked again.
    auto again = whenModal([](QWidget *dlg) { dlg->close(); });
    EXPECT_FALSE(store->save(0));
    waitFor([] { return false; }, 2500);
    EXPECT_FALSE(again->ran) << "asked again about the same failure";
    drivers.clear();

    // A save that works, then a failing one: asked again, and the retry saves.
    mendDisk();
    ASSERT_TRUE(store->save(0));
    core->stdConfig.profileName = "MINUTE-2";
    ASSERT_NO_FATAL_FAILURE(breakDisk());
    auto retry = answer("RETRY", true);
    EXPECT_FALSE(store->save(0));
    ASSERT_TRUE(waitFor([&] { return retry->ran && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_TRUE(onDisk("MINUTE-2"));
    EXPECT_EQ(logs().find(SAVED_ON_LEAVING), std::string::npos);
}

// A stop asked for by the controller's halt key or by a firmware update
// started from the configuration saves first; on a failure the operator is
// asked before the panel stops. The panel's own event loop runs, as in main:
// a stop that skipped the question would end it before anything was asked.
TEST_P(FailedSave, StopsAskBeforeThePanelStops)
{
    RUN_WITH_PRIVATE_MOUNTS();
    ASSERT_NO_FATAL_FAILURE(prepareDisk());
    struct Stop {
        const char *name;
        std::function<void(WindowManager &)> ask;
    } stops[] = {
        {"halt key",
         [&](WindowManager &) {
             ProcBusThread *link = core->o.procBus.data();
             ASSERT_NE(link, nullptr);
             std::thread t([link] { emit link->quitApp(); });
             t.join();
         }},
        {"firmware update",
         [&](WindowManager &w) {
             ConfigManager *cfg = w.findChild<ConfigManager *>();
             ASSERT_NE(cfg, nullptr);
             cfg->sendQuitApp();
         }},
    };
    int n = 0;
    for (Stop &s : stops)
        for (bool retry : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (retry ? ", tried again" : ", stopped unsaved"));
            wm.reset();
            quits = 0;
            WindowManager &w = window(app());
            const std::string name = "STOP-" + std::to_string(++n);
            core->stdConfig.profileName = name;
            clearLog();
            ASSERT_NO_FATAL_FAILURE(breakDisk());
            auto d = answer(retry ? "RETRY" : "CONTINUE", retry);
            bool neverStopped = false;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [&] {
                neverStopped = true;
                QApplication::quit();
            });
            guard.start(30000);
            QTimer::singleShot(0, &w, [&] { s.ask(w); });
            QApplication::exec();
            guard.stop();
            EXPECT_FALSE(neverStopped);
            EXPECT_TRUE(d->ran) << "the operator was not told";
            EXPECT_TRUE(asked.startsWith(QUESTION)) << asked.toStdString();
            EXPECT_EQ(quitsWhileAsked, 0) << "stopped before the operator answered";
            EXPECT_EQ(quits, 1);
            EXPECT_EQ(onDisk(name), retry);
            mendDisk();
        }
}

// Nobody at the panel when the controller stops it: once the question's
// answer time runs out the stop goes on, whatever else is open on the screen
// then; no alert popup opens over a stop. The answer time is shortened here.
TEST_P(FailedSave, StopGoesOnWithNobodyAtThePanel)
{
    RUN_WITH_PRIVATE_MOUNTS();
    ASSERT_NO_FATAL_FAILURE(prepareDisk());
    const char *const ALERT = "Liquid Tank Level Low";
    // As the alerts controller's thread raises a popup: queued to the screen.
    auto raiseAlert = [&] {
        tvAlertsController *alerts = core->o.alertsController.data();
        ASSERT_NE(alerts, nullptr);
        std::thread([alerts, ALERT] { emit alerts->triggerPopup(ALERT, nullptr); }).join();
    };
    auto haltKey = [&] {
        ProcBusThread *link = core->o.procBus.data();
        ASSERT_NE(link, nullptr);
        std::thread([link] { emit link->quitApp(); }).join();
    };
    // What opens while the stop's question is up, or before the stop.
    struct Row {
        const char *name;
        std::function<void(WindowManager &)> start;  // before the halt key
        std::function<void(WindowManager &)> asked;  // once the stop's question is up
    } rows[] = {
        {"an alert raised while the question is up", nullptr, [&](WindowManager &) { raiseAlert(); }},
        {"a page's message opened above the question", nullptr,
         [&](WindowManager &w) {
             QTimer::singleShot(0, &w, [&w] {
                 AlertDialog msg(QString("Out Of Range"), nullptr, &w);
                 msg.exec();
             });
         }},
        {"an alert popup up before the stop", [&](WindowManager &) { raiseAlert(); }, nullptr},
        {"the leaving question up before the stop",
         [&](WindowManager &w) {
             w.toConfigRotation();
             QTimer::singleShot(0, &w, [&w] { w.toMainRotation(); });
         },
         nullptr},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.name);
        wm.reset();
        quits = 0;
        WindowManager &w = window(app());
        w.saves().setStopAnswerMs(1500);
        core->stdConfig.profileName = "NOBODY";
        ASSERT_NO_FATAL_FAILURE(breakDisk());
        std::vector<std::string> seen;
        bool halted = false, stopAsked = false;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget *m = QApplication::activeModalWidget();
            const std::string text = m ? dialogText(m).toStdString() : std::string();
            if (!text.empty() && (seen.empty() || seen.back() != text))
                seen.push_back(text);
            if (r.start && !halted && m && (text == ALERT || text.find("turns off") != std::string::npos)) {
                halted = true;
                haltKey();
            }
            if (!stopAsked && text.find("will be lost") != std::string::npos) {
                stopAsked = true;
                if (r.asked)
                    r.asked(w);
            }
        });
        bool neverStopped = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            neverStopped = true;
            while (QWidget *m = QApplication::activeModalWidget()) {
                m->close();
                QApplication::processEvents();
                if (QApplication::activeModalWidget() == m)
                    break;
            }
            QApplication::quit();
        });
        watch.start();
        guard.start(30000);
        QTimer::singleShot(0, &w, [&] {
            if (r.start)
                r.start(w);
            else {
                halted = true;
                haltKey();
            }
        });
        QApplication::exec();
        watch.stop();
        guard.stop();
        std::string all;
        for (const std::string &t : seen)
            all += "[" + t + "] ";
        EXPECT_TRUE(stopAsked) << all;
        EXPECT_FALSE(neverStopped) << "the stop hung; shown: " << all;
        EXPECT_EQ(quits, 1) << all;
        if (!r.start) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(ALERT)), 0) << "a popup over the stop: " << all;
        }
        mendDisk();
    }
}

// The last save when the core stops, with its threads ended and with its
// clock stuck in a tick: the failure is logged, and nothing says saved.
TEST_P(FailedSave, LastSavesAtTheStopLogNoSuccess)
{
    RUN_WITH_PRIVATE_MOUNTS();
    ASSERT_NO_FATAL_FAILURE(prepareDisk());
    core->stdConfig.profileName = "LAST";
    clearLog();
    ASSERT_NO_FATAL_FAILURE(breakDisk());
    core->sendStop();
    core->checkStop();
    EXPECT_NE(logs().find(NOT_WRITTEN), std::string::npos) << logs();
    EXPECT_EQ(logs().find(SAVED_AT_STOP), std::string::npos) << logs();
    EXPECT_FALSE(onDisk("LAST"));
    mendDisk();

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core.reset(new tvCore());
            corePtr = core.get();
            core->stdConfig.profileName = "LAST-STUCK";
            clearLog();
            breakDisk();
            if (!startCoreClock(*core))
                _exit(2);
            core->onCoreThread([] { std::this_thread::sleep_for(std::chrono::seconds(25)); }, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            core->sendStop();
            core->checkStop();
            const bool told = logs().find(NOT_WRITTEN) != std::string::npos;
            const bool saidSaved = logs().find(SAVED_AT_STOP) != std::string::npos;
            std::fprintf(stderr, "stuck=%d told=%d saidSaved=%d kept=%d\n", int(core->isStuck()), int(told),
                         int(saidSaved), int(onDisk("LAST-STUCK")));
            std::fflush(stderr);
            const int status = core->isStuck() && told && !saidSaved ? 0 : 1;
            // No destructors run past _exit: the disk and the root's files go here.
            readOnly.release();
            panelDisk.reset();
            std::error_code ec;
            std::filesystem::remove_all(root->root(), ec);
            _exit(status);
        },
        ::testing::ExitedWithCode(0), "stuck=1 told=1 saidSaved=0 kept=0");
}

INSTANTIATE_TEST_SUITE_P(Disks, FailedSave, ::testing::Values(FULL, READ_ONLY),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param) == FULL ? std::string("Full") : std::string("ReadOnly");
                         });
