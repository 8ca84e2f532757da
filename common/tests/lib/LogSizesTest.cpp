#include "ConfigFile.h"
#include "LogSizes.h"
#include "TempRoot.h"
#include "UploadWindow.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace {

// Lines ended by "\r\n" holding the line's number, `width` bytes each.
std::string numberedLines(size_t count, size_t width, const std::string &lead = "20261217200000: rec ")
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        std::string line = lead + std::to_string(i) + ",";
        line.resize(width - 2, 'x');
        out += line + "\r\n";
    }
    return out;
}

} // namespace

// The limit every program reads from hx3.cfg: one rule, the shipped file's
// own comment's, with a floor at which a cut-back datalog is still uploaded.
TEST(LogSizes, LimitFromTheSettingsFile)
{
    const struct {
        const char *what;
        const char *dl, *log; // nullptr: key absent
        int want;
    } rows[] = {
        {"no key", nullptr, nullptr, 1000000},
        {"log_max_size", nullptr, "2500000", 2500000},
        {"dl_max_size alone", "800000", nullptr, 800000},
        {"log_max_size wins", "800000", "900000", 900000},
        {"0 rotates nothing away", nullptr, "0", 1000000},
        {"below zero", nullptr, "-5", 1000000},
        {"below the floor", nullptr, "700", LogSizes::MIN_LIMIT},
        {"at the floor", nullptr, "10000", 10000},
        {"past a signed 32-bit size", nullptr, "5000000000", INT_MAX},
    };
    TempRoot root;
    const std::string cfg = root.path("/trelvan/config/limits.cfg");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::ofstream out(cfg);
            if (row.dl)
                out << "dl_max_size = " << row.dl << "\n";
            if (row.log)
                out << "log_max_size = " << row.log << "\n";
            out << "EndConfigFile\n";
        }
        EXPECT_EQ(LogSizes::limitFrom(ConfigFile(cfg)), row.want);
    }
    // The shipped file.
    EXPECT_EQ(LogSizes::limitFrom(ConfigFile(root.path("/trelvan/config/hx3.cfg"))), 1000000);
}

// A datalog as the panel's logger keeps it: a new one (its header and a
// record) waits to grow; one cut back at its limit, at the smallest limit
// taken and at the shipped one, with the longest records, is one the upload
// takes, whole records behind the header.
TEST(LogSizes, CutBackDatalogIsTakenByTheUpload)
{
    const std::string header = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\",otm=\"12\",vgui=\"3.10.10\"";
    const struct {
        const char *what;
        int limit;
        bool cutBack; // written on until the logger has cut it back
        bool taken;
    } rows[] = {
        {"a new datalog", LogSizes::DEFAULT_LIMIT, false, false},
        {"cut back at the smallest limit", LogSizes::MIN_LIMIT, true, true},
        {"cut back at the shipped limit", LogSizes::DEFAULT_LIMIT, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempRoot root;
        const std::string logs = root.path("/trelvan/logs/");
        logger log(logs, "data.log", row.limit, true, false);
        int cuts = 0;
        log.setWarningSink([&](const std::string &) { ++cuts; });
        log.setHeader(header);
        const std::string longest = std::string(1500 - 40, '9');
        int n = 0;
        do {
            for (int i = 0; i < (row.cutBack ? 50 : 1); ++i)
                ASSERT_TRUE(log.log_item("rec " + std::to_string(n++) + "," + longest, logger::LOG_NOTICE));
            log.log_file_process(-1);
        } while (row.cutBack && cuts == 0);
        std::ifstream in(logs + "data.log", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(text.compare(0, header.size() + 2, header + "\r\n"), 0);
        ASSERT_LE(text.size(), static_cast<size_t>(row.limit));
        EXPECT_EQ(UploadWindow::takes(text.size()), row.taken) << text.size() << " bytes";
        if (row.taken) {
            const auto parts = UploadWindow::parts(text);
            ASSERT_FALSE(parts.empty());
            for (const auto &p : parts)
                EXPECT_EQ(UploadWindow::body(text, p).compare(0, header.size() + 2, header + "\r\n"), 0);
            EXPECT_EQ(parts.back().to, text.size());
        }
    }
}

// A log larger than a request goes in parts: each inside the window, cut
// after a record, led by the file's header; together they hold every byte
// once and in order.
TEST(UploadWindow, PartsCoverEveryLineOnceInsideTheWindow)
{
    const std::string header = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\",vgui=\"3.10.10\"\r\n";
    // A high-resolution record carries raw bytes: a bare "\n" or "\r" is no line end.
    std::string raw = numberedLines(4000, 400, "20261217200000: 12,1,0,");
    for (size_t at = 40; at < raw.size(); at += 400)
        raw[at] = '\n', raw[at + 2] = '\r', raw[at + 4] = '\0';
    const struct {
        const char *what;
        std::string text;
        size_t head; // header repeated in front of every part
        size_t parts;
    } rows[] = {
        {"a datalog kept at the shipped limit", header + numberedLines(5000, 190), header.size(), 2},
        {"a datalog kept at a larger limit", header + numberedLines(13000, 190), header.size(), 4},
        {"high-resolution records", raw, 0, 3},
        {"a log one byte past a request", numberedLines(3500, 200) + std::string(1, 'x'), 0, 2},
        {"one line longer than a request", std::string(1500001, '7'), 0, 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const auto parts = UploadWindow::parts(row.text);
        ASSERT_EQ(parts.size(), row.parts);
        std::string joined = row.text.substr(0, row.head);
        size_t at = row.head;
        for (const auto &p : parts) {
            EXPECT_EQ(p.head, row.head);
            EXPECT_EQ(p.from, at) << "no gap, no overlap";
            const std::string body = UploadWindow::body(row.text, p);
            EXPECT_LE(body.size() - (row.text[p.to - 1] != '\n'), UploadWindow::MAX_BYTES);
            EXPECT_GE(body.size(), UploadWindow::MIN_BYTES) << "no sliver below the window";
            EXPECT_EQ(body.compare(0, row.head, row.text, 0, row.head), 0);
            const bool lastPart = p.to == row.text.size();
            if (row.text.find("\r\n") != std::string::npos && !lastPart) {
                EXPECT_EQ(row.text.compare(p.to - 2, 2, "\r\n"), 0) << "cut after a whole record";
            }
            joined += row.text.substr(p.from, p.to - p.from);
            at = p.to;
        }
        EXPECT_TRUE(joined == row.text);
    }
}

// A file that fits goes whole and byte for byte, as the whole-file reader
// gives it; one that doesn't fit goes in parts.
TEST(UploadWindow, FileThatFitsGoesWhole)
{
    const struct {
        const char *what;
        std::string text;
        std::string body; // of the single part; empty: split
    } rows[] = {
        {"the smallest", std::string(4999, 'a') + "\n", std::string(4999, 'a') + "\n"},
        {"the largest", std::string(700000, 'z'), std::string(700000, 'z') + "\n"},
        {"one byte more", std::string(700001, 'z'), ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const auto parts = UploadWindow::parts(row.text);
        if (row.body.empty()) {
            EXPECT_GT(parts.size(), 1u);
            continue;
        }
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(UploadWindow::body(row.text, parts[0]) == row.body);
    }
}
