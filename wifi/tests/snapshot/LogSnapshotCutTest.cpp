#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FileBytes.h"
#include "LogSnapshot.h"
#include "SyscallKill.h"
#include "TempRoot.h"

namespace {
// While set, every read of a file whose name ends in ".sending" fails, as a
// failing card would fail it.
std::atomic<bool> failSnapshotReads{false};
} // namespace

// Every read of this test program passes here.
extern "C" ssize_t read(int fd, void *buf, size_t count)
{
    if (failSnapshotReads) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        const std::string name(target, n > 0 ? static_cast<size_t>(n) : 0);
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".sending") == 0) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<ssize_t>(syscall(SYS_read, fd, buf, count));
}

namespace {

using fileBytes::MISSING;
using fileBytes::put;

class SnapshotCut : public ::testing::Test
{
protected:
    TempRoot root;
    std::string file = root.path("/trelvan/logs/data.log");
    std::string aside = file + ".sending";
    const std::string header = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\"\r\n";

    static std::string records(const char *tag, int from, int count)
    {
        std::string out;
        for (int i = from; i < from + count; ++i)
            out += "20261217200000: " + std::string(tag) + " " + std::to_string(i) + ",route 1,driver A,12.5\r\n";
        return out;
    }
    // Nothing of the put-back's own is left beside the log.
    void expectNoLeftovers()
    {
        for (const std::string &f : {aside, LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside),
                                     LogSnapshot::sentNote(aside) + ".new", LogSnapshot::appendNote(aside) + ".new",
                                     aside + ".tvnew"}) {
            struct stat st;
            EXPECT_NE(::lstat(f.c_str(), &st), 0) << f << " left behind";
        }
    }
};

} // namespace

// A put-back (or the set-aside before it) killed at each of its system calls,
// then the next start's put-back: each line is in the log once, in order, and
// nothing the server took comes back.
TEST_F(SnapshotCut, PutBackKilledAtEveryStepPutsEachLineInOnce)
{
    const std::string snap = header + records("rec", 0, 40);
    const std::string firstPart = header + records("rec", 0, 15);
    const std::string newer = records("new", 0, 25);
    const std::string rest = records("rec", 15, 25);
    const struct {
        const char *what;
        bool setAsideFirst;              // the kill cuts the set-aside, not a put-back
        LogSnapshot::Progress done;      // noted before the cut step runs
        std::string newer;               // what the log holds meanwhile
        std::string want;
    } rows[] = {
        {"set aside", true, {}, "", snap},
        {"nothing sent, newer lines", false, {}, newer, snap + newer},
        {"nothing sent, no newer lines", false, {}, "", snap},
        {"the first part sent", false, {firstPart.size(), header.size()}, newer, header + rest + newer},
        {"the first part sent, no newer lines", false, {firstPart.size(), header.size()}, "", header + rest},
        {"all of it sent", false, {snap.size(), header.size()}, newer, newer},
    };
    bool traced = true;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        bool finished = false;
        for (int k = 1; !finished && k < 400; ++k) {
            SCOPED_TRACE("killed at call " + std::to_string(k));
            for (const std::string &f : {file, aside, LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside)})
                (void)::unlink(f.c_str());
            if (row.setAsideFirst) {
                put(file, snap);
            } else {
                put(aside, snap);
                if (!row.newer.empty())
                    put(file, row.newer);
                if (row.done.sent > 0) {
                    ASSERT_TRUE(LogSnapshot::markSent(aside, row.done));
                }
            }
            const SyscallKill::Outcome out = SyscallKill::at(k, [&] {
                if (row.setAsideFirst) {
                    std::string sent;
                    (void)LogSnapshot::setAside(file, aside, sent);
                } else {
                    (void)LogSnapshot::putBack(file, aside, row.done);
                }
            });
            if (out == SyscallKill::UNTRACED) {
                traced = false;
                break;
            }
            finished = out == SyscallKill::FINISHED;
            // The next start.
            ASSERT_TRUE(LogSnapshot::putBack(file, aside));
            EXPECT_EQ(fileBytes::of(file), row.want);
            expectNoLeftovers();
            if (HasFailure())
                return;
        }
        if (!traced)
            break;
        EXPECT_TRUE(finished);
    }
    if (!traced)
        GTEST_SKIP() << "this machine does not let the test trace a child";
}

// The server has taken the last part: from the moment the upload has noted
// it, a kill at any step of the rest puts no sent line back (the next upload
// would send it twice); a kill while it notes it loses nothing.
TEST_F(SnapshotCut, KilledAfterTheServersOkPutsNoSentLineBack)
{
    const std::string snap = header + records("rec", 0, 40);
    const std::string newer = records("new", 0, 25);
    const std::string noted = root.path("/noted");
    const LogSnapshot::Progress all{snap.size(), header.size()};
    bool finished = false;
    for (int k = 1; !finished && k < 400; ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        for (const std::string &f : {file, aside, LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside), noted})
            (void)::unlink(f.c_str());
        put(aside, snap);
        put(file, newer);
        const SyscallKill::Outcome out = SyscallKill::at(k, [&] {
            (void)LogSnapshot::markSent(aside, all);
            put(noted, "");
            (void)LogSnapshot::putBack(file, aside, all);
        });
        if (out == SyscallKill::UNTRACED)
            GTEST_SKIP() << "this machine does not let the test trace a child";
        finished = out == SyscallKill::FINISHED;
        struct stat st;
        const bool afterNote = ::lstat(noted.c_str(), &st) == 0;
        const bool noteIn = ::lstat(LogSnapshot::sentNote(aside).c_str(), &st) == 0 || ::lstat(aside.c_str(), &st) != 0;
        ASSERT_TRUE(LogSnapshot::putBack(file, aside));
        if (afterNote || noteIn) {
            EXPECT_EQ(fileBytes::of(file), newer);
        } else { // cut before the note was in: sent again rather than lost
            EXPECT_EQ(fileBytes::of(file), snap + newer);
        }
        expectNoLeftovers();
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(finished);
}

// A snapshot whose bytes can't be read back is no snapshot: it is not taken
// (nothing goes out as an empty or shorter file) and the log stays whole.
TEST_F(SnapshotCut, UnreadableSnapshotIsNotTaken)
{
    const std::string snap = header + records("rec", 0, 40);
    put(file, snap);
    std::string sent = "left from before";
    failSnapshotReads = true;
    const LogSnapshot::Taken taken = LogSnapshot::setAside(file, aside, sent);
    failSnapshotReads = false;
    EXPECT_EQ(taken, LogSnapshot::Taken::REFUSED);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(fileBytes::of(file), snap);
    EXPECT_EQ(fileBytes::of(aside), MISSING);

    // Readable again: taken whole.
    EXPECT_EQ(LogSnapshot::setAside(file, aside, sent), LogSnapshot::Taken::TAKEN);
    EXPECT_TRUE(sent == snap);
    EXPECT_EQ(LogSnapshot::setAside(file + ".none", aside + "2", sent), LogSnapshot::Taken::MISSING);
}
