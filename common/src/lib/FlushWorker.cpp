/*
 * Hands a job to a background thread and repeats it until it succeeds. request, waitIdle, stop and
 * loop share three flags under one mutex; wake tells the loop of requests and the stop, idle tells
 * waiters to look at the flags again.
 */
#include "FlushWorker.h"

#include <chrono>
#include <utility>

FlushWorker::FlushWorker(std::function<bool()> work, int retry) : job(std::move(work)), retryMs(retry) {}

FlushWorker::~FlushWorker()
{
    stop();
}

void FlushWorker::request()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return;
    asked = true;
    if (!thread.joinable())
        thread = std::thread([this] { loop(); });
    wake.notify_all();
}

bool FlushWorker::waitIdle(int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return idle.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [this] { return (!asked || stopping) && !running; });
}

void FlushWorker::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Joined outside the lock, which loop needs to finish; a second stop finds no thread to
        // join.
        ending = std::move(thread);
        wake.notify_all();
    }
    if (ending.joinable())
        ending.join();
    idle.notify_all();
}

void FlushWorker::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return asked || stopping; });
        if (stopping)
            break;
        // Cleared before the run, so a request made during it is kept for the next one.
        asked = false;
        running = true;
        lock.unlock();
        const bool done = job();
        lock.lock();
        running = false;
        if (!done && !stopping) {
            // Asked again: the work is still owed. The pause keeps a folder
            // held for long from being polled without rest.
            asked = true;
            wake.wait_for(lock, std::chrono::milliseconds(retryMs), [this] { return stopping; });
        }
        idle.notify_all();
    }
    idle.notify_all();
}
