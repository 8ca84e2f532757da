#ifndef RECORDANSWERS_H
#define RECORDANSWERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Which records of a run sent to the record bootloader were certainly written,
// told from the answers alone. Each record is answered by `perRecord` answers
// in order (the write's last); an answer other than the write's never says
// "written". Any answer may also come a second time, at any later point, and
// a copy reads as its answer. So an answer counts for a record only where
// every way of reading the run as own answers and copies puts a "written" at
// that record's write: a surplus of answers leaves open which is whose.
class RecordAnswers
{
public:
    struct Judgement {
        bool explained = false; // the answers read as those of the records sent, copies aside
        size_t written = 0;     // the records from the first that were certainly written
    };
    static Judgement judge(const std::vector<uint8_t> &statuses, size_t perRecord, size_t records,
                           uint8_t writtenCode);
    // The most records of `perRecord` answers each whose run is still read
    // with every answer come twice: a longer run is never read.
    static size_t longestRun(size_t perRecord);

private:
    // Above this many states a run is not read at all: its records go again.
    static constexpr size_t MAX_STATES = 32u << 20;
    static bool readable(size_t length, size_t surplus, size_t width);
};

#endif
