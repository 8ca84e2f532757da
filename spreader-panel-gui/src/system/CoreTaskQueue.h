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
//
// While the core loop is not running the queue is closed: work runs at once
// on the caller's thread, one caller at a time, and the loop opens the queue
// again only once such work has ended.
class CoreTaskQueue
{
public:
    // Queues `work` and waits up to waitMs for the core thread to run it;
    // true when it ran. Work not run in time stays queued and runs later.
    // Closed: runs `work` here and now.
    bool runAndWait(std::function<void()> work, int waitMs);
    // Runs every queued task in order (the core thread's tick).
    void runPending();
    // The core loop starts taking work.
    void open();
    // The core loop has ended: what it had queued runs here, in order, its
    // callers are woken, and later work runs on the caller's thread.
    void close();

private:
    struct Task {
        std::function<void()> work;
        bool done = false;
    };
    // Runs one task and wakes whoever waits for it.
    void finish(const std::shared_ptr<Task> &task);

    std::mutex mutex;
    std::condition_variable doneCond;
    std::deque<std::shared_ptr<Task>> tasks;
    bool closed = true;
    // Held while work runs off the core thread; recursive, as such work may
    // hand on more work.
    std::recursive_mutex inlineRun;
};

#endif
