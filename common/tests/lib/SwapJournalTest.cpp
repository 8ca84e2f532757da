// A swap of staged files stopped at each of its renames in turn (the child
// process ends there, as a kill or a power cut would end it), then the next
// start's recovery: the tree is wholly old or wholly new, with no leftovers.
#include "JournalCut.h"
#include "PrivateMounts.h"
#include "SwapJournal.h"
#include "TempRoot.h"
#include "safeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <dirent.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Tree {
    std::vector<std::string> dests; // old files and new ones side by side
    std::vector<std::string> added; // new files only
};

// Every name under `dir`, recursively, relative to it.
void listTree(const std::string &dir, const std::string &rel, std::vector<std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string full = dir + "/" + name;
        lstat(full.c_str(), &st);
        out.push_back(rel + name);
        if (S_ISDIR(st.st_mode))
            listTree(full, rel + name + "/", out);
    }
    closedir(d);
}

class SwapJournalTest : public ::testing::Test
{
protected:
    // 12 files replaced and 3 added, in two folders; every new one staged.
    std::vector<std::string> stageInstall()
    {
        std::vector<std::string> dests;
        for (int i = 0; i < 15; ++i) {
            const std::string dest = root.path((i % 2 ? "/usr/bin/p" : "/trelvan/files/f") + std::to_string(i));
            if (i < 12)
                root.writeFile(dest.substr(root.root().size()), "old " + std::to_string(i));
            root.writeFile(safeFile::tempFor(dest).substr(root.root().size()), "new " + std::to_string(i));
            dests.push_back(dest);
        }
        return dests;
    }

    // "old", "new", or what is wrong.
    std::string state(const std::vector<std::string> &dests)
    {
        int olds = 0, news = 0;
        for (size_t i = 0; i < dests.size(); ++i) {
            const std::string rel = dests[i].substr(root.root().size());
            const bool there = root.exists(rel);
            const std::string content = there ? root.readFile(rel) : "";
            if (content == "new " + std::to_string(i))
                ++news;
            else if ((i < 12 && content == "old " + std::to_string(i)) || (i >= 12 && !there))
                ++olds;
        }
        std::vector<std::string> names;
        listTree(root.root(), "", names);
        for (const std::string &n : names)
            if (n.find(".tvold") != std::string::npos || n.find(".tvnew") != std::string::npos ||
                n.find("install.journal") != std::string::npos)
                return "leftover " + n;
        if (news == int(dests.size()))
            return "new";
        if (olds == int(dests.size()))
            return "old";
        return std::to_string(olds) + " old, " + std::to_string(news) + " new";
    }

    TempRoot root;
};

TEST_F(SwapJournalTest, CutAtEveryRenameIsFinishedAtTheNextStart)
{
    const int renames = 15;
    for (int cut = 0; cut <= renames; ++cut) {
        SCOPED_TRACE("stopped before rename " + std::to_string(cut + 1));
        const std::vector<std::string> dests = stageInstall();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int n = 0;
            SwapJournal::setBeforeRename([&n, cut] {
                if (n++ == cut)
                    _exit(7);
            });
            std::string why;
            SwapJournal::swap(dests, why);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(cut < renames ? 7 : 0, WEXITSTATUS(status));
        if (cut < renames) {
            EXPECT_TRUE(root.exists("/trelvan/install.journal"));
            EXPECT_NE("", SwapJournal::recover());
        }
        EXPECT_EQ("new", state(dests));
        EXPECT_EQ("", SwapJournal::recover()); // nothing more to do
    }
}

// A second install while the journal of one cut short is still pending
// never writes over it: the first is still finished whole at the next start.
TEST_F(SwapJournalTest, PendingJournalIsNeverWrittenOver)
{
    const std::vector<std::string> dests = stageInstall();
    ASSERT_TRUE(JournalCut::at(5, [&] { std::string why; SwapJournal::swap(dests, why); }));
    const std::string second = root.path("/trelvan/files/other");
    root.writeFile("/trelvan/files/other", "old other");
    root.writeFile(safeFile::tempFor(second).substr(root.root().size()), "new other");
    std::string why;
    EXPECT_FALSE(SwapJournal::swap({second}, why));
    EXPECT_EQ("old other", root.readFile("/trelvan/files/other"));
    EXPECT_NE("", SwapJournal::recover());
    EXPECT_EQ("new", state(dests));
}

// A recovery run while the install's writer is alive and mid-swap (another
// program's start, TvSupervisor's restart of TvWifi beside TvMain's profile
// install) leaves the journal to its writer; once the writer is dead, the
// same recovery finishes the install.
TEST_F(SwapJournalTest, RecoveryNeverTakesAJournalFromItsLiveWriter)
{
    for (const bool writerDies : {false, true}) {
        for (const int at : {0, 7, 14}) {
            SCOPED_TRACE(std::string(writerDies ? "writer killed" : "writer alive") + " at rename " +
                         std::to_string(at + 1));
            const std::vector<std::string> dests = stageInstall();
            int ready[2], go[2];
            ASSERT_EQ(0, pipe(ready));
            ASSERT_EQ(0, pipe(go));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int n = 0;
                SwapJournal::setBeforeRename([&] {
                    if (n++ != at)
                        return;
                    char c = 0;
                    (void)!write(ready[1], &c, 1);
                    (void)!read(go[0], &c, 1);
                });
                std::string why;
                _exit(SwapJournal::swap(dests, why) ? 0 : 1);
            }
            char c = 0;
            ASSERT_EQ(1, read(ready[0], &c, 1));
            int status = 0;
            if (writerDies) {
                kill(child, SIGKILL);
                ASSERT_EQ(child, waitpid(child, &status, 0));
                EXPECT_NE("", SwapJournal::recover());
            } else {
                const std::string said = SwapJournal::recover();
                EXPECT_TRUE(root.exists("/trelvan/install.journal")) << said;
                ASSERT_EQ(1, write(go[1], &c, 1));
                ASSERT_EQ(child, waitpid(child, &status, 0));
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's own swap failed";
            }
            EXPECT_EQ("new", state(dests));
            for (int fd : {ready[0], ready[1], go[0], go[1]})
                ::close(fd);
        }
    }
}

// A file that cannot be put in place after 15 others puts every old one back.
TEST_F(SwapJournalTest, FailurePartWayPutsEveryOldFileBack)
{
    std::vector<std::string> dests = stageInstall();
    const std::string blocker = root.path("/usr/bin/blocked");
    ASSERT_EQ(0, mkdir(blocker.c_str(), 0755));
    ASSERT_EQ(0, mkdir((blocker + "/inside").c_str(), 0755)); // a full folder cannot be renamed over
    root.writeFile("/usr/bin/blocked.tvnew", "new 15");
    dests.push_back(blocker);
    std::string why;
    EXPECT_FALSE(SwapJournal::swap(dests, why));
    EXPECT_NE(std::string::npos, why.find(blocker)) << why;
    dests.pop_back();
    EXPECT_EQ("old", state(dests));
    EXPECT_FALSE(root.exists("/trelvan/install.journal"));
}

} // namespace

namespace {

class SwapJournalProbe : public SwapJournalTest
{
protected:
    bool cutAt(int cut, const std::function<void()> &what) { return JournalCut::at(cut, what); }
};

// A recovery that must undo (one file cannot go in) is itself cut at each of
// its renames; the next start, with the obstacle gone, finds one whole tree.
TEST_F(SwapJournalProbe, RecoveryCutPartWayIsFinishedAtTheNextStart)
{
    for (int cut = 0;; ++cut) {
        SCOPED_TRACE("recovery stopped before rename " + std::to_string(cut + 1));
        std::vector<std::string> dests = stageInstall();
        const std::string blocker = root.path("/usr/bin/blocked");
        ASSERT_EQ(0, mkdir(blocker.c_str(), 0755));
        ASSERT_EQ(0, mkdir((blocker + "/inside").c_str(), 0755));
        root.writeFile("/usr/bin/blocked.tvnew", "new 15");
        dests.push_back(blocker);
        ASSERT_TRUE(cutAt(14, [&] { std::string why; SwapJournal::swap(dests, why); }));
        const bool stopped = cutAt(cut, [] { SwapJournal::recover(); });
        // The obstacle goes for a plain file: the next recovery can go
        // forward, so files already put back must still have their new one.
        rmdir((blocker + "/inside").c_str());
        rmdir(blocker.c_str());
        root.writeFile("/usr/bin/blocked", "old 15");
        SwapJournal::recover();
        dests.pop_back();
        unlink(blocker.c_str());
        unlink((blocker + ".tvnew").c_str());
        const std::string s = state(dests);
        EXPECT_TRUE(s == "old" || s == "new") << s;
        for (const std::string &d : dests) {
            unlink(d.c_str());
        }
        if (!stopped)
            break;
    }
}

// A journal is local input: one that is empty, torn, or names files outside
// the system's tree (or reaches them through a link or "..") changes nothing
// and is dropped, even where a file it names cannot go in (the undo path).
TEST_F(SwapJournalProbe, JournalThatCannotBeFollowedChangesNothing)
{
    const std::string outside = root.root() + "-outside";
    const std::string away = outside.substr(outside.rfind('/') + 1);
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    ASSERT_EQ(0, symlink(outside.c_str(), root.path("/trelvan/away").c_str()));
    const std::string blocked = std::string("1") + root.path("/usr/bin/blocked") + '\0';
    const std::string undo = std::string("0") + outside + "/y" + '\0' + blocked;
    const std::string journals[] = {
        "",
        "garbage",
        "tvswap 1\n1" + root.path("/usr/bin/p1"),      // torn: no end
        "tvswap 1\n1" + outside + "/x" + '\0' + undo,
        "tvswap 1\n1" + root.path("/../") + away + "/x" + '\0' + undo,
        "tvswap 1\n1" + root.path("/trelvan/away/x") + '\0' + undo,
        "tvswap 1\n1" + root.path("/trelvan/./../../") + outside.substr(1) + "/x" + '\0' + undo,
        "tvswap 1\n1x" + std::string(1, '\0') + undo,
    };
    for (const std::string &journal : journals) {
        SCOPED_TRACE(journal);
        for (const char *f : {"/x", "/x.tvnew", "/y"})
            std::ofstream(outside + f) << "mine";
        root.writeFile("/usr/bin/p1", "old");
        root.writeFile("/usr/bin/p1.tvnew", "new");
        root.writeFile("/usr/bin/blocked.tvnew", "new");
        mkdir(root.path("/usr/bin/blocked").c_str(), 0755);
        mkdir(root.path("/usr/bin/blocked/inside").c_str(), 0755);
        root.writeFile("/trelvan/install.journal", journal);
        EXPECT_NE(std::string::npos, SwapJournal::recover().find("Dropped"));
        EXPECT_FALSE(root.exists("/trelvan/install.journal"));
        EXPECT_EQ("old", root.readFile("/usr/bin/p1"));
        for (const char *f : {"/x", "/x.tvnew", "/y"}) {
            std::ifstream in(outside + f);
            std::string got;
            in >> got;
            EXPECT_EQ("mine", got) << f;
        }
    }
    std::filesystem::remove_all(outside);
}

// A journal that cannot be written (full disk) stops the swap before any rename.
TEST_F(SwapJournalProbe, UnwritableJournalLeavesTheOldTree)
{
    const std::vector<std::string> dests = stageInstall();
    ASSERT_EQ(0, mkdir(root.path("/trelvan/install.journal.tvnew").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.path("/trelvan/install.journal.tvnew/full").c_str(), 0755));
    std::string why;
    EXPECT_FALSE(SwapJournal::swap(dests, why));
    EXPECT_NE(std::string::npos, why.find("install.journal")) << why;
    rmdir(root.path("/trelvan/install.journal.tvnew/full").c_str());
    rmdir(root.path("/trelvan/install.journal.tvnew").c_str());
    EXPECT_EQ("", SwapJournal::recover());
    EXPECT_EQ("old", state(dests));
}

} // namespace

namespace {

// The board runs with its root read-only; only an install makes it
// writable. Here the programs' folder (/usr) is a file system of its own,
// really read-only, in a mount namespace of the test's own; the journal's
// (/trelvan) stays writable unless a row says otherwise.
class SwapJournalReadOnly : public SwapJournalTest
{
protected:
    std::string usr() const { return root.path("/usr"); }
    std::string trelvan() const { return root.path("/trelvan"); }
    bool remounted(const char *how, const std::string &dir) const
    {
        for (const std::string &c : root.stubCalls())
            if (c == std::string("mount -o ") + how + " " + dir)
                return true;
        return false;
    }
};

// A recovery meets the read-only root after a power cut: it makes the root
// writable and finishes the install, leaving the root read-only again; where
// it cannot, it keeps the journal, never says it undid what it could not,
// and the next recovery once the root is writable finishes the whole install.
TEST_F(SwapJournalReadOnly, RecoveryOnAReadOnlyRootEndsWhole)
{
    const struct {
        const char *what;
        int cut;
        bool remountWorks;
        bool journalReadOnly;
    } rows[] = {
        {"root remounted, cut before the first rename", 0, true, false},
        {"root remounted, cut half-way", 7, true, false},
        {"root remounted, cut before the last rename", 14, true, false},
        {"root stays read-only, cut before the first rename", 0, false, false},
        {"root stays read-only, cut half-way", 7, false, false},
        {"root stays read-only, cut before the last rename", 14, false, false},
        {"root and journal's disk read-only, both remounted", 7, true, true},
        {"root and journal's disk stay read-only", 7, false, true},
    };
    const std::string skip = PrivateMounts::run([&] {
        ASSERT_TRUE(PrivateMounts::ownDisk(usr(), 4 << 20));
        ASSERT_TRUE(PrivateMounts::ownDisk(trelvan(), 16 << 20));
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            const std::vector<std::string> dests = stageInstall();
            ASSERT_TRUE(JournalCut::at(r.cut, [&] { std::string why; SwapJournal::swap(dests, why); }));
            const std::string before = state(dests);
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr(), true));
            if (r.journalReadOnly) {
                ASSERT_TRUE(PrivateMounts::setReadOnly(trelvan(), true));
            }
            root.clearStubCalls();
            if (r.remountWorks)
                unsetenv("TV_STUB_RC_mount");
            else
                setenv("TV_STUB_RC_mount", "32", 1);

            const std::string said = SwapJournal::recover();
            EXPECT_TRUE(remounted("remount,rw", usr()));
            if (r.remountWorks) {
                EXPECT_EQ(0u, said.find("Finished an install cut short")) << said;
                EXPECT_EQ("new", state(dests));
                EXPECT_TRUE(PrivateMounts::isReadOnly(usr())) << "the root is left writable";
                EXPECT_TRUE(remounted("remount,ro", usr()));
                EXPECT_EQ(r.journalReadOnly, PrivateMounts::isReadOnly(trelvan()));
            } else {
                EXPECT_EQ(std::string::npos, said.find("Undid")) << said;
                EXPECT_EQ(std::string::npos, said.find("Finished")) << said;
                EXPECT_NE(std::string::npos, said.find("journal is kept")) << said;
                EXPECT_TRUE(SwapJournal::pending());
                EXPECT_EQ(before, state(dests)) << "a recovery that cannot end whole changed the tree";
                EXPECT_FALSE(remounted("remount,ro", usr())) << "remounted what it had not made writable";
            }
            // Once the root can be written, the next start ends the install whole.
            unsetenv("TV_STUB_RC_mount");
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr(), false));
            ASSERT_TRUE(PrivateMounts::setReadOnly(trelvan(), false));
            SwapJournal::recover();
            EXPECT_EQ("new", state(dests));
            EXPECT_FALSE(SwapJournal::pending());
        }
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// An install whose file system turns read-only part-way (a rename fails)
// puts the old files back; where an old file cannot go back either, the
// journal stays, with every file it needs, and a later recovery ends the
// install whole. Never a journal gone over a half-swapped tree.
TEST_F(SwapJournalReadOnly, SwapFailingPartWayKeepsItsJournalUntilItEndsWhole)
{
    const struct {
        const char *what;
        int readOnlyAt; // the rename before which /usr turns read-only
        bool undone;    // every old file is back at once
    } rows[] = {
        {"read-only before the first file there (nothing of it renamed)", 1, true},
        {"read-only after two of its files went in", 5, false},
        {"read-only before its last file", 13, false},
    };
    const std::string skip = PrivateMounts::run([&] {
        ASSERT_TRUE(PrivateMounts::ownDisk(usr(), 4 << 20));
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            std::vector<std::string> dests = stageInstall();
            int n = 0;
            SwapJournal::setBeforeRename([&] {
                if (n++ == r.readOnlyAt)
                    PrivateMounts::setReadOnly(usr(), true);
            });
            std::string why;
            EXPECT_FALSE(SwapJournal::swap(dests, why));
            SwapJournal::setBeforeRename(nullptr);
            EXPECT_NE(std::string::npos, why.find(root.path("/usr/bin/p" + std::to_string(r.readOnlyAt)))) << why;
            if (r.undone) {
                // The copies the swap made there may stay (the disk refused
                // their removal); the targets are all old again.
                EXPECT_FALSE(SwapJournal::pending());
                ASSERT_TRUE(PrivateMounts::setReadOnly(usr(), false));
                for (size_t i = 0; i < dests.size(); ++i)
                    EXPECT_EQ(i < 12 ? "old " + std::to_string(i) : "",
                              root.exists(dests[i].substr(root.root().size()))
                                  ? root.readFile(dests[i].substr(root.root().size()))
                                  : "")
                        << dests[i];
                for (const std::string &d : dests) {
                    unlink(safeFile::tempFor(d).c_str());
                    unlink(SwapJournal::keptFor(d).c_str());
                }
                continue;
            }
            EXPECT_NE(std::string::npos, why.find("journal is kept")) << why;
            EXPECT_TRUE(SwapJournal::pending());
            ASSERT_TRUE(PrivateMounts::setReadOnly(usr(), false));
            EXPECT_EQ(0u, SwapJournal::recover().find("Finished an install cut short"));
            EXPECT_EQ("new", state(dests));
        }
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

} // namespace
