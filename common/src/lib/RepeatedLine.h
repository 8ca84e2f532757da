#ifndef REPEATEDLINE_H
#define REPEATEDLINE_H

#include <functional>
#include <mutex>
#include <string>

// A log line that a lasting state would write again at every check (a CRC
// that never agrees, a bad reply resent every pass, a frame always short):
// the first of a state is written, its repeats are counted, and the count is
// written once when the state changes or ends, so that a flood never pushes
// the history out of the log. Safe to use from several threads.
class RepeatedLine
{
public:
    using Sink = std::function<void(const std::string &)>;

    // The state `key` is seen again, with its line `text`. A new state writes
    // the count of the one it ends, then `text`; the same state is counted.
    // `summary` names the state in its count line ("<summary> repeated N
    // times").
    void seen(const std::string &key, const std::string &text, const std::string &summary, const Sink &sink);
    // The state is over: its count, when it repeated, is written.
    void ended(const Sink &sink);
    // The count so far, when the state repeated, is written (at a stop,
    // before the log's last flush); the state stays, and its later repeats
    // are counted afresh.
    void writeCount(const Sink &sink);

private:
    // The count line of the state held, or nothing; resets the count.
    std::string takeCount();

    std::mutex mutex;
    bool active = false;
    std::string key, summary;
    unsigned long repeats = 0;
};

#endif
