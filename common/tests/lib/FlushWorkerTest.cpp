#include "FlushWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Requests made while a run goes on become one more run, not one each; a run
// that could not do its work is repeated until one can; a stop ends the
// thread even while runs keep failing.
TEST(FlushWorker, FoldsRequestsAndRetriesUntilDone)
{
    std::atomic<int> runs{0}, failuresLeft{0};
    std::atomic<bool> gate{false};
    FlushWorker worker([&] {
        ++runs;
        while (!gate)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (failuresLeft > 0) {
            --failuresLeft;
            return false;
        }
        return true;
    }, 10);
    EXPECT_TRUE(worker.waitIdle(0)) << "idle before any request";

    worker.request();
    while (runs == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i)
        worker.request();
    EXPECT_FALSE(worker.waitIdle(50));
    gate = true;
    ASSERT_TRUE(worker.waitIdle(10000));
    EXPECT_EQ(runs, 2) << "five requests during a run make one more run";

    failuresLeft = 3;
    worker.request();
    ASSERT_TRUE(worker.waitIdle(10000));
    EXPECT_EQ(runs, 2 + 4) << "three failed runs, then the one that did its work";

    failuresLeft = 1000000;
    worker.request();
    while (runs < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.stop();
    const int atStop = runs;
    worker.request();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, atStop) << "no run after the stop";
}
