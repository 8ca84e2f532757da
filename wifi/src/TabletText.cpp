#include "TabletText.h"

void TabletText::giveUp()
{
    ++messagesDropped;
    dropped += text.size();
    text.clear();
    text.shrink_to_fit();
}

std::vector<std::string> TabletText::take(const std::string &bytes)
{
    dropped = 0;
    messagesDropped = 0;
    std::vector<std::string> out;
    silentPasses = bytes.empty() && depth > 0 ? silentPasses + 1 : 0;
    if (silentPasses >= STALL_PASSES && !skipping) {
        // Stalled: given up, but a late rest is still read to its own end,
        // or its inner objects would pass as messages of their own.
        silentPasses = 0;
        giveUp();
        skipping = true;
        return out;
    }
    for (const char c : bytes) {
        if (depth == 0 && c != '{')
            continue; // outside any message
        if (skipping)
            ++dropped;
        else
            text += c;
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
            skipping = false;
        }
        if (!skipping && text.size() > MAX_MESSAGE) {
            giveUp();
            skipping = true;
        }
    }
    return out;
}
