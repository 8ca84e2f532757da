/*
 * Any difference in version text, even an older package version, calls for an install.
 */
#include "action.h"

bool action::needsUpdateBase(const std::string &compVersion, uint8_t hwRev, bool force)
{
    rev = hwRev;
    // Checked before force, which cannot conjure a missing entry.
    if (!base || hwRev >= base->update.items.size())
        return false;
    if (force)
        return true;
    return base->update.items[hwRev].version != compVersion;
}
