/*
 * Writes no image: it only copies the selected entry's version into base->swVersion, failing when
 * revision() is out of range.
 */
#include "rootfsUpdate.h"

action::STATUS rootfsUpdate::needsUpdate(bool force)
{
    return needsUpdateBase(base->swVersion, base->hwRev, force) ? GOUPDATE : NOUPDATE;
}

bool rootfsUpdate::run()
{
    if (revision() >= base->update.items.size())
        return false;
    base->swVersion = base->update.items[revision()].version;
    return true;
}
