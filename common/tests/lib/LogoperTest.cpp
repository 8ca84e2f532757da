#include "logoper.h"

#include "CutFlush.h"
#include "FileBytes.h"
#include "RecordTally.h"
#include "ShapeMatch.h"
#include "TempRoot.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <functional>
#include <set>
#include <vector>

namespace {
std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class Logoper : public ::testing::Test
{
protected:
    TempRoot root;
    functs f;
    std::string logs = root.path("/trelvan/logs/");
    std::string usb = root.path("/mnt/usb");
};
}

TEST_F(Logoper, DeleteEmptiesFolderButStagedLinesSurvive)
{
    logger log(logs, "GUI.log", 100000, false, true);
    for (const char *name : {"GUI.log", "GUI.log.0", "data.log"})
        f.writeFileContents(logs + name, "x");
    f.makeDir(logs + "emptydir");
    log.write_text("staged");
    logoper(logs).deleteLogFiles();
    EXPECT_TRUE(listing(logs).empty());
    log.log_file_process();
    EXPECT_EQ(f.getFileContents(logs + "GUI.log"), "staged\r\n\n");
    logoper(root.path("/missing/")).deleteLogFiles(); // nothing to do, no crash
}

TEST_F(Logoper, CopyToUsbNamesAndStamp)
{
    f.writeFileContents(logs + "GUI.log", "gui");
    f.writeFileContents(logs + "data.log", "data");
    f.makeDir(logs + "sub");
    EXPECT_EQ(logoper(logs).copyToUSB("001DC9A012FF_TRUCK-7"), 0);
    std::set<std::string> names = listing(usb);
    ASSERT_EQ(names.size(), 2u);
    const std::string head = "001DC9A012FF_TRUCK-7";
    std::set<std::string> stamps;
    for (const auto &n : names) {
        const bool gui = n.size() > 7 && n.compare(n.size() - 7, 7, "GUI.log") == 0;
        const std::string file = gui ? "GUI.log" : "data.log";
        EXPECT_TRUE(matchesShape(n, head + "_9999-99-99_99-99-99_" + file)) << n;
        stamps.insert(n.substr(head.size(), 21));
        EXPECT_EQ(f.getFileContents(usb + "/" + n), gui ? "gui\n" : "data\n");
    }
    EXPECT_EQ(stamps.size(), 1u) << "one stamp per transfer";
}

TEST_F(Logoper, CopyToUsbReplacesCharactersFatRefuses)
{
    f.writeFileContents(logs + "GUI.log", "gui");
    EXPECT_EQ(logoper(logs).copyToUSB("00:1d/c9\\a0?12*ff_\"T<1>|"), 0);
    std::set<std::string> names = listing(usb);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->rfind("00_1d_c9_a0_12_ff__T_1__", 0), 0u) << *names.begin();
    EXPECT_EQ(logoper::fatSafeName("a:b?c*d/e\\f\x01g.log"), "a_b_c_d_e_f_g.log");
}

TEST_F(Logoper, CopyToUsbCountsFailures)
{
    f.writeFileContents(logs + "GUI.log", "gui");
    f.writeFileContents(logs + "data.log", "data");
    ASSERT_TRUE(f.rmDir(usb, true, false)); // stick not mounted
    EXPECT_EQ(logoper(logs).copyToUSB("P_T"), 2);

    f.makeDir(usb);
    f.rmDir(logs, true, true);
    EXPECT_EQ(logoper(logs).copyToUSB("P_T"), 0);
    EXPECT_TRUE(listing(usb).empty());
    EXPECT_EQ(logoper(root.path("/missing/")).copyToUSB("P_T"), 0);
}

// After a transfer only what it copied goes: lines appended since, a file
// that came since and a file replaced since all stay.
TEST_F(Logoper, DeleteCopiedKeepsWhatCameAfterTheCopy)
{
    for (const char *name : {"GUI.log", "data.log", "datahr.log", "wifi.log"})
        f.writeFileContents(logs + name, std::string("copied ") + name);
    logoper::CopiedFiles copied;
    ASSERT_EQ(logoper(logs).copyToUSB("P_T", nullptr, &copied), 0);
    EXPECT_EQ(copied.size(), 4u);
    logger data(logs, "data.log", 100000, true, false);
    data.write_text("after");
    data.log_file_process();
    f.writeFileContents(logs + "new.log", "new");
    ASSERT_TRUE(f.writeFileContents(logs + "wifi.log.tmp", "replaced"));
    ASSERT_EQ(rename((logs + "wifi.log.tmp").c_str(), (logs + "wifi.log").c_str()), 0);
    logoper(logs).deleteCopied(copied);
    std::set<std::string> left = listing(logs);
    left.erase(".keep"); // the shipped folder's placeholder is no log
    EXPECT_EQ(left, (std::set<std::string>{"data.log", "new.log", "wifi.log"}));
    EXPECT_EQ(f.getFileContents(logs + "data.log"), "after\r\n\n");
    EXPECT_EQ(f.getFileContents(logs + "wifi.log"), "replaced\n");
}

// What happened to a copied file between the copy and the clear. An upload
// that removes data.log frees its inode, and the next data.log is given the
// same number at once: rewriting the file in place here keeps the inode, as
// that does. Only a file that still begins with the copied bytes loses them.
TEST_F(Logoper, DeleteCopiedKnowsAFileByWhatItHolds)
{
    const std::string copiedText = "20261218000000: rec 1\r\n20261218000010: rec 2\r\n";
    const std::string newer = "20261218000020: rec 3\r\n";
    const std::string other = "-uid=\"1\"\r\n20261218000100: new 1\r\n20261218000110: new 2\r\n";
    const std::string missing = "<missing>";
    struct Case {
        const char *name;
        std::function<void(const std::string &)> meanwhile;
        std::string after; // the file after the clear; empty: removed
    } cases[] = {
        {"unchanged", [](const std::string &) {}, ""},
        {"lines appended", [&](const std::string &p) { ASSERT_TRUE(f.writeFileContents(p, newer, true)); },
         newer},
        {"a new log under the old inode, longer",
         [&](const std::string &p) { ASSERT_TRUE(f.writeFileContents(p, other)); }, other},
        {"a new log under the old inode, as long",
         [&](const std::string &p) {
             ASSERT_TRUE(f.writeFileContents(p, std::string(copiedText.size() - 2, 'x') + "\r\n"));
         },
         std::string(copiedText.size() - 2, 'x') + "\r\n"},
        {"a new log under the old inode, shorter",
         [&](const std::string &p) { ASSERT_TRUE(f.writeFileContents(p, newer)); }, newer},
        {"replaced by another file",
         [&](const std::string &p) {
             ASSERT_TRUE(f.writeFileContents(p + ".tmp", other));
             ASSERT_EQ(rename((p + ".tmp").c_str(), p.c_str()), 0);
         },
         other},
        {"removed", [](const std::string &p) { unlink(p.c_str()); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.rmDir(root.path("/trelvan/logs"), true, true);
        const std::string file = logs + "data.log";
        ASSERT_TRUE(f.writeFileContents(file, copiedText));
        logoper::CopiedFiles copied;
        ASSERT_EQ(logoper(logs).copyToUSB("P_T", nullptr, &copied), 0);
        c.meanwhile(file);
        logoper(logs).deleteCopied(copied);
        EXPECT_EQ(f.isFile(file) ? f.getFileContents(file) : missing, c.after.empty() ? missing : c.after + "\n");
    }
}

// Files of a step still in progress in the log folder are no logs of their
// own: an upload's snapshot (its records reach the server or come back into
// the log, so the stick gets each once) and a rewrite not yet renamed into
// place (its lines are in the log it replaces). Neither is copied nor cut.
TEST_F(Logoper, TransferLeavesOutFilesOfAStepInProgress)
{
    const struct {
        const char *name;
        bool copied;
    } rows[] = {
        {"data.log", true},
        {"data.log.sending", false},
        {"GUI.log.sending", false},
        {"data.log.tvnew", false},
        {"GUI.log.0", true},
    };
    for (const auto &row : rows)
        f.writeFileContents(logs + row.name, std::string("lines of ") + row.name);
    logoper::CopiedFiles copied;
    ASSERT_EQ(logoper(logs).copyToUSB("P_T", nullptr, &copied), 0);
    const std::set<std::string> onStick = listing(usb);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        for (const std::string &n : onStick)
            found = found || (n.size() > strlen(row.name) && n.compare(n.size() - strlen(row.name), std::string::npos,
                                                                        row.name) == 0 &&
                              n[n.size() - strlen(row.name) - 1] == '_');
        EXPECT_EQ(found, row.copied);
        EXPECT_EQ(copied.count(row.name), row.copied ? 1u : 0u);
    }
    logoper(logs).deleteCopied(copied);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(f.isFile(logs + row.name), !row.copied);
    }
}

// A writer's flush killed after its append (its hand-over and note left),
// then a transfer to the stick with the copied part cut off, or a clear, then
// the writer's next start: each record is on the stick or in the log once,
// and a cleared one does not come back.
TEST_F(Logoper, TransferOrClearAfterACutFlushKeepsEachRecordOnce)
{
    const std::string old = RecordTally::records("old", 0, 40);
    const std::string staged = RecordTally::records("new", 0, 300);
    for (const CutFlush::Kind &kind : CutFlush::kinds()) {
        for (bool clear : {false, true}) {
            SCOPED_TRACE(std::string(kind.file) + (clear ? ", cleared" : ", copied to the stick"));
            f.rmDir(logs, true, true);
            f.rmDir(usb, true, true);
            for (const std::string &w : CutFlush::writerFiles(kind.file))
                (void)unlink(w.c_str());
            (void)CutFlush::afterAppend(logs, kind, old, staged);
            if (clear) {
                logoper(logs).deleteLogFiles();
            } else {
                logoper::CopiedFiles copied;
                ASSERT_EQ(logoper(logs).copyToUSB("T", nullptr, &copied), 0);
                logoper(logs).deleteCopied(copied);
            }
            {
                logger writer(logs, kind.file, 1000000, kind.compact, kind.rotate);
                writer.log_file_process();
            }
            RecordTally olds("old"), news("new");
            std::vector<std::string> texts{fileBytes::of(logs + kind.file)};
            for (const std::string &name : listing(usb))
                texts.push_back(fileBytes::of(usb + "/" + name));
            for (const std::string &text : texts) {
                olds.add(text);
                news.add(text);
            }
            for (const auto &tag : {std::make_pair(&olds, 40), std::make_pair(&news, 300)}) {
                const RecordTally &tally = *tag.first;
                EXPECT_EQ(tally.torn(), 0);
                EXPECT_EQ(tally.twice(tag.second), 0) << "records twice";
                EXPECT_EQ(clear ? tag.second - tally.lost(tag.second) : tally.lost(tag.second), 0)
                    << (clear ? "cleared records back" : "records lost");
            }
        }
    }
}
