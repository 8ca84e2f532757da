// Reviewer probe: TvMain is killed after its flush appended the staged lines
// to data.log but before it removed the hand-over and its note. TvWifi then
// uploads data.log whole (or its first part) before TvMain's next flush.
// Each record must reach the server or stay in data.log, once.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "FileBytes.h"
#include "LogSnapshot.h"
#include "TempRoot.h"
#include "UploadWindow.h"
#include "logger.h"

namespace {
std::string recs(int from, int count)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += "20261217200000: rec " + std::to_string(i) + ",route 1," + std::string(100, '0') + "\r\n";
    return out;
}
int twice(const std::string &all, int n)
{
    int dup = 0;
    for (int i = 0; i < n; ++i) {
        const std::string mark = ": rec " + std::to_string(i) + ",";
        size_t c = 0;
        for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1))
            ++c;
        dup += c > 1;
    }
    return dup;
}
} // namespace

TEST(RvAcrossHandOverNote, UploadBetweenACutFlushAndTheNextStartSendsEachRecordOnce)
{
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "upload sent whole" : "first part sent");
        TempRoot root;
        const std::string file = root.path("/trelvan/logs/data.log"), aside = file + ".sending";
        const std::string H = "-uid=\"x\",tid=\"T\"\r\n";
        const std::string before = H + recs(0, 50), staged = recs(50, 300);
        // The flush's state when the kill came: note written, lines appended,
        // hand-over and note not yet removed.
        fileBytes::put(file, before + staged);
        fileBytes::put(root.path("/tmp/data.log.handover"), staged);
        fileBytes::put(root.path("/tmp/data.log.handover.at"), std::to_string(before.size()));

        std::string sent, server;
        ASSERT_EQ(LogSnapshot::setAside(file, aside, sent), LogSnapshot::Taken::TAKEN);
        const auto parts = UploadWindow::parts(sent, sent.size() / 2 + 200);
        LogSnapshot::Progress done{sent.size(), 0};
        if (whole) {
            for (const auto &p : parts)
                server += UploadWindow::body(sent, p);
        } else {
            server += UploadWindow::body(sent, parts[0]);
            done = {parts[0].to, parts[0].head};
            ASSERT_TRUE(LogSnapshot::markSent(aside, done));
        }
        ASSERT_TRUE(LogSnapshot::putBack(file, aside, done));
        {
            logger panel(root.path("/trelvan/logs/"), "data.log", 1000000, true, false);
            panel.setHeader("-uid=\"x\",tid=\"T\"");
            panel.log_file_process();
        }
        const std::string left = fileBytes::of(file) == fileBytes::MISSING ? "" : fileBytes::of(file);
        EXPECT_EQ(twice(server + left, 350), 0) << "records both at the server and in data.log again; data.log now "
                                                << left.size() << " bytes, starting " << left.substr(0, 60);
    }
}
