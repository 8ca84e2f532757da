/*
 * A flag under the mutex carries the wake; the waiter that sees it clears it, so repeated wakes
 * merge.
 */
#include "WakeCondition.h"

bool WakeCondition::waitUntil(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> l(mutex);
    cond.wait_until(l, deadline, [this] { return woken; });
    const bool was = woken;
    woken = false;
    return was;
}

void WakeCondition::wake()
{
    {
        std::lock_guard<std::mutex> l(mutex);
        woken = true;
    }
    cond.notify_all();
}
