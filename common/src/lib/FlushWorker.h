#ifndef FLUSHWORKER_H
#define FLUSHWORKER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs one job on a thread of its own whenever asked, so that the asker never
// waits for what the job waits on (a log folder another program holds, a
// settings file written to a slow card).
// Requests made while the job runs are folded into one more run; a run that
// returns false (it could not get at what it needs) is repeated after a pause
// until one succeeds or the worker stops. The thread starts with the first
// request.
class FlushWorker
{
public:
    FlushWorker(std::function<bool()> job, int retryMs);
    ~FlushWorker();
    FlushWorker(const FlushWorker &) = delete;
    FlushWorker &operator=(const FlushWorker &) = delete;

    // Asks for a run; returns at once.
    void request();
    // Waits up to waitMs until no run is asked for or going on; true when so.
    bool waitIdle(int waitMs);
    // Ends the thread once a run going on has ended; later requests are
    // dropped. Runs still owed are left to the owner.
    void stop();

private:
    void loop();

    std::function<bool()> job;
    const int retryMs;
    std::mutex mutex;
    std::condition_variable wake, idle;
    bool asked = false, running = false, stopping = false;
    std::thread thread;
};

#endif
