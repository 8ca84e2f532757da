/*
 * Passes reads and writes to the one flag the handle was built on; at most one pointer is set.
 */
#include "BoundFlag.h"

bool BoundFlag::get() const
{
    if (momentary)
        return momentary->held();
    if (shared)
        return shared->load();
    return plain ? sharedLoad(plain) : false;
}

void BoundFlag::set(bool value) const
{
    if (momentary)
        momentary->set(value);
    else if (shared)
        shared->store(value);
    else if (plain)
        sharedStore(plain, value);
}
