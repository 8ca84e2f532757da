/*
 * Checks that a wake given before a wait is kept for exactly one wait, that a wake from a second
 * thread cuts a long wait short, and that a wait without one returns false no earlier than its
 * deadline.
 */
#include "WakeCondition.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono;

TEST(WakeCondition, WakeBeforeTheWaitIsKeptAndUsedOnce)
{
    WakeCondition w;
    w.wake();
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(w.waitFor(seconds(30)));
    // A wide margin: a slow machine passes, a lost wake does not.
    EXPECT_LT(steady_clock::now() - t0, seconds(10));
    EXPECT_FALSE(w.waitFor(milliseconds(20))) << "one wake ends one wait";
}

TEST(WakeCondition, AWakeFromAnotherThreadEndsALongWait)
{
    WakeCondition w;
    std::thread t([&] {
        std::this_thread::sleep_for(milliseconds(50));
        w.wake();
    });
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(w.waitFor(seconds(60)));
    EXPECT_LT(steady_clock::now() - t0, seconds(30));
    t.join();
}

TEST(WakeCondition, UnwokenWaitEndsAtItsDeadline)
{
    WakeCondition w;
    const auto deadline = steady_clock::now() + milliseconds(30);
    EXPECT_FALSE(w.waitUntil(deadline));
    EXPECT_GE(steady_clock::now(), deadline);
}
