#include "TabletText.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

void TabletText::giveUp()
{
    // Counted once per message: a skip is the rest of one already counted,
    // unless it ends without closing, when more was lost inside it.
    if (!skipping || skipped > 0)
        ++messagesDropped;
    dropped += text.size();
    text.clear();
    text.shrink_to_fit();
}

void TabletText::reset()
{
    depth = 0;
    inString = false;
    escaped = false;
    skipping = false;
    skipped = 0;
    last = 0;
    resyncing = false;
    lastByte = 0;
}

std::vector<std::string> TabletText::take(const std::string &bytes)
{
    dropped = 0;
    messagesDropped = 0;
    std::vector<std::string> out;
    silentPasses = bytes.empty() && (depth > 0 || resyncing) ? silentPasses + 1 : 0;
    if (silentPasses >= STALL_PASSES) {
        silentPasses = 0;
        if (resyncing) {
            reset();
        } else if (skipping) {
            // Its late rest stalled too: read the tablet afresh.
            giveUp();
            reset();
        } else {
            // Given up, but a late rest is still read to its own end, or
            // its inner objects would pass as messages of their own.
            giveUp();
            skipping = true;
            skipped = 0;
        }
        return out;
    }
    for (const char c : bytes) {
        if (resyncing) {
            const bool between = c == '{' && lastByte == '}';
            if (!blank(c))
                lastByte = c;
            if (!between) {
                ++dropped;
                continue;
            }
            reset();
        }
        if (depth == 0 && c != '{')
            continue; // outside any message
        if (!inString && c == '{' && depth > 0 && last != ':' && last != ',' && last != '[') {
            // No value can stand here: the open message never ends, and
            // this brace starts the tablet's next one.
            giveUp();
            reset();
        }
        if (skipping) {
            ++dropped;
            ++skipped;
        } else {
            text += c;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            if (!skipping)
                out.push_back(std::move(text));
            text.clear();
            reset();
            continue;
        }
        if (!inString && !blank(c))
            last = c;
        if (!skipping && text.size() > MAX_MESSAGE) {
            giveUp();
            skipping = true;
            skipped = 0;
        } else if (skipping && skipped > MAX_MESSAGE) {
            // The skip lost its place (a string cut by a stall turns every
            // quote after it). Read from depth 0 here, the message's inner
            // objects would pass: wait for a "}{", which only stands between
            // messages, or for a stall.
            giveUp();
            reset();
            resyncing = true;
        }
    }
    return out;
}
