/*
 * Fills the body button with one label per body, in list order, so a label's position is the
 * body's index.
 */
#include "BodyChoice.h"

#include "ListButton.h"
#include "tvCore.h"

#include <string>
#include <vector>

namespace {
const int LOCK_WAIT_MS = 200;
}

bool BodyChoice::fill(ListButton *button, tvCore &core)
{
    if (!core.listLock.tryLock(LOCK_WAIT_MS)) {
        button->clearItems();
        button->setEnabled(false);
        return false;
    }
    // The names are copied so that the lock is released before the button is touched.
    std::vector<std::string> names;
    for (const Body &b : core.body)
        names.push_back(tvCore::textCopy(b.name));
    core.listLock.unlock();
    button->clearItems();
    for (const std::string &n : names)
        button->addItem("Body: " + QString::fromStdString(n));
    button->setEnabled(true);
    return true;
}
