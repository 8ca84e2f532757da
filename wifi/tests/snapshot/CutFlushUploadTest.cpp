// A writer's flush killed after its append (its hand-over and note left),
// met by an upload of that log in every order: every record reaches the
// server or stays in the log, once, and no line is torn.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "CutFlush.h"
#include "FileBytes.h"
#include "LogSnapshot.h"
#include "RecordTally.h"
#include "SyscallKill.h"
#include "TempRoot.h"
#include "UploadWindow.h"
#include "logger.h"

namespace {

enum class Order {
    UPLOAD_THEN_START, // the upload takes the log before the writer starts again
    START_THEN_UPLOAD,
    CUT_DURING_UPLOAD // the log is aside when the flush appends to a new one
};
enum class Outcome { WHOLE, FIRST_PART, REFUSED };

const char *nameOf(Order o)
{
    return o == Order::UPLOAD_THEN_START   ? "upload, then the writer's next start"
           : o == Order::START_THEN_UPLOAD ? "the writer's next start, then upload"
                                           : "flush cut while the log is aside";
}

const char *nameOf(Outcome o)
{
    return o == Outcome::WHOLE ? "sent whole" : o == Outcome::FIRST_PART ? "first part sent" : "refused";
}

// Each case works on real files under the temp root and gathers what was sent in `server`. The
// order is fixed: clean, lay down files, upload and restart the writer, then count the records.
class CutFlushUpload : public ::testing::Test
{
protected:
    TempRoot root;
    std::string logs = root.path("/trelvan/logs/");
    // Bytes taken by the server in the current case: send() appends to it, expectEachOnce() reads
    // it and clean() empties it. Left over from an earlier case, they would count as records sent
    // twice.
    std::string server;

    // Sends the snapshot as the daemon does, then puts back what the server
    // did not take.
    void send(const std::string &file, const std::string &aside, const std::string &snap, Outcome outcome)
    {
        LogSnapshot::Progress done;
        // The size asked for is a little over half the snapshot, 1200 for one of 2000 bytes. It
        // stays below the full size once the snapshot passes 400 bytes, so that FIRST_PART can
        // leave a remainder to put back.
        const auto parts = UploadWindow::parts(snap, snap.size() / 2 + 200);
        if (outcome == Outcome::WHOLE) {
            for (const auto &p : parts)
                server += UploadWindow::body(snap, p);
            done = {snap.size(), 0};
        } else if (outcome == Outcome::FIRST_PART) {
            server += UploadWindow::body(snap, parts[0]);
            // Progress comes from the part itself, so what is put back starts where the sent bytes
            // end. The mark is written before putBack() runs.
            done = {parts[0].to, parts[0].head};
            ASSERT_TRUE(LogSnapshot::markSent(aside, done));
        }
        // A refused upload arrives here with `done` still as constructed and nothing added to
        // `server`.
        ASSERT_TRUE(LogSnapshot::putBack(file, aside, done));
    }
    void upload(const std::string &file, Outcome outcome)
    {
        const std::string aside = file + ".sending";
        std::string snap;
        ASSERT_EQ(LogSnapshot::setAside(file, aside, snap), LogSnapshot::Taken::TAKEN);
        send(file, aside, snap, outcome);
    }
    // Runs the writer's start-up in full on whatever files are there. The logger is local, so it
    // is destroyed before the files are counted.
    void nextStart(const CutFlush::Kind &kind)
    {
        logger writer(logs, kind.file, 1000000, kind.compact, kind.rotate);
        writer.log_file_process();
    }
    // The server's bytes and the log left on disk go into one tally per tag, so a record found in
    // both is a duplicate and one found in neither is lost. The aside file is not read: records
    // stranded there count as lost.
    void expectEachOnce(const std::string &file, int olds, int news)
    {
        const std::string left = fileBytes::of(file);
        for (const auto &tag : {std::make_pair("old", olds), std::make_pair("new", news)}) {
            RecordTally tally(tag.first);
            tally.add(server);
            tally.add(left);
            EXPECT_EQ(tally.torn(), 0) << tag.first << ": torn lines";
            EXPECT_EQ(tally.twice(tag.second), 0) << tag.first << ": records twice";
            EXPECT_EQ(tally.lost(tag.second), 0) << tag.first << ": records lost";
        }
    }
    // `file` must begin with `logs`, since cutting that prefix off gives back the kind's file
    // name. Unlink results are ignored because many of these files do not exist in a given case.
    void clean(const std::string &file)
    {
        server.clear();
        const std::string aside = file + ".sending";
        for (const std::string &f : {file, aside, LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside)})
            (void)::unlink(f.c_str());
        for (const std::string &f : CutFlush::writerFiles(file.substr(logs.size())))
            (void)::unlink(f.c_str());
    }
};

} // namespace

TEST_F(CutFlushUpload, EachRecordReachesTheServerOrStaysOnce)
{
    const std::string head = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\"\r\n";
    const std::string old = RecordTally::records("old", 0, 40);
    const std::string staged = RecordTally::records("new", 0, 300);
    for (const CutFlush::Kind &kind : CutFlush::kinds()) {
        SCOPED_TRACE(kind.file);
        const std::string file = logs + kind.file;
        const std::string before = (kind.compact ? head : std::string()) + old;
        // The cut flush's files, over the old log and over none (it aside).
        clean(file);
        // The cut is made once per kind and its files are laid down again for each case. The clean
        // between the two cuts keeps the first one's leftovers out of the second.
        const CutFlush::Files overOld = CutFlush::afterAppend(logs, kind, before, staged);
        clean(file);
        const CutFlush::Files overNone = CutFlush::afterAppend(logs, kind, "", staged);
        for (Order order : {Order::UPLOAD_THEN_START, Order::START_THEN_UPLOAD, Order::CUT_DURING_UPLOAD}) {
            for (Outcome outcome : {Outcome::WHOLE, Outcome::FIRST_PART, Outcome::REFUSED}) {
                SCOPED_TRACE(std::string(nameOf(order)) + ", " + nameOf(outcome));
                clean(file);
                if (order == Order::CUT_DURING_UPLOAD) {
                    fileBytes::put(file, before);
                    const std::string aside = file + ".sending";
                    std::string snap;
                    ASSERT_EQ(LogSnapshot::setAside(file, aside, snap), LogSnapshot::Taken::TAKEN);
                    // These files must land after setAside() has moved the old log away and before
                    // send() puts the rest back, so that putBack() meets a log already holding the
                    // new records.
                    CutFlush::put(overNone);
                    send(file, aside, snap, outcome);
                    nextStart(kind);
                } else {
                    CutFlush::put(overOld);
                    if (order == Order::START_THEN_UPLOAD)
                        nextStart(kind);
                    upload(file, outcome);
                    if (order == Order::UPLOAD_THEN_START)
                        nextStart(kind);
                }
                expectEachOnce(file, 40, 300);
                // A failed ASSERT in a helper returns only from that helper, so the test has to
                // stop itself here.
                if (HasFailure())
                    return;
            }
        }
    }
}

// The datalog's flush killed at each of its system calls (a torn last line
// included), then an upload, then the next start.
TEST_F(CutFlushUpload, FlushKilledAtEveryStepThenUploadThenNextStart)
{
    const CutFlush::Kind kind = CutFlush::kinds().front();
    const std::string file = logs + kind.file;
    const std::string before = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\"\r\n" + RecordTally::records("old", 0, 40);
    const std::string staged = RecordTally::records("new", 0, 600); // more than one write's worth
    for (Outcome outcome : {Outcome::WHOLE, Outcome::FIRST_PART, Outcome::REFUSED}) {
        SCOPED_TRACE(nameOf(outcome));
        bool finished = false;
        // k is the system call at which the writer is killed. If the run with k = 26 is the first
        // to finish, 25 cut runs came before it, and the finished run is checked too.
        for (int k = 1; !finished && k < 400; ++k) {
            SCOPED_TRACE("writer killed at call " + std::to_string(k));
            clean(file);
            fileBytes::put(file, before);
            // The staged records go into the first of the writer's own files, which gives the
            // start below something to flush.
            fileBytes::put(CutFlush::writerFiles(kind.file)[0], staged);
            // The writer runs in a traced child, so the kill spares the test process and only the
            // files carry over.
            const SyscallKill::Outcome out = SyscallKill::at(k, [&] { nextStart(kind); });
            if (out == SyscallKill::UNTRACED)
                GTEST_SKIP() << "this machine does not let the test trace a child";
            finished = out == SyscallKill::FINISHED;
            upload(file, outcome);
            // This start runs in the test process and is not cut, so it has to settle whatever the
            // killed one left.
            nextStart(kind);
            expectEachOnce(file, 40, 600);
            if (HasFailure())
                return;
        }
        // Fails if 399 kill points were not enough to reach a complete run, as the later steps
        // would then have gone untested.
        EXPECT_TRUE(finished);
    }
}
