#include "functs.h"
#include "logger.h"
#include "safeFile.h"

#include "FileBytes.h"
#include "FileSizeBound.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The rename that is to fail (counted from when it is set), or 0.
std::atomic<int> failRenameAt{0};
std::atomic<int> renamesSeen{0};
// Run by the next sync, which then fails like a disk that refuses it.
std::function<void()> atNextSync;
} // namespace

// Every rename of this test program passes here, so that one can fail like a
// disk that refuses it.
extern "C" int rename(const char *from, const char *to) noexcept
{
    if (failRenameAt > 0 && ++renamesSeen == failRenameAt) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int fsync(int fd)
{
    if (atNextSync) {
        const std::function<void()> act = std::move(atNextSync);
        atNextSync = nullptr;
        act();
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

// Writes cut at every byte (a file-size limit makes the disk refuse there),
// and processes killed at every system call of a flush or a rotation: what was
// good stays, a failure is never reported as success, and a retry with room
// repeats nothing.

namespace {

using fileBytes::MISSING;
using fileBytes::put;
std::string bytesOf(const std::string &path) { return fileBytes::of(path); }

int openFds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

std::string lines(int n, char tag)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string(30, tag) + std::to_string(i) + "\r\n";
    return out;
}

// Runs act in a child that is killed at its k-th system call (counted from
// when act starts); true when act ran to its end before that.
bool runKilledAt(int k, const std::function<void()> &act, bool &traced)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        raise(SIGSTOP);
        act();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) {
        traced = false;
        return true;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int calls = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0)
            break;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info;
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && ++calls >= k) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return false;
            }
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

class WriteFaults : public ::testing::Test
{
protected:
    TempRoot root;
    functs f;
    std::string logs = root.path("/trelvan/logs/");
    std::string staging(const std::string &name) const { return root.path("/tmp/" + name); }
};

} // namespace

// Every helper that writes a file, cut at every byte of what it writes.
TEST_F(WriteFaults, WritesCutAtEveryByteAreFailuresThatKeepTheOldFile)
{
    const std::string dir = root.path("/trelvan/tmp/");
    const std::string src = dir + "src", dst = dir + "dst";
    const std::string source = lines(6, 's');
    const std::string old = lines(3, 'o');
    struct Case {
        const char *name;
        std::function<bool()> act;
        std::string whole;    // dst when it worked
        std::string kept;     // dst when it failed
        rlim_t from;          // the smallest limit tried
    } cases[] = {
        {"copy", [&] { return f.copyFile(src, dst, true); }, source, "", 0},
        {"append copy", [&] { return f.copyFile(src, dst, true, true); }, old + source, old, old.size()},
        {"write", [&] { return f.writeFileContents(dst, source); }, source, "", 0},
        {"append write", [&] { return f.writeFileContents(dst, source, true); }, old + source, old, old.size()},
        {"replace whole", [&] { std::string e; return safeFile::write(dst, source, 0644, e); }, source, old, 0},
        {"copy whole", [&] { std::string e; return safeFile::copy(src, dst, 0644, e); }, source, old, 0},
        {"add trailer", [&] { return f.addTGZChecksum(src, std::string(40, 'c')) && f.copyFile(src + "s", dst, true); },
         source + std::string(40, 'c'), "", 0},
    };
    for (const Case &c : cases) {
        for (rlim_t limit = c.from; limit <= c.whole.size(); ++limit) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(limit));
            put(src, source);
            put(dst, old);
            ::unlink((src + "s").c_str());
            const int fds = openFds();
            bool ok;
            {
                FileSizeBound cut(limit);
                ok = c.act();
            }
            EXPECT_EQ(openFds(), fds) << "a descriptor left open";
            EXPECT_EQ(ok, limit >= c.whole.size());
            const std::string now = bytesOf(dst);
            if (ok) {
                EXPECT_EQ(now, c.whole);
            } else if (!c.kept.empty()) {
                EXPECT_EQ(now, c.kept);
            }
            EXPECT_EQ(bytesOf(safeFile::tempFor(dst)), MISSING);
            if (HasFailure())
                return;
        }
    }
}

// A log flush refused at every byte: the log keeps what it had, the lines
// stay staged, and the flush with room appends each line once.
TEST_F(WriteFaults, FlushCutAtEveryByteLosesAndRepeatsNothing)
{
    for (bool compact : {false, true}) {
        const std::string name = compact ? "data.log" : "GUI.log";
        const std::string old = lines(2, 'o');
        const std::string staged = lines(5, 'n');
        for (rlim_t limit = old.size(); limit <= old.size() + staged.size(); ++limit) {
            SCOPED_TRACE(name + " cut at " + std::to_string(limit));
            put(logs + name, old);
            put(staging(name), staged);
            logger log(logs, name, 1 << 20, compact, !compact);
            {
                FileSizeBound cut(limit);
                log.log_file_process();
            }
            const bool whole = limit >= old.size() + staged.size();
            EXPECT_EQ(bytesOf(logs + name), whole ? old + staged : old);
            EXPECT_EQ(bytesOf(staging(name)), whole ? MISSING : staged);
            log.log_file_process();
            EXPECT_EQ(bytesOf(logs + name), old + staged);
            if (HasFailure())
                return;
        }
    }
}

// The copies of a rotating log in every state a folder may hold them: gaps,
// folders and links among them, the log itself a link. A gap is filled
// rather than a copy dropped, a link is replaced and never written through,
// and a rotation that can't be made changes nothing.
TEST_F(WriteFaults, RotationOverGapsFoldersAndLinks)
{
    const std::string base = logs + "GUI.log";
    const std::string outside = root.path("/outside");
    const char *names[] = {"", ".0", ".1", ".2", ".3", ".4"};
    // The log, then ".0" .. ".4": f a file, - nothing, d a folder, l a link
    // off the folder; after it, a digit names what was there before (0 the
    // log, 1 ".0" ...).
    struct Case {
        const char *slots;
        const char *after;
    } cases[] = {
        {"ffffff", "-01234"}, {"f-----", "-0----"}, {"ff-fff", "-01345"}, {"fff-f-", "-0124-"},
        {"fd----", "0d----"}, {"ffdf--", "01d3--"}, {"fffffd", "01234d"}, {"fl----", "-0----"},
        {"ffflff", "-01245"}, {"l-----", "l-----"}, {"lfffff", "l12345"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        ASSERT_EQ(system(("rm -rf '" + logs + "'* '" + outside + "' && mkdir -p '" + outside + "'").c_str()), 0);
        std::vector<std::string> was;
        for (int i = 0; i < 6; ++i) {
            const std::string at = base + names[i];
            was.push_back(lines(40, char('A' + i)));
            const std::string target = outside + "/" + std::to_string(i);
            if (c.slots[i] == 'f')
                put(at, was[i]);
            else if (c.slots[i] == 'd')
                mkdir(at.c_str(), 0755);
            if (c.slots[i] == 'l') {
                put(target, was[i]);
                ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
            }
        }
        logger log(logs, "GUI.log", 1000, false, true);
        log.write_text("new line");
        log.log_file_process();
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(names[i]);
            const std::string at = base + names[i];
            struct stat st;
            const bool there = lstat(at.c_str(), &st) == 0;
            switch (c.after[i]) {
            case '-': EXPECT_FALSE(there); break;
            case 'd': EXPECT_TRUE(there && S_ISDIR(st.st_mode)); break;
            case 'l': EXPECT_TRUE(there && S_ISLNK(st.st_mode)); break;
            default: {
                const std::string now = bytesOf(at);
                const std::string &old = was[c.after[i] - '0'];
                EXPECT_TRUE(there && S_ISREG(st.st_mode) && now.compare(0, old.size(), old) == 0)
                    << "holds " << now.substr(0, 40);
            }
            }
            // What a link reached is never written but by the log's own lines.
            if (c.slots[i] == 'l' && i > 0) {
                EXPECT_EQ(bytesOf(outside + "/" + std::to_string(i)), was[i]);
            }
        }
    }
}

// A flush and a rotation killed at each of their system calls, then run
// again: every line of the log, its copies and the staging file is still
// there, in order; only the oldest copy of five goes.
TEST_F(WriteFaults, FlushAndRotationKilledAtEveryStep)
{
    const std::string base = logs + "GUI.log";
    const char *names[] = {"", ".0", ".1", ".2", ".3", ".4"};
    bool traced = true;
    bool finished = false;
    for (int k = 1; !finished && k < 400; ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        std::vector<std::string> before;
        for (int i = 0; i < 6; ++i) {
            before.push_back(lines(40, char('A' + i)));
            put(base + names[i], before.back());
        }
        const std::string staged = lines(4, 'n');
        put(staging("GUI.log"), staged);
        finished = runKilledAt(k, [&] {
            logger log(logs, "GUI.log", 1000, false, true);
            log.log_file_process();
        }, traced);
        if (!traced)
            GTEST_SKIP() << "this machine does not let the test trace a child";
        {
            logger log(logs, "GUI.log", 1000, false, true);
            log.log_file_process();
        }
        // Once whole: the log with its lines is ".0", each copy one up.
        const std::string zero = bytesOf(base + ".0");
        EXPECT_EQ(zero.compare(0, before[0].size(), before[0]), 0) << "the log is lost";
        EXPECT_GE(zero.size(), before[0].size() + staged.size());
        EXPECT_EQ(zero.compare(zero.size() - staged.size(), staged.size(), staged), 0) << "staged lines lost";
        for (int i = 2; i < 6; ++i)
            EXPECT_EQ(bytesOf(base + names[i]), before[i - 1]) << names[i];
        EXPECT_EQ(bytesOf(base).find(before[0]), std::string::npos);
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(finished);
}

// A flush killed at each of its system calls, then a restart that stages a
// line before its first flush: every record is in the log once, in order.
TEST_F(WriteFaults, FlushKilledAtEveryStepNeitherLosesNorRepeats)
{
    const std::string file = logs + "data.log";
    bool traced = true;
    bool finished = false;
    for (int k = 1; !finished && k < 400; ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        for (const char *left : {"data.log", "data.log.handover", "data.log.handover.at"})
            (void)unlink(staging(left).c_str());
        const std::string before = lines(20, 'o');
        const std::string staged = lines(30, 's');
        put(file, before);
        put(staging("data.log"), staged);
        finished = runKilledAt(k, [&] {
            logger log(logs, "data.log", 1000000, true, false);
            log.log_file_process();
        }, traced);
        if (!traced)
            GTEST_SKIP() << "this machine does not let the test trace a child";
        {
            logger log(logs, "data.log", 1000000, true, false);
            log.write_text("after");
            log.log_file_process();
        }
        EXPECT_EQ(bytesOf(file), before + staged + "after\r\n");
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(finished);
}

// A log folder that takes nothing and a /tmp too full for the bounded copy:
// the staging file keeps every line rather than being cut where /tmp ended.
TEST_F(WriteFaults, StagingBoundThatCannotBeWrittenKeepsEveryLine)
{
    for (rlim_t room : {rlim_t(0), rlim_t(64), rlim_t(1000)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        put(logs + "GUI.log", MISSING);
        const std::string staged = lines(100, 's');
        put(staging("GUI.log"), staged);
        logger log(logs, "GUI.log", 2000, false, true);
        {
            FileSizeBound limit(room);
            log.log_file_process();
        }
        EXPECT_EQ(bytesOf(staging("GUI.log")), staged);
        put(staging("GUI.log"), MISSING);
    }
}

// A rotation whose n-th rename fails is undone: every copy holds what it held,
// no line is lost and none is set aside; a retry rotates whole.
TEST_F(WriteFaults, RotationFailingAtEachRenameChangesNothing)
{
    const std::string base = logs + "GUI.log";
    const char *names[] = {"", ".0", ".1", ".2", ".3", ".4"};
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE("rename " + std::to_string(n) + " fails");
        std::vector<std::string> before;
        for (int i = 0; i < 6; ++i) {
            before.push_back(lines(40, char('A' + i)));
            put(base + names[i], before.back());
        }
        logger log(logs, "GUI.log", 1000, false, true);
        renamesSeen = 0;
        failRenameAt = n;
        log.log_file_process();
        failRenameAt = 0;
        EXPECT_EQ(bytesOf(base + ".4~"), MISSING);
        if (bytesOf(base) == MISSING) {
            // Rotated whole.
            for (int i = 1; i < 6; ++i)
                EXPECT_EQ(bytesOf(base + names[i]), before[i - 1]) << names[i];
        } else {
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(bytesOf(base + names[i]), before[i]) << names[i];
            log.log_file_process();
            EXPECT_EQ(bytesOf(base + ".0"), before[0]);
        }
        if (HasFailure())
            return;
    }
}

// A copy or append that fails while another program puts a new file under
// its name (an upload's put-back renames one in): what the failure undoes is
// its own file, never the new one.
TEST_F(WriteFaults, FailedCopyUndoesOnlyItsOwnFile)
{
    const std::string dir = root.path("/trelvan/tmp/");
    const std::string src = dir + "src", dst = dir + "dst", other = dir + "other";
    const std::string newer = lines(8, 'p');
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "append" : "copy");
        put(src, lines(4, 's'));
        put(dst, append ? lines(2, 'o') : MISSING);
        atNextSync = [&] {
            put(other, newer);
            ASSERT_EQ(::rename(other.c_str(), dst.c_str()), 0);
        };
        EXPECT_FALSE(f.copyFile(src, dst, true, append));
        atNextSync = nullptr;
        EXPECT_EQ(bytesOf(dst), newer) << "the file put there meanwhile was changed";
    }
}
