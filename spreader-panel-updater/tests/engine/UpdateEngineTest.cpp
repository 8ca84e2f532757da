/*
 * Runs the update engine against the fixture's temporary root and judges it by what it leaves
 * behind: installed files, recorded commands, status texts, versions and the log. The package
 * tests go through the loader and, where installation matters, then the order. Narrower tests call
 * one action, one checksum check or one manifest read directly, and one test starts the built
 * program as a child process. Where a table of cases shares a root, the loop rewrites the inputs
 * and clears the recorded commands it checks, so that an earlier case cannot satisfy a later one.
 */
#include "EngineFixture.h"

#include "ChildProcess.h"
#include "LoopDevice.h"
#include "fileUpdate.h"
#include "kernelUpdate.h"
#include "updateCore.h"
#include "updateCoreLoad.h"

#include <algorithm>
#include <sstream>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Names three parts only. Root file system, drivers and boards have no entry, which is why a good
// run reports them as up-to-date.
const char *const GOOD_MANIFEST = R"({"updater":{"f":"TvUpdater","v":"3.10.0"},
 "kernel":{"f":"uImage","v":"4.1"},
 "gui":{"f":"guipkg","v":"2.0"}})";

std::vector<TarMember> goodMembers()
{
    // Folders come before what they hold, as in an ordinary archive. The hidden file at the top of
    // guipkg is there to show that it does not get installed into the root.
    return {{"TvUpdater", "new updater"},
            {"uImage", "kernel image"},
            {"guipkg/", "", '5'},
            {"guipkg/usr/", "", '5'},
            {"guipkg/usr/bin/", "", '5'},
            {"guipkg/usr/bin/TvMain", "new panel"},
            {"guipkg/.hidden", "secret"}};
}

// Root meets folder modes as anyone else does, in this thread, while it lasts.
class NoPermissionOverride
{
public:
    NoPermissionOverride()
    {
        // The process id 0 in the header means the calling thread, so other threads keep their
        // rights.
        syscall(SYS_capget, &header_, saved_);
        // This header version carries 64 capability bits in two 32-bit halves. Both flags cleared
        // below lie in the first half, but capset needs the two together.
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        // Cleared in the effective set alone: the permitted set still holds them, which lets the
        // destructor raise them again.
        less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, less);
    }
    ~NoPermissionOverride() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

// The installed updater already has the packaged version 3.10.0, so the order passes its own step
// without a reboot and goes on to kernel and gui, whose versions differ.
TEST_F(EngineTest, GoodPackageInstallsKernelFilesAndRecordsVersions)
{
    root->writeFile("/trelvan/config/system.manifest",
                    R"({"kernel":"4.0","rootfs":"r1","updater":"3.10.0","gui":"1.0","drivers":""})");
    root->writeFile("/usr/bin/TvMain", "old panel");
    // Shares a folder with a packaged file but is not in the package: installing the gui must
    // merge into the folder, not replace it.
    root->writeFile("/usr/bin/keep", "untouched");
    putPackage(GOOD_MANIFEST, goodMembers());
    {
        updateCore core;
        ASSERT_EQ(0, runLoader(core));
        EXPECT_TRUE(core.loaded);
        ASSERT_EQ(1u, core.core.kernel.update.items.size());
        EXPECT_EQ("uImage", core.core.kernel.update.items[0].item);
        EXPECT_TRUE(contains(statuses, "Updater file loaded."));
        auto calls = root->stubCalls();
        // The loader makes the root writable and releases the stick as its last steps, after all
        // its checks have passed.
        EXPECT_TRUE(contains(calls, "mount -o remount rw /"));
        EXPECT_TRUE(contains(calls, "umount " + root->path("/mnt/usb")));

        runOrder(core);
        ASSERT_EQ(std::vector<bool>{true}, done);
        EXPECT_TRUE(core.success);
        EXPECT_FALSE(rebootAsked);
        EXPECT_DOUBLE_EQ(90.0, progress);
        EXPECT_TRUE(contains(statuses, "Updater up-to-date"));
        EXPECT_TRUE(contains(statuses, "Updating Kernel: 4.0 -> 4.1"));
        EXPECT_TRUE(contains(statuses, "Drivers up-to-date"));
        EXPECT_TRUE(contains(statuses, "Primary up-to-date"));
        EXPECT_TRUE(contains(statuses, "CTRL up-to-date"));
        core.stop();
    }
    // The image is expected to go straight from the unpack folder to the partition. The command is
    // looked up among the recorded calls.
    std::string dd = "dd if=" + root->path("/trelvan/tmp/trelvan_update/uImage") + " of=" +
                     root->path("/dev/mmcblk0p1");
    EXPECT_TRUE(contains(root->stubCalls(), dd));
    EXPECT_EQ("new panel", root->readFile("/usr/bin/TvMain"));
    EXPECT_EQ("untouched", root->readFile("/usr/bin/keep"));
    EXPECT_FALSE(root->exists("/.hidden"));
    EXPECT_FALSE(root->exists("/usr/bin/TvUpdater"));
    // Only kernel and gui take their new versions. The other fields, the empty one included, are
    // written back as they were read.
    EXPECT_EQ(R"({"kernel":"4.1","rootfs":"r1","updater":"3.10.0","gui":"2.0","drivers":""})",
              root->readFile("/trelvan/config/system.manifest"));
    std::string log = root->readFile("/trelvan/logs/update.log");
    EXPECT_NE(std::string::npos, log.find("[Notice]: Updating Kernel: 4.0 -> 4.1"));
}

// With 3.9.0 installed and 3.10.0 packaged, the updater replaces itself first and asks for a
// reboot. Kernel and gui wait for the new program, so no dd runs and no end of update is reported.
TEST_F(EngineTest, NewUpdaterEndsOrderWithRebootAndTouchesNothingElse)
{
    root->writeFile("/trelvan/config/system.manifest",
                    R"({"kernel":"4.0","rootfs":"","updater":"3.9.0","gui":"1.0","drivers":""})");
    putPackage(GOOD_MANIFEST, goodMembers());
    updateCore core;
    ASSERT_EQ(0, runLoader(core));
    runOrder(core);
    EXPECT_TRUE(rebootAsked);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ("new updater", root->readFile("/usr/bin/TvUpdater"));
    EXPECT_EQ("3.10.0", core.core.updater.swVersion);
    for (const std::string &c : root->stubCalls())
        EXPECT_EQ(std::string::npos, c.find("dd ")) << c;
    EXPECT_EQ("4.0", core.core.kernel.swVersion);
}

// Versions are compared for difference, not order: "1.10" replaces "1.9" and so does the older
// "1.8". An equal version installs under force alone.
TEST_F(EngineTest, VersionsInstallOnAnyDifferenceAndForceReinstalls)
{
    struct Case {
        const char *installed;
        const char *packaged;
        bool force;
        bool installs;
    } cases[] = {{"1.9", "1.10", false, true},
                 {"1.9", "1.8", false, true},
                 {"1.9", "1.9", false, false},
                 {"1.9", "1.9", true, true}};
    updateCore core;
    // One action serves all the cases: setBase points it at a new record each time, and that
    // record must live as long as the action uses it.
    kernelUpdate act(&core);
    for (const Case &c : cases) {
        updateCore::BASE_ITEM item;
        item.swVersion = c.installed;
        item.update.items.push_back({"uImage", c.packaged});
        act.setBase(&item);
        EXPECT_EQ(c.installs ? action::GOUPDATE : action::NOUPDATE, act.needsUpdate(c.force))
            << c.installed << " -> " << c.packaged << " force " << c.force;
    }
    // Force without an entry for this hardware revision stays up to date.
    updateCore::BASE_ITEM none;
    // The list holds a single entry, so revision 1 finds none of its own, and force must not make
    // it take the entry of another revision.
    none.hwRev = 1;
    none.update.items.push_back({"uImage", "2"});
    act.setBase(&none);
    EXPECT_EQ(action::NOUPDATE, act.needsUpdate(true));
}

struct BadPackage {
    const char *name;
    std::vector<TarMember> members;
    bool goodSha;
    // The archive is halved before its checksum is taken, so the sum matches and the refusal comes
    // from reading the archive.
    bool cut;
    // The text the operator sees, which also tells a refusal for content from a failure to read or
    // unpack.
    const char *status;
};

TEST_F(EngineTest, RefusedPackagesChangeNothing)
{
    std::string unsafeManifest = R"({"gui":{"f":"../../etc","v":"9"}})";
    std::string absManifest = R"({"updater":{"f":"/etc/passwd","v":"9"}})";
    // Puts the manifest and a matching checksum in front of the given members, so that each case
    // fails for its own reason and not for a missing manifest.
    auto withManifest = [](const std::string &m, std::vector<TarMember> rest) {
        rest.insert(rest.begin(), {{"update.manifest", m}, {"update.manifest.sha", sha1Hex(m)}});
        return rest;
    };
    // The cases fail at successive stages. The link passes the listing, where links are allowed,
    // and is refused after unpacking. "{}" with a newline has 3 characters, within the limit of 9
    // that counts as blank. The object followed by spaces and an x has 11, so it gets as far as
    // the parser and fails there.
    std::vector<BadPackage> cases = {
        {"bad checksum", withManifest(GOOD_MANIFEST, goodMembers()), false, false, "Updater file corrupted!"},
        {"cut-off archive", withManifest(GOOD_MANIFEST, goodMembers()), true, true, "Internal Error"},
        {"dot-dot member", withManifest(GOOD_MANIFEST, {{"../../usr/bin/TvMain", "evil"}}), true, false,
         "Updater file corrupted!"},
        {"absolute member", withManifest(GOOD_MANIFEST, {{"/usr/bin/TvMain", "evil"}}), true, false,
         "Updater file corrupted!"},
        {"escaping link", withManifest(GOOD_MANIFEST, {{"guipkg", "", '2', "/usr/bin"}}), true, false,
         "Updater file corrupted!"},
        {"unsafe manifest path", withManifest(unsafeManifest, {}), true, false, "Updater file corrupted!"},
        {"absolute manifest path", withManifest(absManifest, {}), true, false, "Updater file corrupted!"},
        {"manifest checksum wrong", {{"update.manifest", GOOD_MANIFEST}, {"update.manifest.sha", "0"}}, true, false,
         "Updater file corrupted!"},
        {"blank manifest", withManifest("{}\n", {}), true, false, "Internal Error"},
        {"trailing text", withManifest("{}        x", {}), true, false, "Internal Error"},
    };
    for (const BadPackage &c : cases) {
        SCOPED_TRACE(c.name);
        root->writeFile("/usr/bin/TvMain", "old panel");
        std::string tgz = makeTgz(c.members);
        if (c.cut)
            tgz.resize(tgz.size() / 2);
        root->writeFile("/mnt/usb/trelvan_update.tgz", tgz);
        // Forty times the letter a has the length and form of a real digest, so the mismatch
        // itself is tested and not a malformed line.
        root->writeFile("/mnt/usb/trelvan_update.tgz.sha", c.goodSha ? sha1Hex(tgz) : std::string(40, 'a'));
        root->clearStubCalls();
        statuses.clear();
        updateCore core;
        EXPECT_EQ(1, runLoader(core));
        EXPECT_FALSE(core.loaded);
        EXPECT_TRUE(contains(statuses, c.status));
        EXPECT_EQ("old panel", root->readFile("/usr/bin/TvMain"));
        EXPECT_FALSE(root->exists("/etc/passwd.x"));
        // Searching for "mount" also finds "umount": a refused package must neither make the root
        // writable nor release the stick.
        for (const std::string &call : root->stubCalls())
            EXPECT_EQ(std::string::npos, call.find("mount")) << call;
        // Unsafe entries are parsed into the records before they are judged, so the loader has to
        // empty them again. Otherwise a later order could install them.
        EXPECT_TRUE(core.core.gui.update.items.empty());
        EXPECT_TRUE(core.core.updater.update.items.empty());
        // Nothing of the refused package stays staged on the settings' disk.
        for (const char *left : {"/trelvan/tmp/trelvan_update.tgz", "/trelvan/tmp/trelvan_update.tgz.sha",
                                 "/trelvan/tmp/trelvan_update"})
            EXPECT_FALSE(root->exists(left)) << left;
    }
}

// The result follows the request and not the path taken: a resume reports 2 whether it had to
// fetch the package from the stick or found it unpacked.
TEST_F(EngineTest, NoStickAndResumeFallBackAndReuse)
{
    {
        updateCore core;
        EXPECT_EQ(1, runLoader(core));
        EXPECT_TRUE(contains(statuses, "No updater file or USB not connected"));
    }
    // Resume with nothing unpacked falls back to the stick.
    putPackage(GOOD_MANIFEST, goodMembers());
    {
        updateCore core;
        core.resumeUpdate = true;
        EXPECT_EQ(2, runLoader(core));
        EXPECT_TRUE(core.loaded);
    }
    // Resume with the unpacked package in place: no stick needed, manifest read again.
    std::remove(root->path("/mnt/usb/trelvan_update.tgz").c_str());
    {
        updateCore core;
        core.resumeUpdate = true;
        EXPECT_EQ(2, runLoader(core));
        // This core is new and its lists began empty, so the entry can only come from reading the
        // unpacked manifest again.
        ASSERT_EQ(1u, core.core.gui.update.items.size());
        EXPECT_EQ("2.0", core.core.gui.update.items[0].version);
    }
}

// Files and versions pair up by position: a.hex gets 1.0 and b.hex gets 2.0. A version that comes
// before its file, is not a string or exceeds the number of files is dropped, which leaves the
// file's version empty or the extra one without effect. None of this fails the load.
TEST_F(EngineTest, ManifestEntriesFillTheRightRecords)
{
    struct Case {
        const char *name;
        std::string manifest;
        std::vector<std::pair<std::string, std::string>> s4; // entries of s4 (for "slave")
        std::vector<std::pair<std::string, std::string>> kernel;
    } cases[] = {
        {"string pair", R"({"kernel":{"f":"uImage","v":"4.1"}})", {}, {{"uImage", "4.1"}}},
        {"slave arrays", R"({"slave":{"f":["a.hex","b.hex"],"v":["1.0","2.0"]}})", {{"a.hex", "1.0"}, {"b.hex", "2.0"}}, {}},
        {"v before f", R"({"kernel":{"v":"4.1","f":"uImage"}})", {}, {{"uImage", ""}}},
        {"extra versions", R"({"kernel":{"f":"uImage","v":["4.1","5","6"]}})", {}, {{"uImage", "4.1"}}},
        {"unknown and numbers", R"({"other":{"f":"x"},"kernel":{"f":"uImage","v":7,"n":null}}    )", {}, {{"uImage", ""}}},
        {"padded empty object", "{}          ", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into the unpack folder. Together with the resume flag this skips
        // copying and unpacking, so the cases exercise the reading of the manifest alone.
        root->writeFile("/trelvan/tmp/trelvan_update/update.manifest", c.manifest);
        root->writeFile("/trelvan/tmp/trelvan_update/update.manifest.sha", sha1Hex(c.manifest));
        updateCore core;
        core.resumeUpdate = true;
        ASSERT_EQ(2, runLoader(core));
        // Turns a record's entries into plain pairs, which the test macros can compare and print.
        auto pairs = [](const updateCore::BASE_ITEM &b) {
            std::vector<std::pair<std::string, std::string>> v;
            for (const auto &e : b.update.items)
                v.emplace_back(e.item, e.version);
            return v;
        };
        EXPECT_EQ(c.s4, pairs(core.s4.base));
        // The one "slave" key fills several board records. The first and the last of the four are
        // checked.
        EXPECT_EQ(c.s4, pairs(core.s1.base));
        EXPECT_EQ(c.kernel, pairs(core.core.kernel));
    }
}

// The expected digest is the text before the first space of the first line, trimmed and lowered.
// Upper case and a CR before the newline therefore pass, while a leading space makes that first
// piece empty and refuses the file. So do an empty checksum file and a digest of 39 digits.
TEST_F(EngineTest, ChecksumFileForms)
{
    const std::string data = "package bytes";
    const std::string sum = sha1Hex(data);
    std::string upper = sum;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string sha;
        bool valid;
    } cases[] = {{sum + "  trelvan_update.tgz\n", true},
                 {sum + "\n", true},
                 {upper + "\r\n", true},
                 {" " + sum, false},
                 {"", false},
                 {sum.substr(0, 39), false}};
    updateCore core;
    root->writeFile("/trelvan/tmp/f", data);
    for (const Case &c : cases) {
        root->writeFile("/trelvan/tmp/f.sha", c.sha);
        EXPECT_EQ(c.valid, core.load->validateFile(root->path("/trelvan/tmp/f"))) << c.sha;
    }
    EXPECT_FALSE(core.load->validateFile(root->path("/trelvan/tmp/missing")));
}

// Values are stored while the text is being read, so a manifest that turns out bad near its end
// still leaves kernel at "4.0" although the load returns false. Callers must go by the result and
// not by the fields.
TEST_F(EngineTest, SystemManifestLoadCases)
{
    // The second text needs its length given: 16 characters of JSON, a zero and 9 more make 26.
    // Built from a plain literal it would end at the zero and look valid.
    struct Case {
        std::string text;
        bool ok;
        const char *kernel;
    } cases[] = {{R"({"kernel":"4.0","x":1,"gui":null})", true, "4.0"},
                 {std::string("{\"kernel\":\"4.0\"}\0 trailing", 26), false, "4.0"},
                 {"{}            ", true, ""},
                 {"{}\n", false, ""},
                 {R"({"kernel":"4.0"} trailing)", false, "4.0"},
                 {"not json at all", false, ""}};
    for (const Case &c : cases) {
        root->writeFile("/trelvan/config/system.manifest", c.text);
        updateCore core;
        EXPECT_EQ(c.ok, core.loadSystemManifest()) << c.text;
        EXPECT_EQ(c.kernel, core.core.kernel.swVersion) << c.text;
    }
}

TEST_F(EngineTest, FileActionShortNamesAndUnremovableTargets)
{
    updateCore core;
    fileUpdate act(&core);
    updateCore::BASE_ITEM item;
    item.swVersion = "1";
    // A name of two characters or fewer means there is nothing to install: the action succeeds,
    // and the recorded version stays "1".
    item.update.items.push_back({"ab", "2"});
    act.setBase(&item);
    EXPECT_TRUE(act.run());
    EXPECT_EQ("1", item.swVersion);

    // A destination that cannot be removed (its folder is read-only) fails the copy.
    root->writeFile("/trelvan/tmp/trelvan_update/prog", "new");
    root->writeFile("/ro/prog", "old");
    // Removing a file needs write permission on its folder, not on the file, so the mode of the
    // folder is what blocks the action.
    chmod(root->path("/ro").c_str(), 0555);
    item.update.items[0] = {"prog", "2"};
    act.setInstallPath("/ro");
    bool ok;
    {
        // Without this a run as root would ignore the folder's mode and the removal would succeed.
        // The inner block gives the rights back before the checks.
        NoPermissionOverride asOthers;
        ok = act.run();
    }
    chmod(root->path("/ro").c_str(), 0755);
    EXPECT_FALSE(ok);
    EXPECT_EQ("1", item.swVersion);
    EXPECT_EQ("old", root->readFile("/ro/prog"));
    // Brings the log lines to the file, which the next check reads while the core is still alive.
    core.saveLog();
    EXPECT_NE(std::string::npos,
              root->readFile("/trelvan/logs/update.log").find("Could not remove old file: " + root->path("/ro/prog")));
    // The same action and record succeed once the target is writable, so the earlier failure left
    // nothing behind that blocks a retry. The version changes with this success.
    act.setInstallPath("/usr/bin/");
    EXPECT_TRUE(act.run());
    EXPECT_EQ("new", root->readFile("/usr/bin/prog"));
    EXPECT_EQ("2", item.swVersion);
}

TEST_F(EngineTest, ControllerSilentFailsOrderWithoutInstalling)
{
    putPackage(GOOD_MANIFEST, goodMembers());
    updateCore core;
    ASSERT_EQ(0, runLoader(core));
    // The loader needs the peer for its own switch to update mode, so it goes away only now. The
    // order makes the switch again, gets no answer and stops before its first install.
    peer.reset(); // controller gone
    runOrder(core);
    EXPECT_EQ(std::vector<bool>{false}, done);
    EXPECT_FALSE(core.success);
    EXPECT_TRUE(contains(statuses, "Could not switch system to update mode"));
    EXPECT_FALSE(root->exists("/usr/bin/TvMain"));
}

TEST_F(EngineTest, ProgramResumesAndRunsTheOrderByItself)
{
    // "auto force": the load runs in resume mode, the order starts at once and reinstalls
    // what the package has, skipping the program's own step.
    root->writeFile("/trelvan/config/system.manifest",
                    R"({"kernel":"4.1","rootfs":"","updater":"3.9.0","gui":"2.0","drivers":""})");
    putPackage(GOOD_MANIFEST, goodMembers());
    // The real program in a process of its own: its output goes to a file in the test root, and
    // the peer on the terminal answers it as it answers the engine.
    ChildProcess prog(ChildProcess::built("TvUpdater"), {"-platform", "offscreen", "-qws", "auto", "force"},
                      root->path("/out.txt"));
    ASSERT_TRUE(waitFor([&] { return prog.output().find("Update Done") != std::string::npos; }, 60000))
        << prog.output();
    prog.stop();
    EXPECT_NE(std::string::npos, prog.output().find("Bootload Total Length: ")) << prog.output();
    // The installed gui is already at 2.0, so the new file proves that force reinstalled it.
    EXPECT_EQ("new panel", root->readFile("/usr/bin/TvMain"));
    // The updater's versions differ, 3.9.0 against 3.10.0, and it is still left alone: replacing
    // itself again would end the order in another reboot.
    EXPECT_FALSE(root->exists("/usr/bin/TvUpdater"));
    EXPECT_TRUE(contains(root->stubCalls(), "dd if=" + root->path("/trelvan/tmp/trelvan_update/uImage") +
                                                " of=" + root->path("/dev/mmcblk0p1")));
    // Each entry is "module,command". Command 44 must reach the controller, module 2, as well as
    // another board.
    auto cmds = peer->commands();
    EXPECT_TRUE(contains(cmds, "2,55"));
    EXPECT_TRUE(contains(cmds, "7,44"));
    EXPECT_TRUE(contains(cmds, "2,44"));
}

TEST_F(EngineTest, KernelImageIsWrittenOnlyWhenItFitsItsPartition)
{
    // The partition is 64 KiB: a file in the test root, or only its sector count under /sys.
    struct Case {
        // The limit is 64 * 1024 = 65536 bytes: an image of that size is written and one of 65537
        // is refused. An empty image and a folder are refused whatever the partition's size.
        const char *what;
        long image; // bytes; -1: a folder
        bool bySysfs;
        bool written;
    } cases[] = {{"too large", 64 * 1024 + 1, false, false},
                 {"empty", 0, false, false},
                 {"a folder", -1, false, false},
                 {"too large, size from /sys", 64 * 1024 + 1, true, false},
                 {"exactly fits", 64 * 1024, false, true},
                 {"fits, size from /sys", 1000, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = "/trelvan/tmp/trelvan_update/uImage";
        std::remove(root->path(image).c_str());
        rmdir(root->path(image).c_str());
        if (c.image < 0)
            mkdir(root->path(image).c_str(), 0755);
        else
            root->writeFile(image, std::string(size_t(c.image), 'N'));
        if (c.bySysfs) {
            // With the partition file gone, its size can be learned from /sys alone: 128 sectors
            // of 512 bytes are the same 65536 bytes.
            std::remove(root->path("/dev/mmcblk0p1").c_str());
            root->writeFile("/sys/class/block/mmcblk0p1/size", "128\n");
        } else {
            root->writeFile("/dev/mmcblk0p1", std::string(64 * 1024, 'K'));
        }
        root->clearStubCalls();
        updateCore core;
        kernelUpdate act(&core);
        updateCore::BASE_ITEM item;
        item.swVersion = "4.0";
        item.update.items.push_back({"uImage", "4.1"});
        act.setBase(&item);
        // A refusal shows in three places at once: run() returns false, no dd is recorded and the
        // version stays "4.0", so a later order still sees the kernel as due.
        EXPECT_EQ(c.written, act.run());
        bool ddRan = false;
        for (const std::string &call : root->stubCalls())
            ddRan = ddRan || call.rfind("dd ", 0) == 0;
        EXPECT_EQ(c.written, ddRan);
        EXPECT_EQ(c.written ? "4.1" : "4.0", item.swVersion);
    }
}

// The same on the board's kind of partition, a block device (here a loop
// device over a 64 KiB file): its size comes from the device itself, not from
// the file's size nor from what /sys may claim.
TEST_F(EngineTest, KernelImageIsWrittenOnlyWhenItFitsItsBlockDevicePartition)
{
    const std::string backing = root->path("/partition.img");
    root->writeFile("/partition.img", std::string(64 * 1024, 'K'));
    LoopDevice loop;
    std::string why;
    // Attaching a loop device needs rights and kernel support that a build machine may lack, so
    // the test is then skipped with the reason, not failed.
    if (!loop.attach(backing, why))
        GTEST_SKIP() << "the block-device partition is not tried here: " << why;
    ASSERT_TRUE(loop.makeNode(root->path("/dev/mmcblk0p1"), why)) << why;
    // A size under /sys that would let a too large image through.
    root->writeFile("/sys/class/block/mmcblk0p1/size", "2048\n");
    // At 512 bytes each, 2048 sectors claim 1 MiB. Refusing 65537 bytes therefore shows that the
    // device's own 65536 bytes decided.
    const struct {
        const char *what;
        size_t image;
        bool written;
    } cases[] = {{"one byte too large", 64 * 1024 + 1, false},
                 {"exactly fits", 64 * 1024, true},
                 {"fits", 1000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        root->writeFile("/trelvan/tmp/trelvan_update/uImage", std::string(c.image, 'N'));
        root->clearStubCalls();
        updateCore core;
        kernelUpdate act(&core);
        updateCore::BASE_ITEM item;
        item.swVersion = "4.0";
        item.update.items.push_back({"uImage", "4.1"});
        act.setBase(&item);
        EXPECT_EQ(c.written, act.run());
        bool ddRan = false;
        for (const std::string &call : root->stubCalls())
            ddRan = ddRan || call.rfind("dd ", 0) == 0;
        EXPECT_EQ(c.written, ddRan);
        EXPECT_EQ(c.written ? "4.1" : "4.0", item.swVersion);
    }
}

// update.log reaches the server from the log folder: a size limit of 0 or
// below in hx3.cfg means the default, as in the other programs, rather than
// a rotation at every flush that would leave only copies the upload never takes.
TEST_F(EngineTest, LogLimitFromTheSettingsKeepsUpdateLogInItsFolder)
{
    for (const char *value : {"0", "-5"}) {
        SCOPED_TRACE(value);
        root->setConfigKey("log_max_size", value);
        // Both names are cleared first, so what exists afterwards was made by this round's core.
        for (const char *f : {"/trelvan/logs/update.log", "/trelvan/logs/update.log.0"})
            std::remove(root->path(f).c_str());
        {
            // The settings are read when the core is built, so the key has to be in place before
            // this line.
            updateCore core;
            core.stop();
        }
        EXPECT_TRUE(root->exists("/trelvan/logs/update.log"));
        EXPECT_FALSE(root->exists("/trelvan/logs/update.log.0"));
    }
}

// The updater drives the controller line the boot helper set up at 460800,
// with the shipped settings file and with its speed key left out.
TEST_F(EngineTest, ControllerLineRunsAtTheBootHelpersSpeed)
{
    for (const bool keyAbsent : {false, true}) {
        SCOPED_TRACE(keyAbsent ? "ub_mbus absent" : "shipped hx3.cfg");
        if (keyAbsent) {
            // A missing key is not the same as an empty one, so the lines that start with it are
            // filtered out and the rest of the file is written back unchanged.
            std::istringstream in(root->readFile("/trelvan/config/hx3.cfg"));
            std::string kept;
            for (std::string line; std::getline(in, line);)
                if (line.rfind("ub_mbus", 0) != 0)
                    kept += line + "\n";
            root->writeFile("/trelvan/config/hx3.cfg", kept);
        }
        updateCore core;
        EXPECT_EQ(460800u, core.uartBaud);
    }
}
