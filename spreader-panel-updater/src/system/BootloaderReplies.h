#ifndef BOOTLOADERREPLIES_H
#define BOOTLOADERREPLIES_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The bootloader replies in the order the link read them, and what is known
// of those still to come. A reply names neither the request it answers nor
// whether it is a copy: a bootloader, or the line, may send an answer a
// second time 20 to 40 ms later, and an answer may come late. The clients
// tell a command's own answer by when and where it came: after every copy of
// the replies before the command had come in, and after every answer still
// owed had come or could come no more.
//
// Times are the link's and the clients' shared steady clock, in microseconds.
// What the link reads is judged on what it saw, never on how soon a client
// thread looks: a loaded machine only makes the waits longer.
class BootloaderReplies
{
public:
    static constexpr uint32_t NO_ROW = 0xFFFF;
    struct Reply {
        uint32_t seq = 0;  // numbered from 1 as they come
        bool init = false; // a start-up report
        uint8_t status = 0;
        uint32_t page = NO_ROW; // the row or page a status names
        int module = -1;
        int64_t at = 0;          // when the link decoded it
        int64_t quietBefore = 0; // the latest time before it that the link had read all there was
        bool sameAs(const Reply &o) const
        {
            return init == o.init && status == o.status && page == o.page && module == o.module;
        }
    };

    // A copy follows its answer by 40 ms at most; the rest is the line's margin.
    static constexpr int64_t COPY_LAG_US = 80000;
    // ... and by 20 ms at least: a reply read sooner than this after a request
    // went out is no copy of that request's answer.
    static constexpr int64_t COPY_LEAD_US = 15000;
    // An answer still owed comes within this after its request, or never.
    static constexpr int64_t LATE_BOUND_US = 2000000;

    static int64_t now();

    // The link: a reply decoded (its seq and time are set here), and every
    // byte that arrived before `t` read and its reply added.
    void add(Reply r);
    void inputEmpty(int64_t t);
    // Asks the link to look at its input at once; false when no link reads.
    void setWaker(std::function<bool()> waker);

    uint32_t seq() const;
    // `r` is like a reply before it whose copy could still come when the link
    // last found its input empty before reading `r`: it may be that copy.
    bool mayBeCopy(const Reply &r) const;
    // The replies after `seq`, oldest first; `seq` moves to the latest. Waits
    // up to waitUs for one when none is there yet.
    std::vector<Reply> after(uint32_t &seq, int64_t waitUs);
    // The first reply after `seq` that `accept` takes (any when empty),
    // waiting up to waitUs.
    bool first(uint32_t seq, const std::function<bool(const Reply &)> &accept, int64_t waitUs, Reply &out);

    // Waits until the link has read all that came before `t`; false when it
    // has not within boundUs (input that never stops).
    bool readUpTo(int64_t t, int64_t boundUs);
    // Every copy of every reply so far has come in: the link read all that
    // came until the copy window of the latest one closed.
    bool drain(int64_t boundUs = LATE_BOUND_US);
    // A request went out at `sentAt` whose answer may still come and pass
    // for another's: until the late bound has passed, nothing is sure.
    void unsure(int64_t sentAt);
    bool clean() const;
    // Before a command whose answer lets work be skipped or counted done:
    // the answers owed have come or can come no more, and every copy is in.
    bool settle();

private:
    static constexpr uint32_t LOG_SIZE = 1024;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Reply log_[LOG_SIZE];
    uint32_t seq_ = 0;
    int64_t emptyAt_ = 0;
    int64_t unsureUntil_ = 0;
    std::function<bool()> waker_;
};

#endif
