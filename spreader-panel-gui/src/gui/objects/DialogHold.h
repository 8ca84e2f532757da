#ifndef DIALOGHOLD_H
#define DIALOGHOLD_H

#include <atomic>

// Holds page changes off while a page's own dialog is open, and on closing
// puts the flag back as it was: a dialog opened over another one (an alert
// popup over a network editor) must not release the page keys early.
class DialogHold
{
public:
    explicit DialogHold(std::atomic<bool> &flag) : flag(flag), before(flag.exchange(true)) {}
    ~DialogHold() { flag = before; }
    DialogHold(const DialogHold &) = delete;
    DialogHold &operator=(const DialogHold &) = delete;

private:
    std::atomic<bool> &flag;
    const bool before;
};

#endif
