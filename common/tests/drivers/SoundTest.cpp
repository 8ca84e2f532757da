/*
 * Plays raw sound files through ALSA inside a temporary root and compares the bytes that reach the
 * capture file with the source. Names go in by push_sound, and process_sounds plays them and takes
 * them off the queue, while RecordingSound notes the size of each chunk on the way to the device.
 * ALSA keeps its parsed configuration for the whole process, so it must be reloaded after the root
 * is made and again whenever a test replaces .asoundrc. Other tests cover refused names, the queue
 * bound, devices that fail, volume, stopping and the longest sound read.
 */
#include "sound.h"

#include "AlsaTestConfig.h"
#include "TempRoot.h"
#include "functs.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string readRaw(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Watches the chunking while still playing through ALSA.
class RecordingSound : public sound
{
public:
    using sound::sound;
    // Frames asked for in each call, in order. They are noted before the device sees them and add
    // up over several sounds until a test clears the list.
    std::vector<snd_pcm_uframes_t> chunks;

protected:
    snd_pcm_sframes_t write_frames(const unsigned char *buf, snd_pcm_uframes_t frames) override
    {
        chunks.push_back(frames);
        return sound::write_frames(buf, frames);
    }
};

class Sound : public ::testing::Test
{
protected:
    TempRoot root{TempRoot::ALSA_FILE};
    functs f;
    // Runs once the root member exists, so ALSA reads this test's configuration and not what an
    // earlier test in the process left loaded.
    void SetUp() override { reloadAlsaConfig(); }
    std::string samples(size_t n)
    {
        std::string s(n, '\0');
        // 13 is odd, so 256 bytes in a row are all different (1, 14, 27 and so on) and a byte lost
        // or shifted within a chunk shows up.
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(i * 13 + 1);
        return s;
    }
};
}

TEST_F(Sound, PlaysWholeFileInChunksOf128Frames)
{
    // A frame is two bytes. 1000 bytes are 500 frames: three chunks of 128 leave 116. 257 bytes
    // are one full chunk plus half a frame, which gives a last call with 0 frames. 256 bytes leave
    // no tail, and an empty file makes no call at all.
    struct Case {
        size_t bytes;
        std::vector<snd_pcm_uframes_t> chunks;
    } cases[] = {
        {1000, {128, 128, 128, 116}},
        {257, {128, 0}},
        {256, {128}},
        {0, {}},
    };
    for (const auto &c : cases) {
        // Removes the capture of the case before, so the comparison cannot rest on old bytes.
        unlink(root.alsaCapture().c_str());
        const std::string data = samples(c.bytes);
        root.writeFile("/trelvan/files/alarm.raw", data);
        RecordingSound s(100, 44100);
        ASSERT_TRUE(s.push_sound("alarm.raw"));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(s.process_sounds()) << c.bytes;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Play sound\n");
        EXPECT_EQ(s.chunks, c.chunks) << c.bytes;
        EXPECT_EQ(s.queued(), 0u);
        EXPECT_EQ(s.getBitRate(), 44100u);
        // The file device received every whole frame, byte for byte.
        if (c.bytes >= 2) {
            // Clearing the low bit drops the half frame: of 257 bytes, 256 are expected. Comparing
            // inside EXPECT_TRUE keeps raw samples out of a failure message.
            EXPECT_TRUE(readRaw(root.alsaCapture()) == data.substr(0, c.bytes & ~size_t(1))) << c.bytes;
        }
    }
}

TEST_F(Sound, EmptyQueueAndMissingFile)
{
    sound s(100, 44100);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(s.process_sounds());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_TRUE(s.push_sound("missing.raw"));
    // A file that cannot be read fails the call but still leaves the queue, so it cannot block the
    // sounds behind it.
    EXPECT_FALSE(s.process_sounds());
    EXPECT_EQ(s.queued(), 0u);
    // The device was closed again: the next sound plays.
    root.writeFile("/trelvan/files/ok.raw", samples(100));
    ASSERT_TRUE(s.push_sound("ok.raw"));
    EXPECT_TRUE(s.process_sounds());
}

TEST_F(Sound, RefusesPathsAndBoundsTheQueue)
{
    logger log(root.path("/trelvan/logs/"), "GUI.log", 100000, false, true);
    sound s(100, 44100, &log);
    for (const char *bad : {"../config/hx3.cfg", "sub/x.raw", "/etc/passwd", "..", "a..b", ""})
        EXPECT_FALSE(s.push_sound(bad)) << bad;
    EXPECT_EQ(s.queued(), 0u);
    // log_file_process has not run here, so the line is looked for in the staging file and not in
    // GUI.log.
    EXPECT_NE(f.getFileContents(log.stagingPath()).find("Sound name refused: ../config/hx3.cfg"), std::string::npos);

    // Equal names each take a slot of their own, so one name is enough to fill the queue.
    for (size_t i = 0; i < sound::MAX_QUEUE; ++i)
        EXPECT_TRUE(s.push_sound("beep.raw"));
    EXPECT_FALSE(s.push_sound("beep.raw"));
    EXPECT_EQ(s.queued(), sound::MAX_QUEUE);
}

TEST_F(Sound, DeviceThatCannotOpenKeepsTheSoundQueued)
{
    root.writeFile("/home/.asoundrc", "pcm.!default { type hw card 97 }\n");
    // SetUp has already loaded the root's first configuration; without a second reload the
    // replaced file could go unnoticed.
    reloadAlsaConfig();
    root.writeFile("/trelvan/files/ok.raw", samples(100));
    sound s(100, 44100);
    ASSERT_TRUE(s.push_sound("ok.raw"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.process_sounds());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not open sound dev\n"), std::string::npos);
    // Unlike a missing file, a device that does not open leaves the sound queued, so a later call
    // can try it again.
    EXPECT_EQ(s.queued(), 1u);
}

TEST_F(Sound, MixerMissingIsAFailureNotACrash)
{
    // Playback goes to ALSA's null device and only the mixer points at an absent card, so
    // set_volume fails while playing still works.
    root.writeFile("/home/.asoundrc", "pcm.!default { type null }\nctl.!default { type hw card 97 }\n");
    reloadAlsaConfig();
    logger log(root.path("/trelvan/logs/"), "GUI.log", 100000, false, true);
    sound s(100, 44100, &log);
    EXPECT_FALSE(s.set_volume(100));
    EXPECT_NE(f.getFileContents(log.stagingPath()).find("Could not open the sound mixer"), std::string::npos);
    root.writeFile("/trelvan/files/ok.raw", samples(64));
    ASSERT_TRUE(s.push_sound("ok.raw"));
    EXPECT_TRUE(s.process_sounds());
}

// On a machine without a sound card the test root's ALSA configuration gives
// a mixer as well as a player: the volume reaches its DAC control, and ALSA
// prints nothing of a missing card.
TEST_F(Sound, VolumeReachesTheMixerOfTheTestRootWithoutACard)
{
    logger log(root.path("/trelvan/logs/"), "GUI.log", 100000, false, true);
    // ALSA's library reports errors on stderr by default, so the capture spans the whole life of
    // the sound object, its construction and destruction included.
    testing::internal::CaptureStderr();
    {
        sound s(100, 44100, &log);
        EXPECT_TRUE(s.set_volume(200));
        EXPECT_TRUE(s.set_volume(50));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_EQ(f.getFileContents(log.stagingPath()).find("Could not"), std::string::npos);
    // Three lines for two calls: 127 matches the volume 100 given at construction, then 200 gives
    // 255, and 50 gives 50 * 255 / 200 = 63.75, cut to 63.
    EXPECT_EQ(readRaw(root.alsaCapture() + ".volume"), "127\n255\n63\n");
}

TEST(SoundVolume, ScalesToHalfOfMaxAtOneHundred)
{
    // The results follow vol * max / 200 with the fraction cut off: 50 * 127 / 200 = 31.75 gives
    // 31, and 1 * 199 / 200 gives 0.
    struct Case {
        unsigned vol;
        long max, expect;
    } cases[] = {{100, 255, 127}, {200, 255, 255}, {0, 255, 0}, {100, 0, 0}, {1, 199, 0}, {50, 127, 31}};
    for (const auto &c : cases)
        EXPECT_EQ(sound::scaleVolume(c.vol, c.max), c.expect) << c.vol << " " << c.max;
}

// A stop request ends a sound at its next chunk, however long the sound, and
// the sound is off the queue.
TEST_F(Sound, StopEndsTheSoundAtTheNextChunk)
{
    class StoppingSound : public RecordingSound
    {
    public:
        using RecordingSound::RecordingSound;
        std::atomic<bool> stop{false};

    protected:
        snd_pcm_sframes_t write_frames(const unsigned char *buf, snd_pcm_uframes_t frames) override
        {
            // The size is read before the base class adds the current chunk, so 2 means that this
            // call is the third.
            if (chunks.size() == 2)
                stop = true; // arrives while the third chunk plays
            return RecordingSound::write_frames(buf, frames);
        }
    };
    // Eight seconds of sound, or 352800 frames, would take 2757 chunks, so a count of three can
    // only come from the stop.
    root.writeFile("/trelvan/files/long.raw", samples(44100 * 2 * 8));
    StoppingSound s(100, 44100);
    ASSERT_TRUE(s.push_sound("long.raw"));
    testing::internal::CaptureStdout();
    std::string taken;
    EXPECT_TRUE(s.process_sounds(&taken, &s.stop));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.chunks.size(), 3u);
    EXPECT_EQ(taken, "long.raw");
    EXPECT_EQ(s.queued(), 0u);
}

// A sound from a profile may be any length, and any kind of file may stand
// under its name: only the start an alert can use is read and played, and
// nothing but a regular file is opened.
TEST_F(Sound, ReadsNoMoreThanTheLongestAlertSound)
{
    logger log(root.path("/trelvan/logs/"), "GUI.log", 100000, false, true);
    RecordingSound s(100, 44100, &log);
    const size_t longest = s.maxSoundBytes();
    ASSERT_EQ(longest, size_t(sound::MAX_SOUND_SECONDS) * 44100 * 2);
    const std::string path = root.path("/trelvan/files/long.raw");
    // ftruncate sets the size without writing data, so even the 64 MiB case is quick to make, and
    // the gap reads as zeros. An ASSERT in here leaves only the lambda, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    auto sparse = [&](off_t size) {
        ::unlink(path.c_str());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    struct Case {
        const char *name;
        off_t size;
        size_t read;
    } cases[] = {
        {"an alarm", 42336, 42336},
        {"as long as the longest", off_t(longest), longest},
        {"a little longer", off_t(longest) + 2, longest},
        {"as large as a profile holds", off_t(64) << 20, longest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(sparse(c.size));
        int len = -1;
        // The caller owns the returned array and must free it with delete[], as this unique_ptr
        // does.
        std::unique_ptr<unsigned char[]> data(s.load_pcm(path, len));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size_t(len), c.read);
    }

    // Played, the long one stops at the bound; it is reported once.
    ASSERT_NO_FATAL_FAILURE(sparse(off_t(longest) + 44100));
    // The second round plays the same file again, to show that the cut is not logged twice.
    for (int i = 0; i < 2; ++i) {
        s.chunks.clear();
        ASSERT_TRUE(s.push_sound("long.raw"));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(s.process_sounds());
        testing::internal::GetCapturedStdout();
        size_t frames = 0;
        for (snd_pcm_uframes_t n : s.chunks)
            frames += n;
        EXPECT_EQ(frames * 2, longest);
    }
    log.log_file_process();
    const std::string logged = f.getFileContents(root.path("/trelvan/logs/GUI.log"));
    const size_t first = logged.find("only its start is played");
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find("only its start is played", first + 1), std::string::npos) << "reported at every play";

    // A FIFO or a folder under the name: no sound, and never a wait.
    for (const char *kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        ::unlink(path.c_str());
        ASSERT_EQ(std::string(kind) == "fifo" ? ::mkfifo(path.c_str(), 0644) : ::mkdir(path.c_str(), 0755), 0);
        // Opening a FIFO for reading blocks until a writer comes. On a thread of its own, such a
        // wait shows as a timeout and does not hang the test.
        auto done = std::async(std::launch::async, [&] {
            int len = 0;
            std::unique_ptr<unsigned char[]> data(s.load_pcm(path, len));
            return data == nullptr;
        });
        const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Has to come before the ASSERT: the destructor of a future from std::async waits for its
        // task, so returning with the reader still blocked would hang.
        if (!returned) {
            // Lets a reader that waits for a writer go.
            int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when nobody reads the FIFO, and on a folder,
            // so there may be nothing to close.
            if (w >= 0)
                ::close(w);
        }
        ASSERT_TRUE(returned) << "waited on a " << kind;
        EXPECT_TRUE(done.get());
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
    }
}
