// The room an update must leave follows the log limit the programs take from
// hx3.cfg, and holds what their logs really take at that limit.
#include "ConfigFile.h"
#include "DiskReserve.h"
#include "LogSizes.h"
#include "TempRoot.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Every form hx3.cfg documents or a hand may write: the reserve reads the
// same limit as the panel, the WiFi daemon and the updater.
TEST(DiskReserve, LogLimitIsTheOneTheProgramsUse)
{
    const struct {
        const char *lines;
        unsigned long long limit;
    } rows[] = {
        {"", 1000000},
        {"dl_max_size = 300000\n", 300000},
        {"log_max_size = 200000\n", 200000},
        {"dl_max_size = 300000\nlog_max_size = 200000\n", 200000},
        {"log_max_size = 200000\ndl_max_size = 300000\n", 200000},
        {"dl_max_size = 500000\nlog_max_size = 0\n", 1000000},
        {"dl_max_size = 500000\nlog_max_size = -1\n", 1000000},
        {"dl_max_size = 0\n", 1000000},
        {"log_max_size = -5\n", 1000000},
        {"log_max_size = 700\n", LogSizes::MIN_LIMIT},
        {"dl_max_size = 3000\n", LogSizes::MIN_LIMIT},
        {"log_max_size = 99999999999\n", INT_MAX},
    };
    TempRoot root;
    const std::string cfg = root.path("/trelvan/config/hx3.cfg");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.lines);
        root.writeFile("/trelvan/config/hx3.cfg", std::string("debug = 0\n") + r.lines + "EndConfigFile\n");
        EXPECT_EQ(r.limit, DiskReserve::logLimit(cfg));
        // The rule every program reads its logs' limit with.
        EXPECT_EQ(static_cast<unsigned long long>(LogSizes::limitFrom(ConfigFile(cfg, "=", "#", "EndConfigFile"))),
                  DiskReserve::logLimit(cfg));
        EXPECT_EQ(DiskReserve::bytes(r.limit), DiskReserve::forThisPanel());
    }
    std::remove(cfg.c_str());
    EXPECT_EQ(static_cast<unsigned long long>(LogSizes::DEFAULT_LIMIT), DiskReserve::logLimit(cfg));
}

namespace {

unsigned long long folderBytes(const std::string &folder)
{
    unsigned long long total = 0;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file())
            total += e.file_size();
    return total;
}

} // namespace

// The logs the programs keep on that disk, written by the real log writer
// far past their limit: GUI.log, update.log and wifi.log with their copies,
// data.log and datahr.log cut back. Each flush carries a few minutes' lines,
// as the programs flush them. At no point do they take more than the
// reserve's share for logs.
TEST(DiskReserve, HoldsWhatThePanelsLogsTakeAtTheirLimit)
{
    for (const int limit : {LogSizes::MIN_LIMIT, 40000}) {
        SCOPED_TRACE(limit);
        TempRoot root;
        const std::string folder = root.path("/trelvan/logs/");
        std::filesystem::create_directories(folder);
        for (const auto &e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(e.path());
        struct Log {
            const char *file;
            bool datalog;
        } const kinds[] = {{"GUI.log", false}, {"update.log", false}, {"wifi.log", false},
                           {"data.log", true},  {"datahr.log", true}};
        std::vector<std::unique_ptr<logger>> logs;
        for (const Log &k : kinds) {
            logs.emplace_back(new logger(folder, k.file, limit, k.datalog, !k.datalog));
            if (k.datalog)
                logs.back()->setHeader("-uid=trk0001 header of the datalog");
        }
        const unsigned long long share = DiskReserve::bytes(limit) - DiskReserve::bytes(0);
        const std::string line(90, 'x');
        unsigned long long most = 0;
        // Each log passes its limit a dozen times: every copy is taken.
        const int perFlush = limit / 10 / 100 + 1;
        const int flushes = 12 * limit / (perFlush * 100) + 10;
        for (int f = 0; f < flushes; ++f) {
            for (auto &l : logs) {
                for (int i = 0; i < perFlush; ++i)
                    ASSERT_TRUE(l->log_item(line, logger::LOG_NOTICE));
                l->log_file_process(-1);
            }
            most = std::max(most, folderBytes(folder));
        }
        EXPECT_TRUE(std::filesystem::exists(folder + "GUI.log.4")) << "the copies were all taken";
        EXPECT_LE(most, share) << "the logs took more than the reserve holds for them";
        logs.clear();
    }
}
