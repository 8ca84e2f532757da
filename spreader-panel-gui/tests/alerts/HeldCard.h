#ifndef HELD_CARD_H
#define HELD_CARD_H

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A sound card fed through a pipe: ALSA's file device writes into a FIFO that
// this end reads. Held, the pipe fills and a sound plays on until it is let
// go; paced, it takes samples no faster than a real card would, so a long
// sound lasts its length.
class HeldCard
{
public:
    explicit HeldCard(const std::string &path, int bytesPerSecond = 0) : pace_(bytesPerSecond)
    {
        ::mkfifo(path.c_str(), 0600);
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this] {
            char buf[4096];
            const int slice = pace_ > 0 ? pace_ / 100 : static_cast<int>(sizeof buf);
            while (!stop_) {
                const ssize_t n = held_ ? 0 : ::read(fd_, buf, slice < 1 ? 1 : slice > 4096 ? 4096 : slice);
                if (n > 0)
                    received_ += n;
                if (n <= 0 || pace_ > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pace_ > 0 ? 10 : 5));
            }
        });
    }
    ~HeldCard()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    void hold(bool h) { held_ = h; }
    // Bytes of samples taken so far.
    long received() const { return received_; }

private:
    int fd_ = -1;
    int pace_;
    std::atomic<bool> stop_{false}, held_{false};
    std::atomic<long> received_{0};
    std::thread thread_;
};

#endif
