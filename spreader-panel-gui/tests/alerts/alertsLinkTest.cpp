#include "ChildProcess.h"
#include "CoreRoot.h"
#include "LinkTalker.h"

#include <gtest/gtest.h>

#include <QObject>

#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

long fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// ALSA's file device rewrites its file for every sound played: the size is
// that of the last sound, the modification time tells that another one came.
struct Capture
{
    long size = 0;
    long long mtimeNs = 0;
    bool operator==(const Capture &o) const { return size == o.size && mtimeNs == o.mtimeNs; }
};

Capture capture(const TempRoot &root)
{
    Capture c;
    struct stat st;
    if (stat(root.alsaCapture().c_str(), &st) == 0) {
        c.size = st.st_size;
        c.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return c;
}

// Waits until the capture stops changing (the sound thread is idle).
Capture settled(const TempRoot &root)
{
    Capture last = capture(root);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const Capture now = capture(root);
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

// Each play opens the ALSA device anew, which parses ALSA's whole
// configuration; with the sanitizers on a loaded machine that alone has been
// seen to take over ten seconds, so sound waits get a minute.
constexpr int SOUND_MS = 60000;

size_t plays(const std::string &out)
{
    size_t n = 0;
    for (size_t p = out.find("Play sound\n"); p != std::string::npos; p = out.find("Play sound\n", p + 1))
        ++n;
    return n;
}

TEST(AlertsOverTheLink, ModuleFaultIsRaisedSoundedLoggedAndCleared)
{
    SimController sim;
    CoreRoot env(TempRoot::ALSA_FILE, sim.slaveName());
    tvCore &core = *env.core;

    std::mutex m;
    std::vector<std::string> events;
    auto record = [&](const std::string &e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
    };
    auto seen = [&](const std::string &e) {
        std::lock_guard<std::mutex> g(m);
        return std::find(events.begin(), events.end(), e) != events.end();
    };
    QObject::connect(&env.alerts(), &tvAlertsController::triggerAlert,
                     [&](std::string id, std::string, bool) { record("banner " + id); });
    QObject::connect(&env.alerts(), &tvAlertsController::alertOff, [&](std::string id) { record("off " + id); });

    Talker talker(sim);
    talker.change([](Talker &t) {
        t.status.state.fill(1);  // everything absent ...
        t.status.state[4] = 2;   // ... but the primary module
    });
    core.init();

    // Link up, gate open: the start-up sounds have played out.
    ASSERT_TRUE(waitFor([&] { return env.alerts().gateOpen(); }, SOUND_MS));
    // A raise while a sound plays stays silent, so let the start-up sounds finish.
    ASSERT_TRUE(waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS));
    const Capture before = settled(env.root);
    const long soundBytes = fileSize(env.root.path("/trelvan/files/alarm.raw"));
    ASSERT_GT(soundBytes, 0);

    testing::internal::CaptureStdout();
    talker.change([](Talker &t) { t.master.fault[0] = 2; }); // output 1 shorted
    ASSERT_TRUE(waitFor([&] { return seen("banner mo1_sc"); }, 20000));
    EXPECT_TRUE(waitFor([&] { return !(capture(env.root) == before); }, SOUND_MS));
    EXPECT_TRUE(waitFor([&] { return env.countInLog("[Error]: Primary Output 1 Short Circuit") == 1; }, 20000));
    EXPECT_NE(core.errorListCopy().find(",mo1_sc||Primary Output 1 Short Circuit,"), std::string::npos);

    talker.change([](Talker &t) { t.master.fault[0] = 0; });
    EXPECT_TRUE(waitFor([&] { return seen("off mo1_sc"); }, 20000));
    EXPECT_EQ(core.errorListCopy().find("mo1_sc"), std::string::npos);

    // Latched: one raise, one whole sound, one log line for the whole fault.
    // The player is waited for first: a pause under load is not its end.
    EXPECT_TRUE(waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS));
    EXPECT_EQ(settled(env.root).size, soundBytes);
    EXPECT_EQ(plays(testing::internal::GetCapturedStdout()), 1u);
    EXPECT_EQ(env.countInLog("Primary Output 1 Short Circuit"), 1u);
}

// A sound that is already waiting is not queued again, so a burst of raises
// plays it once; once played it can be queued again.
TEST(AlertSounds, WaitingSoundIsNotQueuedTwice)
{
    CoreRoot env(TempRoot::ALSA_FILE);
    env.root.writeFile("/trelvan/config/alerts.cfg",
                       R"({"again": {"disp": "again", "snd": "beep.raw", "latch": false},
                           "other": {"disp": "other", "snd": "beep.raw", "latch": false}})");
    ASSERT_TRUE(env.alerts().init());
    const long beep = fileSize(env.root.path("/trelvan/files/beep.raw"));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) {
        env.alerts().trigger("again", false);
        env.alerts().trigger("other", false);
    }
    env.alerts().start();
    EXPECT_TRUE(waitFor([&] { return capture(env.root).size == beep; }, SOUND_MS));
    // A raise while the sound still plays stays silent: wait for the player
    // itself, since a pause under load is not the end of the sound.
    EXPECT_TRUE(waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS));
    const Capture first = settled(env.root);

    env.alerts().trigger("again", false);
    EXPECT_TRUE(waitFor([&] { return !(capture(env.root) == first); }, SOUND_MS));
    EXPECT_TRUE(waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS));
    EXPECT_EQ(settled(env.root).size, beep);
    env.alerts().sendStop();
    env.alerts().checkStop();
    EXPECT_EQ(plays(testing::internal::GetCapturedStdout()), 2u);
}

} // namespace
