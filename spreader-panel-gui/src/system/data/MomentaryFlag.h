#ifndef MOMENTARYFLAG_H
#define MOMENTARYFLAG_H

#include <atomic>
#include <cstdint>

// A button the controller reads from a periodic frame. A press stays up until
// a frame has carried it, so a tap shorter than the frame period still gets
// through; a release before that goes out one frame later. A press made while
// the release of a carried press is still owed waits until a frame has
// carried that release, so two quick taps reach the controller as two.
class MomentaryFlag
{
public:
    MomentaryFlag() = default;
    MomentaryFlag(const MomentaryFlag &) = delete;
    MomentaryFlag &operator=(const MomentaryFlag &) = delete;

    // Finger down (true) or up (false).
    void set(bool down)
    {
        change([down](uint32_t s) -> uint32_t {
            if (!down)
                return s & ~DOWN;
            if (s & DOWN)
                return s;
            // The last press or its release has not gone out yet.
            return s | DOWN | ((s & (UNSENT | CARRIED)) ? AGAIN : UNSENT);
        });
    }
    MomentaryFlag &operator=(bool down)
    {
        set(down);
        return *this;
    }
    // Whether the finger is down now.
    bool held() const { return state.load() & DOWN; }
    operator bool() const { return held(); }

    // What the next frame carries; from here on that frame counts as sent.
    bool take()
    {
        bool on = false;
        change([&on](uint32_t s) -> uint32_t {
            const uint32_t now = s & STATE;
            uint32_t next;
            if (now & UNSENT)
                next = (now & ~UNSENT) | CARRIED;
            else if ((now & CARRIED) && (!(now & DOWN) || (now & AGAIN)))
                next = (now & ~(CARRIED | AGAIN)) | ((now & AGAIN) ? UNSENT : 0); // this frame carries the release
            else if (now & DOWN)
                next = now | CARRIED;
            else
                next = now;
            on = next & CARRIED;
            // What this take cleared and set, for giveBack().
            return next | ((now & ~next) << CLEARED_AT) | ((next & ~now) << SET_AT);
        });
        return on;
    }
    // The frame the last take() read for was never queued: what it consumed is owed again.
    void giveBack()
    {
        change([](uint32_t s) -> uint32_t {
            const uint32_t cleared = (s >> CLEARED_AT) & STATE, set = (s >> SET_AT) & STATE;
            // A finger lifted or put down meanwhile stays as it is now.
            return ((((s & STATE) & ~set) | cleared) & STATE & ~DOWN) | (s & DOWN);
        });
    }
    // Forgets a tap not yet sent and a release owed (a new body: its
    // functions differ). A finger still on the button keeps its press.
    void clear()
    {
        change([](uint32_t s) -> uint32_t { return (s & DOWN) ? s : 0; });
    }
    // Nothing down, nothing owed to the controller.
    bool idle() const { return (state.load() & STATE) == 0; }

private:
    static constexpr uint32_t DOWN = 1;    // finger on the button
    static constexpr uint32_t UNSENT = 2;  // a press no frame has carried yet
    static constexpr uint32_t CARRIED = 4; // a frame carried a press; the release is owed
    static constexpr uint32_t AGAIN = 8;   // a press waiting for the owed release to go out
    static constexpr uint32_t STATE = 15;
    // Where take() notes the bits it cleared and set.
    static constexpr int CLEARED_AT = 8, SET_AT = 16;
    template <class F> void change(F next)
    {
        uint32_t s = state.load();
        while (!state.compare_exchange_weak(s, next(s)))
            ;
    }
    std::atomic<uint32_t> state{0};
};

#endif
