#include "CoreTaskQueue.h"

#include <chrono>

bool CoreTaskQueue::runAndWait(std::function<void()> work, int waitMs)
{
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    for (;;) {
        {
            std::unique_lock<std::mutex> l(mutex);
            if (!closed) {
                tasks.push_back(task);
                // A close while waiting runs the task and wakes this wait.
                return doneCond.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return task->done; });
            }
        }
        // Closed: the loop can't open again while this is held.
        std::lock_guard<std::recursive_mutex> run(inlineRun);
        bool stillClosed;
        {
            std::lock_guard<std::mutex> l(mutex);
            stillClosed = closed;
        }
        if (stillClosed) {
            task->work();
            return true;
        }
    }
}

void CoreTaskQueue::finish(const std::shared_ptr<Task> &task)
{
    task->work();
    {
        std::lock_guard<std::mutex> l(mutex);
        task->done = true;
    }
    doneCond.notify_all();
}

void CoreTaskQueue::runPending()
{
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard<std::mutex> l(mutex);
            if (tasks.empty())
                return;
            task = tasks.front();
            tasks.pop_front();
        }
        finish(task);
    }
}

void CoreTaskQueue::open()
{
    // Work that began while the loop was down ends before the loop runs.
    std::lock_guard<std::recursive_mutex> run(inlineRun);
    std::lock_guard<std::mutex> l(mutex);
    closed = false;
}

void CoreTaskQueue::close()
{
    // Held first, so that work arriving after the close waits for what was
    // queued before it: each task runs once, in order.
    std::lock_guard<std::recursive_mutex> run(inlineRun);
    std::deque<std::shared_ptr<Task>> left;
    {
        std::lock_guard<std::mutex> l(mutex);
        closed = true;
        left.swap(tasks);
    }
    for (const auto &task : left)
        finish(task);
}
