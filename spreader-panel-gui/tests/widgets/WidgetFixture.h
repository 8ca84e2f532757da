#ifndef WIDGETFIXTURE_H
#define WIDGETFIXTURE_H

#include "../GuiFixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

// A shown page-sized host for the widgets, and taps on dialog keys.
class WidgetFixture : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        host.reset(new QWidget());
        host->setFixedSize(480, 272);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    void TearDown() override
    {
        host.reset();
        GuiFixture::TearDown();
    }

    // The dialog's button with this object name (or accessible name, or
    // text); fails the test when there is none.
    static QAbstractButton *key(QWidget *dialog, const QString &name)
    {
        for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
            if (b->objectName() == name || b->accessibleName() == name || b->text() == name ||
                b->property("keyChar").toString() == name)
                return b;
        ADD_FAILURE() << "no key " << name.toStdString();
        return nullptr;
    }
    static void tap(QWidget *dialog, const QString &name, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            if (QAbstractButton *b = key(dialog, name))
                QTest::mouseClick(b, Qt::LeftButton);
    }
    // Drives the next modal dialog with drive(), then closes it (or leaves
    // that to drive) so the tap that opened it returns.
    std::shared_ptr<ModalDriver> thenClose(std::function<void(QWidget *)> drive)
    {
        return whenModal([drive](QWidget *m) {
            drive(m);
            if (m->isVisible())
                m->close();
        });
    }

    std::unique_ptr<QWidget> host;
};

#endif
