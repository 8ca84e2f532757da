#include "WifiClientThread.h"

#include "ThreadEnd.h"
#include "tvWifi.h"

WifiClientThread::WifiClientThread(tvWifi *c) : QThread(nullptr), client(c) {}

WifiClientThread::~WifiClientThread()
{
    sendStop();
    wait();
    ThreadEnd::joined(this);
}

void WifiClientThread::sendStop()
{
    haltThread = true;
    wakeUp.wake();
}

bool WifiClientThread::checkStop(int waitMs)
{
    // Never forced: the pass may hold the socket, a list lock or the text lock.
    const bool ended = wait(waitMs);
    ThreadEnd::joined(this);
    return ended;
}

void WifiClientThread::run()
{
    ThreadEnd end(this);
    auto next = WakeCondition::Clock::now();
    while (!haltThread) {
        client->process();
        // A pass that ran long (a daemon slow to answer) is not caught up with a burst.
        next += std::chrono::milliseconds(PASS_MS);
        const auto now = WakeCondition::Clock::now();
        if (now > next)
            next = now;
        while (!haltThread && WakeCondition::Clock::now() < next)
            wakeUp.waitUntil(next);
    }
}
