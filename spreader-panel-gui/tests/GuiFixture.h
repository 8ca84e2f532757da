#ifndef GUIFIXTURE_H
#define GUIFIXTURE_H

// Test fixture for pages, widgets and dialogs on the offscreen platform:
// a throw-away root, a core built in it, and the process's QApplication.
// Include as "../GuiFixture.h" from a test folder.

#include "TempRoot.h"
#include "LoggedLines.h"
#include "tvCore.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMetaType>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// While it lives, every message box that comes up is read and closed: the
// texts the operator was shown, in order.
class MessageWatch
{
public:
    MessageWatch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *m = QApplication::activeModalWidget();
            QLabel *text = m && m->isVisible() ? m->findChild<QLabel *>("alertText") : nullptr;
            if (!text)
                return;
            shown.push_back(text->text().simplified().toStdString());
            m->close();
        });
        timer.start();
    }
    std::vector<std::string> shown;

private:
    QTimer timer;
};

class GuiFixture : public ::testing::Test
{
public:
    // The one QApplication of the test program, on the offscreen platform.
    static QApplication *app()
    {
        static QApplication *a = nullptr;
        if (!a) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "tvmain_gui_test";
            static char *argv[] = {name, nullptr};
            a = new QApplication(argc, argv);
            qRegisterMetaType<std::string>("std::string");
            qRegisterMetaType<bool *>("bool*");
        }
        return a;
    }

    // Handle of an armed modal driver: ran() once drive() was called.
    struct ModalDriver {
        bool ran = false;
        QWidget *dialog = nullptr;
    };

protected:
    void SetUp() override
    {
        app();
        root.reset(new TempRoot());
        root->setConfigKey("dir", root->path("/trelvan/"));
        root->setConfigKey("up_mbus", root->path("/dev/no-controller"));
        for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
            std::system(("mkdir -p '" + root->path(d) + "'").c_str());
        core.reset(new tvCore());
        corePtr = core.get();
    }

    void TearDown() override
    {
        // Dialogs a failed test left open must not outlive the core.
        while (QWidget *m = QApplication::activeModalWidget()) {
            m->close();
            QApplication::processEvents();
            if (QApplication::activeModalWidget() == m)
                break;
        }
        drivers.clear();
        QApplication::processEvents();
        corePtr = nullptr;
        core.reset();
        root.reset();
    }

    // Calls drive(dialog) once a modal widget other than the one open now is
    // shown, from a QTimer while the code under test runs it. If the dialog
    // is still open `closeAfterMs` later it is closed, so a failing test ends.
    std::shared_ptr<ModalDriver> whenModal(std::function<void(QWidget *)> drive, int closeAfterMs = 10000)
    {
        auto d = std::make_shared<ModalDriver>();
        QWidget *before = QApplication::activeModalWidget();
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QTimer *t = new QTimer();
        drivers.emplace_back(t);
        t->setInterval(10);
        QObject::connect(t, &QTimer::timeout, [=] {
            QWidget *m = QApplication::activeModalWidget();
            if (!d->ran && m && m != before && m->isVisible()) {
                d->ran = true;
                d->dialog = m;
                drive(m);
                clock->restart();
            } else if (d->ran && m != d->dialog) {
                t->stop();
            } else if (clock->elapsed() > closeAfterMs) {
                if (d->ran && m)
                    m->close();
                t->stop();
            }
        });
        t->start();
        return d;
    }

    // Runs the event loop until cond() holds or ms have passed.
    static bool waitFor(const std::function<bool()> &cond, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!cond()) {
            if (clock.elapsed() > ms)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // Every line GUI.log holds so far, wherever it waits.
    std::string guiLog() const
    {
        return LoggedLines::of(root->path("/tmp/GUI.log"),
                               root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
    }

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<tvCore> core;
    tvCore *corePtr = nullptr; // for pages that take tvCore *&
    std::vector<std::unique_ptr<QTimer>> drivers;
};

#endif
