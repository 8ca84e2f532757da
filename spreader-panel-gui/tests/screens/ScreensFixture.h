#ifndef SCREENSFIXTURE_H
#define SCREENSFIXTURE_H

#include "../GuiFixture.h"
#include "Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// The GUI fixture plus the few moves the operator makes: taps, text of a
// page's registered label, and handlers for the modal dialogs a tap opens.
class ScreensFixture : public GuiFixture
{
protected:
    // A finger on the widget: press and release at its centre.
    static void tap(QWidget *w)
    {
        ASSERT_TRUE(w);
        if (QAbstractButton *b = qobject_cast<QAbstractButton *>(w)) {
            b->click();
            return;
        }
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        const QPointF global = w->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }

    static void key(QWidget *w, Qt::Key k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }

    static QString text(const Window &page, const std::string &key)
    {
        QWidget *w = page.named(key);
        if (QLabel *l = qobject_cast<QLabel *>(w))
            return l->text();
        if (QAbstractButton *b = qobject_cast<QAbstractButton *>(w))
            return b->text();
        return "<no widget " + QString::fromStdString(key) + ">";
    }

    template <typename T = QWidget> static T *child(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(name);
    }

    // The push button of `parent` reading `label`.
    static QAbstractButton *button(QWidget *parent, const QString &label)
    {
        for (QAbstractButton *b : parent->findChildren<QAbstractButton *>())
            if (b->text() == label)
                return b;
        return nullptr;
    }

    // Runs fn once on every modal dialog of class `cls` that comes up from
    // now on. fn runs from its own zero timer, so it may open dialogs itself.
    void onEachModal(const char *cls, std::function<void(QWidget *)> fn)
    {
        QTimer *t = new QTimer();
        drivers.emplace_back(t);
        t->setInterval(10);
        const std::string name = cls;
        // Marked on the dialog itself: the next one may be made where this one was.
        const char *const mark = "onEachModalSeen";
        QObject::connect(t, &QTimer::timeout, [=] {
            QWidget *m = QApplication::activeModalWidget();
            if (!m || !m->isVisible() || !m->inherits(name.c_str()) || m->property(mark).toBool())
                return;
            m->setProperty(mark, true);
            QPointer<QWidget> guard(m);
            QTimer::singleShot(0, [=] {
                if (guard)
                    fn(guard.data());
            });
        });
        t->start();
    }

    // Answers every keyboard with `typed` and records what it showed first.
    struct KeyboardSeen {
        QString shownText;
        bool masked = false;
        int opened = 0;
    };
    std::shared_ptr<KeyboardSeen> typeOnKeyboards(const QString &typed)
    {
        auto seen = std::make_shared<KeyboardSeen>();
        onEachModal("KeyboardDialog", [=](QWidget *kb) {
            QLineEdit *e = kb->findChild<QLineEdit *>();
            ++seen->opened;
            if (e) {
                seen->shownText = e->text();
                seen->masked = e->echoMode() != QLineEdit::Normal;
                e->setText(typed);
            }
            QMetaObject::invokeMethod(kb, "pressReturn");
        });
        return seen;
    }

    // Closes every message box, keeping the text it showed.
    std::shared_ptr<QStringList> closeAlerts()
    {
        auto texts = std::make_shared<QStringList>();
        onEachModal("AlertDialog", [=](QWidget *dlg) {
            for (QLabel *l : dlg->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    texts->append(l->text());
            dlg->close();
        });
        return texts;
    }
};

#endif
