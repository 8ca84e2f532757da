/*
 * Runs the panel's own save, flush, transfer, export and import code against real files, then
 * judges it by the bytes left on disk, the popups shown and the lines logged. A shared fixture
 * supplies the pages and helpers that trigger one action and reduce its popups to true or false.
 * For full disks, each write path is a set of closures that lay the old files, act, check and
 * state the room needed; one parameterised test runs them with room first, then again at rising
 * levels of free space. The closures pass the old contents through a shared map, so laying has to
 * come before acting and checking. For odd sticks, tables of cases lay one obstacle at a time and
 * expect a set popup, with the panel's own files as they were.
 */
#include "CfgFixture.h"
#include "LoggedLines.h"

#include "FileBytes.h"
#include "SmallDisk.h"
#include "SwapJournal.h"
#include "datalogging1_c.h"
#include "logger.h"
#include "logoper.h"
#include "profile_c.h"
#include "safeFile.h"
#include "tvDatalog.h"

#include <QDir>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The panel's files on a disk that fills part-way through a write, and on a
// USB stick that holds links, folders and oversized files where the panel
// reads and writes: whatever was good before stays, and a failure is
// reported, never success.

namespace {

const char *const SAVED = "Files Transferred To USB Drive";
const char *const TRANSFER_FAILED = "File Transfer To USB Drive Failed";
const char *const SAVE_FAILED = "Profile Save Failed";
const char *const LOADED = "Profile Loaded Successfully";
const char *const NO_PROFILE = "No Profile Found On USB Drive";
const char *const LOAD_FAILED = "Profile Load Failed";

using fileBytes::MISSING;
using fileBytes::put;
std::string bytesOf(const std::string &path) { return fileBytes::of(path); }

// std::system() gives the wait status of the shell, so only an exit code of 0 counts as true.
// Callers put paths in single quotes, so a path must not contain one itself.
bool run(const std::string &cmd)
{
    return std::system(cmd.c_str()) == 0;
}

// n log lines of `width` characters, each ended by CR LF.
std::string logLines(int n, char tag, size_t width = 62)
{
    // With the default width a line is 62 + 2 = 64 bytes, which makes file sizes easy to plan: 48
    // lines are 3072 bytes, 140 lines are 8960.
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string(width, tag) + "\r\n";
    return out;
}

std::vector<std::string> filesIn(const std::string &dir)
{
    // QDir::System adds entries that are not regular files, such as FIFOs and broken links, so
    // such leftovers are listed too. Folders and names that start with a dot are left out. The
    // result is sorted by name.
    std::vector<std::string> out;
    for (const QString &f : QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::System, QDir::Name))
        out.push_back(f.toStdString());
    return out;
}

} // namespace

// The panel's configuration pages on a root whose /trelvan and whose USB
// stick are small disks of their own.
class StorageFixture : public CfgFixture
{
protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        mountUsb();
        transferPage = pageOf<datalogging1_c>();
        profilePage = pageOf<profile_c>();
        ASSERT_NE(transferPage, nullptr);
        ASSERT_NE(profilePage, nullptr);
        // These values come back in what the tests look for. transferNames() expects copies that
        // start with "001DC9ABCDEF_T100", the serial without its colons plus the truck ID, and
        // wholePackage() searches the exported document for "fleet". Change them here and there
        // together.
        core->runtime.serial = "00:1D:C9:AB:CD:EF";
        core->stdConfig.truckId = "T100";
        core->stdConfig.profileName = "fleet";
        core->dataLog.logClear = 2; // NEVER: the logs stay for the checks
    }

    std::string usb(const std::string &name = "") const { return root->path("/mnt/usb/" + name); }
    std::string trelvan(const std::string &name) const { return root->path("/trelvan/" + name); }
    // The panel's log lines, flushed or still staged.
    std::string panelLog() const
    {
        return LoggedLines::of(root->path("/tmp/GUI.log"),
                               root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
    }

    // -mindepth 1 keeps the mount folder itself. find does not follow links here, so a link laid
    // on the stick is removed and the panel file it points to is left alone.
    void emptyStick() { run("find '" + usb() + "' -mindepth 1 -delete"); }

    bool transfer()
    {
        mountUsb();
        // Cleared just before the slot is called, so only popups of this one action count. The
        // comparison is with the whole list: the right text followed by a second popup is a
        // failure as well.
        popups.clear();
        QMetaObject::invokeMethod(transferPage, "transferLogs");
        return popups == std::vector<std::string>{SAVED};
    }
    bool exportProfile()
    {
        mountUsb();
        profilePage->update();
        popups.clear();
        QMetaObject::invokeMethod(profilePage, "saveProfile");
        return popups == std::vector<std::string>{SAVED};
    }
    bool importProfile()
    {
        mountUsb();
        profilePage->update();
        popups.clear();
        QMetaObject::invokeMethod(profilePage, "loadProfile");
        return popups == std::vector<std::string>{LOADED};
    }

    // A package whose trailer matches and whose members are those the panel
    // holds now: nothing cut short on the way.
    bool wholePackage(const std::string &path)
    {
        // A package is a gzipped tar followed by the 40 characters of its SHA-1 digest, so 1040
        // bytes would split into 1000 of archive and 40 of digest. With 40 bytes or fewer there is
        // no archive at all. The && chain unpacks only after the digest has matched.
        const std::string bytes = bytesOf(path);
        if (bytes == MISSING || bytes.size() <= 40)
            return false;
        // The check folder lies outside /trelvan and the stick, so unpacking takes no room on the
        // small disks. It is made anew each time, otherwise files from an earlier package could
        // stand in for ones absent from this one.
        const std::string x = root->path("/check");
        run("rm -rf '" + x + "' && mkdir -p '" + x + "'");
        put(x + "/p.tgz", bytes.substr(0, bytes.size() - 40));
        return bytes.substr(bytes.size() - 40) == tvConfigLoader::sha1File(x + "/p.tgz") &&
               run("tar -C '" + x + "' -xzf '" + x + "/p.tgz'") &&
               run("cmp -s '" + x + "/alerts.cfg' '" + trelvan("config/alerts.cfg") + "'") &&
               run("diff -r '" + x + "/files' '" + trelvan("files") + "' >/dev/null") &&
               bytesOf(x + "/truckprofile.tvc").find("\"fleet\"") != std::string::npos;
    }

    // A package made by hand: `tvc` as configuration, the alert definitions
    // and files given, sealed with its digest.
    std::string makePackage(const std::string &tvc, const std::string &alerts,
                            const std::vector<std::pair<std::string, std::string>> &files)
    {
        // Built outside the small disks for the same reason as the check folder. The digest is
        // appended to the archive's bytes in the form wholePackage() takes apart.
        const std::string st = root->path("/handmade");
        run("rm -rf '" + st + "' && mkdir -p '" + st + "/files'");
        put(st + "/truckprofile.tvc", tvc);
        put(st + "/alerts.cfg", alerts);
        for (const auto &f : files)
            put(st + "/files/" + f.first, f.second);
        const std::string tgz = root->path("/handmade.tgz");
        EXPECT_TRUE(run("tar -C '" + st + "' -czf '" + tgz + "' alerts.cfg files truckprofile.tvc"));
        return bytesOf(tgz) + tvConfigLoader::sha1File(tgz);
    }

    // The configuration of another truck, as its export writes it.
    std::string otherTruck(const std::string &profileName)
    {
        // Only the profile name is swapped, and it is put back before anything else reads the
        // configuration. save(1) writes the document below /trelvan/tmp/truckprofile; that folder
        // is removed once read, so it neither takes room nor gets mixed up with the staging of a
        // later export.
        const std::string was = core->stdConfig.profileName;
        core->stdConfig.profileName = profileName;
        EXPECT_TRUE(core->o.sysConfig->save(1));
        core->stdConfig.profileName = was;
        const std::string tvc = bytesOf(trelvan("tmp/truckprofile/truckprofile.tvc"));
        run("rm -rf '" + trelvan("tmp/truckprofile") + "'");
        return tvc;
    }

    datalogging1_c *transferPage = nullptr;
    profile_c *profilePage = nullptr;
};

// ---- a disk that fills part-way ----

struct WritePath {
    bool onStick;                       // the stick fills, else the panel's disk
    std::function<void()> lay;          // the good files before, on a roomy disk
    std::function<bool()> act;          // true when it reported success
    std::function<void(bool)> check;    // what must hold afterwards
    std::function<size_t()> need;       // room it takes at most, asked after a roomy run
};

class FullDisk : public StorageFixture, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        // An ASSERT that fails in the base SetUp() only returns from that function, so the failure
        // has to be asked for here before going on.
        if (HasFatalFailure())
            return;
        std::string why;
        panelDisk.reset(new SmallDisk);
        stick.reset(new SmallDisk);
        // 4 MiB for the panel and 2 MiB for the stick: small enough to fill quickly, large enough
        // for every roomy run. Where a disk cannot be mounted the test is skipped with the reason,
        // not failed.
        if (!panelDisk->mountOver(root->path("/trelvan"), 4u << 20, why) ||
            !stick->mountOver(root->path("/mnt/usb"), 2u << 20, why))
            GTEST_SKIP() << why;
    }

    // Runs after a skipped SetUp() too, so a panel disk that was mounted before the stick's mount
    // failed is released as well. Resetting a pointer that was never filled does nothing.
    void TearDown() override
    {
        // Off the small disks before the core and the root go.
        stick.reset();
        panelDisk.reset();
        StorageFixture::TearDown();
    }

    // Waits until no writer thread of the panel (its log's, the datalog's,
    // the configuration saver) still owes a write: what a step left to them
    // (a new datalog's header after a clear) lands before the next step lays
    // its files or fills the disk, never between.
    void settle()
    {
        // EXPECT rather than ASSERT, so that one busy writer does not keep the other two from
        // being waited for.
        if (core->o.log) {
            EXPECT_TRUE(core->o.log->waitFlushed(10000)) << "the panel log's writer stays busy";
        }
        if (core->o.datalog) {
            EXPECT_TRUE(core->o.datalog->waitFlushed(10000)) << "the datalog's writers stay busy";
        }
        if (core->o.sysConfig) {
            EXPECT_TRUE(core->o.sysConfig->waitSaved(10000)) << "the configuration saver stays busy";
        }
    }

    WritePath path(const std::string &name);
    WritePath flushPath(const std::string &file, std::function<void()> stage, std::function<void()> flush);
    WritePath exportPath(bool onStick);
    WritePath importPath(bool largeDocument);

    std::unique_ptr<SmallDisk> panelDisk, stick;
    std::unique_ptr<logger> ownLog;
    // What the files held before the action, under keys each write path picks for itself. lay()
    // fills most entries anew each round and check() compares with them, so a check is valid only
    // for the latest lay().
    std::map<std::string, std::string> before;
};

// A log's staged lines appended to the log folder: cut back when they don't
// fit, kept staged, and appended once when there is room again.
WritePath FullDisk::flushPath(const std::string &file, std::function<void()> stage, std::function<void()> flush)
{
    // The staging file is in /tmp, off the small disk, so filling the panel's disk can only hit
    // the append to the log. The closures copy these strings and both callbacks but reach `before`
    // and `panelDisk` through `this`, so they must not outlive the fixture.
    const std::string log = trelvan("logs/" + file);
    const std::string staging = root->path("/tmp/" + file);
    WritePath p;
    p.onStick = false;
    p.lay = [=] {
        ::unlink(staging.c_str());
        put(log, logLines(48, 'o'));
        stage();
        // More than 13000 staged bytes span over three pages of 4096, which leaves several fill
        // levels where only part of the append fits. A failed ASSERT leaves just this closure; the
        // test body asks for the failure afterwards.
        ASSERT_GT(bytesOf(staging).size(), 13000u);
        before["log"] = bytesOf(log);
        before["staged"] = bytesOf(staging);
    };
    // The flush gives no result that is used here. A staging file that is gone means its lines
    // were accepted; one that is still there means they were not.
    p.act = [=] {
        flush();
        return bytesOf(staging) == MISSING;
    };
    p.check = [=](bool ok) {
        if (ok) {
            EXPECT_EQ(bytesOf(log), before["log"] + before["staged"]);
            return;
        }
        EXPECT_EQ(bytesOf(log), before["log"]) << "a failed append is cut back";
        EXPECT_EQ(bytesOf(staging), before["staged"]) << "the lines stay staged";
        // The retry happens inside the check, while the staged lines are still there. The test
        // body calls unfill() once more afterwards, so a second call has to be harmless.
        panelDisk->unfill();
        flush();
        EXPECT_EQ(bytesOf(log), before["log"] + before["staged"]) << "the retry appends every line once";
    };
    p.need = [=] { return before["log"].size() + before["staged"].size() + 8192; };
    return p;
}

WritePath FullDisk::exportPath(bool onStick)
{
    WritePath p;
    p.onStick = onStick;
    p.lay = [=] {
        // Both places get an old package, because an export writes the stick's root and the
        // profile's folder. After a failure each is judged alone: one may already hold the whole
        // new package while the other still has the old one, but neither may hold a part.
        emptyStick();
        run("mkdir -p '" + usb("fleet") + "'");
        put(usb("truckprofile.tgzs"), "OLD PACKAGE");
        put(usb("fleet/truckprofile.tgzs"), "OLD PACKAGE");
    };
    p.act = [=] { return exportProfile(); };
    p.check = [=](bool ok) {
        for (const std::string &pkg : {usb("truckprofile.tgzs"), usb("fleet/truckprofile.tgzs")}) {
            SCOPED_TRACE(pkg);
            if (ok) {
                EXPECT_TRUE(wholePackage(pkg));
            } else {
                EXPECT_TRUE(bytesOf(pkg) == "OLD PACKAGE" || wholePackage(pkg)) << "a cut package replaced a good one";
            }
            EXPECT_EQ(bytesOf(safeFile::tempFor(pkg)), MISSING) << "a temporary stays on the stick";
        }
        if (!ok) {
            EXPECT_EQ(popups, std::vector<std::string>{SAVE_FAILED});
        }
    };
    // Reads the size of the package the roomy run left on the stick, which is why it is asked
    // after that run; straight after lay() it would measure the 11 bytes of "OLD PACKAGE". The
    // multiples and the fixed extra are an upper bound on the room, not an exact sum.
    p.need = [=] {
        size_t files = 0;
        for (const std::string &f : filesIn(trelvan("files")))
            files += bytesOf(trelvan("files/" + f)).size();
        const size_t pkg = bytesOf(usb("truckprofile.tgzs")).size();
        return onStick ? 3 * pkg + 16384 : 4 * pkg + files + bytesOf(trelvan("config/alerts.cfg")).size() + 65536;
    };
    return p;
}

// A package from another truck: larger alert definitions (or a larger
// document), a sound that replaces the panel's and one that is new. Either
// the whole set is in place or none of it.
WritePath FullDisk::importPath(bool largeDocument)
{
    // Everything outside the closures runs once, while the disk is roomy: the package is built and
    // the good state is recorded. lay() then restores that same state before each round, whether
    // the round before it succeeded or not.
    WritePath p;
    p.onStick = false;
    std::string alerts = bytesOf(trelvan("config/alerts.cfg"));
    std::string tvc = otherTruck("IMPORTED");
    // The padding goes in before the last closing brace, so the text stays one valid object with
    // an extra member. A run of one letter compresses to very little: the package stays small
    // while the unpacked file is large, so the disk can also fill when files are unpacked or put
    // in place, not just while the package is copied.
    if (largeDocument)
        tvc.insert(tvc.rfind('}'), ",\"zz_pad\":\"" + std::string(96000, 'p') + "\"");
    else
        alerts.insert(alerts.rfind('}'), ",\"zz_pad\":{\"disp\":\"" + std::string(48000, 'p') + "\"}");
    const std::string beep(16000, 'b'), fresh(8000, 'f');
    const std::string pkg = makePackage(tvc, alerts, {{"beep.raw", beep}, {"new.raw", fresh}});
    const std::vector<std::string> kept = {"config/system.cfg", "backup/system.cfg", "config/alerts.cfg",
                                           "files/beep.raw"};
    // Writes the configuration and its backup so both exist to be recorded below. otherTruck() has
    // already put the profile name back, so "IMPORTED" is in neither of them.
    EXPECT_TRUE(core->o.sysConfig->save(0));
    for (const std::string &f : kept)
        before[f] = bytesOf(trelvan(f));
    p.lay = [=] {
        emptyStick();
        put(usb("truckprofile.tgzs"), pkg);
        for (const std::string &f : kept)
            put(trelvan(f), before[f]);
        // A round that succeeded leaves the imported truck in memory as well as on disk. Without
        // loading the old one again, the check after a later failure would find "IMPORTED" in the
        // running configuration.
        ASSERT_TRUE(core->o.sysConfig->load(0)) << "the old truck runs again";
        ::unlink(trelvan("files/new.raw").c_str());
        run("find '" + trelvan("tmp") + "' -mindepth 1 -delete");
    };
    p.act = [=] { return importProfile(); };
    p.check = [=](bool ok) {
        // Both maps use the path below /trelvan as key. After a success every file must be new,
        // after a failure every file must be old; a mix fails in both cases. The configuration is
        // judged new by its name and a valid document, as its exact bytes are not known here, the
        // others by their bytes. For new.raw, old means absent.
        std::map<std::string, bool> isNew, isOld;
        for (const char *f : {"config/system.cfg", "backup/system.cfg"}) {
            const std::string cfg = bytesOf(trelvan(f));
            std::string why;
            isNew[f] = cfg.find("\"IMPORTED\"") != std::string::npos && tvConfigLoader::checkDocument(cfg, true, why);
            isOld[f] = cfg == before[f];
        }
        isNew["config/alerts.cfg"] = bytesOf(trelvan("config/alerts.cfg")) == alerts;
        isOld["config/alerts.cfg"] = bytesOf(trelvan("config/alerts.cfg")) == before["config/alerts.cfg"];
        isNew["files/beep.raw"] = bytesOf(trelvan("files/beep.raw")) == beep;
        isOld["files/beep.raw"] = bytesOf(trelvan("files/beep.raw")) == before["files/beep.raw"];
        isNew["files/new.raw"] = bytesOf(trelvan("files/new.raw")) == fresh;
        isOld["files/new.raw"] = bytesOf(trelvan("files/new.raw")) == MISSING;
        for (const auto &f : isNew) {
            SCOPED_TRACE(f.first);
            EXPECT_TRUE(ok ? f.second : isOld[f.first]) << (ok ? "old after a success" : "new or cut after a failure");
            EXPECT_EQ(bytesOf(safeFile::tempFor(trelvan(f.first))), MISSING);
            EXPECT_EQ(bytesOf(SwapJournal::keptFor(trelvan(f.first))), MISSING);
        }
        // Neither outcome may leave a swap journal, a temporary or a kept copy behind.
        EXPECT_EQ(bytesOf(SwapJournal::path()), MISSING);
        if (ok)
            EXPECT_TRUE(core->o.sysConfig->buildDocument(0).find("\"IMPORTED\"") != std::string::npos);
        else {
            // The popup, the files and the configuration in memory have to agree. If the new truck
            // stayed in memory after a failed import, the next save would write it to disk after
            // all.
            EXPECT_EQ(popups, std::vector<std::string>{LOAD_FAILED});
            EXPECT_TRUE(core->o.sysConfig->buildDocument(0).find("\"IMPORTED\"") == std::string::npos)
                << "the panel runs a truck that is on no disk";
        }
    };
    p.need = [=] { return 3 * pkg.size() + 2 * (tvc.size() + alerts.size() + beep.size() + fresh.size()) + 65536; };
    return p;
}

WritePath FullDisk::path(const std::string &name)
{
    if (name == "SystemCfgSaveWithBackup") {
        WritePath p;
        p.onStick = false;
        // "BEFORE" is on disk and "AFTER" only in memory, so the truck ID found in a file tells
        // whether the save reached it. On failure system.cfg must be byte for byte the old one,
        // while the backup may be old or a complete new document.
        p.lay = [=] {
            core->stdConfig.truckId = "BEFORE";
            ASSERT_TRUE(core->o.sysConfig->save(0));
            before["cfg"] = bytesOf(trelvan("config/system.cfg"));
            before["backup"] = bytesOf(trelvan("backup/system.cfg"));
            core->stdConfig.truckId = "AFTER";
            ::unlink(root->path("/tmp/GUI.log").c_str());
        };
        p.act = [=] { return core->o.sysConfig->save(0); };
        p.check = [=](bool ok) {
            const std::string cfg = bytesOf(trelvan("config/system.cfg"));
            const std::string backup = bytesOf(trelvan("backup/system.cfg"));
            std::string why;
            if (ok) {
                EXPECT_NE(cfg.find("\"AFTER\""), std::string::npos);
                EXPECT_EQ(cfg, backup);
            } else {
                EXPECT_EQ(cfg, before["cfg"]);
                EXPECT_TRUE(backup == before["backup"] || tvConfigLoader::checkDocument(backup, true, why)) << why;
                EXPECT_NE(panelLog().find("Could not write System Config file"), std::string::npos);
            }
            for (const char *left : {"config/system.cfg.tmp", "backup/system.cfg.tmp"})
                EXPECT_EQ(bytesOf(trelvan(left)), MISSING);
        };
        p.need = [=] { return 3 * before["cfg"].size() + 16384; };
        return p;
    }
    if (name == "LogFlush") {
        return flushPath("flush.log", [=] {
            ownLog.reset(new logger(trelvan("logs/"), "flush.log", 1 << 20, false, true));
            // 220 items of 40 characters are 8800 bytes of text. To pass the 13000 that
            // flushPath() asks for, the logger has to add more than 19 characters to each line on
            // average.
            for (int i = 0; i < 220; ++i)
                ownLog->log_item(std::string(40, 'n'), logger::LOG_NOTICE);
        }, [=] { ownLog->log_file_process(); });
    }
    if (name == "DataLog") {
        return flushPath("data.log", [=] {
            // The length of a header is up to the datalog, so lines are added until the staging
            // file itself passes the size flushPath() asserts. The loop ends only if each call
            // reaches that file; the same goes for process() in the next case, which needs
            // runHRLog set first.
            while (bytesOf(root->path("/tmp/data.log")).size() <= 13000)
                core->o.datalog->writeHeader();
        }, [=] { core->o.datalog->process_log_file(); });
    }
    if (name == "DataHrLog") {
        return flushPath("datahr.log", [=] {
            core->runtime.runHRLog = true;
            while (bytesOf(root->path("/tmp/datahr.log")).size() <= 13000)
                core->o.datalog->process();
        }, [=] { core->o.datalog->process_log_file(); });
    }
    if (name == "LogRotation") {
        WritePath p;
        p.onStick = false;
        const std::string base = trelvan("logs/rot.log");
        p.lay = [=] {
            // The quotes close before the star, so the shell expands it and the log goes together
            // with its numbered copies, including the ".4" an earlier round made.
            run("rm -f '" + base + "'*");
            ::unlink(root->path("/tmp/rot.log").c_str());
            ownLog.reset(new logger(trelvan("logs/"), "rot.log", 8192, false, true));
            // 8960 bytes against the 8192 given to the logger, so the next flush has to rotate.
            // The four copies are 90 lines each, filled with their own number, so one that lands
            // in the wrong place or is lost shows up in the comparison.
            put(base, logLines(140, 'L'));
            for (int n = 0; n < 4; ++n)
                put(base + "." + std::to_string(n), logLines(90, char('0' + n)));
            for (const char *s : {"", ".0", ".1", ".2", ".3"})
                before[std::string("rot") + s] = bytesOf(base + s);
            for (int i = 0; i < 50; ++i)
                ownLog->log_item("after the rotation " + std::string(40, 'a'), logger::LOG_NOTICE);
            before["staged"] = bytesOf(root->path("/tmp/rot.log"));
        };
        p.act = [=] {
            ownLog->log_file_process();
            return bytesOf(root->path("/tmp/rot.log")) == MISSING;
        };
        p.check = [=](bool ok) {
            // Every copy moved up one whole; the log is ".0", with its new
            // lines when they fitted, else they are still staged.
            for (int n = 0; n < 4; ++n)
                EXPECT_EQ(bytesOf(base + "." + std::to_string(n + 1)), before["rot." + std::to_string(n)]) << n + 1;
            EXPECT_EQ(bytesOf(base + ".0"), before["rot"] + (ok ? before["staged"] : ""));
            if (!ok) {
                EXPECT_EQ(bytesOf(root->path("/tmp/rot.log")), before["staged"]);
            }
            // Later flushes on the same full disk push nothing out.
            std::map<std::string, std::string> now;
            // A logger that rotated again on each failed flush would lose one good copy per
            // attempt. The log without a number is left out of the comparison, because with room
            // to spare the three extra lines may rightly go there.
            for (const char *s : {".0", ".1", ".2", ".3", ".4"})
                now[s] = bytesOf(base + s);
            for (int i = 0; i < 3; ++i) {
                ownLog->log_item("while the disk stays full", logger::LOG_NOTICE);
                ownLog->log_file_process();
            }
            for (const char *s : {".0", ".1", ".2", ".3", ".4"})
                EXPECT_EQ(bytesOf(base + s), now[s]) << s;
        };
        p.need = [=] { return 5 * before["rot"].size() + 16384; };
        return p;
    }
    if (name == "DailyClearMarker") {
        WritePath p;
        p.onStick = false;
        p.lay = [=] {
            // Starting with empty logs keeps a message from an earlier round out of the search
            // that decides success. The old date in the marker and logClear = 1, in place of the
            // fixture's NEVER, make a clear due.
            run("find '" + trelvan("logs") + "' -mindepth 1 -delete");
            ::unlink(root->path("/tmp/GUI.log").c_str());
            put(trelvan("clear"), "01/01/20");
            core->dataLog.logClear = 1;
        };
        p.act = [=] {
            core->o.datalog->dailyClear();
            return panelLog().find("Could not write the daily clear marker") == std::string::npos;
        };
        p.check = [=](bool ok) {
            const std::string marker = bytesOf(trelvan("clear"));
            if (ok) {
                // Both read as the latest such date up to 2100.
                EXPECT_GT(tvDatalog::dateKey(marker, 2100), tvDatalog::dateKey("01/01/20", 2100)) << marker;
            } else {
                EXPECT_EQ(marker, "01/01/20") << "the date of the last clear is kept";
            }
        };
        p.need = [] { return size_t(16384); };
        return p;
    }
    if (name == "UsbLogTransfer") {
        WritePath p;
        p.onStick = true;
        p.lay = [=] {
            emptyStick();
            // 24998 characters plus CR LF are exactly 25000 bytes, the size checked at the end,
            // and span seven pages of 4096, so the copy can be cut at several points.
            put(trelvan("logs/data.log"), std::string(24998, 'd') + "\r\n");
            put(trelvan("logs/datahr.log"), logLines(40, 'h'));
        };
        p.act = [=] { return transfer(); };
        p.check = [=](bool ok) {
            if (!ok) {
                EXPECT_EQ(popups, std::vector<std::string>{TRANSFER_FAILED});
            }
            // What is on the stick is a whole copy of a log, never a cut one.
            size_t copies = 0;
            // A copy is matched to its log by its ending: for "X_data.log" and "data.log" the
            // compare starts at 10 - 8 - 1 = 1, where the underscore must be. Asking for the
            // longer name first keeps that subtraction from wrapping round. A file that ends in no
            // log's name stays not whole and fails.
            for (const std::string &f : filesIn(usb())) {
                bool whole = false;
                for (const std::string &l : filesIn(trelvan("logs")))
                    if (f.size() > l.size() && f.compare(f.size() - l.size() - 1, std::string::npos, "_" + l) == 0)
                        whole = bytesOf(usb(f)) == bytesOf(trelvan("logs/" + l));
                EXPECT_TRUE(whole) << f;
                ++copies;
            }
            if (ok) {
                EXPECT_EQ(copies, filesIn(trelvan("logs")).size());
            }
            EXPECT_EQ(bytesOf(trelvan("logs/data.log")).size(), 25000u) << "the logs stay";
        };
        p.need = [=] { return 2 * 25000 + 4 * 8192 + bytesOf(trelvan("logs/GUI.log")).size(); };
        return p;
    }
    if (name == "ProfileExportToStick")
        return exportPath(true);
    if (name == "ProfileExportStaging")
        return exportPath(false);
    if (name == "ProfileImport")
        return importPath(false);
    if (name == "ProfileImportLargeDocument")
        return importPath(true);
    // The names here and those in the instantiation list have to match. For an unknown one the
    // returned `act` is empty, and the test body stops on that before it calls anything.
    ADD_FAILURE() << "no write path " << name;
    return WritePath{};
}

TEST_P(FullDisk, KeepsWhatWasGoodAndReportsTheFailure)
{
    WritePath p = path(GetParam());
    ASSERT_TRUE(p.act);
    SmallDisk &disk = p.onStick ? *stick : *panelDisk;

    // On a roomy disk it works, and shows how much room it takes.
    p.lay();
    ASSERT_FALSE(HasFatalFailure());
    settle();
    const bool roomy = p.act();
    settle();
    EXPECT_TRUE(roomy) << "fails even with room";
    p.check(roomy);
    // Asked only now, because several of these closures measure files that lay() or the roomy run
    // produced.
    const size_t need = p.need();

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int failures = 0;
    size_t last = SIZE_MAX;
    for (int k = 0; k <= 12; ++k) {
        // Thirteen steps from 0 to `need`, rounded down to whole pages, with repeats skipped. For
        // 24264 bytes and 4096-byte pages, steps 0 to 2 give 0, steps 3 and 4 give 4096, and the
        // last two give 20480: six levels in all. Starting `last` at SIZE_MAX keeps level 0 from
        // being skipped as a repeat.
        const size_t leave = need * k / 12 / page * page;
        if (leave == last)
            continue;
        last = leave;
        SCOPED_TRACE("free room left: " + std::to_string(leave));
        // The order matters: the old files are laid on a roomy disk, pending writers finish, and
        // only then is the room taken. After the action the writers are waited for again, so the
        // check never looks at a file still being written.
        p.lay();
        settle();
        disk.fillLeaving(leave);
        const bool ok = p.act();
        settle();
        failures += ok ? 0 : 1;
        p.check(ok);
        disk.unfill();
        if (HasFailure())
            break;
    }
    // If every level succeeded, `need` was too low or the disk was not really full, and the checks
    // for failures would have proved nothing.
    EXPECT_GT(failures, 0) << "the disk never filled part-way through";
}

INSTANTIATE_TEST_SUITE_P(EveryWritePath, FullDisk,
                         ::testing::Values("SystemCfgSaveWithBackup", "LogFlush", "LogRotation", "DataLog", "DataHrLog",
                                           "DailyClearMarker", "UsbLogTransfer", "ProfileExportToStick",
                                           "ProfileExportStaging", "ProfileImport",
                                           "ProfileImportLargeDocument"));

// ---- a stick that holds links, folders and oversized files ----

class HostileStick : public StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        // What a link on the stick would reach: the panel's own files.
        hx3 = trelvan("config/hx3.cfg");
        hx3Bytes = bytesOf(hx3);
        struct stat st;
        ASSERT_EQ(::stat(hx3.c_str(), &st), 0);
        // The mode is kept along with the bytes, since changing permissions through a link alters
        // the target even when its contents stay the same.
        hx3Mode = st.st_mode;
        outside = root->path("/outside");
        run("mkdir -p '" + outside + "'");
    }

    void link(const std::string &target, const std::string &at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at; }
    // The names a transfer in the next seconds gives the copy of `log`.
    std::vector<std::string> transferNames(const std::string &log) const
    {
        std::vector<std::string> out;
        // The names of the copies carry the time to the second, which cannot be known in advance.
        // Names for now and the next five seconds, six in all, are returned, so a transfer that
        // begins in that span meets one already taken.
        for (time_t t = time(nullptr), end = t + 5; t <= end; ++t) {
            struct tm local;
            localtime_r(&t, &local);
            char stamp[64];
            strftime(stamp, sizeof stamp, "_%F_%H-%M-%S_", &local);
            out.push_back(usb(logoper::fatSafeName("001DC9ABCDEF_T100" + std::string(stamp) + log)));
        }
        return out;
    }
    void expectPanelUntouched()
    {
        EXPECT_EQ(bytesOf(hx3), hx3Bytes);
        struct stat st;
        ASSERT_EQ(::stat(hx3.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, hx3Mode);
        EXPECT_TRUE(filesIn(outside).empty());
    }

    std::string hx3, hx3Bytes, outside;
    mode_t hx3Mode = 0;
};

TEST_F(HostileStick, WritersRefuseLinksAndFolders)
{
    struct Case {
        const char *name;
        std::function<void()> lay;
        std::function<bool()> act;
        const char *popup;
        const char *logged; // the log line that says why; empty: none asked
    } cases[] = {
        {"a link at the package's name", [&] { link(hx3, usb("truckprofile.tgzs")); }, [&] { return exportProfile(); },
         SAVE_FAILED, "is a link or folder"},
        {"a link at the package's name in the profile folder",
         [&] {
             run("mkdir -p '" + usb("fleet") + "'");
             link(hx3, usb("fleet/truckprofile.tgzs"));
         },
         [&] { return exportProfile(); }, SAVE_FAILED, "is a link or folder"},
        // An old temporary is removed, never written through.
        {"links at the temporary names",
         [&] {
             // The one case here that expects success: the export has to get past the old links
             // and still finish. expectPanelUntouched() then shows that nothing went through them
             // into the panel's file.
             for (const std::string &t : {usb("truckprofile.tgzs.part"), safeFile::tempFor(usb("truckprofile.tgzs"))})
                 link(hx3, t);
         },
         [&] { return exportProfile(); }, SAVED, ""},
        {"a link named after the profile folder", [&] { link(outside, usb("fleet")); }, [&] { return exportProfile(); },
         SAVE_FAILED, "is not a folder"},
        {"a file named after the profile folder", [&] { put(usb("fleet"), "not a folder"); },
         [&] { return exportProfile(); }, SAVE_FAILED, "is not a folder"},
        {"links at the names of the log copies",
         [&] {
             for (const std::string &n : transferNames("data.log"))
                 link(hx3, n);
         },
         [&] { return transfer(); }, TRANSFER_FAILED, "is a link or folder"},
        {"folders at the names of the log copies",
         [&] {
             for (const std::string &n : transferNames("data.log"))
                 run("mkdir -p '" + n + "'");
         },
         [&] { return transfer(); }, TRANSFER_FAILED, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emptyStick();
        // Put back for each case so there is a log to transfer. Both places of GUI.log are cleared
        // below, so a message that is found belongs to this case and not to the one before.
        put(trelvan("logs/data.log"), logLines(20, 'd'));
        ::unlink(root->path("/tmp/GUI.log").c_str());
        ::unlink(trelvan("logs/GUI.log").c_str());
        c.lay();
        const bool ok = c.act();
        EXPECT_EQ(popups, std::vector<std::string>{c.popup});
        EXPECT_EQ(ok, std::string(c.popup) == SAVED);
        if (*c.logged) {
            EXPECT_NE(panelLog().find(c.logged), std::string::npos) << panelLog();
        }
        expectPanelUntouched();
    }
}

TEST_F(HostileStick, ReadersTakeOnlyPlainPackagesOfAPossibleSize)
{
    // A valid package with a name of its own: if it were ever loaded through a link, the profile
    // name would give it away. The end of the test loads the same bytes from a plain file, which
    // shows that the link was the reason for the refusal.
    const std::string pkg = makePackage(otherTruck("FROM-ELSEWHERE"), bytesOf(trelvan("config/alerts.cfg")), {});
    put(outside + "/truckprofile.tgzs", pkg);
    // The largest package a 64 MiB archive can come in.
    const off_t maxPackage = (off_t(64) << 20) + (off_t(64) << 10) + 4096;
    // ftruncate() sets the length without writing data, so the file reads as zeros and takes
    // almost no room. It is used on both sides of the limit, 67108864 + 65536 + 4096 = 67178496
    // bytes: one byte more must be refused for its size, exactly that many must be read.
    auto sparse = [](const std::string &path, off_t size) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    struct Case {
        const char *name;
        std::function<void()> lay;
        const char *logged;
    } cases[] = {
        {"the package is a link off the stick", [&] { link(outside + "/truckprofile.tgzs", usb("truckprofile.tgzs")); },
         ""},
        {"a profile folder is a link off the stick", [&] { link(outside, usb("other")); }, ""},
        {"the package is a folder", [&] { run("mkdir -p '" + usb("truckprofile.tgzs") + "'"); }, ""},
        // Sparse: it takes no room on the test's disk, and it is refused by
        // its size before a byte of it is read.
        {"the package is larger than any profile unpacks to",
         [&] {
             int fd = ::open(usb("truckprofile.tgzs").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_GE(fd, 0);
             // 66 MiB is 69206016 bytes, well over the limit of 67178496.
             ASSERT_EQ(::ftruncate(fd, off_t(66) << 20), 0);
             ::close(fd);
         },
         "Profile refused"},
        // Nothing that could hold the page's thread: no FIFO, no device.
        {"the package is a FIFO", [&] { ASSERT_EQ(::mkfifo(usb("truckprofile.tgzs").c_str(), 0644), 0); }, ""},
        {"the package in a profile folder is a FIFO",
         [&] {
             run("mkdir -p '" + usb("other") + "'");
             // Opening a FIFO for reading normally waits for a writer, and there is none here. A
             // reader that did not look at the file type first would hang the test instead of
             // failing it.
             ASSERT_EQ(::mkfifo(usb("other/truckprofile.tgzs").c_str(), 0644), 0);
         },
         ""},
        {"the package is a device",
         [&] { ASSERT_EQ(::mknod(usb("truckprofile.tgzs").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0); }, ""},
        {"the package is one byte larger than any profile unpacks to",
         [&] { sparse(usb("truckprofile.tgzs"), maxPackage + 1); }, "more than a profile can"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emptyStick();
        ::unlink(root->path("/tmp/GUI.log").c_str());
        c.lay();
        EXPECT_FALSE(importProfile());
        // A refused package counts as not there, so the popup is the one for an empty stick and
        // not the one for a failed load.
        EXPECT_EQ(popups, std::vector<std::string>{NO_PROFILE});
        EXPECT_NE(core->stdConfig.profileName, "FROM-ELSEWHERE");
        if (*c.logged) {
            EXPECT_NE(panelLog().find(c.logged), std::string::npos) << panelLog();
        }
        // Nothing of it was copied to the panel.
        EXPECT_EQ(run("find '" + trelvan("tmp") + "' -type f -size +1M | grep -q ."), false);
    }
    // A package of the largest size is read (and found corrupt), not refused by its size.
    emptyStick();
    ::unlink(root->path("/tmp/GUI.log").c_str());
    // All zeros, so the last 40 bytes cannot be a digest. The expected complaint is therefore
    // about the contents, which can only come after the size was accepted.
    sparse(usb("truckprofile.tgzs"), maxPackage);
    EXPECT_FALSE(importProfile());
    EXPECT_EQ(panelLog().find("more than a profile can"), std::string::npos) << panelLog();
    EXPECT_NE(panelLog().find("Profile is corrupt"), std::string::npos) << panelLog();
    // The pipe's result is that of grep, which succeeds if find prints anything. False therefore
    // means no file over 1 MiB is left in the panel's temporary folder, even after a package of
    // the full size was read.
    EXPECT_EQ(run("find '" + trelvan("tmp") + "' -type f -size +1M | grep -q ."), false);

    // The same package, put on the stick itself, loads.
    emptyStick();
    put(usb("truckprofile.tgzs"), pkg);
    EXPECT_TRUE(importProfile());
    EXPECT_EQ(core->stdConfig.profileName, "FROM-ELSEWHERE");
}
