#ifndef SHAREDTEXTENTRY_H
#define SHAREDTEXTENTRY_H

#include "TextEntry.h"

#include <functional>
#include <string>

// A text entry for a core text that another thread reads under its owner's
// lock: the keyboard edits a copy, the finished text is handed over through
// the owner's setter, and only then is the push flag raised, so the reader
// never sees a half-written string nor pushes the old one.
class SharedTextEntry : public TextEntry
{
    Q_OBJECT

public:
    SharedTextEntry(QString title, QWidget *parent, std::function<std::string()> read,
                    std::function<void(const std::string &)> write);
    ~SharedTextEntry() override;

    // An entry for one of the core's shared texts (truck id, pass code,
    // route and driver names), handed over under the core's text lock.
    static SharedTextEntry *forCoreText(QString title, QWidget *parent, std::string *field);

    // The flag raised once the new text has been handed over.
    void setSharedTrigger(BoundFlag trigger);
    // A text that `why` gives a reason for is not taken: the reason is shown
    // (with `hold` raised while it is) and the old text stays.
    void setRefusal(std::function<QString(const std::string &)> why, BoundFlag hold);
    // A refusal by a setting's rule (which answers why, empty when the text
    // can be taken), said as "<what> was not changed: <why>."
    static std::function<QString(const std::string &)> byRule(const QString &what,
                                                               std::function<std::string(const std::string &)> rule);
    // Takes the owner's current text and repaints when it changed.
    void refresh();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::function<std::string()> read;
    std::function<void(const std::string &)> write;
    BoundFlag sharedTrigger;
    std::function<QString(const std::string &)> refusal;
    BoundFlag refusalHold;
    std::string copy;
};

#endif
