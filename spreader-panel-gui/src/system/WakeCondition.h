#ifndef WAKECONDITION_H
#define WAKECONDITION_H

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lets a thread sleep until its next deadline and still react at once to a
// stop or new work. A wake that comes before the wait is not lost.
class WakeCondition
{
public:
    using Clock = std::chrono::steady_clock;

    // Returns at the deadline, or earlier when woken; true when woken.
    bool waitUntil(Clock::time_point deadline);
    bool waitFor(std::chrono::milliseconds span) { return waitUntil(Clock::now() + span); }
    void wake();

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool woken = false;
};

#endif
