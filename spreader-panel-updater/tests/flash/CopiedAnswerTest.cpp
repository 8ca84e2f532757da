#include "HexTestFile.h"
#include "BootloaderLateBound.h"
#include "BusyThreads.h"
#include "PtyPair.h"
#include "SimBootloader.h"
#include "TempRoot.h"
#include "canBootload.h"
#include "logger.h"
#include "serialBootload.h"
#include "updateCore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

// A bootloader, or the line, that sends every answer a second time, the copy
// coming at any lag after its answer: no copy may pass for the answer of a
// command that lets work be skipped or counted done. A flash either ends with
// the whole image or fails with its mark kept.
namespace {

class CopiedAnswerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.linkAs(root.path("/dev/ttyUPD")));
        root.setConfigKey("up_mbus", root.path("/dev/ttyUPD"));
        root.setConfigKey("ub_mbus", "460800");
        root.setConfigKey("dir", root.path("/trelvan"));
        core = std::make_unique<updateCore>();
        sim = std::make_unique<SimBootloader>(pty);
        // TV_BUSY_THREADS=n runs every test beside n spinning threads
        if (const unsigned n = BusyThreads::fromEnvironment())
            busy = std::make_unique<BusyThreads>(n);
    }
    void TearDown() override
    {
        busy.reset();
        core->comBus->sendStop();
        core->comBus->checkStop();
        core.reset();
        sim.reset();
    }
    void package(updateCore::BASE_ITEM &base, const std::string &hex)
    {
        root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", hex);
        base.update.items = {{"fw.hex", "2.0.0"}};
        base.swVersion = "1.0.0";
        base.isAccurate = false;
    }
    std::string log() const
    {
        std::ifstream staged(core->log->stagingPath());
        std::stringstream s;
        s << staged.rdbuf();
        return root.readFile("/trelvan/logs/update.log") + s.str();
    }
    void calm()
    {
        sim->answerTwice(0, 0);
        sim->setWriteTime(0);
        sim->clearIgnoredPages();
        sim->failErases(0);
        sim->refusePageWrites(0);
        sim->failRecordWrites(0);
    }
    BootloaderLateBound lateBound;
    TempRoot root;
    PtyPair pty;
    std::unique_ptr<updateCore> core;
    std::unique_ptr<SimBootloader> sim;
    std::unique_ptr<BusyThreads> busy;
};

const int LAGS_MS[] = {1, 3, 5, 10, 20, 40, 80, 100, 160, 300};

SimBootloader::Module recordController(bool answersEach)
{
    SimBootloader::Module m;
    m.id = 2;
    m.sendsInit = false;
    m.procType = SimBootloader::PIC32_REC;
    m.recordAnswersEach = answersEach;
    return m;
}

SimBootloader::Module pageController()
{
    SimBootloader::Module m;
    m.id = 2;
    m.serialBootloader = true;
    m.procType = SimBootloader::PIC32_MEM;
    return m;
}

SimBootloader::Module stm32()
{
    SimBootloader::Module m;
    m.id = 13;
    m.procType = SimBootloader::STM32F0;
    return m;
}

// Record mode: the erase and each record's "written" let work be counted done.
TEST_F(CopiedAnswerTest, RecordModeTakesNoCopyForARefusedEraseOrWrite)
{
    using S = SimBootloader;
    const std::string image = hexExt(0x1D00) + hexData(0, 0x50, 1) + hexEof; // 7 records
    const struct {
        const char *name;
        std::function<void(S &)> arm;
    } refusals[] = {
        {"the third write refused", [](S &s) { s.failRecordWrites(1, 2); }},
        {"the erase refused", [](S &s) { s.failErases(1); }},
    };
    unsigned seed = 1;
    bool each = false;
    for (const int lag : LAGS_MS) {
        for (const auto &r : refusals) {
            // the two kinds of record bootloader take turns over the lags
            each = !each;
            SCOPED_TRACE(std::string(r.name) + ", copies " + std::to_string(lag) + " ms after, " +
                         (each ? "every message answered" : "only the write answered"));
            sim->addModule(recordController(each));
            package(core->ctrl.base, image);
            serialBootload client(core.get());
            client.setBase(&core->ctrl.base);
            ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
            lateBound.set(lag + lag / 2);
            sim->answerTwice(lag, lag + lag / 2, seed++);
            r.arm(*sim);
            const bool ok = client.run();
            calm();
            ASSERT_TRUE(ok) << log();
            EXPECT_EQ(expectedMemory(image), sim->recordMemory());
            EXPECT_FALSE(client.unfinished());
        }
    }
}

// Page modes: a page start passed over, an erase or a page write counted done
// only on its own answer; with a status answer naming row 0 or the last row.
TEST_F(CopiedAnswerTest, PageModesTakeNoCopyForAPassOverAnEraseOrAWrite)
{
    using S = SimBootloader;
    const std::vector<TestRegion> ctrlRegions = {{0x1D000000, 0x1D0FFFFF, 4096}, {0x1FC00000, 0x1FC02000, 4096}};
    const std::vector<TestRegion> canRegions = {{0x08000000, 0x0803E000, 2048}};
    const struct {
        const char *name;
        bool ctrl;
        std::string image;
        std::function<void(S &)> arm;
        uint32_t passedOver; // 0: none
        bool fails;
    } rows[] = {
        {"CAN: first page passed over", false, hexExt(0x0800) + hexData(0, 0x20, 1) + hexData(0x800, 0x820, 1) + hexEof,
         [](S &s) { s.ignorePage(0x08000000); }, 0x08000000, false},
        {"controller: first page passed over", true,
         hexExt(0x1D00) + hexData(0, 0x20, 1) + hexData(0x1000, 0x1020, 1) + hexEof,
         [](S &s) { s.ignorePage(0x1D000000); }, 0x1D000000, false},
        {"CAN: erase of the hole refused", false,
         hexExt(0x0800) + hexData(0, 0x20, 1) + hexData(0x1000, 0x1020, 1) + hexEof,
         [](S &s) {
             s.failErases(1);
             s.setWriteTime(60);
         },
         0, true},
        {"controller: erase of the hole refused", true,
         hexExt(0x1D00) + hexData(0, 0x20, 1) + hexData(0x2000, 0x2020, 1) + hexEof,
         [](S &s) {
             s.failErases(1);
             s.setWriteTime(60);
         },
         0, true},
        {"CAN: page write refused after a slow write", false, hexExt(0x0800) + hexData(0, 0x20, 1) + hexEof,
         [](S &s) {
             s.refusePageWrites(1, S::WRITEERR);
             s.setWriteTime(250);
         },
         0, false},
        {"controller: page write refused after a slow write", true, hexExt(0x1D00) + hexData(0, 0x20, 1) + hexEof,
         [](S &s) {
             s.refusePageWrites(1, S::WRITEERR);
             s.setWriteTime(250);
         },
         0, false},
    };
    unsigned seed = 1;
    int turn = 0;
    bool ctrlTurn = false;
    for (const int lag : LAGS_MS) {
        ctrlTurn = !ctrlTurn;
        for (const auto &r : rows) {
            // the module and the controller take turns over the lags, and so
            // do the two readings of a status answer
            if (r.ctrl != ctrlTurn)
                continue;
            const S::StatusRow kind = ++turn % 4 < 2 ? S::ROW_ZERO : S::LAST_ROW_RECEIVED;
            SCOPED_TRACE(std::string(r.name) + ", copies " + std::to_string(lag) + " ms after, status answers name " +
                         (kind == S::ROW_ZERO ? "row 0" : "the last row"));
            S::Module m = r.ctrl ? pageController() : stm32();
            m.statusRow = kind;
            sim->addModule(m);
            updateCore::BASE_ITEM &base = r.ctrl ? core->ctrl.base : core->mf1.base;
            package(base, r.image);
            std::unique_ptr<action> client;
            if (r.ctrl)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            client->setBase(&base);
            ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
            lateBound.set(250 + lag + lag / 2); // the slowest write, then its latest copy
            sim->answerTwice(lag, lag + lag / 2, seed++);
            r.arm(*sim);
            const bool ok = client->run();
            calm();
            if (r.fails) {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(client->unfinished());
            } else {
                ASSERT_TRUE(ok) << log();
                auto pages = expectedPages(r.image, r.ctrl ? ctrlRegions : canRegions);
                pages.erase(r.passedOver);
                EXPECT_EQ(pages, sim->flashed(m.id));
                EXPECT_FALSE(client->unfinished());
            }
            std::string why;
            core->flashMarks().clear(m.id, why);
        }
    }
}

// A long image with every answer copied a few ms later goes at about the pace
// of one without copies: each record is sent a few times at most, and no
// answer is reported missing while every one came.
TEST_F(CopiedAnswerTest, RecordModeLongImageWithEveryAnswerCopiedKeepsItsPace)
{
    const std::string image = hexExt(0x1D00) + hexData(0, 0x2580, 1) + hexEof; // 600 data records
    const int records = 602;
    unsigned seed = 40;
    for (const bool each : {false, true}) {
        SCOPED_TRACE(each ? "every message answered" : "only the write answered");
        sim->addModule(recordController(each));
        package(core->ctrl.base, image);
        serialBootload client(core.get());
        client.setBase(&core->ctrl.base);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        lateBound.set(3);
        sim->answerTwice(1, 3, seed++);
        const int before = sim->recordWrites();
        const bool ok = client.run();
        const int writes = sim->recordWrites() - before;
        calm();
        ASSERT_TRUE(ok) << log();
        EXPECT_EQ(expectedMemory(image), sim->recordMemory());
        EXPECT_LE(writes, 3 * records) << "records sent again and again";
        EXPECT_EQ(std::string::npos, log().find("No response")) << log();
        std::string why;
        core->flashMarks().clear(2, why);
    }
}

} // namespace
