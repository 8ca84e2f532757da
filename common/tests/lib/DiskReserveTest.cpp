// The room an update must leave follows the log limit the programs take from
// hx3.cfg, read as the panel reads it.
#include "DiskReserve.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

TEST(DiskReserve, LogLimitIsTheOneThePanelUses)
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
        {"dl_max_size = 500000\nlog_max_size = 0\n", 500000},
        {"log_max_size = -5\n", 1000000},
        {"log_max_size = 99999999999\n", INT_MAX},
    };
    TempRoot root;
    const std::string cfg = root.path("/trelvan/config/hx3.cfg");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.lines);
        root.writeFile("/trelvan/config/hx3.cfg", std::string("debug = 0\n") + r.lines + "EndConfigFile\n");
        EXPECT_EQ(r.limit, DiskReserve::logLimit(cfg));
        EXPECT_EQ(DiskReserve::bytes(r.limit), DiskReserve::forThisPanel());
    }
    std::remove(cfg.c_str());
    EXPECT_EQ(1000000u, DiskReserve::logLimit(cfg));
}

// Every log at its limit, with its copies, is more than the old fixed megabyte
// and grows with the limit.
TEST(DiskReserve, HoldsEveryLogAtItsLimit)
{
    for (const unsigned long long limit : {1ull, 100000ull, 1000000ull, (unsigned long long)INT_MAX}) {
        SCOPED_TRACE(limit);
        // GUI.log, update.log and wifi.log with five copies each, data.log and datahr.log.
        EXPECT_GE(DiskReserve::bytes(limit), (3 * 6 + 2) * limit + 4 * DiskReserve::SETTINGS_FILE_BYTES);
    }
}
