#include "CfgFixture.h"

#include "SettingRules.h"
#include "TextEntry.h"
#include "logger.h"
#include "profile_c.h"
#include "sys_c.h"
#include "tvWifi.h"

#include <QLabel>

// A truck's own number and its pass code, reached by every road: a stored
// system.cfg at the first start (then saved and read again), the pages'
// keyboards, and a remote reply. Each road keeps both as given, whatever
// their lengths, and the tablet key sent to the daemon is one WPA2 takes.
class TruckIdRoads : public CfgFixture
{
protected:
    struct Pair {
        std::string id, code, key; // key: the tablet key they give
    };

    static std::vector<Pair> pairs()
    {
        const std::string id16 = "Plow 12 North #7";
        const std::string code46 = "Winter-Road-Depot-7.North_Yard+Salt=Plow!@$%*/";
        return {
            // Too short for WPA2: filled out with '0' to 8.
            {"7", "12", "tv712000"},
            {"7", "4082", "tv740820"},
            {"T12", "12", "tvT12120"},
            {"7", code46, "tv7" + code46},
            {"T12", "4082", "tvT124082"},
            {"T12", code46, "tvT12" + code46},
            {id16, "12", "tv" + id16 + "12"},
            {id16, "4082", "tv" + id16 + "4082"},
            // 64 characters: the key keeps its first 63.
            {id16, code46, "tv" + id16 + code46.substr(0, 45)},
        };
    }

    std::string truckId() const { return tvCore::textCopy(core->stdConfig.truckId); }
    std::string passCode() const { return tvCore::textCopy(core->stdConfig.techKey); }
    std::string tabletKey() const { return core->o.wifi->tabletKey(); }

    size_t count(const std::string &text)
    {
        core->o.log->log_file_process();
        const std::string log = guiLogAll();
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
            ++n;
        return n;
    }

    // Types `text` into the page's entry; what a refusal's message said.
    QString typeInto(cfgFrame *page, const char *key, const std::string &text)
    {
        QString message;
        auto kb = whenModal([&](QWidget *w) {
            auto *k = qobject_cast<KeyboardDialog *>(w);
            ASSERT_NE(k, nullptr);
            whenModal([&](QWidget *m) {
                for (QLabel *l : m->findChildren<QLabel *>())
                    message += l->text();
                for (QPushButton *b : m->findChildren<QPushButton *>())
                    b->click();
            });
            k->entry()->clear();
            k->entry()->insert(QString::fromStdString(text));
            k->pressReturn();
        });
        tap(child<TextEntry>(page, key));
        EXPECT_TRUE(kb->ran);
        drivers.clear();
        return message;
    }
};

TEST_F(TruckIdRoads, StoredIdSurvivesTheFirstStartAndTheNextSave)
{
    for (const Pair &p : pairs()) {
        SCOPED_TRACE(p.id + " / " + p.code);
        core->stdConfig.truckId = p.id;
        core->stdConfig.techKey = p.code;
        ASSERT_TRUE(core->o.sysConfig->save(0));

        // The next start: the factory id and the shipped code are held
        // while the file is read.
        mgr.reset();
        core.reset(new tvCore());
        corePtr = core.get();
        ASSERT_EQ(truckId(), "trk0000");
        ASSERT_TRUE(core->o.sysConfig->init());
        EXPECT_EQ(truckId(), p.id);
        EXPECT_EQ(passCode(), p.code);
        EXPECT_EQ(tabletKey(), p.key);
        EXPECT_EQ(count("from file refused"), 0u);

        ASSERT_TRUE(core->o.sysConfig->save(0));
        core->stdConfig.truckId = "trk0000";
        core->stdConfig.techKey = "4082";
        ASSERT_TRUE(core->o.sysConfig->load(0));
        EXPECT_EQ(truckId(), p.id);
        EXPECT_EQ(passCode(), p.code);
    }
}

TEST_F(TruckIdRoads, PagesTakeEveryPairAndTheTabletKeyFollows)
{
    sys_c *sys = pageOf<sys_c>();
    profile_c *profile = pageOf<profile_c>();
    for (const Pair &p : pairs()) {
        SCOPED_TRACE(p.id + " / " + p.code);
        for (bool idFirst : {true, false}) {
            SCOPED_TRACE(idFirst ? "id first" : "code first");
            // Held before: a pair that itself gives a whole key.
            core->stdConfig.truckId = "trk0042";
            core->stdConfig.techKey = "9911";
            core->wifi_ctrl.tabletKeyChanged = false;
            const std::pair<cfgFrame *, const char *> id{sys, "tid"}, code{profile, "pass"};
            const auto &first = idFirst ? id : code;
            const auto &second = idFirst ? code : id;
            EXPECT_EQ(typeInto(first.first, first.second, idFirst ? p.id : p.code).toStdString(), "");
            EXPECT_EQ(typeInto(second.first, second.second, idFirst ? p.code : p.id).toStdString(), "");
            EXPECT_EQ(truckId(), p.id);
            EXPECT_EQ(passCode(), p.code);
            EXPECT_TRUE(core->wifi_ctrl.tabletKeyChanged);
            EXPECT_EQ(tabletKey(), p.key);
        }
    }
}

TEST_F(TruckIdRoads, RemoteReplyTakesEveryPairInEitherOrder)
{
    for (const Pair &p : pairs()) {
        SCOPED_TRACE(p.id + " / " + p.code);
        const std::string id = R"({"id":"tid","val":")" + p.id + R"("})";
        const std::string code = R"({"id":"cfg.key","val":")" + p.code + R"("})";
        for (const std::string &reply : {"[" + id + "," + code + "]", "[" + code + "," + id + "]"}) {
            SCOPED_TRACE(reply);
            core->stdConfig.truckId = "trk0042";
            core->stdConfig.techKey = "9911";
            core->wifi_ctrl.tabletKeyChanged = false;
            const size_t refused = count("Remote setting refused");
            core->o.wifi->processRx(R"({"server":)" + reply + "}");
            EXPECT_EQ(count("Remote setting refused"), refused);
            EXPECT_EQ(truckId(), p.id);
            EXPECT_EQ(passCode(), p.code);
            EXPECT_TRUE(core->wifi_ctrl.tabletKeyChanged);
            EXPECT_EQ(tabletKey(), p.key);
        }
    }
}

// Every key the panel can build is one the daemon's access point takes.
TEST(TabletKey, AlwaysAWholeWpa2Passphrase)
{
    for (const std::string &id : {std::string("7"), std::string(SettingRules::TRUCK_ID_MAX, 'T')})
        for (const std::string &code : {std::string("1"), std::string("4082"), std::string(200, '9')}) {
            SCOPED_TRACE(id + " / " + code);
            const std::string key = SettingRules::tabletKey(id, code);
            EXPECT_GE(key.size(), 8u);
            EXPECT_LE(key.size(), 63u);
            EXPECT_EQ(key.rfind(std::string(tvWifi::TABLET_KEY_PREFIX) + id, 0), 0u) << key;
        }
}
