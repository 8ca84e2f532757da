#ifndef CORETASKQUEUE_H
#define CORETASKQUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Work that other threads hand to the core thread, so that what the core
// thread also changes (the active body, the bounds check, the push flags)
// is only ever changed there. The queue's lock is held only to add, take
// or mark a task, never while one runs.
class CoreTaskQueue
{
public:
    // Queues `work` and waits up to waitMs for the core thread to run it;
    // true when it ran. Work not run in time stays queued and runs later.
    bool runAndWait(std::function<void()> work, int waitMs);
    // Runs every queued task in order (the core thread's tick).
    void runPending();

private:
    struct Task {
        std::function<void()> work;
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable doneCond;
    std::deque<std::shared_ptr<Task>> tasks;
};

#endif
