/*
 * Keeps processors busy with threads that share one stop flag, which the destructor sets before
 * joining them.
 */
#include "BusyThreads.h"

#include <algorithm>
#include <cstdlib>

BusyThreads::BusyThreads(unsigned n)
{
    // hardware_concurrency() may return 0 when the count is unknown; max still gives one thread.
    if (n == 0)
        n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
        threads_.emplace_back([this] {
            volatile unsigned long spin = 0;
            while (!stop_.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
}

BusyThreads::~BusyThreads()
{
    stop_ = true;
    for (std::thread &t : threads_)
        t.join();
}

unsigned BusyThreads::fromEnvironment(unsigned fallback)
{
    const char *v = std::getenv("TV_BUSY_THREADS");
    if (!v || !*v)
        return fallback;
    return static_cast<unsigned>(std::strtoul(v, nullptr, 10));
}
