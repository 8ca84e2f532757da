// What became of an action on the configuration pages reaches the operator
// whatever alert definitions the last profile brought: its definition's own
// words when it defines one that shows, else the shipped words.
#include "CfgFixture.h"

#include "OperatorOutcome.h"
#include "datalogging1_c.h"
#include "profile_c.h"
#include "sys_c.h"

#include <rapidjson/document.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

class OutcomesTold : public CfgFixture
{
protected:
    // The definitions in use: without the outcome alerts, with them in the
    // fleet's own words, or with them switched off.
    enum Definitions { ABSENT, FLEET_WORDS, HIDDEN };

    static std::string fleetWords(const std::string &id) { return "Fleet words for " + id; }

    void useDefinitions(Definitions d)
    {
        std::string doc = R"({"old_truck": {"disp": "Old Truck Alert", "show": true})";
        if (d != ABSENT)
            for (const std::string &id : OperatorOutcome::ids())
                doc += ",\"" + id + "\": {\"disp\": \"" + fleetWords(id) + "\", \"show\": " +
                       (d == FLEET_WORDS ? "true" : "false") + ", \"latch\": true}";
        doc += "}";
        root->writeFile("/trelvan/config/alerts.cfg", doc);
        ASSERT_TRUE(core->o.alertsController->load(false));
    }

    // A package at the stick's root holding `tvc` and the definitions in use.
    void writePackage(const std::string &tvc)
    {
        const std::string st = root->path("/handmade/");
        sh("rm -rf '" + st + "' && mkdir -p '" + st + "files' && cp '" + root->path("/trelvan/config/alerts.cfg") +
           "' '" + st + "'");
        root->writeFile("/handmade/truckprofile.tvc", tvc);
        const std::string tgz = root->path("/handmade.tgz");
        sh("tar -C '" + st + "' -czf '" + tgz + "' alerts.cfg files truckprofile.tvc");
        std::ofstream(root->path("/mnt/usb/truckprofile.tgzs"), std::ios::binary)
            << fileBytes(tgz) + tvConfigLoader::sha1File(tgz);
    }

    void emptyStick() { sh("find '" + root->path("/mnt/usb") + "' -mindepth 1 -delete"); }

    // A stick there when the page last looked, gone at the press.
    template <class Page> void pulledSinceTheRefresh()
    {
        mountUsb();
        pageOf<Page>()->update();
        pullUsb();
    }
    template <class Page> void stickIn()
    {
        mountUsb();
        pageOf<Page>()->update();
    }
    template <class Page> void press(const char *key) { tap(child<QPushButton>(pageOf<Page>(), key)); }
};

// The words the panel falls back on are the shipped definitions' own.
TEST_F(OutcomesTold, ShippedWordsAreTheShippedDefinitions)
{
    rapidjson::Document shipped;
    shipped.Parse(root->readFile("/trelvan/config/alerts.cfg").c_str());
    ASSERT_TRUE(shipped.IsObject());
    for (const std::string &id : OperatorOutcome::ids()) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(shipped.HasMember(id.c_str()));
        const rapidjson::Value &def = shipped[id.c_str()];
        EXPECT_EQ(OperatorOutcome::shippedText(id).toStdString(), def["disp"].GetString());
        EXPECT_TRUE(def.HasMember("show") && def["show"].GetBool());
    }
    EXPECT_TRUE(OperatorOutcome::shippedText("old_truck").isEmpty());
}

// Every outcome of the profile, datalogging and system pages, each pressed
// under each kind of definitions: told once, in the right words, and told
// again on the next press.
TEST_F(OutcomesTold, EveryOutcomeIsToldWhateverTheDefinitions)
{
    const std::string truck = core->o.sysConfig->buildDocument(1);
    root->writeFile("/trelvan/logs/data.log", "date,rate\n01/02/26,150\n");
    struct Row {
        const char *what;
        const char *id;
        std::function<void()> act;
        const char *failingStub; // a stand-in made to fail, or null
    };
    const Row rows[] = {
        {"profile load, stick pulled", "usb_not_active",
         [&] {
             pullUsb();
             core->checkUSB();
             QMetaObject::invokeMethod(pageOf<profile_c>(), "loadProfile");
         },
         nullptr},
        {"profile export, stick pulled", "usb_not_active",
         [&] {
             pullUsb();
             core->checkUSB();
             QMetaObject::invokeMethod(pageOf<profile_c>(), "saveProfile");
         },
         nullptr},
        {"firmware update, stick pulled", "usb_not_active",
         [&] {
             pulledSinceTheRefresh<sys_c>();
             press<sys_c>("fiwmare");
         },
         nullptr},
        {"log transfer, stick pulled", "usb_not_active",
         [&] {
             pulledSinceTheRefresh<datalogging1_c>();
             press<datalogging1_c>("xfer");
         },
         nullptr},
        {"log transfer", "file_trans",
         [&] {
             stickIn<datalogging1_c>();
             press<datalogging1_c>("xfer");
         },
         nullptr},
        {"log transfer, stick not unmounted", "file_trans_fail",
         [&] {
             stickIn<datalogging1_c>();
             press<datalogging1_c>("xfer");
         },
         "TV_STUB_RC_umount"},
        {"profile export", "file_trans",
         [&] {
             stickIn<profile_c>();
             press<profile_c>("download");
         },
         nullptr},
        {"profile export, stick not unmounted", "profilesave_fail",
         [&] {
             stickIn<profile_c>();
             press<profile_c>("download");
         },
         "TV_STUB_RC_umount"},
        {"profile load, no package", "profileload_nofile",
         [&] {
             emptyStick();
             stickIn<profile_c>();
             press<profile_c>("load");
         },
         nullptr},
        {"profile load, not a truck's configuration", "profileload_fail",
         [&] {
             emptyStick();
             writePackage("{ \"not\": \"a truck\" }");
             stickIn<profile_c>();
             press<profile_c>("load");
         },
         nullptr},
        {"profile load", "profileload_success",
         [&] {
             emptyStick();
             writePackage(truck);
             stickIn<profile_c>();
             press<profile_c>("load");
         },
         nullptr},
    };
    std::set<std::string> covered;
    for (Definitions defs : {ABSENT, FLEET_WORDS, HIDDEN}) {
        useDefinitions(defs);
        for (const Row &r : rows) {
            covered.insert(r.id);
            for (int time = 1; time <= 2; ++time) {
                SCOPED_TRACE(std::string(r.what) + ", definitions " + std::to_string(int(defs)) + ", time " +
                             std::to_string(time));
                emptyStick();
                popups.clear();
                if (r.failingStub)
                    setenv(r.failingStub, "1", 1);
                std::vector<std::string> told;
                {
                    MessageWatch watch;
                    r.act();
                    told = watch.shown;
                }
                if (r.failingStub)
                    unsetenv(r.failingStub);
                EXPECT_FALSE(core->runtime.noPageChange);
                if (defs == FLEET_WORDS) {
                    EXPECT_EQ(popups, std::vector<std::string>{fleetWords(r.id)});
                    EXPECT_TRUE(told.empty()) << told.front();
                } else {
                    EXPECT_TRUE(popups.empty()) << popups.front();
                    EXPECT_EQ(told, std::vector<std::string>{OperatorOutcome::shippedText(r.id).toStdString()});
                }
            }
        }
    }
    // Every outcome these pages raise was pressed (the passcode is the system screen's).
    std::set<std::string> all(OperatorOutcome::ids().begin(), OperatorOutcome::ids().end());
    all.erase("pass_bad");
    EXPECT_EQ(covered, all);
}
