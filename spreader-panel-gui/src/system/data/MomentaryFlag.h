#ifndef MOMENTARYFLAG_H
#define MOMENTARYFLAG_H

#include <atomic>
#include <cstdint>

// A button the controller reads from a periodic frame. A press stays up until
// a frame has carried it, so a tap shorter than the frame period still gets
// through; a release before that goes out one frame later.
class MomentaryFlag
{
public:
    MomentaryFlag() = default;
    MomentaryFlag(const MomentaryFlag &) = delete;
    MomentaryFlag &operator=(const MomentaryFlag &) = delete;

    // Finger down (true) or up (false).
    void set(bool down)
    {
        if (down)
            state.fetch_or(DOWN | UNSENT);
        else
            state.fetch_and(uint8_t(~DOWN));
    }
    MomentaryFlag &operator=(bool down)
    {
        set(down);
        return *this;
    }
    // Whether the finger is down now.
    bool held() const { return state.load() & DOWN; }
    operator bool() const { return held(); }

    // What the next frame carries; the press counts as sent from here on.
    bool take() { return state.fetch_and(uint8_t(~UNSENT)) != 0; }
    // A press taken for a frame that was never queued is owed again.
    void giveBack() { state.fetch_or(UNSENT); }
    // Forgets a press not yet sent (a new body: its functions differ).
    void clear() { state.store(0); }

private:
    enum : uint8_t { DOWN = 1, UNSENT = 2 };
    std::atomic<uint8_t> state{0};
};

#endif
