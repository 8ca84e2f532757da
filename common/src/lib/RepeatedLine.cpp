/*
 * Decides under the mutex what a sighting means, and calls the sink after releasing it. For the
 * keys A, A, A, B the sink gets A's text, A's count line with 2, then B's text.
 */
#include "RepeatedLine.h"

// The caller must hold the mutex, as this reads and resets shared fields.
std::string RepeatedLine::takeCount()
{
    std::string line;
    if (active && repeats > 0)
        line = summary + " repeated " + std::to_string(repeats) + " times";
    repeats = 0;
    return line;
}

void RepeatedLine::seen(const std::string &k, const std::string &text, const std::string &s, const Sink &sink)
{
    std::string count;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (active && k == key) {
            ++repeats;
            return;
        }
        // Must come before summary is replaced, or the old state's count would carry the new
        // state's name.
        count = takeCount();
        active = true;
        key = k;
        summary = s;
    }
    // Written with no lock held: the sink is a logger.
    if (!sink)
        return;
    if (!count.empty())
        sink(count);
    sink(text);
}

void RepeatedLine::ended(const Sink &sink)
{
    std::string count;
    {
        std::lock_guard<std::mutex> lock(mutex);
        count = takeCount();
        // With active off, the same key seen next is written in full as a new state.
        active = false;
    }
    if (sink && !count.empty())
        sink(count);
}

void RepeatedLine::writeCount(const Sink &sink)
{
    std::string count;
    {
        std::lock_guard<std::mutex> lock(mutex);
        count = takeCount();
    }
    if (sink && !count.empty())
        sink(count);
}
