/*
 * Keeps a numbered, timed log of replies between the link's thread, which adds them, and client
 * threads, which wait for them. A client notes seq() before it sends and then asks for what came
 * after it. The link also reports when its input was empty, and readUpTo(), drain() and settle()
 * build on that time to tell whether something may still be on its way. One lock guards all of
 * this state.
 */
#include "BootloaderReplies.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
constexpr int64_t LOOK_AGAIN_US = 5000; // how often an unanswered wake is repeated
} // namespace

int64_t BootloaderReplies::now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t BootloaderReplies::lateBoundUs()
{
    const char *v = std::getenv("TV_BL_LATE_BOUND_MS");
    if (!v || !*v)
        return DEFAULT_LATE_BOUND_US;
    char *end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    // The whole text must be a number from 1 to 3600000: "500" gives 500000 microseconds, while
    // "500ms" gives the default.
    if (*end || ms <= 0 || ms > 3600000)
        return DEFAULT_LATE_BOUND_US; // not a bound: the safe one
    return ms * 1000;
}

void BootloaderReplies::add(Reply r)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        r.seq = ++seq_;
        r.at = now();
        r.quietBefore = emptyAt_;
        // The log is a ring: reply 1025 takes slot 1 and overwrites reply 1.
        log_[r.seq % LOG_SIZE] = r;
    }
    changed_.notify_all();
}

void BootloaderReplies::inputEmpty(int64_t t)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        emptyAt_ = std::max(emptyAt_, t);
    }
    changed_.notify_all();
}

void BootloaderReplies::setWaker(std::function<bool()> waker)
{
    std::lock_guard<std::mutex> g(lock_);
    waker_ = std::move(waker);
}

uint32_t BootloaderReplies::seq() const
{
    std::lock_guard<std::mutex> g(lock_);
    return seq_;
}

std::vector<BootloaderReplies::Reply> BootloaderReplies::after(uint32_t &seq, int64_t waitUs)
{
    std::unique_lock<std::mutex> g(lock_);
    if (seq_ == seq && waitUs > 0)
        changed_.wait_for(g, std::chrono::microseconds(waitUs), [&] { return seq_ != seq; });
    // replies older than the log holds are gone: the caller sees the latest ones
    if (seq_ - seq > LOG_SIZE)
        seq = seq_ - LOG_SIZE;
    std::vector<Reply> out;
    while (seq != seq_)
        out.push_back(log_[++seq % LOG_SIZE]);
    return out;
}

bool BootloaderReplies::first(uint32_t seq, const std::function<bool(const Reply &)> &accept, int64_t waitUs,
                              Reply &out)
{
    const int64_t until = now() + waitUs;
    for (;;) {
        // Taken before the look at the log, so even a wait of 0 looks once before giving up.
        const int64_t left = until - now();
        for (const Reply &r : after(seq, std::max<int64_t>(left, 0))) {
            if (!accept || accept(r)) {
                out = r;
                return true;
            }
        }
        if (left <= 0)
            return false;
    }
}

bool BootloaderReplies::readUpTo(int64_t t, int64_t boundUs)
{
    const int64_t deadline = now() + boundUs;
    std::unique_lock<std::mutex> g(lock_);
    while (emptyAt_ < t) {
        const int64_t n = now();
        if (n >= deadline)
            return false;
        // A time still to come cannot have been read up to yet, so asking the link would be
        // pointless.
        if (n < t) {
            changed_.wait_for(g, std::chrono::microseconds(std::min(t, deadline) - n));
            continue;
        }
        // the link looks at its input only when something comes or it is asked
        std::function<bool()> waker = waker_;
        // Released because the link needs this lock to add replies and to report its input empty.
        g.unlock();
        const bool reading = waker && waker();
        g.lock();
        if (!reading)
            return true; // nothing more can be read, so nothing is still to come
        changed_.wait_for(g, std::chrono::microseconds(std::min(LOOK_AGAIN_US, deadline - n)),
                          [&] { return emptyAt_ >= t; });
    }
    return true;
}

bool BootloaderReplies::drain(int64_t boundUs, int64_t copyLagUs)
{
    const int64_t deadline = now() + (boundUs < 0 ? lateBoundUs() : boundUs);
    for (;;) {
        int64_t latest = 0;
        uint32_t seen = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            seen = seq_;
            if (seq_ > 0)
                latest = log_[seq_ % LOG_SIZE].at;
        }
        if (seen == 0)
            return true;
        if (!readUpTo(latest + copyLagUs, deadline - now()))
            return false;
        // A reply added during the wait has a later time, so the wait starts over from it under
        // the same deadline.
        if (seq() == seen)
            return true;
        // more came meanwhile: their copies too
    }
}

void BootloaderReplies::unsure(int64_t sentAt)
{
    std::lock_guard<std::mutex> g(lock_);
    // The latest bound wins, so an earlier request cannot shorten the wait for a later one.
    unsureUntil_ = std::max(unsureUntil_, sentAt + lateBoundUs());
}

bool BootloaderReplies::clean() const
{
    std::lock_guard<std::mutex> g(lock_);
    return now() >= unsureUntil_;
}

bool BootloaderReplies::settle(int64_t copyLagUs)
{
    int64_t until;
    {
        std::lock_guard<std::mutex> g(lock_);
        until = unsureUntil_;
    }
    const int64_t wait = until - now();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
    // The drain may first have to wait copyLagUs for its target time, so that is added to the
    // bound.
    return drain(copyLagUs + lateBoundUs(), copyLagUs);
}
