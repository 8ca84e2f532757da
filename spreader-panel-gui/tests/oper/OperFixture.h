/*
 * Builds the operating screen in process so that tests can drive it step by step without a window
 * manager. SetUp puts known values into the core, makePage creates the page on them, and showPage
 * or seconds then calls the page's update methods directly. The widget lookups go through the
 * page, so makePage has to come first. A test that changes the core afterwards runs an update
 * before it reads the widgets.
 */
#ifndef OPERFIXTURE_H
#define OPERFIXTURE_H

#include "../GuiFixture.h"
#include "ControlText.h"
#include "OperText.h"
#include "oper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QLabel>
#include <QWidget>
#include <memory>

// The operating screen shown on a 480 x 272 host, its core in a throw-away root.
class OperFixture : public GuiFixture
{
protected:
    std::unique_ptr<QWidget> host;
    // Not owned here: the host is handed to its constructor as parent, so the page goes with the
    // host.
    oper *page = nullptr;

    void SetUp() override
    {
        GuiFixture::SetUp();
        fillCore();
    }
    void TearDown() override
    {
        host.reset();
        page = nullptr;
        GuiFixture::TearDown();
    }

    // Distinct rates so each read-out shows whose value it is bound to.
    void fillCore()
    {
        auto &sp = core->spreader;
        sp.auger.rate = 11;
        sp.auger2.rate = 22;
        sp.preWet.rate = 33;
        sp.spinner.rate = 4;
        sp.antiIce.rate = 55;
        sp.mixer.rate = 0;
        sp.gen.mainOn = true;
        sp.gen.secOn = true;
        sp.gen.paused = false;
        sp.gen.dualControlAlt = true;
        core->sensors.groundSpeed = 5;
        core->hotButtons.name1 = "DUMP";
        core->hotButtons.name2 = "PLOW";
        sp.antiIce.boomText[0] = "WEST";
        // The blank middle name keeps boomc off the screen in the layouts that show booms.
        sp.antiIce.boomText[1] = "";
        sp.antiIce.boomText[2] = "EAST";
    }

    void makePage()
    {
        host.reset(new QWidget);
        host->resize(480, 272);
        page = new oper(corePtr, host.get());
        host->show();
    }

    // What the window manager does when it shows the page.
    void showPage()
    {
        page->updateStatic();
        page->fastUpdate();
        page->slowUpdate();
        page->fastUpdate();
    }
    void seconds(int n)
    {
        for (int i = 0; i < n; ++i) {
            page->fastUpdate();
            page->slowUpdate();
        }
    }

    // Touches delivered as the widget gets them from the screen.
    static void mouse(QWidget *target, QEvent::Type type)
    {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // On a release Qt's button state no longer holds the button that caused the event; on a
        // press it does.
        QMouseEvent e(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    static void press(QWidget *target) { mouse(target, QEvent::MouseButtonPress); }
    static void release(QWidget *target) { mouse(target, QEvent::MouseButtonRelease); }
    static void tap(QWidget *target)
    {
        press(target);
        release(target);
    }

    QWidget *w(const char *key) { return page->named(key); }
    // Null when the widget is of another type, which lets text() try a label first and then a
    // button.
    template <class T> T *as(const char *key) { return dynamic_cast<T *>(page->named(key)); }
    ControlText *readout(const char *key) { return as<ControlText>(key); }
    QString text(const char *key)
    {
        if (auto *l = as<QLabel>(key))
            return l->text();
        if (auto *b = as<QAbstractButton>(key))
            return b->text();
        // A marker with the key in it makes a comparison fail readably.
        return "<no widget " + QString(key) + ">";
    }
};

#endif
