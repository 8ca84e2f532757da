#include "logger.h"

#include "ShapeMatch.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include "LogFolderLock.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {
class Logger : public ::testing::Test
{
protected:
    TempRoot root;
    functs f;
    std::string logs = root.path("/trelvan/logs/");
    std::string staging(const std::string &name = "GUI.log") const { return root.path("/tmp/" + name); }
    std::string logged(const std::string &name = "GUI.log") const
    {
        return f.isFile(logs + name) ? f.getFileContents(logs + name) : std::string();
    }
    int countLines(const std::string &text) const
    {
        int n = 0;
        for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2)
            ++n;
        return n;
    }
};
}

TEST_F(Logger, LineFormats)
{
    logger log(logs, "GUI.log", 100000, false, true);
    const std::string stamp = "99-99-9999 99:99:99 ~9999";
    struct Case {
        int level;
        const char *word;
    } cases[] = {{logger::LOG_ERROR, "Error"}, {logger::LOG_WARNING, "Warning"}, {logger::LOG_NOTICE, "Notice"}, {7, "Notice"}};
    for (const auto &c : cases) {
        unlink(staging().c_str());
        ASSERT_TRUE(log.log_item("Panel did not shut down correctly!", c.level));
        std::string line = f.getFileContents(staging());
        EXPECT_TRUE(matchesShape(line, stamp + " [" + c.word + "]: Panel did not shut down correctly!\r\n\n"))
            << line;
    }
    EXPECT_FALSE(f.isFile(logs + "GUI.log")) << "lines must wait in the staging file";

    unlink(staging().c_str());
    EXPECT_TRUE(log.write_text(""));
    EXPECT_EQ(f.getFileContents(staging()), "\r\n\n");

    logger data(logs, "data.log", 100000, true, false);
    ASSERT_TRUE(data.log_item("rec", logger::LOG_ERROR));
    EXPECT_TRUE(matchesShape(f.getFileContents(staging("data.log")), "99999999999999: rec\r\n\n"));
    EXPECT_TRUE(matchesShape(data.get_time(), "99999999999999"));
}

TEST_F(Logger, FlushAppendsAndRemovesStaging)
{
    f.writeFileContents(logs + "GUI.log", "old\r\n");
    logger log(logs, "GUI.log", 100000, false, true);
    log.write_text("one");
    log.write_text("two");
    log.log_file_process();
    EXPECT_FALSE(f.isFile(staging()));
    EXPECT_EQ(logged(), "old\r\none\r\ntwo\r\n\n");
    EXPECT_TRUE(log.logFileExists("GUI.log"));
}

TEST_F(Logger, SizeLimitIsStrict)
{
    for (bool rotate : {true, false}) {
        f.rmDir(root.path("/trelvan/logs"), true, true);
        logger log(logs, "GUI.log", 10, false, rotate);
        log.write_text("12345678"); // 10 bytes with CR LF
        log.log_file_process();
        EXPECT_EQ(f.getFileSize(logs + "GUI.log"), 10);
        EXPECT_FALSE(log.checkSize("GUI.log"));
        log.write_text("");
        EXPECT_FALSE(log.checkSize("GUI.log")) << "staged bytes don't count";
        log.log_file_process();
        EXPECT_EQ(f.isFile(logs + "GUI.log.0"), rotate);
        EXPECT_FALSE(f.isFile(logs + "GUI.log.1"));
        if (rotate) {
            EXPECT_FALSE(f.isFile(logs + "GUI.log"));
            EXPECT_EQ(f.getFileSize(logs + "GUI.log.0"), 12);
        } else {
            EXPECT_EQ(logged(), "\r\n\n") << "without copies only the oldest line goes";
        }
    }
}

TEST_F(Logger, RotationShiftsCopiesAndDropsTheOldest)
{
    for (int n = 0; n <= 4; ++n)
        f.writeFileContents(logs + "GUI.log." + std::to_string(n), "copy" + std::to_string(n));
    f.writeFileContents(logs + "GUI.log", "current-log-is-long");
    logger log(logs, "GUI.log", 5, false, true);
    // No staging file: the size test still runs.
    ASSERT_FALSE(f.isFile(staging()));
    log.log_file_process();
    EXPECT_FALSE(f.isFile(logs + "GUI.log"));
    EXPECT_EQ(f.getFileContents(logs + "GUI.log.0"), "current-log-is-long\n");
    EXPECT_EQ(f.getFileContents(logs + "GUI.log.1"), "copy0\n");
    EXPECT_EQ(f.getFileContents(logs + "GUI.log.2"), "copy1\n");
    EXPECT_EQ(f.getFileContents(logs + "GUI.log.3"), "copy2\n");
    EXPECT_EQ(f.getFileContents(logs + "GUI.log.4"), "copy3\n");
    EXPECT_FALSE(f.isFile(logs + "GUI.log.5"));
}

TEST_F(Logger, DestructorSavesAndFlushes)
{
    {
        logger log(logs, "GUI.log", 100000, false, true);
        log.log_item("first", logger::LOG_NOTICE);
    }
    std::string text = logged();
    EXPECT_EQ(countLines(text), 2);
    EXPECT_NE(text.find("[Notice]: Saving Log: GUI.log\r\n\n"), std::string::npos);
    EXPECT_FALSE(f.isFile(staging()));
    {
        logger data(logs, "data.log", 100000, true, false);
        data.log_item("rec", logger::LOG_NOTICE);
    }
    EXPECT_EQ(countLines(logged("data.log")), 1);
}

TEST_F(Logger, LinesOfAKilledRunArriveWithTheNextFlush)
{
    f.writeFileContents(staging(), "left over\r\n");
    logger log(logs, "GUI.log", 100000, false, true);
    log.write_text("new");
    log.log_file_process();
    EXPECT_EQ(logged(), "left over\r\nnew\r\n\n");
}

TEST_F(Logger, FailedAppendKeepsStagedLines)
{
    const std::string missing = root.path("/trelvan/nolog/");
    logger log(missing, "GUI.log", 100000, false, true);
    log.write_text("keep");
    log.log_file_process();
    EXPECT_EQ(f.getFileContents(staging()), "keep\r\n\n");
    ASSERT_TRUE(f.makeDir(root.path("/trelvan/nolog")));
    log.log_file_process();
    EXPECT_EQ(f.getFileContents(missing + "GUI.log"), "keep\r\n\n");
    EXPECT_FALSE(f.isFile(staging()));
}

TEST_F(Logger, DebugEchoEvenWhenStagingCannotOpen)
{
    ASSERT_TRUE(f.makeDir(staging())); // a folder where the staging file should be
    logger log(logs, "GUI.log", 100000, false, true);
    log.debugMode();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(log.log_item("echoed", logger::LOG_ERROR));
    EXPECT_FALSE(log.write_text("raw"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Error]: echoed\n"), std::string::npos);
    EXPECT_EQ(out.find("raw"), std::string::npos);
    EXPECT_NE(out.find("Could not open Log File!\n"), std::string::npos);
    rmdir(staging().c_str());
}

TEST_F(Logger, NoLineLostWhileFlushesRun)
{
    logger log(logs, "GUI.log", 1 << 30, false, true);
    const int threads = 4, perThread = 300;
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done)
            log.log_file_process();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                EXPECT_TRUE(log.log_item("w" + std::to_string(t) + " " + std::to_string(i), logger::LOG_NOTICE));
        });
    for (auto &w : writers)
        w.join();
    done = true;
    flusher.join();
    log.log_file_process();
    const std::string text = logged();
    EXPECT_EQ(countLines(text), threads * perThread);
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos) << "lines must not mix";
}

// A log folder that can't be written (here its parent is a file) must not let
// the staging file in /tmp grow without end: it keeps the newest lines.
TEST_F(Logger, StagingStaysBoundedWhileTheFolderCantBeWritten)
{
    f.writeFileContents(root.path("/trelvan/plainfile"), "x");
    const int limit = 2000;
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "normal");
        logger log(root.path("/trelvan/plainfile/logs/"), compact ? "data.log" : "GUI.log", limit, compact, !compact);
        const std::string name = compact ? "data.log" : "GUI.log";
        for (int i = 0; i < 400; ++i) {
            ASSERT_TRUE(log.log_item("line " + std::to_string(i) + std::string(40, '.'), logger::LOG_NOTICE));
            if (i % 10 == 9)
                log.log_file_process();
        }
        const std::string text = f.getFileContents(staging(name));
        EXPECT_LE(text.size(), static_cast<size_t>(limit) + 200) << "bounded near the log's size limit";
        EXPECT_NE(text.find("line 399" + std::string(40, '.')), std::string::npos) << "the newest lines stay";
        EXPECT_EQ(text.find("line 0."), std::string::npos);
        EXPECT_EQ(text.find("Older log lines dropped") != std::string::npos, !compact) << "datalog holds records only";
    }
}

// A rotation that can't make its ".0" copy keeps the log instead of losing it.
TEST_F(Logger, RotationWithoutItsCopyKeepsTheLog)
{
    f.writeFileContents(logs + "GUI.log", "current-log-is-long");
    ASSERT_TRUE(f.makeDir(logs + "GUI.log.0")); // a folder where the copy should go
    logger log(logs, "GUI.log", 5, false, true);
    log.log_file_process();
    EXPECT_EQ(logged(), "current-log-is-long\n");
    rmdir((logs + "GUI.log.0").c_str());
    log.log_file_process();
    EXPECT_FALSE(f.isFile(logs + "GUI.log"));
    EXPECT_EQ(f.getFileContents(logs + "GUI.log.0"), "current-log-is-long\n");
}

// A datalog is read whole by transfers and uploads and has no copies: past
// its limit it keeps its header and newest records and drops the oldest,
// whole lines only, and says so once.
TEST_F(Logger, DatalogPastItsLimitDropsOnlyItsOldestRecords)
{
    const std::string header = "-uid=\"0123456789\",tid=\"TRUCK 12\"";
    for (bool withHeader : {true, false}) {
        SCOPED_TRACE(withHeader ? "data.log" : "datahr.log, no header");
        f.rmDir(root.path("/trelvan/logs"), true, true);
        logger data(logs, "data.log", 1000, true, false);
        std::vector<std::string> warnings;
        data.setWarningSink([&](const std::string &m) { warnings.push_back(m); });
        if (withHeader) {
            data.startWithHeader(header);
            ASSERT_TRUE(data.waitFlushed(10000));
        }
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 30; ++i)
                ASSERT_TRUE(data.log_item("record " + std::to_string(round * 30 + i) + ",route 1,driver A,12.5,30,0,0",
                                          logger::LOG_NOTICE));
            data.log_file_process();
        }
        const std::string text = logged("data.log");
        ASSERT_FALSE(text.empty()) << "never deleted whole";
        EXPECT_LE(text.size(), 760u) << "about three quarters of the limit";
        size_t at = 0;
        if (withHeader) {
            ASSERT_EQ(text.compare(0, header.size() + 2, header + "\r\n"), 0) << text;
            at = header.size() + 2;
        }
        // Whole records, the newest ones, in order.
        std::vector<int> kept;
        while (at < text.size() - 1) {
            const size_t eol = text.find("\r\n", at);
            ASSERT_NE(eol, std::string::npos);
            const std::string line = text.substr(at, eol - at);
            ASSERT_TRUE(matchesShape(line.substr(0, 23), "99999999999999: record ")) << line;
            kept.push_back(std::atoi(line.c_str() + 23));
            at = eol + 2;
        }
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), 59);
        for (size_t i = 1; i < kept.size(); ++i)
            EXPECT_EQ(kept[i], kept[i - 1] + 1);
        ASSERT_EQ(warnings.size(), 2u) << "once per flush that dropped records";
        size_t dropped = 0;
        const std::string lead = "data.log passed its size limit: ";
        for (const auto &w : warnings) {
            ASSERT_TRUE(matchesShape(w, lead + "99 oldest records dropped")) << w;
            dropped += static_cast<size_t>(std::atoi(w.c_str() + lead.size()));
        }
        EXPECT_EQ(dropped + kept.size(), 60u) << "every record kept or told as dropped";
    }
}

// Another program holds the log folder (a transfer copying to a stick, an
// upload setting the log aside). The periodic flush must not wait for it, and
// no writer may wait behind a flush or put-first that does.
TEST_F(Logger, BusyLogFolderStopsNeitherFlushNorWriters)
{
    logger log(logs, "GUI.log", 100000, false, true);
    std::atomic<bool> held{false}, release{false}, released{false};
    std::thread holder([&] {
        LogFolderLock lock(logs);
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        released = true;
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ASSERT_TRUE(log.log_item("staged while busy", logger::LOG_NOTICE));
    log.log_file_process();
    EXPECT_FALSE(released) << "the flush waited for the holder";
    EXPECT_NE(f.getFileContents(staging()).find("staged while busy"), std::string::npos) << "the line waits staged";
    EXPECT_EQ(logged(), "");

    // A clear's header and a flush handed to the writer: the writer waits
    // for the folder as long as it takes, its callers not at all.
    log.startWithHeader("-header");
    log.requestFlush();
    EXPECT_TRUE(log.log_item("logged meanwhile", logger::LOG_NOTICE));
    log.log_file_process();
    EXPECT_FALSE(released) << "a caller waited for the holder";
    EXPECT_FALSE(log.waitFlushed(200)) << "the writer gave up on the busy folder";

    release = true;
    holder.join();
    EXPECT_TRUE(log.waitFlushed(20000));
    log.log_file_process();
    const std::string text = logged();
    EXPECT_EQ(text.rfind("-header\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("staged while busy"), std::string::npos);
    EXPECT_NE(text.find("logged meanwhile"), std::string::npos);
    EXPECT_FALSE(f.isFile(staging()));
}

// Text from outside (a profile's names, a tablet's ids, a reply refused) must
// not end the line and write one of its own; a datalog record is kept byte for
// byte, raw fields included.
TEST_F(Logger, OneCallIsOneLine)
{
    logger log(logs, "GUI.log", 100000, false, true);
    const std::string stamp = "99-99-9999 99:99:99 ~9999";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"bd.9\r\n12-17-2026 20:00:00 +0000 [Error]: Panel crash detected!",
         "bd.9  12-17-2026 20:00:00 +0000 [Error]: Panel crash detected!"},
        {"a\nb\rc", "a b c"},
        {std::string("tab\tesc\x1b" "del\x7f" "nul") + '\0' + "end", "tab esc del nul end"},
        {"Ünïcode stays", "Ünïcode stays"},
    };
    for (const auto &c : cases) {
        unlink(staging().c_str());
        ASSERT_TRUE(log.log_item(c.in, logger::LOG_WARNING));
        const std::string line = f.getFileContents(staging());
        EXPECT_TRUE(matchesShape(line, stamp + " [Warning]: " + c.out + "\r\n\n")) << line;
        unlink(staging().c_str());
        ASSERT_TRUE(log.write_text(c.in));
        EXPECT_EQ(f.getFileContents(staging()), c.out + "\r\n\n");
    }
    unlink(staging().c_str());
    log.startWithHeader("-tid=\"T1\r\n20261217200000: forged\"");
    ASSERT_TRUE(log.waitFlushed(10000));
    EXPECT_EQ(logged(), "-tid=\"T1  20261217200000: forged\"\r\n\n");

    logger data(logs, "data.log", 100000, true, false);
    const std::string record = std::string("rec,\r,\n,\x01,\xff,end");
    ASSERT_TRUE(data.log_item(record, logger::LOG_NOTICE));
    const std::string staged = f.getFileContents(staging("data.log"));
    ASSERT_EQ(staged.size(), 16 + record.size() + 3);
    EXPECT_EQ(staged.substr(16), record + "\r\n\n");
}

// A power cut left a flush's journal with no data.log yet; the next start puts
// the header first: the cut flush's records go in, after the header.
TEST_F(Logger, HeaderAfterACutFlushKeepsItsRecords)
{
    ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
    const std::string recs = "20261217200000: rec 1,route 1\r\n20261217200010: rec 2,route 1\r\n";
    f.writeFileContents(root.path("/tmp/data.log.handover"), recs);
    f.writeFileContents(root.path("/tmp/data.log.handover.at"), "0 0");
    logger data(logs, "data.log", 100000, true, false);
    data.startWithHeader("-uid=\"0123456789\",tid=\"TRUCK 12\",otm=\"1234\",vgui=\"1.2.3\",vctrl=\"1.2.3\","
                         "cald=\"0\",calb=\"\",dig=\"a,b,c,d,e,f,g,h,i,j\"");
    ASSERT_TRUE(data.waitFlushed(10000));
    data.log_file_process();
    const std::string text = f.getFileContents(logs + "data.log");
    EXPECT_EQ(text.rfind("-uid=", 0), 0u) << text;
    EXPECT_NE(text.find("rec 1"), std::string::npos) << text;
    EXPECT_NE(text.find("rec 2"), std::string::npos) << text;
}

// Another holder keeps the log folder (a stuck stick): asking for a new log's
// header returns at once, and the lines staged meanwhile stay bounded in /tmp.
TEST_F(Logger, BusyFolderBoundsHeaderRequestAndStaging)
{
    logger log(logs, "GUI.log", 2000, false, true);
    std::atomic<bool> held{false}, stop{false};
    std::thread holder([&] {
        LogFolderLock lock(logs);
        held = true;
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    log.startWithHeader("header");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 50; ++i)
            log.log_item("Line " + std::to_string(round * 50 + i) + " logged while a transfer copies",
                         logger::LOG_NOTICE);
        log.log_file_process(0);
    }
    const long long staged = f.getFileSize(root.path("/tmp/GUI.log"));
    stop = true;
    holder.join();
    EXPECT_LE(staged, 4000);
}

// A datalog begins with its header whatever order the writes meet in: the
// header asked for after records were staged, a log another program left
// beginning with records (an upload's put-back), a clear with nothing staged,
// the lines a cut-short flush had taken. A log that begins with a header
// keeps it, and a log without a header set gets none.
TEST_F(Logger, HeaderLeadsEveryDatalogBegunWhateverTheOrder)
{
    const std::string H = "-uid=\"00:1d\",tid=\"T1\"";
    const std::string r0 = "20261218000000: rec 0\r\n", r1 = "20261218000010: rec 1\r\n";
    struct Case {
        const char *name;
        const char *header; // nullptr: none set
        bool startAnew;     // a clear: the log starts with the header
        std::string inFolder, handedOver, staged;
        std::string after;
    } cases[] = {
        {"asked after records were staged", "H", true, "", "", r1, H + "\r\n" + r1},
        {"records in a log another program left", "H", false, r0, "", r1, H + "\r\n" + r0 + r1},
        {"records begin a new log", "H", false, "", "", r0 + r1, H + "\r\n" + r0 + r1},
        {"a clear with nothing staged", "H", true, "", "", "", H + "\r\n"},
        {"a clear that kept newer records", "H", true, r1, "", "", H + "\r\n" + r1},
        {"a marker after records in a new log", "H", false, "", "", r0 + H + "\r\n", H + "\r\n" + r0 + H + "\r\n"},
        {"staged lines that begin with a header", "H", false, "", "", "-old\r\n" + r1, "-old\r\n" + r1},
        {"a log that begins with a header", "H", true, "-old\r\n" + r0, "", r1, "-old\r\n" + r0 + r1},
        {"a cut-short flush's lines first", "H", true, "", r0, r1, H + "\r\n" + r0 + r1},
        {"no header set", nullptr, false, "", "", r0, r0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.rmDir(root.path("/trelvan/logs"), true, true);
        for (const char *tmp : {"data.log", "data.log.handover", "data.log.handover.at"})
            unlink(staging(tmp).c_str());
        if (!c.inFolder.empty())
            f.writeFileContents(logs + "data.log", c.inFolder);
        if (!c.handedOver.empty()) {
            f.writeFileContents(staging("data.log.handover"), c.handedOver);
            f.writeFileContents(staging("data.log.handover.at"), "0 " + std::to_string(c.inFolder.size()));
        }
        if (!c.staged.empty())
            f.writeFileContents(staging("data.log"), c.staged);
        logger data(logs, "data.log", 100000, true, false);
        if (c.header && c.startAnew)
            data.startWithHeader(H);
        else if (c.header)
            data.setHeader(H);
        ASSERT_TRUE(data.waitFlushed(10000));
        data.log_file_process();
        EXPECT_EQ(logged("data.log"), c.after.empty() ? "" : c.after + "\n");
        EXPECT_FALSE(f.isFile(staging("data.log")));
    }
}

// A flush cut short left its journal; meanwhile the log may have been
// replaced (an upload's put-back, a new log given the old one's inode number).
// Only the flush's own bytes past the noted length are ever cut; its lines go
// in once.
TEST_F(Logger, CutFlushTrimsOnlyItsOwnPartialLines)
{
    const std::string before = "20261218000000: old 1\r\n20261218000010: old 2\r\n";
    const std::string lines = "20261218000020: staged 1\r\n20261218000030: staged 2\r\n";
    const std::string other = "20261218000100: other 1\r\n20261218000110: other 2\r\n";
    struct Case {
        const char *name;
        std::string log;   // as the next start finds it
        std::string after; // once flushed
    } cases[] = {
        {"cut before the append", before, before + lines},
        {"cut within the append", before + lines.substr(0, 30), before + lines},
        {"cut after the append", before + lines, before + lines},
        {"replaced by a longer log", other + other, other + other + lines},
        {"replaced by a log a little past the note", other.substr(0, before.size()) + other,
         other.substr(0, before.size()) + other + lines},
        {"replaced by a shorter log", "20261218000200: new\r\n", "20261218000200: new\r\n" + lines},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.writeFileContents(logs + "data.log", c.log);
        struct stat st;
        ASSERT_EQ(stat((logs + "data.log").c_str(), &st), 0);
        // The note as it was taken, naming the inode the log has now.
        f.writeFileContents(staging("data.log.handover"), lines);
        f.writeFileContents(staging("data.log.handover.at"),
                            std::to_string(st.st_ino) + " " + std::to_string(before.size()));
        {
            logger data(logs, "data.log", 100000, true, false);
            data.log_file_process();
        }
        EXPECT_EQ(logged("data.log"), c.after + "\n");
        EXPECT_FALSE(f.isFile(staging("data.log.handover")));
    }
}

// A flush handed to the writer thread returns at once, however long another
// holder keeps the log folder; the lines land once it is free.
TEST_F(Logger, RequestedFlushNeverWaitsForTheFolder)
{
    for (int holdMs : {200, 1000, 2500}) {
        SCOPED_TRACE(holdMs);
        logger log(logs, "GUI.log", 100000, false, true);
        const std::string line = "held " + std::to_string(holdMs);
        ASSERT_TRUE(log.log_item(line, logger::LOG_NOTICE));
        std::atomic<bool> held{false};
        std::thread holder([&] {
            LogFolderLock lock(logs);
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        });
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        log.requestFlush();
        log.startWithHeader("-header");
        const long long tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(tookMs, holdMs / 2) << "the caller waited for the folder, ms";
        holder.join();
        ASSERT_TRUE(log.waitFlushed(20000));
        const std::string text = logged();
        EXPECT_EQ(text.rfind("-header\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(line), std::string::npos);
    }
}
