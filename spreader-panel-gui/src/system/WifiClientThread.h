#ifndef WIFICLIENTTHREAD_H
#define WIFICLIENTTHREAD_H

#include "WakeCondition.h"

#include <QThread>
#include <atomic>

class tvWifi;

// Runs the WiFi link client's pass every 500 ms on a thread of its own: a
// daemon that is silent or slow to answer holds this thread, never the core
// thread's 100 ms clock.
class WifiClientThread : public QThread
{
public:
    explicit WifiClientThread(tvWifi *client);
    ~WifiClientThread() override;

    void sendStop();
    // Waits up to waitMs for the pass under way to end; true when it did.
    bool checkStop(int waitMs);

    static constexpr int PASS_MS = 500;

protected:
    void run() override;

private:
    tvWifi *client;
    std::atomic<bool> haltThread{false};
    WakeCondition wakeUp;
};

#endif
