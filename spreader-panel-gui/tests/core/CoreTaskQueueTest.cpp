#include "CoreTaskQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

// The core loop ending with work still queued: that work runs once, in
// order, its waiting caller returns at once, and work handed over later runs
// on its caller. Open again, work waits for the loop's next tick.
TEST(CoreTaskQueue, CloseRunsWhatWasQueuedAndLaterWorkAtOnce)
{
    CoreTaskQueue q;
    std::vector<int> order;
    EXPECT_TRUE(q.runAndWait([&] { order.push_back(-1); }, 0)) << "closed before the loop starts: runs here";
    order.clear();

    q.open();
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(q.runAndWait([&order, k] { order.push_back(k); }, 0)) << "no tick yet: stays queued";
    auto waiter = std::async(std::launch::async, [&] { return q.runAndWait([&] { order.push_back(3); }, 600000); });
    // Whether it is queued before the close or arrives after it, it runs after the others.
    q.close();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "woken by the close";
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(q.runAndWait([&] { order.push_back(4); }, 600000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    q.open();
    EXPECT_FALSE(q.runAndWait([&] { order.push_back(5); }, 0));
    EXPECT_EQ(order.size(), 5u);
    q.runPending();
    q.runPending();
    EXPECT_EQ(order.back(), 5);
    EXPECT_EQ(order.size(), 6u) << "ran once";
}
