/*
 * Gives tests of the configuration pages a loaded core, a page manager, a USB stick that can be
 * mounted and pulled, and drivers for the modal dialogs. SetUp prepares the folders and loads
 * alerts and configuration; manager() builds the pages on first use, so settings that decide which
 * pages exist must be made before it. pageOf() then finds a page by its type and child() a widget
 * on it by its key. A dialog driver has to be armed before the tap that opens the dialog.
 */
#ifndef CFGFIXTURE_H
#define CFGFIXTURE_H

#include "../GuiFixture.h"
#include "LoggedLines.h"

#include "ConfigManager.h"
#include "cfgFrame.h"
#include "KeyboardDialog.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QMouseEvent>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Configuration pages on real Qt: a core whose alerts and configuration are
// loaded (threads not started), a USB stick that is a real folder of the
// root listed in its /proc/mounts, and the popups the pages raise.
class CfgFixture : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        sh("mkdir -p '" + root->path("/mnt/usb") + "' '" + root->path("/proc") + "' '" + root->path("/trelvan/tmp") +
           "'");
        root->writeFile("/proc/mounts", "rootfs / rootfs rw 0 0\n");
        ASSERT_TRUE(core->o.alertsController->init());
        core->o.sysConfig->init();
        // The host widget is the context object, so the connection ends when TearDown destroys it.
        // This call also creates the widget, which host() hands out from then on.
        QObject::connect(core->o.alertsController.data(), &tvAlertsController::triggerPopup, host(),
                         [this](std::string text, bool *) { popups.push_back(text); });
    }

    // The manager is built on the host widget and on the core, so it goes before both.
    void TearDown() override
    {
        mgr.reset();
        hostWidget.reset();
        GuiFixture::TearDown();
    }

    // A failing command marks the test as failed, but the ASSERT only leaves this helper; the
    // caller carries on.
    static void sh(const std::string &cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

    void mountUsb()
    {
        root->writeFile("/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/sda1 " + root->path("/mnt/usb") +
                                            " vfat rw 0 0\n");
        // The core's threads are not running, so the new mount line has to be brought to its
        // notice by hand.
        core->checkUSB();
    }
    // Doesn't call checkUSB(), so the core still believes in the stick. The transfer test for a
    // stick that vanished depends on this.
    void pullUsb()
    {
        root->writeFile("/proc/mounts", "rootfs / rootfs rw 0 0\n");
    }
    bool umountCalled() const
    {
        for (const std::string &l : root->stubCalls())
            if (l.rfind("umount ", 0) == 0)
                return true;
        return false;
    }

    QWidget *host()
    {
        if (!hostWidget) {
            hostWidget.reset(new QWidget);
            hostWidget->setFixedSize(480, 272);
            hostWidget->show();
        }
        return hostWidget.get();
    }

    // The manager with every page built, shown on the first page.
    ConfigManager &manager()
    {
        if (!mgr) {
            mgr.reset(new ConfigManager(nullptr, corePtr, host()));
            mgr->show();
            mgr->load();
        }
        return *mgr;
    }

    // Returns the first page of type T, or nullptr. Pointers to body pages must be fetched again
    // after a body change, because the manager replaces those pages.
    template <class T> T *pageOf()
    {
        ConfigManager &m = manager();
        for (int i = 0; i < m.pageCount(); ++i)
            if (T *p = dynamic_cast<T *>(m.page(i)))
                return p;
        return nullptr;
    }

    // Gives nullptr for a page that isn't a cfgFrame, for an unknown key and for a widget of
    // another type alike.
    template <class T> static T *child(QWidget *page, const std::string &key)
    {
        auto *f = dynamic_cast<cfgFrame *>(page);
        return f ? dynamic_cast<T *>(f->findNamed(key)) : nullptr;
    }

    // A finger on the widget: press and release at its centre.
    static void tap(QWidget *w)
    {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isEnabled());
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        const QPointF global = w->mapToGlobal(at);
        // The press may delete the widget, for instance by rebuilding its page. The QPointer then
        // turns null and no release is sent to freed memory.
        const QPointer<QWidget> alive(w);
        QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &down);
        if (!alive)
            return;
        QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &up);
    }

    // Arms the keyboard to be typed into (replacing its text) and returned;
    // `shown` receives what the entry showed when it opened.
    std::shared_ptr<ModalDriver> typeOnKeyboard(const std::string &text, QString *shown = nullptr,
                                                int *maxLength = nullptr, bool *masked = nullptr)
    {
        // Runs after this method has returned, hence the capture by value. The variables behind
        // the three pointers must outlive the dialog.
        return whenModal([=](QWidget *w) {
            auto *kb = qobject_cast<KeyboardDialog *>(w);
            if (!kb)
                return;
            if (shown)
                *shown = kb->entry()->text();
            if (maxLength)
                *maxLength = kb->entry()->maxLength();
            if (masked)
                *masked = kb->entry()->echoMode() != QLineEdit::Normal;
            kb->entry()->clear();
            // insert() validates the result as typing does, which setText() would not.
            kb->entry()->insert(QString::fromStdString(text));
            kb->pressReturn();
        });
    }

    // Presses the push button with `text` on the modal widget.
    std::shared_ptr<ModalDriver> pressOnModal(const QString &text)
    {
        return whenModal([=](QWidget *w) {
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == text) {
                    // The click may close the dialog and delete its buttons, so the rest of the
                    // list must not be touched.
                    b->click();
                    return;
                }
        });
    }

    std::string guiLogAll()
    {
        return LoggedLines::of(root->path("/tmp/GUI.log"),
                               root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
    }

    // Declared before mgr, so that the reverse order of destruction also removes the manager
    // first.
    std::unique_ptr<QWidget> hostWidget;
    std::unique_ptr<ConfigManager> mgr;
    std::vector<std::string> popups;
};

#endif
