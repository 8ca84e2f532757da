// What successive frames read from a button, step by step: d/u the finger
// down or up, t a frame built (its bit follows in `frames`), g that frame
// turned away by a full queue, c the flag cleared (a new body).
#include "MomentaryFlag.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string frames(const char *steps)
{
    MomentaryFlag f;
    std::string seen;
    for (const char *s = steps; *s; ++s) {
        switch (*s) {
        case 'd': f.set(true); break;
        case 'u': f.set(false); break;
        case 't': seen += f.take() ? '1' : '0'; break;
        case 'g': f.giveBack(); seen += '-'; break;
        case 'c': f.clear(); break;
        }
    }
    return seen;
}

TEST(MomentaryFlag, EveryPressIsCarriedAndFollowedByAReleaseFrame)
{
    struct Row { const char *what, *steps, *frames; } rows[] = {
        {"held over frames", "dttutt", "1100"},
        {"tap between frames", "tdutt", "010"},
        {"two taps between frames", "tduduttttt", "010100"},
        {"second tap before the release went out", "dtudttt", "1011"},
        {"second tap held", "dtudttutt", "10100"},
        {"three taps before a frame: two presses at most", "dududutttt", "1010"},
        {"press turned away", "dutgttt", "1-100"},
        {"release turned away, then a press", "dtutgdtt", "10-01"},
        {"second press while the release is owed, release turned away", "dtudtgttt", "10-011"},
        {"held press turned away", "dttgut", "11-0"},
        {"idle frame turned away", "tgdut", "0-1"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(frames(r.steps), r.frames) << r.what << " (" << r.steps << ")";
}

// A new body forgets what the finger no longer holds; a finger still on the
// button keeps its press, and its release goes out when it is lifted.
TEST(MomentaryFlag, ClearForgetsOnlyWhatNoFingerHolds)
{
    struct Row { const char *what, *steps, *frames; } rows[] = {
        {"tap not sent yet", "ductdutt", "010"},
        {"release owed", "dtuctdut", "101"},
        {"held and carried", "dtcttut", "1110"},
        {"held, not carried yet", "dcttut", "110"},
        {"second press waiting for the owed release", "dtudcttut", "1010"},
        {"a new press after it goes out at once", "ducdtut", "10"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(frames(r.steps), r.frames) << r.what << " (" << r.steps << ")";
    MomentaryFlag f;
    EXPECT_TRUE(f.idle());
    f.set(true);
    EXPECT_FALSE(f.idle());
    f.set(false);
    EXPECT_FALSE(f.idle()) << "a tap not sent yet";
    f.take();
    EXPECT_FALSE(f.idle()) << "its release owed";
    f.take();
    EXPECT_TRUE(f.idle());
}

} // namespace
