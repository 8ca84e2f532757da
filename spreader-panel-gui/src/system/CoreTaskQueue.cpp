#include "CoreTaskQueue.h"

#include <chrono>

bool CoreTaskQueue::runAndWait(std::function<void()> work, int waitMs)
{
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    std::unique_lock<std::mutex> l(mutex);
    tasks.push_back(task);
    return doneCond.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return task->done; });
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
        task->work();
        {
            std::lock_guard<std::mutex> l(mutex);
            task->done = true;
        }
        doneCond.notify_all();
    }
}
