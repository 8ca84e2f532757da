/*
 * Runs the file side of functs against real files: reading, writing, copying, deleting, and the
 * checksum trailer put on archives. The fixture makes a work folder before each test, and its
 * member f, built with the default mode, lays files out and reads results back. Reads through f
 * gain a line feed, so expected contents end in one "\n" more than was written, while getFileSize
 * gives the plain byte count. Tests that depend on COPY_MODE build further functs objects, as the
 * mode is given at construction and affects both how reads end and the permissions a copy leaves.
 */
#include "functs.h"

#include "FileSizeBound.h"
#include "SmallDisk.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Masks off the file type bits so the result compares directly with values such as 0774. A failed
// stat gives 0, so a missing file can't pass for one with mode 0774 or 0600.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. If the work
// folder can't be made, the ASSERT in SetUp fails and the test body doesn't run.
class FunctsFile : public ::testing::Test
{
protected:
    TempRoot root;
    functs f;
    std::string p(const std::string &rel) const { return root.path("/work/" + rel); }
    void SetUp() override { ASSERT_TRUE(f.makeDir(root.path("/work"))); }
};
}

TEST_F(FunctsFile, GetFileContentsLineForm)
{
    // The panel's reader pads a file's final line feed; the other programs' read it exactly.
    const functs exact(functs::CM_KEEP);
    // The default form adds a line feed whatever the file ends in, so an empty file reads as "\n".
    // The CM_KEEP form adds one only after an unfinished last line: "a\nb" gains it, "a\nb\n" and
    // an empty file don't.
    struct Case {
        std::string content, panel, other;
    } cases[] = {
        {"a\nb\n", "a\nb\n\n", "a\nb\n"},
        {"a\nb", "a\nb\n", "a\nb\n"},
        {"", "\n", ""},
        {"x\r\n", "x\r\n\n", "x\r\n"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(f.writeFileContents(p("f"), c.content));
        EXPECT_EQ(f.getFileContents(p("f")), c.panel);
        EXPECT_EQ(exact.getFileContents(p("f")), c.other);
    }
    // With the default form "" means the file is missing, as an empty one reads "\n"; with CM_KEEP
    // the two read alike.
    EXPECT_EQ(f.getFileContents(p("missing")), "");
    EXPECT_EQ(exact.getFileContents(p("missing")), "");
}

// A file read for a use of a known size: the same lines as getFileContents
// when it is a plain file within the bound, nothing else, and never a wait.
TEST_F(FunctsFile, BoundedReadTakesOnlyPlainFilesWithinTheBound)
{
    const functs exact(functs::CM_KEEP);
    // The bound is inclusive and counts bytes on disk: 64 are read and 65 refused, though the
    // 64-byte file comes back as 65 characters with its added line feed.
    const size_t bound = 64;
    struct Case {
        const char *name;
        std::function<void(const std::string &)> lay;
        bool read;
    } cases[] = {
        {"a short file", [&](const std::string &at) { f.writeFileContents(at, "a\nb"); }, true},
        {"a file of the bound", [&](const std::string &at) { f.writeFileContents(at, std::string(bound, 'x')); }, true},
        {"one byte past it", [&](const std::string &at) { f.writeFileContents(at, std::string(bound + 1, 'x')); },
         false},
        {"a sparse file of 4 GiB",
         [&](const std::string &at) {
             // The file grows to 4,294,967,296 bytes without using that much disk. A size cut to
             // 32 bits would be 0 and pass the bound. off_t is applied before the shift because 4
             // << 30 overflows an int.
             f.writeFileContents(at, "");
             ASSERT_EQ(::truncate(at.c_str(), off_t(4) << 30), 0);
         },
         false},
        {"missing", [](const std::string &) {}, false},
        {"a folder", [&](const std::string &at) { f.makeDir(at); }, false},
        {"a FIFO", [](const std::string &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, false},
        {"a link to a device that never ends", [](const std::string &at) { ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); },
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name for each case (b1, b2, ...) keeps an earlier folder, FIFO or link out of
        // the way.
        const std::string at = p("b" + std::to_string(++n));
        // An ASSERT inside a lambda leaves only the lambda; this wrapper makes its failure end the
        // test too.
        ASSERT_NO_FATAL_FAILURE(c.lay(at));
        for (const functs *reader : std::initializer_list<const functs *>{&f, &exact}) {
            // Starts non-empty to show that a refused read clears the output.
            std::string out = "old";
            EXPECT_EQ(reader->getFileContentsBounded(at, bound, out), c.read);
            // The unbounded reader is called only for accepted files, so it never meets the FIFO
            // or the endless device.
            EXPECT_EQ(out, c.read ? reader->getFileContents(at) : std::string());
        }
    }
}

TEST_F(FunctsFile, WriteStatAndTests)
{
    // Writing doesn't create a missing parent folder.
    EXPECT_FALSE(f.writeFileContents(p("nodir/f"), "x"));
    EXPECT_FALSE(f.isDirectory(p("nodir")));
    ASSERT_TRUE(f.writeFileContents(p("f"), "abc"));
    // The third argument appends: "abc" and "de" make the 5 bytes expected below.
    ASSERT_TRUE(f.writeFileContents(p("f"), "de", true));
    EXPECT_EQ(f.getFileSize(p("f")), 5);
    EXPECT_GT(f.fileMTime(p("f")), 0);
    EXPECT_EQ(f.getFileSize(p("missing")), 0);
    EXPECT_EQ(f.fileMTime(p("missing")), 0);
    EXPECT_TRUE(f.isFile(p("f")));
    EXPECT_FALSE(f.isDirectory(p("f")));
    EXPECT_FALSE(f.isFile(root.path("/work")));
    EXPECT_TRUE(f.isDirectory(root.path("/work")));
    // makeDir fails on a folder that already exists, and makes one level only, so "a/b" fails
    // without "a".
    EXPECT_FALSE(f.makeDir(root.path("/work")));
    EXPECT_FALSE(f.makeDir(p("a/b")));
}

TEST_F(FunctsFile, CopyFileModesPerProgram)
{
    // An afterCopy of 0 means that the copy must not set 0774.
    struct Case {
        functs::COPY_MODE mode;
        mode_t afterCopy;
    } cases[] = {
        {functs::CM_ALWAYS, 0774},
        {functs::CM_ON_SUCCESS, 0774},
        {functs::CM_KEEP, 0},
    };
    f.writeFileContents(p("src"), "payload");
    for (const auto &c : cases) {
        functs g(c.mode);
        // Without this, the 0774 left by the case before would still be on the file when CM_KEEP
        // is tried.
        unlink(p("dst").c_str());
        EXPECT_TRUE(g.copyFile(p("src"), p("dst"), true));
        EXPECT_EQ(f.getFileContents(p("dst")), "payload\n");
        if (c.afterCopy)
            EXPECT_EQ(modeOf(p("dst")), c.afterCopy);
        else
            EXPECT_NE(modeOf(p("dst")), 0774u);
    }
}

// A FIFO with no writer or a device where a file is looked for is no
// source: refused at once, never waited on or read without end.
TEST_F(FunctsFile, CopyFromMissingOrSpecialSourceLeavesDestinationUntouched)
{
    ASSERT_EQ(mkfifo(p("fifo").c_str(), 0644), 0);
    ASSERT_TRUE(f.makeDir(p("folder")));
    for (const std::string &from : {p("missing"), p("fifo"), p("folder"), std::string("/dev/zero")}) {
        SCOPED_TRACE(from);
        const FileSizeBound bound(1 << 20);
        for (auto mode : {functs::CM_ALWAYS, functs::CM_ON_SUCCESS, functs::CM_KEEP}) {
            for (bool app : {false, true}) {
                functs g(mode);
                f.writeFileContents(p("dst"), "keep me");
                // A mode unlike 0774 reveals a copy that changes permissions before it has checked
                // its source.
                chmod(p("dst").c_str(), 0600);
                EXPECT_FALSE(g.copyFile(from, p("dst"), false, app));
                EXPECT_EQ(f.getFileContents(p("dst")), "keep me\n");
                EXPECT_EQ(modeOf(p("dst")), 0600u);
                // With no destination yet, a copy that opened it before checking the source would
                // leave an empty file behind.
                EXPECT_FALSE(g.copyFile(from, p("new"), false, app));
                EXPECT_FALSE(f.isFile(p("new")));
            }
        }
    }
}

TEST_F(FunctsFile, CopyFileAppendAndUnwritableDestination)
{
    f.writeFileContents(p("src"), "two");
    f.writeFileContents(p("dst"), "one");
    // The fourth argument appends; without it the next copy replaces the contents.
    EXPECT_TRUE(f.copyFile(p("src"), p("dst"), false, true));
    EXPECT_EQ(f.getFileContents(p("dst")), "onetwo\n");
    EXPECT_TRUE(f.copyFile(p("src"), p("dst"), false));
    EXPECT_EQ(f.getFileContents(p("dst")), "two\n");
    EXPECT_FALSE(f.copyFile(p("src"), p("nodir/dst"), false));
    // An empty source gives an empty destination.
    f.writeFileContents(p("empty"), "");
    EXPECT_TRUE(f.copyFile(p("empty"), p("dst"), true));
    // Checked by size, since reading an empty file through f gives "\n".
    EXPECT_EQ(f.getFileSize(p("dst")), 0);
}

TEST_F(FunctsFile, RmDirVariants)
{
    // Results are ignored because makeDir fails on folders left from an earlier round. Parents
    // come first, as makeDir doesn't create them.
    auto build = [&] {
        f.makeDir(p("t"));
        f.makeDir(p("t/sub"));
        f.makeDir(p("t/empty"));
        f.writeFileContents(p("t/a"), "a");
        f.writeFileContents(p("t/sub/b"), "b");
    };
    build();
    // The second argument goes down into subfolders, the third keeps the top folder itself.
    EXPECT_TRUE(f.rmDir(p("t"), true, true));
    EXPECT_TRUE(f.isDirectory(p("t")));
    EXPECT_FALSE(f.isDirectory(p("t/sub")));
    EXPECT_FALSE(f.isFile(p("t/a")));

    build();
    EXPECT_TRUE(f.rmDir(p("t"), true, false));
    EXPECT_FALSE(f.isDirectory(p("t")));

    build();
    // Without recursion, files and empty subfolders go but "sub" stays with its file. The top
    // folder then can't be removed, and the call still reports success.
    EXPECT_TRUE(f.rmDir(p("t"), false, false));
    EXPECT_TRUE(f.isDirectory(p("t")));
    EXPECT_FALSE(f.isFile(p("t/a")));
    EXPECT_FALSE(f.isDirectory(p("t/empty")));
    EXPECT_TRUE(f.isFile(p("t/sub/b")));

    EXPECT_FALSE(f.rmDir(p("missing"), true, false));
}

TEST_F(FunctsFile, CopyDirRecursiveOrNot)
{
    f.makeDir(p("s"));
    f.makeDir(p("s/sub"));
    f.writeFileContents(p("s/a"), "A");
    f.writeFileContents(p("s/sub/b"), "B");

    // copyDir makes the destination itself. Without recursion a subfolder is left out entirely,
    // not even made empty.
    EXPECT_TRUE(f.copyDir(p("s"), p("flat"), false));
    EXPECT_EQ(f.getFileContents(p("flat/a")), "A\n");
    EXPECT_FALSE(f.isDirectory(p("flat/sub")));
    EXPECT_FALSE(f.isFile(p("flat/sub")));

    EXPECT_TRUE(f.copyDir(p("s"), p("deep"), true));
    EXPECT_EQ(f.getFileContents(p("deep/sub/b")), "B\n");

    // A missing source is a failure, yet the destination folder is made all the same.
    EXPECT_FALSE(f.copyDir(p("missing"), p("made"), true));
    EXPECT_TRUE(f.isDirectory(p("made")));
}

TEST_F(FunctsFile, ChecksumTrailerRoundTrip)
{
    const std::string sum(40, 'a');
    std::string archive("\x1f\x8b\x00binary\n", 10);
    f.writeFileContents(p("pkg.tgz"), archive);

    // Only a 40-character sum is accepted; a refused one leaves no output file.
    for (size_t len : {39u, 41u, 0u}) {
        EXPECT_FALSE(f.addTGZChecksum(p("pkg.tgz"), std::string(len, 'b')));
        EXPECT_FALSE(f.isFile(p("pkg.tgzs")));
    }
    EXPECT_FALSE(f.addTGZChecksum(p("missing.tgz"), sum));

    ASSERT_TRUE(f.addTGZChecksum(p("pkg.tgz"), sum));
    // The sum follows the archive with no separator or line end: 10 + 40 = 50 bytes.
    EXPECT_EQ(f.getFileSize(p("pkg.tgzs")), static_cast<int>(archive.size() + 40));

    std::string got = "unchanged";
    // The last 40 bytes become the sum, and the rest goes to the given name plus ".tgz", so the
    // first archive isn't overwritten.
    ASSERT_TRUE(f.splitTGZChecksum(p("pkg.tgzs"), got));
    EXPECT_EQ(got, sum);
    EXPECT_EQ(f.getFileSize(p("pkg.tgzs.tgz")), static_cast<int>(archive.size()));
    EXPECT_EQ(f.getFileContents(p("pkg.tgzs.tgz")), f.getFileContents(p("pkg.tgz")));
}

TEST_F(FunctsFile, SplitChecksumEdgeSizes)
{
    // Varied characters show a cut at the wrong offset, which a run of one letter would hide. At
    // exactly 40 bytes the archive part is empty but its file is still written.
    const std::string sum = "0123456789abcdef0123456789abcdef01234567";
    f.writeFileContents(p("only"), sum);
    std::string got;
    ASSERT_TRUE(f.splitTGZChecksum(p("only"), got));
    EXPECT_EQ(got, sum);
    EXPECT_TRUE(f.isFile(p("only.tgz")));
    EXPECT_EQ(f.getFileSize(p("only.tgz")), 0);

    f.writeFileContents(p("short"), "abc");
    got = "unchanged";
    // Fewer than 40 bytes can't hold a sum: the caller's string keeps its value and no file
    // appears.
    EXPECT_FALSE(f.splitTGZChecksum(p("short"), got));
    EXPECT_EQ(got, "unchanged");
    EXPECT_FALSE(f.isFile(p("short.tgz")));
    EXPECT_FALSE(f.splitTGZChecksum(p("missing"), got));
    EXPECT_EQ(got, "unchanged");
}

TEST_F(FunctsFile, CopyThatCannotWriteIsAFailure)
{
    // /dev/full opens but refuses every byte; CM_KEEP so the device's mode is never touched.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    functs keep(functs::CM_KEEP);
    f.writeFileContents(p("src"), std::string(70000, 'x'));
    EXPECT_FALSE(keep.copyFile(p("src"), "/dev/full", true));
    EXPECT_FALSE(keep.copyFile(p("src"), "/dev/full", false, true));
    // An empty source writes nothing and so still succeeds.
    f.writeFileContents(p("empty"), "");
    EXPECT_TRUE(keep.copyFile(p("empty"), "/dev/full", true));
}

TEST_F(FunctsFile, WritesCutShortByAFullDiskAreFailuresAndAppendsAreCutBack)
{
    // A disk that takes 8 KiB of a 25,000-byte write, then refuses the rest.
    SmallDisk disk;
    std::string why;
    if (!disk.mountOver(root.path("/disk"), 256 * 1024, why))
        GTEST_SKIP() << why;
    // The source stays off the small disk, so only writes to the destinations can run out of room.
    const std::string src = p("src"), dest = root.path("/disk/dest"), fresh = root.path("/disk/fresh");
    const std::string text(25000, 'x'), old = "older lines\r\n";
    ASSERT_TRUE(f.writeFileContents(src, text));
    for (functs::COPY_MODE mode : {functs::CM_ALWAYS, functs::CM_ON_SUCCESS, functs::CM_KEEP}) {
        const functs fm(mode);
        for (bool app : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (app ? " append" : " truncate"));
            // Order matters: room is freed so the old lines can be written, and the disk is filled
            // only once they are in place.
            disk.unfill();
            ASSERT_TRUE(f.writeFileContents(dest, old));
            unlink(fresh.c_str());
            disk.fillLeaving(8192);
            EXPECT_FALSE(fm.copyFile(src, dest, app, app));
            if (!app) { // its room is given back
                EXPECT_FALSE(f.isFile(dest));
                // The failed copy removed the file, so it is laid again for the write below.
                ASSERT_TRUE(f.writeFileContents(dest, old));
            }
            EXPECT_FALSE(fm.writeFileContents(dest, text, app));
            if (app) {
                // Still 13 bytes after two failed appends, one by copyFile and one by
                // writeFileContents.
                EXPECT_EQ(f.getFileSize(dest), int(old.size())) << "a retry would repeat the lines";
                // An append that created its file leaves none.
                EXPECT_FALSE(fm.copyFile(src, fresh, false, true));
                EXPECT_FALSE(f.isFile(fresh));
            }
        }
    }
    // The checksum trailer: no cut output is left for a caller to take.
    disk.unfill();
    const std::string pkg = root.path("/disk/pkg");
    ASSERT_TRUE(f.writeFileContents(pkg, text));
    disk.fillLeaving(8192);
    EXPECT_FALSE(f.addTGZChecksum(pkg, std::string(40, 'a')));
    EXPECT_FALSE(f.isFile(pkg + "s"));
    std::string sum;
    // The part before the trailer is 25,000 - 40 = 24,960 bytes, again more than the 8,192 left.
    EXPECT_FALSE(f.splitTGZChecksum(pkg, sum));
    EXPECT_FALSE(f.isFile(pkg + ".tgz"));
}
