#include "RecordAnswers.h"

// The answers are read one by one, each either the next own answer or the copy
// of an earlier own answer not yet copied. A copy has its answer's status, so
// only whether a status is "written" matters: a state is the number of own
// answers read (j) and of "written" ones among them not yet copied (u); the
// other ones not yet copied follow from them. After pos answers, j lies in
// pos - surplus .. pos, kept as k = j + surplus - pos.
RecordAnswers::Judgement RecordAnswers::judge(const std::vector<uint8_t> &statuses, size_t perRecord,
                                              size_t records, uint8_t writtenCode)
{
    Judgement out;
    const size_t length = statuses.size(), owed = perRecord * records;
    if (perRecord == 0 || records == 0 || length < owed)
        return out; // answers are missing: none can be placed
    const size_t surplus = length - owed, width = owed + 1, layer = (surplus + 1) * width;
    if (!readable(length, surplus, width))
        return out;
    auto written = [&](size_t pos) { return statuses[pos] == writtenCode; };
    auto isWrite = [&](size_t j) { return j % perRecord == perRecord - 1; };

    // reach[pos]: states the first pos answers can leave
    std::vector<std::vector<uint8_t>> reach(length + 1, std::vector<uint8_t>(layer, 0));
    reach[0][surplus * width] = 1;
    for (size_t pos = 0; pos < length; ++pos) {
        const bool w = written(pos);
        for (size_t k = 0; k <= surplus; ++k) {
            if (k + pos < surplus)
                continue; // j would be below 0
            const size_t j = pos + k - surplus;
            if (j > owed)
                continue;
            for (size_t u = 0; u <= j; ++u) {
                if (!reach[pos][k * width + u])
                    continue;
                if (j < owed && (isWrite(j) || !w))
                    reach[pos + 1][k * width + u + (w ? 1 : 0)] = 1;
                const size_t others = 2 * j - pos - u; // own answers not "written", not yet copied
                if (k > 0 && (w ? u > 0 : others > 0))
                    reach[pos + 1][(k - 1) * width + (w ? u - 1 : u)] = 1;
            }
        }
    }
    // done[pos]: reached states from which the rest reads as the answers owed
    std::vector<std::vector<uint8_t>> done(length + 1, std::vector<uint8_t>(layer, 0));
    for (size_t u = 0; u < width; ++u)
        done[length][u] = reach[length][u];
    for (size_t u = 0; u < width; ++u)
        out.explained = out.explained || done[length][u];
    if (!out.explained)
        return out;
    std::vector<bool> mayBeRefused(records, false);
    for (size_t pos = length; pos-- > 0;) {
        const bool w = written(pos);
        for (size_t k = 0; k <= surplus; ++k) {
            if (k + pos < surplus)
                continue;
            const size_t j = pos + k - surplus;
            if (j > owed)
                continue;
            for (size_t u = 0; u <= j; ++u) {
                if (!reach[pos][k * width + u])
                    continue;
                bool on = false;
                if (j < owed && (isWrite(j) || !w) && done[pos + 1][k * width + u + (w ? 1 : 0)]) {
                    on = true;
                    if (isWrite(j) && !w)
                        mayBeRefused[j / perRecord] = true;
                }
                const size_t others = 2 * j - pos - u;
                if (k > 0 && (w ? u > 0 : others > 0) && done[pos + 1][(k - 1) * width + (w ? u - 1 : u)])
                    on = true;
                done[pos][k * width + u] = on;
            }
        }
    }
    while (out.written < records && !mayBeRefused[out.written])
        ++out.written;
    return out;
}

bool RecordAnswers::readable(size_t length, size_t surplus, size_t width)
{
    return (length + 1) * (surplus + 1) * width <= MAX_STATES;
}

size_t RecordAnswers::longestRun(size_t perRecord)
{
    if (perRecord == 0)
        return 0;
    size_t records = 0;
    for (;;) {
        const size_t owed = perRecord * (records + 1);
        if (!readable(2 * owed, owed, owed + 1))
            return records;
        ++records;
    }
}
