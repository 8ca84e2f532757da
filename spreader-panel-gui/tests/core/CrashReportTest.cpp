/*
 * Checks the crash reporter from two sides. The signal text is built in the test process into a
 * caller's buffer and compared whole. The installed handler ends the process it runs in, so it is
 * exercised only in forked children. Each child faults under its own or a shared temporary root,
 * the parent waits for it to end, and only then reads the marker and the dump from that root. Exit
 * status 42 means the fault did not end the child.
 */
#include "CrashReport.h"
#include "TempRoot.h"

#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string signalText(int sig, int code, const void *addr = reinterpret_cast<void *>(0x10),
                       const void *pc = reinterpret_cast<void *>(0xabc))
{
    char buf[512];
    crashSignalText(sig, code, addr, pc, buf, sizeof buf);
    return buf;
}
}

TEST(CrashReport, SignalPartTable)
{
    // Matches the default pointers of signalText. The SIGBUS rows leave it out, even where the
    // code is known, and a signal without a name of its own gives just its number and the raw
    // code.
    const std::string addr = "Address: 0x10 from 0xabc -- ";
    const struct { int sig; int code; std::string want; } cases[] = {
        {SIGSEGV, 1, "Found Segmentation Violation (SIGSEGV)\n" + addr + "Code: address not mapped to object\n"},
        {SIGSEGV, 2, "Found Segmentation Violation (SIGSEGV)\n" + addr + "Code: invalid permissions for mapped object\n"},
        {SIGILL, 8, "Found Illegal Instruction Signal (SIGILL)\n" + addr + "Code: internal stack error\n"},
        {SIGTRAP, 2, "Found TRAP Signal (SIGTRAP)\n" + addr + "Code: process trace trap\n"},
        {SIGBUS, 1, "Found Bus Error (SIGBUS)\nCode: invalid address alignment\n"},
        {SIGFPE, 1, "Found Floating Point or Integer Exception (SIGFPE)\n" + addr + "Code: integer divide by zero\n"},
        {SIGFPE, 8, "Found Floating Point or Integer Exception (SIGFPE)\n" + addr + "Code: subscript out of range\n"},
        // A code the table does not know: no code line, the address text stays open.
        {SIGSEGV, 9, "Found Segmentation Violation (SIGSEGV)\n" + addr},
        {SIGBUS, -6, "Found Bus Error (SIGBUS)\n"},
        {SIGABRT, -6, "Found Unexpected Signal 6\nCode: -6\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signalText(c.sig, c.code), c.want) << c.sig << "/" << c.code;
    // Null pointers appear as "(nil)", the way glibc prints them with %p.
    EXPECT_EQ(signalText(SIGSEGV, 1, nullptr, nullptr),
              "Found Segmentation Violation (SIGSEGV)\nAddress: (nil) from (nil) -- Code: address not mapped to object\n");

    // The full text is far longer than 8 bytes, so a result below 8 shows that the returned length
    // counts what fitted, unlike snprintf, which returns the length it would have needed.
    char tiny[8];
    EXPECT_LT(crashSignalText(SIGSEGV, 1, nullptr, nullptr, tiny, sizeof tiny), sizeof tiny);
}

// A real fault in a child process writes the report and the marker and ends with status 1.
TEST(CrashReport, RealFaultWritesDumpAndMarker)
{
    TempRoot root;
    root.setConfigKey("dir", root.path("/trelvan/"));
    // raise() delivers SIGBUS with code -6 on Linux, which has no text in the table, so that
    // child's report has neither a code line nor an address.
    const struct { const char *name; int expectCodeLine; } kinds[] = {{"unmapped", 1}, {"bus", 0}};
    for (const auto &k : kinds) {
        // Both rounds share one root; without this the first child's marker would satisfy the
        // check on the second.
        std::remove(root.path("/trelvan/crash").c_str());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            installCrashHandler();
            if (k.expectCodeLine) {
                void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                // Mapping a page and giving it back yields an address that is surely unmapped, so
                // the write faults with code 1, address not mapped. The volatile access keeps the
                // write from being dropped.
                munmap(p, 4096);
                *static_cast<volatile int *>(p) = 1;
            } else {
                raise(SIGBUS);
            }
            // Reached only if the fault returns. _exit also skips the exit handlers and buffered
            // output the child inherited from the test program.
            _exit(42);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << k.name;
        EXPECT_EQ(WEXITSTATUS(status), 1) << k.name;
        EXPECT_EQ(root.readFile("/trelvan/crash"), "1");
        const std::string dump = root.readFile("/trelvan/logs/crash.dump");
        // rfind with start position 0 can match only at the very beginning, so this asks that the
        // dump starts with the banner.
        EXPECT_EQ(dump.rfind(std::string(48, '-') + "\nDetected Segmentation Fault in TvMain.  Program will Exit.\n", 0), 0u)
            << k.name;
        EXPECT_NE(dump.find("Backtrace: \n"), std::string::npos);
        EXPECT_NE(dump.find(std::string(19, '-') + "\nMem Info\n"), std::string::npos);
        EXPECT_NE(dump.find(std::string(19, '-') + "\nMemory Dump\n"), std::string::npos);
        if (k.expectCodeLine) {
            EXPECT_NE(dump.find(" -- Code: address not mapped to object\n"), std::string::npos);
        } else {
            EXPECT_NE(dump.find("Found Bus Error (SIGBUS)\n"), std::string::npos);
            EXPECT_EQ(dump.find("Address:"), std::string::npos);
        }
    }
}

// Standard output that takes nothing more cannot hold the report back: the
// dump and the marker are written, and the process still ends, also when the
// faulting thread holds the alarm that ends it blocked.
TEST(CrashReport, BlockedOutputCannotHang)
{
    for (bool alarmBlocked : {false, true}) {
        SCOPED_TRACE(alarmBlocked ? "SIGALRM blocked" : "SIGALRM open");
        TempRoot root;
        root.setConfigKey("dir", root.path("/trelvan/"));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(p[1], STDOUT_FILENO);
            // Non-blocking just for the filling: once the pipe is full, write fails and the loop
            // ends. Clearing the flag afterwards makes any further write to standard output block,
            // which is the state under test.
            fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
            char fill[4096] = {};
            while (write(STDOUT_FILENO, fill, sizeof fill) > 0) {
            }
            fcntl(STDOUT_FILENO, F_SETFL, 0);
            installCrashHandler();
            if (alarmBlocked) {
                sigset_t alrm;
                sigemptyset(&alrm);
                sigaddset(&alrm, SIGALRM);
                // After fork the child has this one thread, which also raises the fault, so the
                // mask applies to the handler's thread.
                pthread_sigmask(SIG_BLOCK, &alrm, nullptr);
            }
            raise(SIGSEGV);
            _exit(42);
        }
        close(p[1]);
        int status = 0;
        // Polls with WNOHANG instead of waiting outright, so a child that hangs fails the test
        // rather than stalling it.
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
        if (!ended) {
            // A hung child is killed and reaped before the assertion can leave the round and its
            // root.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The read end stays open and unread until the child is gone; a pipe without readers would
        // fail the write instead of blocking it.
        close(p[0]);
        ASSERT_TRUE(ended);
        // Ending by a signal counts as well as an exit status; only the 42 of a fault that
        // returned is refused.
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
        EXPECT_EQ(root.readFile("/trelvan/crash"), "1");
        const std::string dump = root.readFile("/trelvan/logs/crash.dump");
        EXPECT_NE(dump.find("Found Segmentation Violation (SIGSEGV)\n"), std::string::npos);
        EXPECT_NE(dump.find("Memory Dump\n"), std::string::npos);
    }
}
