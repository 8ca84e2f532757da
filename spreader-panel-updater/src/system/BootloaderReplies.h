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
// second time at any lag within the late bound, and an answer may come late.
// The clients tell a command's own answer by where it came among the answers
// and by what the answers that could be it say, never by how soon a copy
// usually follows its answer.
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

    // How long a copy usually lags its answer: waiting this long before a
    // command lets most copies in, so fewer commands go again. Nothing counted
    // done rests on it.
    static constexpr int64_t COPY_LAG_US = 80000;
    // An answer still owed comes within the late bound after its request, or
    // never. A board keeps this default; TV_BL_LATE_BOUND_MS sets another, for
    // a simulated bootloader known to answer (and copy) sooner.
    static constexpr int64_t DEFAULT_LATE_BOUND_US = 2000000;
    static int64_t lateBoundUs();
    // A copy, like any answer, comes within the late bound after its answer,
    // or never: nothing shorter is known of when a copy comes.
    static int64_t copyBoundUs() { return lateBoundUs(); }

    static int64_t now();

    // The link: a reply decoded (its seq and time are set here), and every
    // byte that arrived before `t` read and its reply added.
    void add(Reply r);
    void inputEmpty(int64_t t);
    // Asks the link to look at its input at once; false when no link reads.
    void setWaker(std::function<bool()> waker);

    uint32_t seq() const;
    // The replies after `seq`, oldest first; `seq` moves to the latest. Waits
    // up to waitUs for one when none is there yet.
    std::vector<Reply> after(uint32_t &seq, int64_t waitUs);
    // The first reply after `seq` that `accept` takes (any when empty),
    // waiting up to waitUs.
    bool first(uint32_t seq, const std::function<bool(const Reply &)> &accept, int64_t waitUs, Reply &out);

    // Waits until the link has read all that came before `t`; false when it
    // has not within boundUs (input that never stops).
    bool readUpTo(int64_t t, int64_t boundUs);
    // The link read all that came until copyLagUs after the latest reply,
    // and more; with copyBoundUs() every copy of every reply so far is in.
    // boundUs < 0: the late bound.
    bool drain(int64_t boundUs = -1, int64_t copyLagUs = COPY_LAG_US);
    // A request went out at `sentAt` whose answer may still come and pass
    // for another's: until the late bound has passed, nothing is sure.
    void unsure(int64_t sentAt);
    bool clean() const;
    // Before a command whose answer lets work be skipped or counted done:
    // the answers owed have come or can come no more, and the replies drained.
    bool settle(int64_t copyLagUs = COPY_LAG_US);

    // The replies kept: older ones are gone.
    static constexpr uint32_t LOG_SIZE = 1024;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Reply log_[LOG_SIZE];
    uint32_t seq_ = 0;
    int64_t emptyAt_ = 0;
    int64_t unsureUntil_ = 0;
    std::function<bool()> waker_;
};

#endif
