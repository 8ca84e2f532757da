#include "ConfigFixture.h"
#include "ChildProcess.h"
#include "ConfigPush.h"

#include <QThread>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

// A profile load swaps the function, body and joystick lists on the GUI
// thread while the core thread pushes and saves them.
class ListsBesideALoad : public ConfigFixture
{
protected:
    // The most functions a truck holds, so a walk of the lists takes its time.
    void fullTruck()
    {
        fill(*core);
        for (int i = 0; i < 252; ++i) {
            Function fn;
            fn.name = "F" + std::to_string(i % 15);
            fn.groupName = "Group " + std::to_string(i / 15);
            fn.canSetFlow = true;
            core->cylinders["g" + std::to_string(i / 15)]["f" + std::to_string(i % 15)] = fn;
        }
        ASSERT_TRUE(store->save(0));
    }
};

TEST_F(ListsBesideALoad, CoreWorkBesideALoadReadsWholeLists)
{
    struct Row {
        const char *name;
        std::function<void(tvCore &, tvConfigLoader &)> work;
    } rows[] = {
        {"push of the whole function table",
         [](tvCore &c, tvConfigLoader &) { ConfigPush(&c, [](const PROCBUS_MSG &) {}).queue_tx_functions(true); }},
        {"push of the function flows",
         [](tvCore &c, tvConfigLoader &) { ConfigPush(&c, [](const PROCBUS_MSG &) {}).queue_tx_functions(false); }},
        {"push of the joysticks",
         [](tvCore &c, tvConfigLoader &) { ConfigPush(&c, [](const PROCBUS_MSG &) {}).queue_tx(ConfigPush::CFG_JOY); }},
        {"minute save", [](tvCore &, tvConfigLoader &s) { s.save(0); }},
    };
    fullTruck();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> done{false};
        std::atomic<int> runs{0};
        std::thread coreSide([&] {
            // Paced as the core thread's ticks are, only much closer.
            while (!done) {
                row.work(*core, *store);
                ++runs;
                QThread::usleep(500);
            }
        });
        while (runs == 0)
            QThread::yieldCurrentThread();
        int loaded = 0;
        for (int i = 0; i < 60; ++i)
            loaded += store->load(0);
        done = true;
        coreSide.join();
        EXPECT_EQ(loaded, 60);
        size_t functions = 0;
        for (const auto &g : core->cylinders)
            functions += g.second.size();
        EXPECT_EQ(functions, 255u);
    }
}

// The core thread's minute save takes the store lock; a load that waits for
// the core thread to apply its body must not hold that lock meanwhile.
TEST_F(ListsBesideALoad, LoadMeetingTheMinuteSaveWaitsForNeither)
{
    fill(*core);
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(startCoreClock(*core));
    core->spreader.gen.mode = Body::B_NOSPREAD; // the loaded active body is a standard one

    // The load is held at its list swap, past the point where it took the store.
    ASSERT_TRUE(core->listLock.tryLock(1000));
    const std::string marker = root->path(mainFile()) + ".tmp";
    std::ofstream(marker) << "left over";
    std::atomic<bool> saving{false}, saved{false}, loaded{false}, savedFirst{false}, appliedFirst{false};
    std::thread gui([&] {
        loaded = store->load(0);
        savedFirst = saved.load();
        appliedFirst = core->spreader.gen.mode == Body::B_STANDARD;
    });
    EXPECT_TRUE(waitFor([&] { return !std::ifstream(marker).good(); }, 5000)) << "the load did not start";
    core->onCoreThread(
        [&] {
            saving = true;
            store->save(0);
            saved = true;
        },
        0);
    EXPECT_TRUE(waitFor([&] { return saving.load(); }, 5000));
    core->listLock.unlock();
    gui.join();
    core->sendStop();
    core->checkStop();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(savedFirst) << "the save waited for the load";
    EXPECT_TRUE(appliedFirst) << "the load returned before the core thread applied its body";
}
