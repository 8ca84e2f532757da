#include "ChildProcess.h"
#include "CoreRoot.h"
#include "HeldCard.h"
#include "tvDatalog.h"
#include "LinkTalker.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Raises queue their sounds while another sound plays without holding the
// clock: thirteen modules lost at once, each alert with a sound, and the
// operating-state frame still goes out every tick.
TEST(AlertSounds, RaisesDuringASoundNeverHoldTheClock)
{
    // Outlive the threads that write them.
    std::mutex m;
    std::vector<std::string> banners;
    std::vector<std::chrono::steady_clock::time_point> frames;
    bool recording = false;
    std::unique_ptr<HeldCard> card;
    SimController sim;
    CoreRoot env(TempRoot::ALSA_FILE, sim.slaveName());
    card.reset(new HeldCard(env.root.alsaCapture()));
    tvCore &core = *env.core;
    const char *const lostIds[13] = {"cy1_dis", "cy2_dis", "cy3_dis", "cy4_dis", "mas_dis", "mot_dis", "s1_dis",
                                     "s2_dis",  "s3_dis",  "s4_dis",  "mf1_dis", "mf2_dis", "mf3_dis"};
    std::string cfg = R"({"long": {"disp": "long", "snd": "long.raw", "latch": false, "show": false})";
    for (const char *id : lostIds)
        cfg += std::string(",\"") + id + R"(": {"disp": ")" + id + R"( lost", "snd": "s_)" + id + R"(.raw", "show": true})";
    env.root.writeFile("/trelvan/config/alerts.cfg", cfg + "}");
    // Eight seconds of silence, then a short sound per alert.
    env.root.writeFile("/trelvan/files/long.raw", std::string(44100 * 2 * 8, '\0'));
    for (const char *id : lostIds)
        env.root.writeFile(std::string("/trelvan/files/s_") + id + ".raw", std::string(4410 * 2, '\0'));

    QObject::connect(&env.alerts(), &tvAlertsController::triggerAlert, [&](std::string id, std::string, bool) {
        std::lock_guard<std::mutex> g(m);
        banners.push_back(id);
    });
    sim.onFrame([&](const SimController::Frame &f) {
        std::lock_guard<std::mutex> g(m);
        if (recording && f.id == SimController::ID_RUN_STATE)
            frames.push_back(std::chrono::steady_clock::now());
    });
    Talker talker(sim);
    talker.change([](Talker &t) { t.status.state.fill(2); }); // every module present
    core.init();
    ASSERT_TRUE(waitFor([&] { return env.alerts().gateOpen(); }, SOUND_MS));
    ASSERT_TRUE(waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS));

    card->hold(true);
    env.alerts().trigger("long", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the long sound is playing
    {
        std::lock_guard<std::mutex> g(m);
        recording = true;
    }
    talker.change([](Talker &t) { t.status.state.fill(15); }); // all lost at once
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(m);
        return banners.size() >= 13;
    }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard<std::mutex> g(m);
        recording = false;
        EXPECT_GT(frames.size(), 5u);
        long worst = 0;
        for (size_t i = 1; i < frames.size(); ++i)
            worst = std::max<long>(
                worst, std::chrono::duration_cast<std::chrono::milliseconds>(frames[i] - frames[i - 1]).count());
        EXPECT_LE(worst, 150) << "longest gap between operating-state frames, ms";
    }
    EXPECT_FALSE(env.alerts().soundsIdle()); // the raises came while it played
    card->hold(false);
    EXPECT_TRUE(waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS));
}

} // namespace

namespace {

// An alert whose sound lasts eight seconds on a card that plays it in real
// time, and a short one; `long` is playing when this returns.
struct LongSound
{
    explicit LongSound(CoreRoot &env)
    {
        env.root.writeFile("/trelvan/config/alerts.cfg",
                           R"({"long": {"disp": "long", "snd": "long.raw", "latch": false, "show": false},
                               "short": {"disp": "short", "snd": "short.raw", "latch": false, "show": false}})");
        env.root.writeFile("/trelvan/files/long.raw", std::string(44100 * 2 * 8, '\0'));
        env.root.writeFile("/trelvan/files/short.raw", std::string(441 * 2, '\0'));
        card.reset(new HeldCard(env.root.alsaCapture(), 44100 * 2));
    }
    std::unique_ptr<HeldCard> card;
};

bool startLongSound(CoreRoot &env, const HeldCard &card)
{
    if (!env.alerts().init())
        return false;
    env.alerts().start();
    env.alerts().trigger("long", false);
    // Playing: the card has had some of it (opening the device alone can take
    // seconds on a loaded machine).
    return waitFor([&] { return card.received() > 0; }, SOUND_MS) && !env.alerts().soundsIdle();
}

long msSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

} // namespace

// The thread reset (the date dialog's close) during a long sound returns long
// before the sound would end, and the sound thread plays the alerts after it.
TEST(AlertSounds, ResetDuringALongSoundKeepsAlertsSounding)
{
    // Where the card holds the player the sound thread can't stop: the reset
    // keeps it, and it must still take later sounds.
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "the card holds the player" : "the card plays on");
        CoreRoot env(TempRoot::ALSA_FILE);
        LongSound sounds(env);
        ASSERT_TRUE(startLongSound(env, *sounds.card));
        sounds.card->hold(held);
        if (held) // until the pipe is full and the player waits in its write
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto t = std::chrono::steady_clock::now();
        env.core->runThreadReset();
        if (!held) { // a held card costs the reset its bounded wait
            EXPECT_LT(msSince(t), 4000) << "the reset waited for the sound";
        }
        sounds.card->hold(false);
        EXPECT_TRUE(env.alerts().isRunning());
        testing::internal::CaptureStdout();
        env.alerts().trigger("short", false);
        const bool idle = waitFor([&] { return env.alerts().soundsIdle(); }, SOUND_MS);
        EXPECT_GE(plays(testing::internal::GetCapturedStdout()), 1u) << "no sound after the reset";
        EXPECT_TRUE(idle);
        env.alerts().sendStop();
        env.alerts().checkStop();
    }
}

// A panel stop during a long sound: the sound ends at once, or, where the
// card holds the player for good, the stop still puts every staged record
// into the log folder before the program leaves.
TEST(AlertSounds, StopDuringASoundKeepsEveryStagedRecord)
{
    // The child is a program started afresh, not a fork of one with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "the card holds the player" : "the card plays on");
        // A held player never ends: the stuck exit is run in a program of its own.
        EXPECT_EXIT(
            {
                CoreRoot env(TempRoot::ALSA_FILE);
                LongSound sounds(env);
                if (!startLongSound(env, *sounds.card))
                    _exit(2);
                sounds.card->hold(held);
                if (held) // until the pipe is full and the player waits in its write
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                tvCore &c = *env.core;
                c.dataLog.timeInterval = 1;
                c.runtime.runHRLog = true;
                const std::string record = c.o.datalog->buildRecord();
                c.o.datalog->process();
                c.sendStop();
                c.checkStop();
                const std::string data = env.root.readFile("/trelvan/logs/data.log");
                const bool kept = data.find(record) != std::string::npos && env.root.exists("/trelvan/logs/datahr.log");
                fprintf(stderr, "stuck=%d kept=%d\n", int(c.isStuck()), int(kept));
                fflush(stderr);
                _exit(kept && c.isStuck() == held ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "stuck=.*kept=1");
    }
}
