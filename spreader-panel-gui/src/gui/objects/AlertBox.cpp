/*
 * Keeps the raised alerts in a list whose front is the one on display. Triggering puts an alert at
 * the front; taking it back or tapping the banner removes it and brings up the next. Text changes
 * go through showText, which also keeps the "showing" property right for the style sheet.
 */
#include "AlertBox.h"

#include "TextFit.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <cstdio>

AlertBox::AlertBox(QWidget *parent) : QFrame(parent)
{
    setObjectName("alert");
    setProperty("showing", false);
}

AlertBox::~AlertBox() = default;

std::list<AlertBox::ALERT_OBJ>::iterator AlertBox::searchQueue(const std::string &id)
{
    for (auto it = alertQueue.begin(); it != alertQueue.end(); ++it)
        if (it->id == id)
            return it;
    return alertQueue.end();
}

void AlertBox::triggerAlert(std::string id, std::string msg, bool reshow)
{
    // A new alert is queued without a check for its id, so an id can stand in the list twice;
    // alertOff then removes the one nearest the front.
    if (!reshow) {
        alertQueue.push_front({id, msg});
    } else {
        auto it = searchQueue(id);
        if (it == alertQueue.end()) {
            std::printf("Cannot find alert to reshow\n");
            std::fflush(stdout);
            return;
        }
        // At the front the entry keeps its old text; only the display changes.
        if (it != alertQueue.begin()) {
            // Moves the entry instead of adding a second one: with A, B, C queued, reshowing C
            // gives C, A, B.
            alertQueue.erase(it);
            alertQueue.push_front({id, msg});
        }
    }
    showText(QString::fromStdString(msg));
}

void AlertBox::alertOff(std::string id)
{
    auto it = searchQueue(id);
    if (it == alertQueue.end())
        return;
    if (it == alertQueue.begin()) {
        alertQueue.erase(it);
        showText(alertQueue.empty() ? QString() : QString::fromStdString(alertQueue.front().text));
    } else {
        alertQueue.erase(it);
        update();
    }
}

void AlertBox::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (alertQueue.empty())
        return;
    // Copied first, because pop_front destroys the entry. The signal goes out last, when the queue
    // and the banner already show the new state.
    const std::string id = alertQueue.front().id;
    alertQueue.pop_front();
    showText(alertQueue.empty() ? QString() : QString::fromStdString(alertQueue.front().text));
    emit alertCleared(id);
}

void AlertBox::showText(const QString &t)
{
    text = t;
    const bool showing = !text.isEmpty();
    // A style sheet does not follow a property change by itself, so the style is applied again,
    // but only when the banner turns empty or stops being so.
    if (property("showing").toBool() != showing) {
        setProperty("showing", showing);
        style()->unpolish(this);
        style()->polish(this);
    }
    update();
}

// The background and border come from the style sheet; only the text is drawn here.
void AlertBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QPen(palette().brush(QPalette::Current, QPalette::Text), 1));
    // A long alert takes a smaller or narrower type, or two lines; never cut at both ends.
    const QRect box = contentsRect();
    const TextFit::Fit fit = TextFit::choose(font(), {text}, box.size(), true);
    p.setFont(TextFit::fontOf(font(), fit));
    p.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, TextFit::shown(font(), text, box.size(), fit));
}
