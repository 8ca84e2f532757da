#include "../alerts/CoreRoot.h"
#include "ConfigFile.h"
#include "LogSizes.h"
#include "UploadWindow.h"
#include "functs.h"
#include "tvDatalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <functional>

namespace {

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out(1);
    for (char ch : s) {
        if (ch == sep)
            out.emplace_back();
        else
            out.back() += ch;
    }
    return out;
}

// Lines of a log-folder file, each without its CR LF.
std::vector<std::string> lines(const TempRoot &root, const std::string &file)
{
    std::vector<std::string> out;
    if (!root.exists("/trelvan/logs/" + file))
        return out;
    const std::string text = root.readFile("/trelvan/logs/" + file);
    size_t start = 0;
    for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
        out.push_back(text.substr(start, p - start));
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return out;
}

// A record line: 14-digit time stamp, ": ", the record.
std::string recordOf(const std::string &line)
{
    EXPECT_GE(line.size(), 16u);
    EXPECT_EQ(line.substr(14, 2), ": ");
    return line.size() >= 16 ? line.substr(16) : "";
}

class DatalogFiles : public ::testing::Test
{
protected:
    tvCore &core() { return *env.core; }
    tvDatalog &dl() { return *env.core->o.datalog; }
    std::vector<std::string> record() { return split(dl().buildRecord(), ','); }

    CoreRoot env;
};

TEST_F(DatalogFiles, RecordFieldsAndForms)
{
    tvCore &c = core();
    c.gps.valid = true;
    c.dataLog.drivers[3] = "Smith, \"Jo\"";
    c.dataLog.curDriver = 3;
    c.dataLog.routes[1] = "Route 9";
    c.dataLog.curRoute = 1;
    c.sensors.groundSpeed = 27;
    c.dataLog.miles = 0.0027777777;
    c.spreader.gen.mode = Body::B_FRS;
    c.spreader.auger.rate = -3;
    c.dataLog.totals.gran[4] = 1234.9;
    c.spreader.gen.prod.index = 4;
    c.dataLog.totals.prewet = -2;
    c.sensors.airTemp[0] = -93.265;
    c.sensors.roadTemp[0] = 1234567;
    c.coreoper.liqTank.curVolume = 80;
    c.coreoper.liqTank.maxVolume = 1;
    c.master.digital[0] = true;
    c.mf3.digital[3] = true;

    const std::string line = dl().buildRecord();
    // The driver's comma splits it in two: texts go in unchanged.
    EXPECT_NE(line.find(",Smith, \"Jo\",Route 9,"), std::string::npos);
    c.dataLog.drivers[3] = "Smith";
    const std::vector<std::string> f = record();
    ASSERT_EQ(f.size(), 37u);
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[3], "Smith");
    EXPECT_EQ(f[4], "Route 9");
    EXPECT_EQ(f[5], "27");
    EXPECT_EQ(f[6], "0.00277778");
    EXPECT_EQ(f[8], "5");
    EXPECT_EQ(f[14], "-3");
    EXPECT_EQ(f[23], "1234");
    EXPECT_EQ(f[24], "0");
    EXPECT_EQ(f[28], "-93.265");
    EXPECT_EQ(f[29], "1.23457e+06");
    EXPECT_EQ(f[35], "160");
    EXPECT_EQ(f[36], "10000000000000000001");

    // Out-of-range selections give empty texts and a zero total, not a stray read.
    c.dataLog.curDriver = 200;
    c.dataLog.curRoute = 7;
    c.spreader.gen.prod.index = 6;
    c.coreoper.liqTank.maxVolume = 0;
    const std::vector<std::string> g = record();
    EXPECT_EQ(g[3], "");
    EXPECT_EQ(g[4], "");
    EXPECT_EQ(g[23], "0");
    EXPECT_EQ(g[35], "0");
}

TEST_F(DatalogFiles, SpreadingStateDigit)
{
    struct Case
    {
        bool blasting, paused, mainOn;
        const char *digit;
    };
    for (const Case &k : {Case{true, true, true, "2"}, Case{false, true, true, "3"}, Case{false, false, true, "1"},
                          Case{false, false, false, "0"}}) {
        core().spreader.gen.blasting = k.blasting;
        core().spreader.gen.paused = k.paused;
        core().spreader.gen.mainOn = k.mainOn;
        EXPECT_EQ(record()[13], k.digit);
    }
}

TEST_F(DatalogFiles, IntervalRecordsCarryTheirGpsSamples)
{
    struct Case
    {
        uint8_t interval;
        int seconds;
        size_t records;
        const char *lat; // of the first record
        const char *miles;
    };
    for (const Case &k : {Case{10, 20, 2, "44.9778|", "0.1"}, Case{30, 30, 1, "44.9778|44.9778|44.9778|", "0.3"}}) {
        SCOPED_TRACE(k.interval);
        CoreRoot e;
        tvCore &c = *e.core;
        c.dataLog.timeInterval = k.interval;
        c.gps.lat = 44.9778;
        c.gps.lng = -93.265;
        c.sensors.groundSpeed = 36;
        for (int s = 0; s < k.seconds; ++s)
            c.o.datalog->process();
        EXPECT_EQ(c.o.datalog->counter(), 0);
        EXPECT_EQ(c.dataLog.miles, 0); // interval sums restart with each record
        c.o.datalog->process_log_file();
        const std::vector<std::string> l = lines(e.root, "data.log");
        ASSERT_EQ(l.size(), k.records + 1);
        EXPECT_EQ(l[0], c.o.datalog->buildHeader()) << "a new data.log begins with its header";
        const std::vector<std::string> f = split(recordOf(l[1]), ',');
        ASSERT_EQ(f.size(), 37u);
        EXPECT_EQ(f[0], k.lat);
        EXPECT_EQ(split(f[1], '|').size(), split(f[0], '|').size());
        EXPECT_EQ(f[1].substr(0, 8), "-93.265|");
        EXPECT_EQ(f[6], k.miles); // 36 MPH over the interval
    }
}

TEST_F(DatalogFiles, HighResolutionRecord)
{
    core().runtime.runHRLog = true;
    core().sp.sysVoltage = 13;
    core().master.fault[5] = 4;
    core().s4.fault[11] = 2;
    core().wifi_ctrl.activeIndex = -1;
    dl().process();
    dl().process_log_file();
    const std::vector<std::string> l = lines(env.root, "datahr.log");
    ASSERT_EQ(l.size(), 1u);
    const std::string rec = recordOf(l[0]);
    const std::vector<std::string> f = split(rec, ',');
    ASSERT_EQ(f.size(), 121u);
    EXPECT_EQ(f[0], "13");
    for (int i = 3; i <= 13; ++i)
        EXPECT_EQ(f[i], std::string(1, '\0')) << i;
    EXPECT_EQ(f[62], std::string(1, '\x04'));
    EXPECT_EQ(f[117], std::string(1, '\x02'));
    EXPECT_EQ(f[118], "-1");
    EXPECT_EQ(f[119], std::string(1, '\0'));
}

TEST_F(DatalogFiles, HeaderLine)
{
    tvCore &c = core();
    c.runtime.serial = "00:1D:C9:AA:BB:CC";
    c.stdConfig.truckId = "abc,\"12\"";
    c.dataLog.hourmeter.lifetime = 7300;
    c.sp.c.swVersion[0] = 3;
    c.sp.c.swVersion[1] = 2;
    c.sp.c.swVersion[2] = 1;
    for (int i = 0; i < 20; ++i)
        c.runtime.rstrings.dnames[i] = "n" + std::to_string(i + 1);
    std::string dig;
    for (int i = 1; i <= 20; ++i)
        dig += (i > 1 ? "," : "") + std::string("n") + std::to_string(i);

    // A quote inside a value would close it early: it is written as an apostrophe.
    EXPECT_EQ(dl().buildHeader(), "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"abc,'12'\",otm=\"2\",vgui=\"3.10.10\","
                                  "vctrl=\"1.2.3\",cald=\"0\",calb=\"\",dig=\"" + dig + "\"");

    // Every value stays inside its quotes and the header on its one line.
    c.runtime.rstrings.dnames[3] = "in\"4\r\n";
    env.root.writeFile("/trelvan/config/lastcal", "auger \"120\"\nprewet 30");
    const std::string odd = dl().buildHeader();
    EXPECT_EQ(odd.find_first_of("\r\n"), std::string::npos) << odd;
    EXPECT_NE(odd.find(",calb=\"auger '120' prewet 30\",dig=\"n1,n2,n3,in'4  ,n5,"), std::string::npos) << odd;
    c.runtime.rstrings.dnames[3] = "n4";

    env.root.writeFile("/trelvan/config/lastcal", "  auger 120 \n");
    functs f;
    const int mtime = f.fileMTime(env.root.path("/trelvan/config/lastcal"));
    const std::string h = dl().buildHeader();
    EXPECT_NE(h.find(",cald=\"" + std::to_string(mtime) + "\",calb=\"auger 120\","), std::string::npos) << h;
}

// Both records due in one second: the interval's data record goes first.
TEST_F(DatalogFiles, DataRecordBeforeHighResolutionRecord)
{
    core().dataLog.timeInterval = 1;
    core().runtime.runHRLog = true;
    testing::internal::CaptureStdout();
    dl().process();
    const std::string out = testing::internal::GetCapturedStdout();
    dl().process_log_file();
    const std::vector<std::string> data = lines(env.root, "data.log");
    const std::vector<std::string> hr = lines(env.root, "datahr.log");
    ASSERT_EQ(data.size(), 2u); // the header, then the record
    ASSERT_EQ(hr.size(), 1u);
    const size_t atData = out.find(recordOf(data[1]));
    const size_t atHr = out.find(recordOf(hr[0]));
    ASSERT_NE(atData, std::string::npos);
    ASSERT_NE(atHr, std::string::npos);
    EXPECT_LT(atData, atHr);
}

// A clear empties the files; records staged before it are in none yet and
// follow the header of the new data.log, as do those staged after it.
TEST_F(DatalogFiles, ClearLogsKeepsStagedRecordsBehindTheHeader)
{
    core().dataLog.timeInterval = 1;
    core().runtime.runHRLog = true;
    env.root.writeFile("/trelvan/logs/data.log", "old\r\n");
    env.root.writeFile("/trelvan/logs/GUI.log.0", "old");
    dl().process();
    const std::string staged = dl().buildRecord();
    dl().clear_logs();
    EXPECT_FALSE(env.root.exists("/trelvan/logs/GUI.log.0"));
    dl().process();
    dl().process_log_file();
    const std::vector<std::string> l = lines(env.root, "data.log");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], dl().buildHeader());
    EXPECT_EQ(recordOf(l[1]), staged);
    EXPECT_EQ(split(recordOf(l[2]), ',').size(), 37u);
    EXPECT_EQ(lines(env.root, "datahr.log").size(), 2u);
}

// Transfers and uploads read data.log alone: past its limit it keeps its
// header and its newest records, and GUI.log tells how many were dropped.
TEST_F(DatalogFiles, OversizedDatalogKeepsItsHeaderAndNewestRecords)
{
    core().runtime.maxLogFileSize = 1000;
    tvDatalog small(env.core.get());
    core().dataLog.timeInterval = 1;
    small.writeHeader();
    const int records = 40;
    for (int i = 0; i < records; ++i) {
        core().sensors.groundSpeed = i;
        small.process();
        small.process_log_file();
        ASSERT_TRUE(env.root.exists("/trelvan/logs/data.log")) << "never deleted whole";
        EXPECT_LE(env.root.readFile("/trelvan/logs/data.log").size(), 1000u);
    }
    const std::vector<std::string> l = lines(env.root, "data.log");
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], small.buildHeader());
    for (size_t i = 1; i < l.size(); ++i)
        EXPECT_EQ(split(recordOf(l[i]), ',')[5], std::to_string(records - l.size() + i)) << "the newest, in order";

    core().o.log->log_file_process();
    const std::string gui = env.root.readFile("/trelvan/logs/GUI.log");
    size_t dropped = 0;
    const std::string told = "[Warning]: data.log passed its size limit: ";
    for (size_t at = 0; (at = gui.find(told, at)) != std::string::npos; at += told.size())
        dropped += std::stoul(gui.substr(at + told.size()));
    EXPECT_EQ(dropped + l.size() - 1, size_t(records)) << gui;
}

// Names from a profile or a remote peer stay inside their record or header.
TEST_F(DatalogFiles, OutsideTextsCannotStartALineOfTheirOwn)
{
    tvCore &c = core();
    const std::string forged = "A\r\n20261217200000: forged\n";
    c.dataLog.drivers[3] = forged;
    c.dataLog.curDriver = 3;
    c.dataLog.routes[1] = forged;
    c.dataLog.curRoute = 1;
    c.stdConfig.truckId = forged;
    c.dataLog.timeInterval = 1;
    dl().writeHeader();
    dl().process();
    dl().process_log_file();
    const std::vector<std::string> l = lines(env.root, "data.log");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("tid=\"A  20261217200000: forged \""), std::string::npos) << l[0];
    const std::vector<std::string> f = split(recordOf(l[1]), ',');
    ASSERT_EQ(f.size(), 37u);
    EXPECT_EQ(f[3], "A  20261217200000: forged ");
    EXPECT_EQ(f[4], "A  20261217200000: forged ");
}

TEST_F(DatalogFiles, DailyClear)
{
    struct Case
    {
        const char *name;
        uint8_t mode;
        const char *marker; // nullptr: none
        int year, month, day; // the panel's clock
        bool clears;
        const char *todayText; // the marker a clear writes (nullptr: none)
    };
    const std::vector<Case> cases = {
        {"yesterday", 1, "03/14/2048", 2048, 3, 15, true, "03/15/2048"},
        {"last year's last day", 1, "12/31/2047", 2048, 3, 15, true, "03/15/2048"},
        {"no marker", 1, nullptr, 2048, 3, 15, true, "03/15/2048"},
        {"not a date", 1, "garbage!", 2048, 3, 15, true, "03/15/2048"},
        {"not a year", 1, "03/14/20x8", 2048, 3, 15, true, "03/15/2048"},
        {"today", 1, "03/15/2048", 2048, 3, 15, false, nullptr},
        // A later marker came from a clock once set ahead: today starts over.
        {"a later date", 1, "04/01/2048", 2048, 3, 15, true, "03/15/2048"},
        {"set ahead to 2099", 1, "12/31/2099", 2048, 3, 15, true, "03/15/2048"},
        {"auto mode", 0, "03/14/2048", 2048, 3, 15, false, nullptr},
        {"never mode", 2, "03/14/2048", 2048, 3, 15, false, nullptr},
        // A clock lost to 1970, or to any year before the program, clears nothing.
        {"clock lost to 1970", 1, "03/14/2048", 1970, 1, 1, false, nullptr},
        {"clock lost, no marker", 1, nullptr, 1970, 1, 1, false, nullptr},
        {"clock before the build", 1, "garbage!", tvDatalog::buildYear() - 1, 12, 31, false, nullptr},
        {"2068 today", 1, "12/31/2068", 2068, 12, 31, false, nullptr},
        {"2068 to 2069", 1, "12/31/2068", 2069, 1, 1, true, "01/01/2069"},
        {"2069 today", 1, "07/04/2069", 2069, 7, 4, false, nullptr},
        {"2099 today", 1, "12/31/2099", 2099, 12, 31, false, nullptr},
        {"2099 yesterday", 1, "12/30/2099", 2099, 12, 31, true, "12/31/2099"},
        // Markers of the older two-digit form still count.
        {"old form yesterday", 1, "03/14/48", 2048, 3, 15, true, "03/15/2048"},
        {"old form today", 1, "03/15/48", 2048, 3, 15, false, nullptr},
        {"old form 2069 today", 1, "07/04/69", 2069, 7, 4, false, nullptr},
        {"old form 2099 today", 1, "12/31/99", 2099, 12, 31, false, nullptr},
        {"old form 2070 later", 1, "08/01/70", 2070, 7, 4, true, "07/04/2070"},
        // A marker a lost clock once wrote is an old date, not 2070.
        {"old form from a lost clock", 1, "01/01/70", 2048, 3, 15, true, "03/15/2048"},
        {"old form last century's last day", 1, "12/31/99", 2048, 1, 1, true, "01/01/2048"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CoreRoot e;
        tvCore &c = *e.core;
        static struct tm today;
        today = {};
        today.tm_year = k.year - 1900;
        today.tm_mon = k.month - 1;
        today.tm_mday = k.day;
        c.calendar.lTime = &today;
        c.dataLog.logClear = k.mode;
        if (k.marker)
            e.root.writeFile("/trelvan/clear", k.marker);
        e.root.writeFile("/trelvan/logs/data.log", "old\r\n");
        e.root.writeFile("/trelvan/logs/datahr.log", "old\r\n");
        // Left staged by the run before a restart: in no file yet, so no clear takes it.
        e.root.writeFile("/tmp/data.log", "staged\r\n");
        c.o.datalog->dailyClear();
        c.o.datalog->process_log_file();
        const std::vector<std::string> l = lines(e.root, "data.log");
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0] != "old", k.clears);
        EXPECT_EQ(l[1], "staged");
        EXPECT_EQ(e.root.exists("/trelvan/logs/datahr.log"), !k.clears);
        if (k.clears) {
            EXPECT_EQ(l[0], c.o.datalog->buildHeader());
        }
        EXPECT_EQ(e.root.exists("/trelvan/clear") ? e.root.readFile("/trelvan/clear") : "",
                  k.todayText ? k.todayText : (k.marker ? k.marker : ""));
        EXPECT_EQ(e.countInLog("[Notice]: Clearing Log Files (Daily)"), k.clears ? 1u : 0u);
        c.calendar.lTime = nullptr;
    }
}

} // namespace

namespace {

// A WiFi upload takes data.log as it lies in the folder: the records staged
// when it starts go in first, so that it carries them.
TEST_F(DatalogFiles, WifiUploadStartPutsStagedRecordsIntoTheFile)
{
    core().dataLog.timeInterval = 30;
    core().dataLog.timeIntervalPtr = 1;
    env.root.writeFile("/tmp/data.log", "staged\r\n");
    core().wifi_ctrl.dataLogTransfer = true;
    core().tickSecond();
    ASSERT_TRUE(dl().waitFlushed(20000));
    const std::vector<std::string> l = lines(env.root, "data.log");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], "staged");
}

} // namespace

namespace {

// A data.log begun anew starts with its header, ahead of the records staged
// before it was written: after an upload that took the file away, and at
// start without one. A file still there keeps its lines first.
TEST_F(DatalogFiles, HeaderLeadsADatalogBegunAnew)
{
    const struct {
        const char *name;
        bool upload;
        const char *left; // data.log as the upload or the last run left it
    } cases[] = {
        {"upload took data.log away", true, nullptr},
        {"upload left a data.log too small to send", true, "old"},
        {"start without data.log", false, nullptr},
        {"start with data.log", false, "old"},
    };
    tvCore &c = core();
    c.dataLog.timeInterval = 30;
    c.dataLog.timeIntervalPtr = 1;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        c.runtime.hasCheckedHeader = k.upload;
        if (k.upload) {
            c.wifi_ctrl.dataLogTransfer = true;
            c.tickSecond();
        }
        unlink(env.root.path("/trelvan/logs/data.log").c_str());
        if (k.left)
            env.root.writeFile("/trelvan/logs/data.log", std::string(k.left) + "\r\n");
        env.root.writeFile("/tmp/data.log", "staged\r\n");
        c.wifi_ctrl.dataLogTransfer = false;
        if (k.upload)
            c.tickSecond();
        else
            c.tickFiveMinutes(); // the first one, just after start
        c.o.datalog->process_log_file();
        const std::string header = c.o.datalog->buildHeader();
        const std::vector<std::string> l = lines(env.root, "data.log");
        ASSERT_EQ(l.size(), k.left ? 3u : 2u);
        if (k.left) {
            EXPECT_EQ(l[0], k.left);
            EXPECT_EQ(l[1], "staged");
            EXPECT_EQ(l[2], header);
        } else {
            EXPECT_EQ(l[0], header);
            EXPECT_EQ(l[1], "staged");
        }
    }
}

} // namespace

// At the limit of the shipped settings file, and at a larger one set there,
// a datalog cut back to its newest records is one the upload takes whole: in
// parts inside the upload window, each led by the header, that hold every
// record once and in order.
TEST_F(DatalogFiles, DatalogCutBackAtItsLimitIsTakenByTheUpload)
{
    for (const char *setLimit : {(const char *)nullptr, "2500000"}) {
        SCOPED_TRACE(setLimit ? setLimit : "shipped");
        if (setLimit)
            env.root.setConfigKey("log_max_size", setLimit);
        std::remove(env.root.path("/trelvan/logs/data.log").c_str());
        const int limit = LogSizes::limitFrom(ConfigFile(env.root.path("/trelvan/config/hx3.cfg")));
        ASSERT_EQ(limit, setLimit ? 2500000 : 1000000);
        core().runtime.maxLogFileSize = static_cast<uint32_t>(limit);
        tvDatalog datalog(env.core.get());
        core().dataLog.timeInterval = 1;
        // Long route and driver names, as a fleet may give them: fewer records to the limit.
        core().dataLog.drivers[0] = std::string(400, 'D');
        core().dataLog.routes[0] = std::string(400, 'R');
        datalog.writeHeader();
        bool cut = false;
        for (int i = 0; !cut || env.root.readFile("/trelvan/logs/data.log").size() < size_t(limit) * 4 / 5; ++i) {
            core().sensors.groundSpeed = i;
            datalog.process();
            if (i % 500 == 499) {
                datalog.process_log_file();
                const std::string text = env.root.readFile("/trelvan/logs/data.log");
                ASSERT_LE(text.size(), size_t(limit));
                cut = cut || text.size() < size_t(limit) * 4 / 5;
            }
        }
        const std::string text = env.root.readFile("/trelvan/logs/data.log");
        const std::string header = datalog.buildHeader() + "\r\n";
        ASSERT_EQ(text.compare(0, header.size(), header), 0);
        ASSERT_TRUE(UploadWindow::takes(text.size()));
        const auto parts = UploadWindow::parts(text);
        ASSERT_GE(parts.size(), 2u) << "larger than a request";
        std::string joined = header;
        for (const auto &p : parts) {
            const std::string body = UploadWindow::body(text, p);
            EXPECT_GE(body.size(), UploadWindow::MIN_BYTES);
            EXPECT_LE(body.size(), UploadWindow::MAX_BYTES);
            EXPECT_EQ(body.compare(0, header.size(), header), 0) << "led by the header";
            EXPECT_EQ(body.compare(body.size() - 2, 2, "\r\n"), 0) << "whole records";
            joined += body.substr(header.size());
        }
        EXPECT_TRUE(joined == text) << "every record once, in order";
    }
}
