#ifndef BUSYTHREADS_H
#define BUSYTHREADS_H

#include <atomic>
#include <thread>
#include <vector>

// Threads that spin until destroyed: a loaded machine, as a panel's slower
// processor is, for code whose waits must hold under load.
class BusyThreads
{
public:
    // n spinning threads; 0: one per processor.
    explicit BusyThreads(unsigned n = 0);
    ~BusyThreads();
    BusyThreads(const BusyThreads &) = delete;
    BusyThreads &operator=(const BusyThreads &) = delete;

    // The count the environment asks for (TV_BUSY_THREADS), or `fallback`.
    static unsigned fromEnvironment(unsigned fallback = 0);

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

#endif
