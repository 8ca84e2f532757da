#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "FileBytes.h"
#include "FrontCut.h"
#include "LogSizes.h"
#include "LogSnapshot.h"
#include "SmallDisk.h"
#include "SyscallKill.h"
#include "TempRoot.h"
#include "logger.h"
#include "logoper.h"

// The steps that free room in the log folder: each one must work on a disk
// that is already full, as that is when it is needed.

namespace {

const std::string HEADER = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\"\r\n";

std::string records(const char *tag, int from, int count)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += "20261217200000: " + std::string(tag) + " " + std::to_string(i) + ",route 1,driver A," +
               std::string(60, '0') + "\r\n";
    return out;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// Each step on a log folder with no room left: the datalog trimmed at its
// limit, the part of a log a USB transfer copied cut off, an upload's unsent
// rest put back. Each frees the room it is there to free and loses no line.
TEST(FreeRoomSteps, EachWorksOnAFullDisk)
{
    const int limit = LogSizes::MIN_LIMIT * 2;
    const std::string old = records("rec", 0, 400);
    const struct {
        const char *what;
        std::function<void(const std::string &logs)> before; // the folder as the step finds it
        std::function<bool(const std::string &logs)> step;
        std::function<void(const std::string &logs)> check;
        const char *full = "/trelvan/logs"; // the disk that has no room left
    } rows[] = {
        {"the datalog trimmed at its limit",
         [&](const std::string &logs) { fileBytes::put(logs + "data.log", HEADER + old); },
         [&](const std::string &logs) {
             logger log(logs, "data.log", limit, true, false);
             log.log_file_process(-1);
             return true;
         },
         [&](const std::string &logs) {
             const std::string text = fileBytes::of(logs + "data.log");
             EXPECT_LE(text.size(), LogSizes::trimTarget(limit));
             ASSERT_EQ(text.compare(0, HEADER.size(), HEADER), 0) << "the header stays";
             EXPECT_TRUE(endsWith(old, text.substr(HEADER.size()))) << "the newest records, whole";
             // The room freed takes the next record.
             logger log(logs, "data.log", limit, true, false);
             ASSERT_TRUE(log.log_item("after the trim", logger::LOG_NOTICE));
             log.log_file_process(-1);
             EXPECT_NE(fileBytes::of(logs + "data.log").find("after the trim"), std::string::npos);
         }},
        {"a partly copied log after a USB transfer",
         [&](const std::string &logs) { fileBytes::put(logs + "data.log", HEADER + old + records("new", 0, 20)); },
         [&](const std::string &logs) {
             logoper::CopiedFiles copied;
             const std::string took = HEADER + old;
             copied["data.log"] = logoper::Copied{static_cast<off_t>(took.size()), logoper::digestOf(took)};
             logoper(logs).deleteCopied(copied);
             return true;
         },
         [&](const std::string &logs) { EXPECT_TRUE(fileBytes::of(logs + "data.log") == records("new", 0, 20)); }},
        {"an upload's unsent rest put back",
         [&](const std::string &logs) {
             fileBytes::put(logs + "data.log.sending", HEADER + old);
             fileBytes::put(logs + "data.log", records("new", 0, 20));
         },
         [&](const std::string &logs) {
             const LogSnapshot::Progress done{HEADER.size() + records("rec", 0, 200).size(), HEADER.size()};
             return LogSnapshot::putBack(logs + "data.log", logs + "data.log.sending", done);
         },
         [&](const std::string &logs) {
             EXPECT_TRUE(fileBytes::of(logs + "data.log") == HEADER + records("rec", 200, 200) + records("new", 0, 20));
             EXPECT_EQ(fileBytes::of(logs + "data.log.sending"), fileBytes::MISSING);
         }},
        {"lines staged in /tmp bounded while the log folder can't take them",
         [&](const std::string &logs) {
             // A file where the folder should be: no flush can hand the lines over.
             fileBytes::put(logs + "GUI.log.d", "");
             fileBytes::put(logs + "../../tmp/GUI.log", records("gui", 0, 400));
         },
         [&](const std::string &logs) {
             logger log(logs + "GUI.log.d/", "GUI.log", limit, false, true);
             log.log_file_process(-1);
             return true;
         },
         [&](const std::string &logs) {
             const std::string staged = fileBytes::of(logs + "../../tmp/GUI.log");
             EXPECT_LE(staged.size(), static_cast<size_t>(limit));
             const size_t notice = staged.find("Older log lines dropped");
             ASSERT_NE(notice, std::string::npos) << "the cut is told";
             // The notice, and what the flush logs itself, follow the lines kept.
             const size_t from = staged.rfind("\r\n", notice);
             const std::string lines = staged.substr(0, from == std::string::npos ? 0 : from + 2);
             EXPECT_GT(lines.size(), 0u);
             EXPECT_TRUE(endsWith(records("gui", 0, 400), lines)) << "the newest lines, whole";
         },
         "/tmp"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempRoot root;
        SmallDisk disk;
        std::string why;
        if (!disk.mountOver(root.path(row.full), 1024 * 1024, why))
            GTEST_SKIP() << why;
        const std::string logs = root.path("/trelvan/logs/");
        row.before(logs);
        disk.fillLeaving(0);
        EXPECT_TRUE(row.step(logs));
        row.check(logs);
        for (const char *f : {"data.log.tvnew", ".data.log.cut", ".data.log.sending.cut", "../../tmp/.GUI.log.cut",
                              "../../tmp/GUI.log.tvnew"})
            EXPECT_EQ(fileBytes::of(logs + f), fileBytes::MISSING) << f << " left behind";
    }
}

// A cut killed at any of its system calls, then finished as the next reader
// of the file finishes it: the file is what a whole cut makes of it.
TEST(FreeRoomSteps, CutKilledAtEveryStepIsFinishedWhole)
{
    TempRoot root;
    const std::string file = root.path("/trelvan/logs/data.log");
    const std::string body = records("rec", 0, 16);
    const std::string one = records("rec", 0, 1);
    const struct {
        const char *what;
        size_t head, cut;
    } rows[] = {
        {"the front of a file", 0, 3 * one.size()},
        {"behind the header, a gap of one line", HEADER.size(), HEADER.size() + one.size()},
        {"all but the header", HEADER.size(), HEADER.size() + body.size()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string text = HEADER + body;
        const std::string want = text.substr(0, row.head) + text.substr(row.cut);
        bool finished = false;
        for (int k = 1; !finished && k < 2000; ++k) {
            SCOPED_TRACE("killed at call " + std::to_string(k));
            fileBytes::put(file, text);
            const SyscallKill::Outcome out = SyscallKill::at(k, [&] { (void)FrontCut::cut(file, row.head, row.cut); });
            if (out == SyscallKill::UNTRACED)
                GTEST_SKIP() << "this machine does not let the test trace a child";
            finished = out == SyscallKill::FINISHED;
            ASSERT_TRUE(FrontCut::finish(file));
            const std::string got = fileBytes::of(file);
            // Cut short before its note was in: nothing changed.
            if (got != text) {
                EXPECT_TRUE(got == want) << got.size() << " bytes";
            }
            if (finished) {
                EXPECT_TRUE(got == want);
            }
            EXPECT_EQ(fileBytes::of(FrontCut::noteFor(file)), fileBytes::MISSING);
            if (HasFailure())
                return;
        }
        EXPECT_TRUE(finished);
    }
}

// A FIFO or a link put in a log's place holds no step that takes the log
// folder's lock: each returns, and the folder is free for the next one.
TEST(FreeRoomSteps, NoStepWaitsOnAFifoInTheLogsPlace)
{
    const struct {
        const char *what;
        std::function<void(const std::string &logs)> step;
    } rows[] = {
        {"an upload's put-back",
         [](const std::string &logs) {
             fileBytes::put(logs + "data.log.sending", HEADER + records("rec", 0, 10));
             (void)LogSnapshot::putBack(logs + "data.log", logs + "data.log.sending");
         }},
        {"a log's flush",
         [](const std::string &logs) {
             logger log(logs, "data.log", LogSizes::DEFAULT_LIMIT, true, false);
             log.setHeader(HEADER.substr(0, HEADER.size() - 2));
             (void)log.log_item("a record", logger::LOG_NOTICE);
             log.log_file_process(-1);
         }},
        {"a USB transfer's cut",
         [](const std::string &logs) {
             logoper::CopiedFiles copied;
             copied["data.log"] = logoper::Copied{0, logoper::digestOf("")};
             logoper(logs).deleteCopied(copied);
         }},
    };
    // A write into a FIFO whose reader went fails rather than ending the test.
    const auto pipeWas = std::signal(SIGPIPE, SIG_IGN);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempRoot root;
        const std::string logs = root.path("/trelvan/logs/");
        const std::string fifo = logs + "data.log";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto done = std::async(std::launch::async, [&] { row.step(logs); });
        const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Let a held step go, so that the test itself ends: each open of the
        // other end frees an open, each close a read (or fails a write).
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_TRUE(returned) << "held by the FIFO";
        struct stat st;
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "no step replaces what it can't read";
    }
    std::signal(SIGPIPE, pipeWas);
}
