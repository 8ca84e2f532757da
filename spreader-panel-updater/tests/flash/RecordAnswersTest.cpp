#include "RecordAnswers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 'W' a "written" answer, 'T' a message taken, 'R' a write refused.
std::vector<uint8_t> answers(const std::string &s)
{
    std::vector<uint8_t> out;
    for (char c : s)
        out.push_back(c == 'W' ? 4 : c == 'T' ? 0 : 1);
    return out;
}

TEST(RecordAnswers, CountsARecordOnlyWhereEveryReadingOfItsAnswersSaysWritten)
{
    const struct {
        const char *answers;
        size_t perRecord, records;
        bool explained;
        size_t written;
    } rows[] = {
        // no copy: each answer is its record's
        {"WWW", 1, 3, true, 3},
        {"WRW", 1, 3, true, 1},
        {"TTWTTWTTW", 3, 3, true, 3},
        {"TTWTTRTTW", 3, 3, true, 1},
        // a copy of the first "written" in place of the refused second's answer
        {"WWRW", 1, 3, true, 1},
        // every answer copied at once: all written
        {"WWWWWW", 1, 3, true, 3},
        // copy of a "written" then a refusal and its copy
        {"WWRR", 1, 2, true, 1},
        // a refusal's place is open: the second or the third record's
        {"WWWRW", 1, 4, true, 2},
        // the copy comes late, after every own answer
        {"WRWW", 1, 3, true, 1},
        // one copy of a "written" may hide the second write answered as taken
        {"TTWTTWTTRTTW", 3, 3, true, 1},
        // each message answered, every answer copied
        {"TTTTWWTTTTWW", 3, 2, true, 2},
        {"TTTTWWTTTTRR", 3, 2, true, 1},
        // answers missing: nothing is placed
        {"WW", 1, 3, false, 0},
        {"TTW", 3, 2, false, 0},
        // a header answered "written" is no answer of this bootloader
        {"WTW", 3, 1, false, 0},
        // more answers than copies can make
        {"WWWWWWW", 1, 3, false, 0},
        // a copy of a refusal with none before it
        {"RW", 1, 1, false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.answers) + " for " + std::to_string(r.records) + " records of " +
                     std::to_string(r.perRecord));
        const RecordAnswers::Judgement j = RecordAnswers::judge(answers(r.answers), r.perRecord, r.records, 4);
        EXPECT_EQ(r.explained, j.explained);
        EXPECT_EQ(r.written, j.written);
    }
}

// The longest run the flash sends: with every answer come twice, each copy
// right after its answer or all of them after the run, it is still read and
// every record counts as written.
TEST(RecordAnswers, ReadsTheLongestRunWithEveryAnswerCopied)
{
    for (const size_t per : {size_t(1), size_t(3)}) {
        const size_t records = RecordAnswers::longestRun(per);
        ASSERT_GE(records * per, 200u) << "runs too short to flash at the line's pace";
        std::string own;
        for (size_t r = 0; r < records; ++r)
            own += std::string(per - 1, 'T') + "W";
        std::string interleaved;
        for (char c : own)
            interleaved += std::string(2, c);
        for (const std::string &s : {interleaved, own + own}) {
            SCOPED_TRACE(std::to_string(records) + " records of " + std::to_string(per) +
                         (s == interleaved ? ", each copy at once" : ", the copies after the run"));
            const RecordAnswers::Judgement j = RecordAnswers::judge(answers(s), per, records, 4);
            EXPECT_TRUE(j.explained);
            EXPECT_EQ(records, j.written);
        }
    }
}

} // namespace
