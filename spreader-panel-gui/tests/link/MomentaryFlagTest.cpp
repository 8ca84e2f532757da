// What successive frames read from a button, step by step: d/u the finger
// down or up, t a frame built (its bit follows in `frames`), g that frame
// turned away by a full queue.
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

TEST(MomentaryFlag, ClearForgetsAPressNotSentAndAnOwedRelease)
{
    MomentaryFlag f;
    f.set(true);
    f.set(false);
    f.clear();
    EXPECT_FALSE(f.take());
    f.set(true);
    EXPECT_TRUE(f.take());
    f.set(false);
    f.set(true);
    f.clear();
    EXPECT_FALSE(f.take());
    f.set(true);
    EXPECT_TRUE(f.take()) << "a new press after clear goes out at once";
}

} // namespace
