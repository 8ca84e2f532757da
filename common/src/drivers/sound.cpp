/*
 * Plays queued sound files through ALSA and sets the mixer volume. push_sound checks a name and
 * queues it from any thread, while process_sounds opens the device, takes the oldest name, loads
 * the file and writes it in small chunks before closing the device again. The queue has its own
 * lock, but the device handle and its parameters have none, so they belong to the one thread that
 * plays. The rate the device settles on also sets how much of a file is loaded.
 */
#include "sound.h"

#include "SysRoot.h"
#include "logger.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

sound::sound(unsigned int volume, unsigned int rate, logger *log_) : bitRate(rate), log(log_)
{
    // Uses log through report when the mixer fails, so log must be set by then; the failure
    // doesn't stop construction.
    set_volume(volume);
}

sound::~sound() {}

void sound::report(const std::string &msg)
{
    if (log)
        log->log_item(msg, logger::LOG_WARNING);
    else
        std::cerr << msg << std::endl;
}

// "horn.raw" passes, while an empty name, "a/b" and ".." are refused, and so is "a..b", as two
// dots in a row are enough.
bool sound::validName(const std::string &file)
{
    return !file.empty() && file.find('/') == std::string::npos && file.find("..") == std::string::npos;
}

bool sound::push_sound(const std::string &file)
{
    // Names come from the alert definitions: keep them inside the sound folder.
    if (!validName(file)) {
        report("Sound name refused: " + file);
        return false;
    }
    {
        // The lock ends with this block, so the report below runs without holding up the playing
        // thread.
        std::lock_guard<std::mutex> l(queueLock);
        if (soundQueue.size() < MAX_QUEUE) {
            soundQueue.push(file);
            return true;
        }
    }
    report("Sound queue full, dropped: " + file);
    return false;
}

size_t sound::queued() const
{
    std::lock_guard<std::mutex> l(queueLock);
    return soundQueue.size();
}

bool sound::open_sound()
{
    int err = snd_pcm_open(&handle, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        fprintf(stderr, "Can't use sound: %s\n", snd_strerror(err));
        handle = nullptr;
        return false;
    }
    // The parameters stay allocated while the sound plays; close_sound frees them together with
    // the handle.
    snd_pcm_hw_params_malloc(&params);
    snd_pcm_hw_params_any(handle, params);
    snd_pcm_hw_params_set_access(handle, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(handle, params, SND_PCM_FORMAT_S16_LE);
    snd_pcm_hw_params_set_channels(handle, params, 1);
    // ALSA writes the nearest rate it can offer back into bitRate, and maxSoundBytes and
    // getBitRate follow that value from then on.
    snd_pcm_hw_params_set_rate_near(handle, params, &bitRate, nullptr);
    // A short device buffer: a stopped sound is cut there, not played out
    // from seconds of samples queued ahead.
    unsigned int bufferUs = BUFFER_US;
    snd_pcm_hw_params_set_buffer_time_near(handle, params, &bufferUs, nullptr);
    err = snd_pcm_hw_params(handle, params);
    if (err < 0) {
        snd_pcm_hw_params_free(params);
        params = nullptr;
        snd_pcm_close(handle);
        handle = nullptr;
        fprintf(stderr, "Can't set parameters for sound: %s\n", snd_strerror(err));
        return false;
    }
    return true;
}

// Draining blocks until the device has played what it holds, dropping returns at once. Both
// pointers are cleared, so a second call does nothing.
void sound::close_sound(bool drop)
{
    if (handle) {
        if (drop)
            snd_pcm_drop(handle);
        else
            snd_pcm_drain(handle);
        snd_pcm_close(handle);
        handle = nullptr;
    }
    if (params) {
        snd_pcm_hw_params_free(params);
        params = nullptr;
    }
}

size_t sound::maxSoundBytes() const
{
    // Two bytes a sample on one channel: at 22050 samples a second the limit is 5 * 22050 * 2 =
    // 220500 bytes.
    return size_t(MAX_SOUND_SECONDS) * bitRate * 2;
}

unsigned char *sound::load_pcm(const std::string &file, int &len)
{
    // A FIFO or device under a sound's name is never waited on.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The check is made on the open descriptor, so it holds for the very file that is read below,
    // even if the path changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const size_t limit = maxSoundBytes();
    const size_t want = uint64_t(st.st_size) < limit ? size_t(st.st_size) : limit;
    if (uint64_t(st.st_size) > limit && cutReported.insert(file).second)
        report("Sound longer than " + std::to_string(MAX_SOUND_SECONDS) + " s, only its start is played: " + file);
    unsigned char *buf = new unsigned char[want + 1];
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error or an early end of the file stops the loop; len then tells how much really
        // came, and only that is played.
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    len = static_cast<int>(got);
    return buf;
}

snd_pcm_sframes_t sound::write_frames(const unsigned char *buf, snd_pcm_uframes_t frames)
{
    return snd_pcm_writei(handle, buf, frames);
}

bool sound::process_sounds(std::string *taken, const std::atomic<bool> *stop)
{
    if (taken)
        taken->clear();
    if (queued() == 0)
        return true;
    std::cout << "Play sound" << std::endl;
    // The device is opened before a name is taken, so a failure here leaves the sound in the queue
    // for a later call.
    if (!open_sound()) {
        std::cout << "Could not open sound dev" << std::endl;
        return false;
    }
    // Only the playing thread takes names off, so the head is still there.
    std::string name;
    {
        std::lock_guard<std::mutex> l(queueLock);
        name = soundQueue.front();
        soundQueue.pop();
    }
    if (taken)
        *taken = name;
    // Checked again here: the queue is the only way in, but a name must never leave the folder.
    if (!validName(name)) {
        report("Sound name refused: " + name);
        close_sound();
        return false;
    }
    int size = 0;
    unsigned char *data = load_pcm(SysRoot::path("/trelvan/files/" + name), size);
    if (!data) {
        close_sound();
        return false;
    }
    // A sound from a profile may be any length: a stop never waits for its end.
    bool stopped = false;
    // The stop flag is looked at before each chunk of 256 bytes; a null pointer means the sound
    // can't be stopped early.
    for (int i = 0; i < size && !(stopped = stop && *stop); i += 2 * CHUNK_FRAMES) {
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>((size - i) / 2);
        // The last chunk is cut to what is left: 600 bytes go out as 128, 128 and 44 frames.
        snd_pcm_uframes_t frames = left < static_cast<snd_pcm_uframes_t>(CHUNK_FRAMES) ? left : CHUNK_FRAMES;
        snd_pcm_sframes_t rc = write_frames(data + i, frames);
        // After an underrun the stream must be prepared again, or the following writes would fail
        // as well.
        if (rc == -EPIPE)
            snd_pcm_prepare(handle);
        else if (rc < 0)
            snd_pcm_recover(handle, static_cast<int>(rc), 1);
    }
    delete[] data;
    close_sound(stopped);
    return true;
}

// 200 stands for the full range: with max 255, vol 200 gives 255 and vol 100 gives 25500 / 200 =
// 127. The product wraps at 32 bits.
long sound::scaleVolume(unsigned int vol, long max)
{
    return static_cast<long>(static_cast<uint32_t>(vol * static_cast<uint32_t>(max) / 200u));
}

bool sound::set_volume(unsigned int vol)
{
    snd_mixer_t *mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0 || !mixer) {
        report("Could not open the sound mixer");
        return false;
    }
    // A machine without a card has no mixer to attach: a failure, not a crash.
    int err = snd_mixer_attach(mixer, "default");
    // Each step runs only if the one before succeeded, so err keeps the first failure for the
    // report.
    if (err >= 0)
        err = snd_mixer_selem_register(mixer, nullptr, nullptr);
    if (err >= 0)
        err = snd_mixer_load(mixer);
    if (err < 0) {
        report(std::string("Could not open the sound mixer: ") + snd_strerror(err));
        snd_mixer_close(mixer);
        return false;
    }
    snd_mixer_selem_id_t *sid = nullptr;
    snd_mixer_selem_id_malloc(&sid);
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, "DAC");
    snd_mixer_elem_t *elem = snd_mixer_find_selem(mixer, sid);
    // A mixer without this element leaves the volume as it was, and the call still returns true.
    if (elem) {
        long min = 0, max = 0;
        snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
        snd_mixer_selem_set_playback_volume_all(elem, scaleVolume(vol, max));
    }
    snd_mixer_selem_id_free(sid);
    snd_mixer_close(mixer);
    return true;
}
