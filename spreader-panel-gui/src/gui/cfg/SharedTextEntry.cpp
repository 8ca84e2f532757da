/*
 * Edits a private copy of a text and reaches the real one only through the read and write
 * functions it was given. A click reads, runs the keyboard, asks the optional refusal rule, then
 * writes and raises the trigger.
 */
#include "SharedTextEntry.h"

#include "AlertDialog.h"
#include "tvCore.h"

#include <QPointer>

SharedTextEntry::SharedTextEntry(QString title, QWidget *parent, std::function<std::string()> read,
                                 std::function<void(const std::string &)> write)
    : TextEntry(title, parent), read(std::move(read)), write(std::move(write))
{
    // The member is named explicitly because the parameter of the same name has already been moved
    // from.
    copy = this->read();
    setContainer(&copy, TextEntry::STRING, 0);
}

SharedTextEntry::~SharedTextEntry() = default;

SharedTextEntry *SharedTextEntry::forCoreText(QString title, QWidget *parent, std::string *field)
{
    // Both functions keep the bare pointer, so the field has to outlive the entry.
    return new SharedTextEntry(
        title, parent, [field] { return tvCore::textCopy(*field); },
        [field](const std::string &s) { tvCore::setText(*field, s); });
}

void SharedTextEntry::setSharedTrigger(BoundFlag trigger)
{
    sharedTrigger = trigger;
}

std::function<QString(const std::string &)>
SharedTextEntry::byRule(const QString &what, std::function<std::string(const std::string &)> rule)
{
    return [what, rule](const std::string &text) {
        const std::string why = rule(text);
        return why.empty() ? QString() : what + " was not changed:\n" + QString::fromStdString(why) + ".";
    };
}

void SharedTextEntry::setRefusal(std::function<QString(const std::string &)> why, BoundFlag hold)
{
    refusal = std::move(why);
    refusalHold = hold;
}

void SharedTextEntry::refresh()
{
    copy = read();
    process();
}

void SharedTextEntry::mousePressEvent(QMouseEvent *)
{
    copy = read();
    // The keyboard runs a nested event loop in which the page may go.
    const auto writeBack = write;
    const BoundFlag trigger = sharedTrigger;
    if (!edit())
        return;
    const QString why = refusal ? refusal(copy) : QString();
    if (!why.isEmpty()) {
        // Drops the refused text, so the entry goes back to the owner's current one.
        copy = read();
        update();
        const BoundFlag hold = refusalHold;
        // The earlier state is put back afterwards, so a hold that was already raised stays
        // raised.
        const bool before = hold.get();
        hold.set(true);
        QPointer<AlertDialog> msg = new AlertDialog(why, nullptr, this);
        msg->exec();
        delete msg.data();
        hold.set(before);
        return;
    }
    writeBack(copy);
    trigger.set(true);
}
