#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "LogSnapshot.h"
#include "SmallDisk.h"
#include "TempRoot.h"
#include "logger.h"

namespace {

std::string readAll(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// The panel flushes its log into the folder while the daemon sets uploads
// aside and puts them back, sent in part or not at all: every line stays,
// once, and the unsent lines stay in front of the newer ones.
TEST(LogSnapshot, NoLineIsLostWhileAWriterAppendsThroughout)
{
    TempRoot root;
    const std::string folder = root.path("/trelvan/logs/");
    const std::string file = folder + "GUI.log";
    const std::string aside = file + ".sending";
    {
        std::ofstream(file, std::ios::binary) << std::string(6000, 'h') << "\r\n";
    }
    logger panel(folder, "GUI.log", 100 * 1000 * 1000, true, false);

    const int lines = 1500;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < lines; ++i) {
            panel.log_item("line " + std::to_string(i), logger::LOG_NOTICE);
            panel.log_file_process();
        }
        done = true;
    });
    std::string sentLines;
    for (int round = 0; !done || round < 50; ++round) {
        std::string sent;
        if (LogSnapshot::setAside(file, aside, sent) != LogSnapshot::Taken::TAKEN)
            continue; // nothing in the folder at this moment
        // Every other upload succeeds for the head of its snapshot only.
        const size_t head = round % 2 ? sent.find("\r\n") + 2 : 0;
        sentLines += sent.substr(0, head);
        LogSnapshot::putBack(file, aside, {head, 0});
    }
    writer.join();

    const std::string all = sentLines + readAll(file);
    std::set<int> seen;
    size_t count = 0;
    int last = -1;
    bool ordered = true;
    for (size_t at = all.find(": line "); at != std::string::npos; at = all.find(": line ", at + 1)) {
        const int n = std::stoi(all.substr(at + 7));
        seen.insert(n);
        ordered = ordered && n > last;
        last = n;
        ++count;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(lines));
    EXPECT_EQ(count, static_cast<size_t>(lines));
    EXPECT_TRUE(ordered);
    EXPECT_FALSE(root.exists("/trelvan/logs/GUI.log.sending"));
}

// A disk with no room: the put-back fails, says so, the snapshot stays
// whole and the next upload does not move the grown log over it. With room
// for the new lines but not for a second copy of the snapshot, it succeeds.
TEST(LogSnapshot, FullDiskLosesNoLine)
{
    const struct {
        const char *what;
        size_t room;
        bool putBack;
    } rows[] = {
        {"no room at all", 0, false},
        {"room for the new lines, not for the whole snapshot", 4096, true},
    };
    const std::string unsent(6000, 'u'), newer(3000, 'n');
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempRoot root;
        SmallDisk disk;
        std::string why;
        if (!disk.mountOver(root.path("/trelvan/logs"), 64 * 1024, why))
            GTEST_SKIP() << why;
        const std::string file = root.path("/trelvan/logs/GUI.log");
        const std::string aside = file + ".sending";
        std::ofstream(file, std::ios::binary) << unsent;
        std::string sent;
        ASSERT_EQ(LogSnapshot::setAside(file, aside, sent), LogSnapshot::Taken::TAKEN);
        std::ofstream(file, std::ios::binary) << newer;
        disk.fillLeaving(row.room);
        EXPECT_EQ(LogSnapshot::putBack(file, aside), row.putBack);
        if (!row.putBack) {
            EXPECT_TRUE(readAll(aside) == unsent);
            EXPECT_EQ(LogSnapshot::setAside(file, aside, sent), LogSnapshot::Taken::REFUSED); // the next upload
            EXPECT_TRUE(readAll(aside) == unsent);
            disk.unfill();
            EXPECT_TRUE(LogSnapshot::putBack(file, aside));
        }
        EXPECT_TRUE(readAll(file) == unsent + newer) << readAll(file).size();
        EXPECT_FALSE(root.exists("/trelvan/logs/GUI.log.sending"));
    }
}
