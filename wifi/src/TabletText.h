#ifndef TABLETTEXT_H
#define TABLETTEXT_H

#include <cstddef>
#include <string>
#include <vector>

// Cuts one tablet's byte stream into its whole JSON messages. A message
// still arriving is kept however many passes it takes; one whose tablet
// stalled, or that grew past MAX_MESSAGE, is given up whole:
// nothing inside it ever leaves as a message of its own. A "{" where no
// value can stand starts the next message, giving up the open one; the
// skipped rest of a message ends at its close, on a stall or at such a
// "{"; a skip past the bound waits for a stall or a "}{" before reading
// again, never starting at an inner object. Text outside messages is left out.
class TabletText
{
public:
    // Far above the longest settings message a tablet sends.
    static constexpr size_t MAX_MESSAGE = 256 * 1024;
    // Passes without a byte that make a message stalled: a WiFi link may
    // hold a segment back for most of a pass.
    static constexpr int STALL_PASSES = 2;

    // Takes the bytes one pass brought (empty: none came) and returns the
    // messages they completed, in order. A message under way is given up
    // after STALL_PASSES passes without a byte.
    std::vector<std::string> take(const std::string &bytes);
    // Bytes of messages given up by the last take.
    size_t givenUp() const { return dropped; }
    // Messages the last take gave up (a skipped rest that closes is not counted again).
    size_t messagesGivenUp() const { return messagesDropped; }
    // A message is under way (kept, or being skipped past its bound).
    bool open() const { return depth > 0 || resyncing; }

private:
    void giveUp();
    // Outside any message again.
    void reset();

    std::string text; // the message under way, from its "{"
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool skipping = false; // given up: read to its end, kept nowhere
    size_t skipped = 0;
    char last = 0; // the last byte outside strings but blanks
    bool resyncing = false; // a skip past its bound: dropping up to "}{" or a stall
    char lastByte = 0;      // the last byte but blanks, while resyncing
    int silentPasses = 0;
    size_t dropped = 0;
    size_t messagesDropped = 0;
};

#endif
