#ifndef SOUND_H
#define SOUND_H

#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <queue>
#include <set>
#include <string>

class logger;

// Alert sound player: a queue of raw 16-bit mono files from /trelvan/files/,
// played one at a time through ALSA's "default" PCM. The queue has a short
// lock of its own that is never held while a sound plays, so a sound can be
// queued at any time without waiting for the one playing.
class sound
{
public:
    // log (optional) receives the refusals and mixer failures.
    sound(unsigned int volume, unsigned int rate, logger *log = nullptr);
    virtual ~sound();
    sound(const sound &) = delete;
    sound &operator=(const sound &) = delete;

    // Queues a file name; false when refused (path parts or queue full).
    bool push_sound(const std::string &file);
    // Plays the oldest queued sound to its end; true when the queue was empty or it played.
    // `taken` (optional) receives the name taken off the queue (played or dropped), else "".
    // `stop` (optional), once set, ends the sound at its next chunk.
    // One thread at a time plays.
    bool process_sounds(std::string *taken = nullptr, const std::atomic<bool> *stop = nullptr);
    // Playback volume of the mixer's "DAC": vol * max / 200; false when no mixer.
    bool set_volume(unsigned int vol);
    bool open_sound();
    // drop: what the device still holds is cut off rather than played out.
    void close_sound(bool drop = false);
    // The file, up to the longest sound an alert plays, into a new[] buffer
    // (caller delete[]s); null when it can't be opened or is no regular file.
    unsigned char *load_pcm(const std::string &file, int &len);
    // Bytes of the longest sound at the rate the device runs.
    size_t maxSoundBytes() const;

    size_t queued() const;
    unsigned int getBitRate() const { return bitRate; }

    static constexpr size_t MAX_QUEUE = 16;
    static constexpr int CHUNK_FRAMES = 128;
    static constexpr unsigned int BUFFER_US = 200000;
    // An alert is raised again at most once a second and waits in a queue of
    // MAX_QUEUE behind the one playing: a longer sound only holds the next
    // alerts back, so only its start is played.
    static constexpr unsigned int MAX_SOUND_SECONDS = 5;
    // vol * max / 200 in unsigned 32-bit arithmetic.
    static long scaleVolume(unsigned int vol, long max);
    static bool validName(const std::string &file);

protected:
    // One chunk write; overridable so tests can watch the chunking.
    virtual snd_pcm_sframes_t write_frames(const unsigned char *buf, snd_pcm_uframes_t frames);

private:
    void report(const std::string &msg);

    snd_pcm_t *handle = nullptr;
    snd_pcm_hw_params_t *params = nullptr;
    mutable std::mutex queueLock; // guards soundQueue only
    std::queue<std::string> soundQueue;
    unsigned int bitRate;
    logger *log;
    std::set<std::string> cutReported; // each long sound is reported once
};

#endif
