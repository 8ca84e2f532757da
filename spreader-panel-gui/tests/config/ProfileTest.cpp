#include "ConfigFixture.h"
#include "LongestValues.h"
#include "alertsParser.h"
#include "tvAlertsController.h"
#include "ProfileInstall.h"
#include "SwapJournal.h"

#include <cryptopp/files.h>
#include <cryptopp/gzip.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
int sh(const std::string &cmd) { return std::system(cmd.c_str()); }
bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

// Tar blocks written byte by byte, so a test can give a field any bytes at all.
std::string tarHeader(const std::string &name, char type, const std::string &sizeField)
{
    std::string h(512, '\0');
    std::memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(&h[100], "0000644", 7);
    std::memcpy(&h[108], "0000000", 7);
    std::memcpy(&h[116], "0000000", 7);
    std::memcpy(&h[124], sizeField.data(), std::min<size_t>(sizeField.size(), 12));
    std::memcpy(&h[136], "00000000000", 11);
    h[156] = type;
    std::memcpy(&h[257], "ustar\0" "00", 8);
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    std::memcpy(&h[148], chk, 7);
    return h;
}
std::string padded(std::string body)
{
    body.resize((body.size() + 511) / 512 * 512, '\0');
    return body;
}
std::string octalSize(size_t n)
{
    char f[12];
    std::snprintf(f, sizeof f, "%011zo", n);
    return std::string(f, 12);
}
std::string tarMember(const std::string &name, char type, const std::string &body)
{
    return tarHeader(name, type, octalSize(body.size())) + padded(body);
}
// An extended header: "<len> key=value\n" records for the member after it.
std::string paxHeader(const std::vector<std::string> &records)
{
    std::string body;
    for (const std::string &r : records) {
        size_t len = r.size() + 3;
        while (std::to_string(len).size() + 2 + r.size() != len)
            ++len;
        body += std::to_string(len) + " " + r + "\n";
    }
    return tarMember("PaxHeaders/x", 'x', body);
}
const std::string tarEnd(1024, '\0');
} // namespace

// Under a configured root other than the default one, as hx3.cfg's dir may
// name: the configuration and alert files live there, the alert files and
// the staging folders at their fixed places.
class Profile : public ConfigFixture
{
protected:
    void SetUp() override
    {
        dataDir = "/data/panel/";
        ConfigFixture::SetUp();
        fill(*core);
        core->stdConfig.profileName = "Custom";
        // As a load leaves them: active body applied, values in range.
        core->setBody();
        core->checkBounds();
    }
    std::string usb(const std::string &p) const { return root->path("/mnt/usb/" + p); }
    // An export as the profile page runs it: configuration, then alert files, then the package.
    bool exportProfile()
    {
        if (!store->save(1))
            return false;
        const std::string st = root->path("/trelvan/tmp/truckprofile/");
        sh("cp '" + root->path(data("config/alerts.cfg")) + "' '" + st + "' && mkdir -p '" + st +
           "files' && cp '" + root->path("/trelvan/files/beep.raw") + "' '" + st + "files/'");
        return store->pack();
    }
    // Writes an archive of `dir` (tar options in `opts`) with a proper trailer to the stick.
    void makePackage(const std::string &dir, const std::string &members, const std::string &opts = "")
    {
        const std::string tgz = root->path("/trelvan/tmp/hand.tgz");
        ASSERT_EQ(0, sh("tar " + opts + " -C '" + dir + "' -czf '" + tgz + "' " + members));
        std::string sum = tvConfigLoader::sha1File(tgz);
        ASSERT_EQ(40u, sum.size());
        sh("cat '" + tgz + "' > '" + usb("truckprofile.tgzs") + "' && printf %s " + sum + " >> '" +
           usb("truckprofile.tgzs") + "' && rm -f '" + tgz + "'");
    }
    // A gzip'd tar stream with its digest trailer, as the stick holds it.
    void writePackage(const std::string &tar)
    {
        const std::string tgz = root->path("/trelvan/tmp/hand.tgz");
        {
            CryptoPP::Gzip zip(new CryptoPP::FileSink(tgz.c_str(), true), 1);
            zip.Put(reinterpret_cast<const CryptoPP::byte *>(tar.data()), tar.size());
            zip.MessageEnd();
        }
        const std::string gz = root->readFile("/trelvan/tmp/hand.tgz");
        const std::string sum = tvConfigLoader::sha1File(tgz);
        ::unlink(tgz.c_str());
        root->writeFile("/mnt/usb/truckprofile.tgzs", gz + sum);
    }
    // Each sound and image the definitions name is in the panel's files.
    void expectEveryNamedFile(const std::string &definitions)
    {
        ALERT_TABLE table;
        ASSERT_TRUE(alertsParser::parse(definitions, &table));
        std::set<std::string> named, missing;
        for (const auto &a : table)
            for (const std::string &f : {a.second.sound, a.second.image})
                if (!f.empty() && named.insert(f).second && !root->exists("/trelvan/files/" + f))
                    missing.insert(f);
        EXPECT_GT(named.size(), 1u);
        EXPECT_EQ(std::set<std::string>(), missing) << "named by the loaded definitions";
    }
    // Staged and kept copies of an install anywhere under /trelvan or the configured root.
    std::string leftovers() const
    {
        const std::string out = root->path("/left.txt");
        sh("cd '" + root->root() + "' && find ./trelvan '." + dataDir + "' -name '*.tvnew' -o -name '*.tvold' | sort > '" +
           out + "'");
        return root->readFile("/left.txt");
    }
    // The panel's next start, after the supervisor's recovery when `recover`.
    void restart(bool recover)
    {
        core.reset();
        if (recover)
            SwapJournal::recover();
        core.reset(new tvCore());
        store = core->o.sysConfig;
    }
    // A package of the given document and definitions, with the panel's files.
    void stagePackage(const std::string &document, const std::string &definitions)
    {
        const std::string st = root->path("/hand/");
        root->writeFile("/hand/truckprofile.tvc", document);
        root->writeFile("/hand/alerts.cfg", definitions);
        ASSERT_EQ(0, sh("mkdir -p '" + st + "files' && cp '" + root->path("/trelvan/files/beep.raw") + "' '" + st +
                        "files/'"));
        makePackage(st, "alerts.cfg files truckprofile.tvc");
        sh("rm -rf '" + st + "'");
    }
    // The run-time section of a document, as written compactly.
    static std::string runTime(const std::string &document)
    {
        rapidjson::Document d;
        d.Parse(document.c_str());
        if (d.HasParseError() || !d.IsObject() || !d.HasMember("rt"))
            return "none";
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        d["rt"].Accept(w);
        return out.GetString();
    }
    std::string listing(const std::string &absolute) const
    {
        const std::string out = root->path("/listing.txt");
        sh("cd '" + root->path(absolute) + "' && find . | sort > '" + out + "'");
        return root->readFile("/listing.txt");
    }
};

TEST_F(Profile, PackageMadeByThePanelLoadsBackIntoAnEqualConfiguration)
{
    const std::string exported = store->buildDocument(1);
    ASSERT_TRUE(exportProfile());
    EXPECT_TRUE(root->exists("/mnt/usb/truckprofile.tgzs"));
    EXPECT_EQ(root->readFile("/mnt/usb/truckprofile.tgzs"), root->readFile("/mnt/usb/Custom/truckprofile.tgzs"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile/truckprofile.tvc")) << "staged keys removed";
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile.tgz"));

    // Another truck: its own run-time values stay, the profile replaces the rest.
    const std::string configuredRoot = core->runtime.rootPath;
    core->var_reset();
    core->runtime.rootPath = configuredRoot; // read from hx3.cfg, not reset
    core->cylinders.clear();
    core->wifi_ctrl.wifiAps.clear();
    core->stdConfig.truckId = "own0001";
    core->runtime.volume = 55;
    root->writeFile("/trelvan/files/other-truck.raw", "left by another profile");
    const std::string packedAlerts = root->readFile(data("config/alerts.cfg"));
    root->writeFile(data("config/alerts.cfg"), R"({"old_truck": {"disp": "old"}})");
    ASSERT_TRUE(core->o.alertsController->load(false));

    const auto names = store->usbProfiles();
    ASSERT_EQ(2u, names.size());
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    struct stat st;
    ASSERT_EQ(0, ::stat(root->path("/trelvan/tmp/truckprofile.tvc").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(root->exists("/trelvan/tmp/alerts.cfg"));
    EXPECT_TRUE(root->exists("/trelvan/tmp/files/beep.raw"));

    ASSERT_EQ("profileload_success", ProfileInstall(*core).run());
    EXPECT_EQ(exported, store->buildDocument(1));
    EXPECT_EQ("own0001", core->stdConfig.truckId);
    EXPECT_EQ(55, core->runtime.volume);
    for (const std::string &f : {data("config/system.cfg"), data("backup/system.cfg")})
        EXPECT_TRUE(contains(root->readFile(f), "\"tid\":\"own0001\"")) << f << " saved at once";
    EXPECT_FALSE(root->exists("/trelvan/install.journal"));
    EXPECT_EQ(packedAlerts, root->readFile(data("config/alerts.cfg")));
    tvAlertsController::ALERT gone;
    EXPECT_FALSE(core->o.alertsController->getAlert("old_truck", gone)) << "the package's definitions are loaded";
    EXPECT_TRUE(contains(guiLog(), "Alerts Configuration Updated!"));
    // Another truck's file goes; every file the loaded definitions name stays.
    EXPECT_FALSE(root->exists("/trelvan/files/other-truck.raw"));
    expectEveryNamedFile(packedAlerts);
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile.tvc")) << "the document with keys is removed after use";
}

// A document packed by hand from another truck's system.cfg carries its
// run-time section (truck id, hour meters, totals, calibration runs, active
// body, product, auto mode, volume, time zone, CRCs) and the working
// calibrations: the import takes its configuration and leaves all of those
// the panel's own, in memory and in the saved files.
TEST_F(Profile, ImportOfAnotherTrucksSystemCfgKeepsThePanelsOwnRunTimeValues)
{
    ASSERT_TRUE(store->save(0));
    const std::string ownAlerts = root->readFile(data("config/alerts.cfg"));

    // The other truck, as its system.cfg holds it.
    auto &c = *core;
    c.stdConfig.truckId = "OTHER1";
    c.dataLog.hourmeter.lifetime = 5;
    c.dataLog.hourmeter.current = 4;
    c.dataLog.totals.gran[0] = 77.5;
    c.dataLog.totals.autoM = 3.5;
    c.dataLog.avg.speed = 41.5;
    c.dataLog.avg.speedCts = 9;
    c.dataLog.curRoute = 1;
    c.dataLog.curDriver = 2;
    c.calibrate.auger.time = 31;
    c.calibrate.preWet.feedback = 12;
    c.spreader.gen.bodyIndex = 0;
    c.spreader.gen.prod.index = 1;
    c.spreader.gen.autoMode = false;
    c.runtime.volume = 7;
    c.calendar.timeZone = 2;
    c.runtime.back_ts_save[1] = 15;
    c.data_bus.hashes.sprd = 4242;
    c.coreoper.liqTank.curVolume = 12.5;
    c.stdConfig.profileName = "Clone";
    std::string other = store->buildDocument(0);
    ASSERT_NE("none", runTime(other));
    // A key the panel never writes: the active auger 2 calibration.
    other.insert(other.find("\"sprd\":{") + 8, "\"calol2\":777,");

    ASSERT_TRUE(store->load(0)); // the panel's own truck again
    const std::string own = runTime(store->buildDocument(0));
    ASSERT_TRUE(contains(own, "\"tid\":\"abc9876\""));
    const double ownAuger2 = c.spreader.auger2.calOL;

    stagePackage(other, ownAlerts);
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    ASSERT_EQ("profileload_success", ProfileInstall(*core).run());
    EXPECT_EQ("Clone", tvCore::textCopy(c.stdConfig.profileName)) << "the profile's configuration is taken";
    EXPECT_EQ(own, runTime(store->buildDocument(0)));
    for (const std::string &f : {data("config/system.cfg"), data("backup/system.cfg")})
        EXPECT_EQ(own, runTime(root->readFile(f))) << f;
    EXPECT_EQ(ownAuger2, c.spreader.auger2.calOL);
    EXPECT_TRUE(contains(guiLog(), "another truck's run-time values"));
}

// Alert definitions the alerts controller would not take (too short to be a
// file of definitions) are refused before anything is installed: the old
// definitions keep running and so keep every file they name.
TEST_F(Profile, DefinitionsTheControllerRefusesInstallNothing)
{
    ASSERT_TRUE(store->save(0));
    const std::string cfgBefore = root->readFile(data("config/system.cfg"));
    const std::string alertsBefore = root->readFile(data("config/alerts.cfg"));
    const std::string files = listing("/trelvan/files");
    ASSERT_TRUE(core->o.alertsController->load(false));
    const std::string digest = core->o.alertsController->loadedDigest();
    ASSERT_FALSE(digest.empty());
    stagePackage(store->buildDocument(1), "{}");
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    EXPECT_EQ("profileload_fail", ProfileInstall(*core).run());
    EXPECT_EQ(cfgBefore, root->readFile(data("config/system.cfg")));
    EXPECT_EQ(alertsBefore, root->readFile(data("config/alerts.cfg")));
    EXPECT_EQ(files, listing("/trelvan/files")) << "files the running definitions name";
    EXPECT_EQ(digest, core->o.alertsController->loadedDigest());
    EXPECT_EQ("", leftovers());
}

// A package with an empty files/ folder (as an export from a panel without
// alert files makes it) replaces the definitions but not the files they name.
TEST_F(Profile, ImportKeepsEveryFileItsAlertDefinitionsName)
{
    ASSERT_TRUE(store->save(1));
    const std::string st = root->path("/trelvan/tmp/truckprofile/");
    ASSERT_EQ(0, sh("cp '" + root->path(data("config/alerts.cfg")) + "' '" + st + "' && mkdir -p '" + st + "files'"));
    ASSERT_TRUE(store->pack());
    root->writeFile("/trelvan/files/other-truck.raw", "left by another profile");
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    ASSERT_EQ("profileload_success", ProfileInstall(*core).run());
    EXPECT_FALSE(root->exists("/trelvan/files/other-truck.raw"));
    expectEveryNamedFile(root->readFile(data("config/alerts.cfg")));
}

// An import succeeds only once the alerts controller holds the package's
// definitions. With the table kept busy through every try (as a long
// evaluation on the core thread would), the files are in place but the old
// definitions still run: the import says it failed, keeps every file they
// name, and the next load takes the package's.
TEST_F(Profile, ImportSucceedsOnlyOnceItsDefinitionsAreInUse)
{
    tvAlertsController &alerts = *core->o.alertsController;
    ASSERT_TRUE(alerts.load(false));
    const std::string running = alerts.loadedDigest();
    ASSERT_TRUE(store->save(1));
    const std::string st = root->path("/trelvan/tmp/truckprofile/");
    // The same definitions in another text: another digest.
    const std::string package = root->readFile(data("config/alerts.cfg")) + "\n";
    root->writeFile("/trelvan/tmp/truckprofile/alerts.cfg", package);
    ASSERT_EQ(0, sh("mkdir -p '" + st + "files'"));
    ASSERT_TRUE(store->pack());
    root->writeFile("/trelvan/files/other-truck.raw", "left by another profile");
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));

    std::atomic<bool> held{false}, release{false};
    std::thread evaluation([&] {
        QMutexLocker hold(&alerts.tableLock());
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string outcome = ProfileInstall(*core).run();
    release = true;
    evaluation.join();

    EXPECT_EQ("profileload_fail", outcome);
    EXPECT_TRUE(contains(guiLog(), "Profile installed, but its alert definitions are not the ones in use"));
    EXPECT_EQ(running, alerts.loadedDigest());
    EXPECT_TRUE(root->exists("/trelvan/files/other-truck.raw")) << "no file is removed while the old definitions run";
    // In place on the disk: the next load takes them.
    EXPECT_EQ(package, root->readFile(data("config/alerts.cfg")));
    ASSERT_TRUE(alerts.load(false));
    EXPECT_NE(running, alerts.loadedDigest());
}

TEST_F(Profile, BadPackagesChangeNothing)
{
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(exportProfile());
    const std::string good = root->readFile("/mnt/usb/truckprofile.tgzs");
    const std::string archive = good.substr(0, good.size() - 40);
    const std::string digest = good.substr(good.size() - 40);
    std::string upper = digest;
    for (char &c : upper)
        c = char(toupper(c));

    // Staging trees for hand-made archives.
    const std::string bad = root->path("/bad/");
    sh("mkdir -p '" + bad + "files' && echo x > '" + bad + "alerts.cfg' && ln -s /etc/passwd '" + bad +
       "files/link' && cp '" + root->path(data("config/system.cfg")) + "' '" + bad + "truckprofile.tvc'");
    sh("mkdir -p '" + root->path("/json/files") + "' && echo '{\"name\":\"x\",\"user\":{' > '" +
       root->path("/json/truckprofile.tvc") + "'");
    sh("mkdir -p '" + root->path("/part/files") + "' && echo '{\"name\":\"partial profile\"}' > '" +
       root->path("/part/truckprofile.tvc") + "'");
    sh("mkdir -p '" + root->path("/extra") + "' && echo x > '" + root->path("/extra/evil.sh") + "' && cp '" +
       root->path(data("config/system.cfg")) + "' '" + root->path("/extra/truckprofile.tvc") + "'");
    sh("mkdir -p '" + root->path("/notvc/files") + "' && echo x > '" + root->path("/notvc/alerts.cfg") + "'");

    struct Case {
        const char *name;
        std::function<void()> make;
        const char *log;
    } cases[] = {
        {"flipped byte", [&] { std::string s = good; s[s.size() / 2] ^= 1; root->writeFile("/mnt/usb/truckprofile.tgzs", s); },
         "Profile is corrupt..."},
        {"upper-case digest", [&] { root->writeFile("/mnt/usb/truckprofile.tgzs", archive + upper); }, "Profile is corrupt..."},
        {"trailing newline", [&] { root->writeFile("/mnt/usb/truckprofile.tgzs", good + "\n"); }, "Profile is corrupt..."},
        {"cut off", [&] { root->writeFile("/mnt/usb/truckprofile.tgzs", good.substr(0, 30)); }, "Could not split Profile tgzs file"},
        {"cut-off archive with matching digest", [&] {
             const std::string cut = archive.substr(0, archive.size() / 2);
             root->writeFile("/trelvan/tmp/cut", cut);
             root->writeFile("/mnt/usb/truckprofile.tgzs", cut + tvConfigLoader::sha1File(root->path("/trelvan/tmp/cut")));
             ::unlink(root->path("/trelvan/tmp/cut").c_str());
         }, "Could not unpack profile: "},
        {"symbolic link", [&] { makePackage(bad, "alerts.cfg files truckprofile.tvc"); }, "link or special member refused"},
        {"parent folder", [&] { makePackage(root->path("/bad/files"), "../alerts.cfg", "-P"); }, "member refused: ../alerts.cfg"},
        {"absolute name", [&] { makePackage(bad, "'" + bad + "alerts.cfg'", "-P"); }, "member refused: /"},
        {"unexpected member", [&] { makePackage(root->path("/extra"), "evil.sh truckprofile.tvc"); }, "member refused: evil.sh"},
        {"broken JSON", [&] { makePackage(root->path("/json"), "files truckprofile.tvc"); }, "Profile configuration refused"},
        {"incomplete JSON", [&] { makePackage(root->path("/part"), "files truckprofile.tvc"); }, "Profile configuration refused"},
        {"no configuration", [&] { makePackage(root->path("/notvc"), "alerts.cfg files"); }, nullptr},
    };
    const std::string cfgBefore = root->readFile(data("config/system.cfg"));
    const std::string docBefore = store->buildDocument(0);
    const std::string tmpBefore = listing("/trelvan/tmp");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_FALSE(store->unpack("truckprofile.tgzs"));
        EXPECT_FALSE(store->load(2));
        if (c.log) {
            EXPECT_TRUE(contains(guiLog(), c.log));
        }
        EXPECT_EQ(docBefore, store->buildDocument(0));
        EXPECT_EQ(cfgBefore, root->readFile(data("config/system.cfg")));
        EXPECT_EQ(tmpBefore, listing("/trelvan/tmp")) << "nothing left behind";
    }
    EXPECT_FALSE(store->unpack("missing/truckprofile.tgzs"));
    EXPECT_TRUE(contains(guiLog(), "No Profile Found"));
}

// Members that a tar reader of its own would see differently from the one
// that unpacks: each is refused and nothing of it reaches the panel's disk.
TEST_F(Profile, PackagesReadDifferentlyByTwoReadersAreRefused)
{
    ASSERT_TRUE(store->save(0));
    const std::string tvc = root->readFile(data("config/system.cfg"));
    const std::string big = std::to_string(100u * 1024u * 1024u);
    const std::string sparseMap = padded("1\n" + std::to_string(100u * 1024u * 1024u - 1) + "\n1\n") + padded("x");
    struct Case {
        const char *name;
        std::string tar;
    } cases[] = {
        {"pax sparse member expanding past the limit",
         paxHeader({"GNU.sparse.major=1", "GNU.sparse.minor=0", "GNU.sparse.name=files/big",
                    "GNU.sparse.realsize=" + big}) +
             tarHeader("files/big", '0', octalSize(sparseMap.size())) + sparseMap +
             tarMember("truckprofile.tvc", '0', tvc) + tarEnd},
        {"size field with leading NULs hiding a FIFO",
         tarHeader("alerts.cfg", '0', std::string(2, '\0') + "000001000" + '\0') +
             tarHeader("files/fifo", '6', octalSize(0)) +
             tarMember("truckprofile.tvc", '0', tvc) + tarEnd},
        {"pax size record moving the member boundary",
         paxHeader({"size=0"}) + tarHeader("alerts.cfg", '0', octalSize(512)) +
             tarHeader("files/fifo", '6', octalSize(0)) + tarMember("truckprofile.tvc", '0', tvc) + tarEnd},
        {"member given twice", tarMember("truckprofile.tvc", '0', tvc) + tarMember("truckprofile.tvc", '0', "{}") + tarEnd},
    };
    const std::string cfgBefore = root->readFile(data("config/system.cfg"));
    const std::string tmpBefore = listing("/trelvan/tmp");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writePackage(c.tar);
        bool refused = true;
        EXPECT_FALSE(store->unpack("truckprofile.tgzs", &refused));
        EXPECT_FALSE(refused) << "a bad package is no package";
        EXPECT_EQ(tmpBefore, listing("/trelvan/tmp")) << "nothing left behind";
        EXPECT_EQ(cfgBefore, root->readFile(data("config/system.cfg")));
    }
}

// An import stopped before any rename of its install, then the next start's
// recovery: the truck's configuration, backup, alert definitions and files
// are all the package's or all the old ones.
TEST_F(Profile, ImportStoppedAtEveryStepLeavesTheWholeSetOldOrNew)
{
    ASSERT_TRUE(exportProfile());
    const std::string newAlerts = root->readFile(data("config/alerts.cfg"));
    const std::string newBeep = root->readFile("/trelvan/files/beep.raw");

    core->stdConfig.profileName = "Old";
    ASSERT_TRUE(store->save(0));
    std::string oldAlerts = newAlerts;
    oldAlerts.insert(oldAlerts.rfind('}'), ",\"old_only\":{\"disp\":\"Old\"}");
    root->writeFile(data("config/alerts.cfg"), oldAlerts);
    root->writeFile("/trelvan/files/beep.raw", "old beep");
    const std::vector<std::string> set = {data("config/system.cfg"), data("backup/system.cfg"),
                                          data("config/alerts.cfg"), "/trelvan/files/beep.raw"};
    std::map<std::string, std::string> old;
    for (const std::string &f : set)
        old[f] = root->readFile(f);

    bool finished = false;
    for (int stopAt = 1; stopAt < 50 && !finished; ++stopAt) {
        SCOPED_TRACE("stopped before rename " + std::to_string(stopAt));
        for (const std::string &f : set)
            root->writeFile(f, old[f]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int renames = 0;
            SwapJournal::setBeforeRename([&] {
                if (++renames == stopAt)
                    ::_exit(3);
            });
            const bool ok = store->unpack("truckprofile.tgzs") && ProfileInstall(*core).run() == "profileload_success";
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        finished = WEXITSTATUS(status) == 0;
        ASSERT_NE(1, WEXITSTATUS(status));
        SwapJournal::recover();

        const bool isNew = contains(root->readFile(set[0]), "\"name\":\"Custom\"") &&
                           contains(root->readFile(set[1]), "\"name\":\"Custom\"") &&
                           root->readFile(set[2]) == newAlerts && root->readFile(set[3]) == newBeep;
        bool isOld = true;
        for (const std::string &f : set)
            isOld = isOld && root->readFile(f) == old[f];
        EXPECT_TRUE(isNew || isOld);
        EXPECT_TRUE(!finished || isNew);
        EXPECT_FALSE(root->exists("/trelvan/install.journal"));
    }
    EXPECT_TRUE(finished);
}

// A load that fails after the alert files were staged leaves none staged.
TEST_F(Profile, FailedProfileLoadLeavesNoStagedFiles)
{
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(exportProfile());
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    // The document goes bad between the unpack and the install's load.
    root->writeFile("/trelvan/tmp/truckprofile.tvc", "{\"name\":\"x\",\"user\":{");
    EXPECT_EQ("profileload_fail", ProfileInstall(*core).run());
    EXPECT_EQ("", leftovers());
}

// An import cut (power, kill) before its journal was written: the next start
// removes every staged copy, pass codes and alert files alike. One cut after
// the journal was written keeps its copies until the recovery finishes it.
TEST_F(Profile, ImportCutBeforeItsJournalLeavesNoStagedCopiesAfterTheNextStart)
{
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(exportProfile());
    const std::string cfgBefore = root->readFile(data("config/system.cfg"));

    // Blocked reading its document (a FIFO in its place) once the alert files are staged.
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    const std::string tvc = root->path("/trelvan/tmp/truckprofile.tvc");
    ::unlink(tvc.c_str());
    ASSERT_EQ(0, ::mkfifo(tvc.c_str(), 0600));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ProfileInstall(*core).run();
        ::_exit(0);
    }
    for (int i = 0; i < 500 && leftovers().empty(); ++i)
        ::usleep(20000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::unlink(tvc.c_str());
    ASSERT_NE("", leftovers());
    // The documents an unpack and an export's staging hold until they are used.
    for (const char *f : {"/trelvan/tmp/truckprofile.tvc", "/trelvan/tmp/truckprofile/truckprofile.tvc"})
        root->writeFile(f, cfgBefore);
    // As a cut between staging the configuration and writing the journal leaves it.
    for (const std::string &f : {data("config/system.cfg.tvnew"), data("backup/system.cfg.tvnew")})
        root->writeFile(f, "{\"name\":\"staged\",\"user\":{\"glo\":{\"pkey\":\"7777\"}}}");
    restart(true);
    EXPECT_EQ("", leftovers());
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile.tvc"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/truckprofile/truckprofile.tvc"));
    EXPECT_EQ(cfgBefore, root->readFile(data("config/system.cfg")));
    EXPECT_TRUE(contains(guiLog(), "staged by an install that was cut short"));

    // Cut at its first rename: the journal names the copies, the start keeps them.
    const pid_t cut = ::fork();
    ASSERT_GE(cut, 0);
    if (cut == 0) {
        SwapJournal::setBeforeRename([] { ::_exit(3); });
        if (store->unpack("truckprofile.tgzs"))
            ProfileInstall(*core).run();
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(cut, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    const std::string staged = leftovers();
    ASSERT_NE("", staged);
    restart(false);
    EXPECT_EQ(staged, leftovers());
    EXPECT_TRUE(contains(guiLog(), "An install is still pending"));
    EXPECT_EQ("Finished an install cut short: 4 files", SwapJournal::recover());
    EXPECT_EQ("", leftovers());
}

// A document or alert file larger than any truck's is refused before it is
// read; the largest truck there is stays well inside the bound.
TEST_F(Profile, DocumentsLargerThanAnyTrucksAreRefusedUnread)
{
    LongestValues::fill(*core);
    core->cylinders.clear();
    for (int i = 0; i < 255; ++i) {
        Function f;
        f.name = LongestValues::name(LongestValues::ANY_TEXT, size_t(i));
        f.groupName = LongestValues::name(LongestValues::ANY_TEXT, 1);
        f.opposite_idS = f.opposite_name = LongestValues::name(LongestValues::ANY_TEXT, 2);
        for (auto &o : f.output)
            o[0] = o[1] = 255;
        core->cylinders[LongestValues::name(LongestValues::ANY_TEXT, size_t(i % 8))][std::to_string(1000000 + i)] = f;
    }
    while (core->body.size() < 4)
        core->body.push_back(core->body.front());
    for (size_t i = core->wifi_ctrl.wifiAps.size(); i < 30; ++i) {
        AP_CFG ap = core->wifi_ctrl.wifiAps.front();
        ap.ssid = LongestValues::name(LongestValues::NETWORK_NAME, i);
        core->wifi_ctrl.wifiAps.push_back(ap);
    }
    EXPECT_LT(store->buildDocument(0).size() * 2, tvConfigLoader::MAX_DOCUMENT_BYTES)
        << "the bound cuts close to a real truck";
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(store->load(0)) << "the largest truck loads";
    const std::string largest = store->buildDocument(0);
    const std::string cfgBefore = root->readFile(data("config/system.cfg"));

    // A valid document made large by one long array.
    auto padded = [](std::string doc, size_t size) {
        std::string pad = ",\"zz\":[0";
        while (doc.size() + pad.size() + 2 < size)
            pad += ",0";
        doc.insert(doc.rfind('}'), pad + "]");
        return doc;
    };
    const std::string tooLarge = padded(store->buildDocument(1), tvConfigLoader::MAX_DOCUMENT_BYTES + 16);
    std::string reason;
    ASSERT_TRUE(tvConfigLoader::checkDocument(padded(store->buildDocument(1), 200000), true, reason)) << reason;
    std::string alerts = root->readFile(data("config/alerts.cfg"));
    const std::string alertsBefore = alerts;
    alerts.insert(alerts.rfind('}'), ",\"zz\":{\"disp\":\"" + std::string(alertsParser::MAX_FILE_BYTES, 'p') + "\"}");

    struct Case {
        const char *name;
        std::function<bool()> accepted;
    } cases[] = {
        {"profile document", [&] {
             root->writeFile("/trelvan/tmp/tvc/truckprofile.tvc", tooLarge);
             root->writeFile("/trelvan/tmp/tvc/alerts.cfg", alertsBefore);
             makePackage(root->path("/trelvan/tmp/tvc"), "alerts.cfg truckprofile.tvc");
             sh("rm -rf '" + root->path("/trelvan/tmp/tvc") + "'");
             bool refused = false;
             const bool ok = store->unpack("truckprofile.tgzs", &refused);
             EXPECT_TRUE(refused) << "a found package is no \"not found\"";
             return ok;
         }},
        {"profile alert definitions", [&] {
             root->writeFile("/trelvan/tmp/tvc/truckprofile.tvc", store->buildDocument(1));
             root->writeFile("/trelvan/tmp/tvc/alerts.cfg", alerts);
             makePackage(root->path("/trelvan/tmp/tvc"), "alerts.cfg truckprofile.tvc");
             sh("rm -rf '" + root->path("/trelvan/tmp/tvc") + "'");
             const bool ok = store->unpack("truckprofile.tgzs") && ProfileInstall(*core).run() == "profileload_success";
             sh("rm -rf '" + root->path("/trelvan/tmp") + "'/*");
             return ok;
         }},
        {"system.cfg", [&] {
             root->writeFile(data("config/system.cfg"), tooLarge);
             const bool ok = store->load(0);
             root->writeFile(data("config/system.cfg"), cfgBefore);
             return ok;
         }},
        {"alerts.cfg", [&] {
             root->writeFile(data("config/alerts.cfg"), alerts);
             const bool ok = core->o.alertsController->load(false);
             root->writeFile(data("config/alerts.cfg"), alertsBefore);
             return ok;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.accepted());
        EXPECT_TRUE(largest == store->buildDocument(0)) << "the truck in memory changed";
        EXPECT_TRUE(cfgBefore == root->readFile(data("config/system.cfg"))) << "system.cfg changed";
        EXPECT_TRUE(alertsBefore == root->readFile(data("config/alerts.cfg"))) << "alerts.cfg changed";
    }
}

TEST_F(Profile, ListingAndChecksumHelpers)
{
    EXPECT_TRUE(store->usbProfiles().empty());
    root->writeFile("/mnt/usb/truckprofile.tgzs", "x");
    root->writeFile("/mnt/usb/A/truckprofile.tgzs", "x");
    root->writeFile("/mnt/usb/B/truckprofile.tgzs", "x");
    root->writeFile("/mnt/usb/C/other", "x");
    auto names = store->usbProfiles();
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("", names[0]);
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ("A", names[1]);
    EXPECT_EQ("B", names[2]);

    const std::string f = root->path("/trelvan/tmp/data");
    root->writeFile("/trelvan/tmp/data", "abc");
    const std::string sha = "a9993e364706816aba3e25717850c26c9cd0d89d"; // SHA-1 of "abc"
    EXPECT_EQ(sha, tvConfigLoader::sha1File(f));
    EXPECT_TRUE(store->compFileHash(f, "  " + sha + "\n"));
    EXPECT_FALSE(store->compFileHash(f, "A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_FALSE(store->compFileHash(f, ""));
    root->writeFile("/trelvan/tmp/data.sha", sha + "\n");
    EXPECT_TRUE(store->compFileHash(f));
    store->genFileHash(f);
    EXPECT_EQ("abc" + sha, root->readFile("/trelvan/tmp/datas"));
    store->genFileHash(root->path("/trelvan/tmp/missing"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/missings"));

    // A profile name that is no plain folder name gives no folder copy.
    for (const char *name : {"", "..", "a/b"}) {
        SCOPED_TRACE(name);
        core->stdConfig.profileName = name;
        EXPECT_TRUE(exportProfile());
    }
    EXPECT_FALSE(root->exists("/mnt/a"));
}

// An import killed mid-unpack leaves its private folder (the package and the
// unpacked document: pass codes, WiFi keys) or part of the unpacked files;
// the next start removes them. Cut at each step that leaves something else.
TEST_F(Profile, ImportCutDuringTheUnpackLeavesNoPrivateFolderAfterTheNextStart)
{
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(exportProfile());
    auto privates = [&] {
        const std::string out = root->path("/priv.txt");
        sh("cd '" + root->path("/trelvan/tmp") + "' && find . -path './profile.*' | sort > '" + out + "'");
        return root->readFile("/priv.txt");
    };
    ASSERT_EQ("", privates());
    const struct {
        const char *step;
        int passes;     // the pass of the step the cut comes after
        const char *left; // in the private folder then
    } cuts[] = {
        {"copied", 1, "/truckprofile.tgzs"},
        {"extracted", 1, "/x/truckprofile.tvc"},
        {"moved", 1, "/x/"},
        {"moved", 2, "/x/"},
    };
    for (const auto &cut : cuts) {
        SCOPED_TRACE(std::string(cut.step) + " " + std::to_string(cut.passes));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int passes = 0;
            tvConfigLoader::setUnpackStepHook([&](const std::string &step) {
                if (step == cut.step && ++passes == cut.passes)
                    ::_exit(3);
            });
            store->unpack("truckprofile.tgzs");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the cut came at its step";
        EXPECT_TRUE(contains(privates(), cut.left)) << privates();
        restart(true);
        EXPECT_EQ("", privates()) << "left after the next start";
        EXPECT_EQ(".\n", listing("/trelvan/tmp"));
    }
}

// An export cut after its staging, and an import cut after the unpack moved
// its files into the temporary folder: the next start leaves nothing there.
TEST_F(Profile, CutExportOrImportStagingLeavesNothingAfterTheNextStart)
{
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(exportProfile());
    ASSERT_TRUE(store->save(1)); // staging again, as an export's first step
    const std::string st = root->path("/trelvan/tmp/truckprofile/");
    ASSERT_EQ(0, sh("cp '" + root->path(data("config/alerts.cfg")) + "' '" + st + "' && mkdir -p '" + st +
                    "files' && head -c 1000000 /dev/urandom > '" + st + "files/big.raw'"));
    ASSERT_TRUE(store->unpack("truckprofile.tgzs")); // an import's first step
    restart(true);
    EXPECT_EQ(".\n", listing("/trelvan/tmp"));
}

// An export cut after its staging, with no start since: the next export
// stages afresh and carries only the panel's files.
TEST_F(Profile, ExportAfterACutExportCarriesOnlyThePanelsFiles)
{
    ASSERT_TRUE(store->save(0));
    ASSERT_TRUE(store->save(1));
    const std::string st = root->path("/trelvan/tmp/truckprofile/");
    ASSERT_EQ(0, sh("mkdir -p '" + st + "files' && echo stale > '" + st + "files/stale.raw'"));
    ASSERT_TRUE(store->save(1) && core->o.alertsController->pack() && store->pack());
    ASSERT_TRUE(store->unpack("truckprofile.tgzs"));
    EXPECT_FALSE(root->exists("/trelvan/tmp/files/stale.raw")) << "the package carries a file the panel lacks";
}
