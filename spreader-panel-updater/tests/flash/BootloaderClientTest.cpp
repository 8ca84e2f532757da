#include "HexTestFile.h"
#include "BootloaderLateBound.h"
#include "BusyThreads.h"
#include "ChildProcess.h"
#include "PtyPair.h"
#include "SimBootloader.h"
#include "TempRoot.h"
#include "canBootload.h"
#include "hexpage.h"
#include "logger.h"
#include "serialBootload.h"
#include "safeFile.h"
#include "updateCore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <set>
#include <thread>

namespace {

// The engine on a real pseudo-terminal with the simulated bootloaders at the far end.
class BootloaderClientTest : public ::testing::Test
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
    // The rest of the test runs on a loaded machine, as on a panel's slower processor.
    void loadTheMachine()
    {
        if (!busy)
            busy = std::make_unique<BusyThreads>();
    }
    void TearDown() override
    {
        busy.reset();
        // whatever the outcome, nothing went out in a form the bootloaders do not take
        EXPECT_EQ(std::vector<std::string>(), sim->refusals());
        core->comBus->sendStop();
        core->comBus->checkStop();
        core.reset();
        sim.reset();
    }
    void package(updateCore::BASE_ITEM &base, const std::string &hex)
    {
        root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", hex);
        base.update.items = {{"fw.hex", "2.0.0"}};
    }
    // What the bootloader should hold: the packaged image's pages, by the tests' own rule.
    std::map<uint32_t, std::vector<uint8_t>> expected(const std::vector<TestRegion> &regions, bool pic24 = false)
    {
        return expectedPages(root.readFile("/trelvan/tmp/trelvan_update/fw.hex"), regions, pic24);
    }

    // This run's log so far: the lines flushed and those still staged.
    std::string log() const
    {
        std::ifstream staged(core->log->stagingPath());
        std::stringstream s;
        s << staged.rdbuf();
        return root.readFile("/trelvan/logs/update.log") + s.str();
    }
    // Flashes `image` whole into a module that reports version 1.0.0.
    void flashWhole(action &client, updateCore::BASE_ITEM &base, const std::string &image, const char *version)
    {
        root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", image);
        base.update.items = {{"fw.hex", version}};
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        ASSERT_TRUE(client.run());
        EXPECT_EQ(version, base.swVersion);
    }

    // answers come at once unless a test says otherwise
    BootloaderLateBound lateBound;
    TempRoot root;
    PtyPair pty;
    std::unique_ptr<updateCore> core;
    std::unique_ptr<SimBootloader> sim;
    std::unique_ptr<BusyThreads> busy;
};

// Which row a status answer names is left to the bootloader: each page-mode
// test runs against one whose status answers name row 0 and one whose status
// answers name the last row it took.
class PageModeTest : public BootloaderClientTest, public ::testing::WithParamInterface<SimBootloader::StatusRow>
{
protected:
    void SetUp() override
    {
        BootloaderClientTest::SetUp();
        sim->statusAnswersName(GetParam());
    }
};

const TestRegion STM32 = {0x08000000, 0x0803E000, 2048};
const std::vector<TestRegion> PIC32 = {{0x1D000000, 0x1D0FFFFF, 4096}, {0x1FC00000, 0x1FC02000, 4096}};

SimBootloader::Module stm32(uint8_t id)
{
    SimBootloader::Module m;
    m.id = id;
    m.procType = SimBootloader::STM32F0;
    m.version[0] = 1;
    return m;
}

TEST_P(PageModeTest, ModuleFlashSendsEveryPageErasesGapsAndResets)
{
    sim->addModule(stm32(13));
    // two pages, a gap of three, one more; the last page is long enough for long rows
    package(core->mf1.base, hexExt(0x0800) + hexData(0, 0x1000) + hexData(0x2800, 0x3000) + hexEof);
    sim->answerRowOnce(13, 12); // named back: rows 12 and 13 go again, each with its own bytes

    canBootload client(core.get());
    client.setBase(&core->mf1.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_EQ(updateCore::STM32F0, client.getProcType());
    EXPECT_EQ("1.0.0", core->mf1.base.swVersion);
    ASSERT_TRUE(client.run());
    EXPECT_EQ("2.0.0", core->mf1.base.swVersion);

    EXPECT_EQ(expected({STM32}), sim->flashed(13));
    EXPECT_EQ(3, sim->pageWrites()); // no page needed a second write
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint8_t>>{{0x08001000, 3}}), sim->erases(13));
    auto cmds = sim->systemCommands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(13, 33)), cmds.back());

    bool longRow = false, shortRow250 = false;
    for (const auto &f : sim->frames()) {
        if (f.id == 0x04 && f.data.size() == 8 && f.data[0] == 251 && f.data[1] == 0)
            longRow = true;
        if (f.id == 0x02 && f.data.size() == 8 && f.data[0] == 250)
            shortRow250 = true;
    }
    EXPECT_TRUE(longRow);
    EXPECT_TRUE(shortRow250);
}

TEST_P(PageModeTest, RefusedPageIsSentAgainAndGivenUpAfterFiveTries)
{
    sim->addModule(stm32(9));
    package(core->s1.base, hexExt(0x0800) + hexData(0, 0x100) + hexEof);
    canBootload client(core.get());
    client.setBase(&core->s1.base);

    sim->refusePageWrites(1);
    sim->answerRowOnce(20, 0xFFFF); // no row named: row 20 is sent again
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    ASSERT_TRUE(client.run());
    EXPECT_EQ(expected({STM32}), sim->flashed(9));
    EXPECT_EQ(2, sim->pageWrites());

    core->s1.base.swVersion.clear();
    sim->refusePageWrites(100);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(true));
    EXPECT_FALSE(client.run());
    EXPECT_EQ(2 + 5, sim->pageWrites());
    EXPECT_EQ("1.0.0", core->s1.base.swVersion);
}

TEST_F(BootloaderClientTest, ModuleCheckOutcomes)
{
    SimBootloader::Module wrong = stm32(10);
    wrong.reportedId = 9; // answers for another module
    sim->addModule(wrong);
    SimBootloader::Module current = stm32(8);
    current.version[0] = 2;
    sim->addModule(current);
    SimBootloader::Module oldPic = stm32(11);
    oldPic.procType = SimBootloader::PIC24;
    oldPic.sendsInit = false;
    sim->addModule(oldPic);

    canBootload client(core.get());
    core->s2.base.update.items = {{"fw.hex", "2.0.0"}};
    client.setBase(&core->s2.base);
    EXPECT_EQ(action::NOMODULE, client.needsUpdate(false));

    core->motor.base.update.items = {{"fw.hex", "2.0.0"}};
    client.setBase(&core->motor.base);
    EXPECT_EQ(action::NOUPDATE, client.needsUpdate(false));
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(8, 33)), sim->systemCommands().back());

    // an old PIC24 bootloader of a module never identified: entry 0 is due
    core->s3.base.update.items = {{"fw.hex", "2.0.0"}};
    core->s3.base.hwRev = 3;
    client.setBase(&core->s3.base);
    EXPECT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_EQ(0, core->s3.base.hwRev);
    EXPECT_EQ(updateCore::PIC24, client.getProcType());
    EXPECT_FALSE(client.isPic24NewBL());
}

TEST_F(BootloaderClientTest, SilentBootloaderTimesOut)
{
    sim->addModule(stm32(13));
    sim->setSilent(true);
    canBootload can(core.get());
    core->mf1.base.update.items = {{"fw.hex", "2.0.0"}};
    can.setBase(&core->mf1.base);
    EXPECT_EQ(action::NOMODULE, can.needsUpdate(false));

    serialBootload ser(core.get());
    ser.setBase(&core->ctrl.base);
    EXPECT_FALSE(ser.sendSystemCommand(2, updateCore::SYS_CMD_UPDATE_MODE));
    // four tries, each the request and its status requests
    int requests = 0;
    for (const auto &f : sim->frames())
        requests += f.id == 0x10;
    EXPECT_EQ(4 + 4, requests);
}

TEST_P(PageModeTest, ControllerPageModeUsesLongRowsFromRowOne)
{
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    ctrl.serialBootloader = true;
    ctrl.procType = SimBootloader::PIC32_MEM;
    sim->addModule(ctrl);
    package(core->ctrl.base, hexExt(0x1D00) + hexData(0, 0x1000) + hexData(0x4000, 0x4100) + hexExt(0x1FC0) +
                                 hexData(0, 0x40) + hexEof);
    serialBootload client(core.get());
    client.setBase(&core->ctrl.base);

    // a controller already at the package's version is left in its bootloader
    SimBootloader::Module current = ctrl;
    current.version[0] = 2;
    sim->addModule(current);
    EXPECT_EQ(action::NOUPDATE, client.needsUpdate(false));
    EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{2, 44}}), sim->systemCommands());

    sim->addModule(ctrl);
    sim->answerRowOnce(5, 2); // named back: rows 2 to 5 go again, each with its own bytes
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_EQ(updateCore::PIC32_MEM, client.getProcType());
    ASSERT_TRUE(client.run());
    EXPECT_EQ("2.0.0", core->ctrl.base.swVersion);

    EXPECT_EQ(expected(PIC32), sim->flashed(2));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint8_t>>{{0x1D001000, 3}}), sim->erases(2));
    const std::vector<uint8_t> firstPage = expected(PIC32).begin()->second;
    std::vector<int> rowsOfFirstPage;
    for (const auto &f : sim->frames()) {
        if (f.id == 0x01 && f.data == std::vector<uint8_t>{2, 4})
            break;
        if (f.id != 0x04)
            continue;
        const int row = f.data[0] | f.data[1] << 8;
        rowsOfFirstPage.push_back(row);
        const size_t at = size_t(row - 1) * 118;
        ASSERT_LT(at, firstPage.size());
        EXPECT_EQ(std::vector<uint8_t>(firstPage.begin() + long(at),
                                       firstPage.begin() + long(std::min(at + 118, firstPage.size()))),
                  std::vector<uint8_t>(f.data.begin() + 2, f.data.end()))
            << "row " << row;
    }
    // 34 rows of 118 bytes and one of 84; row 5 goes again once it names row
    // 2 (a row named once may be a copy), then rows 2 to 5 again
    std::vector<int> rows = {1, 2, 3, 4, 5, 5};
    for (int r = 2; r <= 35; ++r)
        rows.push_back(r);
    EXPECT_EQ(rows, rowsOfFirstPage);
    EXPECT_FALSE(core->resetG1);
}

TEST_F(BootloaderClientTest, ControllerRecordModeSendsEveryRecordUnchanged)
{
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    ctrl.sendsInit = false;
    ctrl.procType = SimBootloader::PIC32_REC;
    sim->addModule(ctrl);
    const std::string text = hexExt(0x1D00) + hexData(0, 0x30) + hexEof;
    package(core->ctrl.base, text);
    sim->failErases(2);
    sim->failRecordWrites(2);

    serialBootload client(core.get());
    client.setBase(&core->ctrl.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_EQ(updateCore::PIC32_REC, client.getProcType());
    ASSERT_TRUE(client.run());
    EXPECT_TRUE(core->resetG1);
    EXPECT_EQ(3, sim->recordErases());

    auto recs = sim->records();
    ASSERT_EQ(5u, recs.size()); // extended address, three data records, end of file
    EXPECT_EQ(4, recs[0].type);
    EXPECT_EQ((std::vector<uint8_t>{0x1D, 0x00}), recs[0].data);
    EXPECT_EQ(0x10, recs[2].addrLo);
    EXPECT_EQ(16u, recs[2].data.size());
    EXPECT_EQ(static_cast<uint8_t>(0x10 * 7), recs[2].data[0]);
    EXPECT_EQ(1, recs[4].type);
    EXPECT_TRUE(recs[4].data.empty());

    EXPECT_TRUE(client.sendResetG1());
    EXPECT_EQ(1, sim->recordResets());

    // a missing image fails before anything is erased
    core->ctrl.base.update.items = {{"nothing.hex", "3.0.0"}};
    EXPECT_FALSE(client.run());
    EXPECT_EQ(3, sim->recordErases());
}

} // namespace

namespace {

TEST_F(BootloaderClientTest, LinkDecodesRepliesAndModuleMessages)
{
    auto &bl = core->bootloader;
    auto reply = [&](uint8_t id, const std::vector<uint8_t> &d) {
        core->busResetResponse();
        sim->sendFrame(id, d);
        return waitFor([&] { return bl.hasResponse.load(); }, 3000);
    };
    const struct {
        std::vector<uint8_t> data;
        uint32_t page;
        int module;
    } statuses[] = {{{0, 254}, 0, -1}, {{0, 253}, 253, -1}, {{6, 0x34, 0x12, 9}, 0x1234, 9}};
    for (const auto &s : statuses) {
        ASSERT_TRUE(reply(0x03, s.data));
        EXPECT_EQ(s.data[0], bl.status);
        EXPECT_EQ(s.page, bl.page);
        EXPECT_EQ(s.module, bl.moduleReported);
    }
    ASSERT_TRUE(reply(0x06, {251, 3, 2, 1, 0x85, 2}));
    EXPECT_EQ(0, bl.hwRev);
    EXPECT_EQ("1.2.3", bl.swVersion);
    EXPECT_TRUE(bl.serialBootload);
    EXPECT_EQ(updateCore::PIC32_MEM, bl.reportedType);

    // the older status length only marks the protocol
    EXPECT_FALSE(reply(0x03, {0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(bl.oldProtocol);
    // ... of whoever sent it: a current controller still gets the system command id
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    sim->addModule(ctrl);
    serialBootload ser(core.get());
    EXPECT_TRUE(ser.sendSystemCommand(2, updateCore::SYS_CMD_UPDATE_MODE));
    EXPECT_EQ(0x10, sim->frames().back().id);
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(2, 55)), sim->systemCommands().back());
    sim->sendFrame(0x16, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 4});
    sim->sendFrame(0x16, {50, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 1, 0, 3, 0});
    sim->sendFrame(0x15, {0, 0, 0x3F, 0, 0}); // master lost, motor absent
    // The link writes the records under their lock; the test reads them the same way.
    auto locked = [&](auto test) {
        return [&, test] {
            QMutexLocker lock(&core->recordLock);
            return test();
        };
    };
    ASSERT_TRUE(waitFor(locked([&] { return core->wxsn.available && !core->motor.lostCom && core->s1.base.isAccurate; })));
    EXPECT_EQ("9.8.7", core->s1.base.swVersion);
    EXPECT_EQ(4, core->s1.base.hwRev);
    EXPECT_EQ("aabbccddeeff", core->wxsn.serial);
    EXPECT_EQ(0, core->wxsn.base.hwRev);
    ASSERT_TRUE(waitFor(locked([&] { return core->master.lostCom; })));
    EXPECT_FALSE(core->motor.available);
    EXPECT_TRUE(core->ctrl.available);
}

TEST_F(BootloaderClientTest, LinkReassemblesSplitFramesAndRestartsAtAMarker)
{
    auto &bl = core->bootloader;
    auto frame = [](uint8_t id, const std::vector<uint8_t> &d) {
        std::string f = "TvMB";
        f += static_cast<char>(id);
        f += static_cast<char>(d.size());
        f.append(d.begin(), d.end());
        uint16_t c = SimBootloader::crc(d.data(), d.size());
        f += static_cast<char>(c & 0xFF);
        f += static_cast<char>(c >> 8);
        return f + "\r\n";
    };
    auto gotStatus = [&](uint8_t status, uint32_t page) {
        return waitFor([&] { return bl.hasResponse.load(); }, 3000) && bl.status == status && bl.page == page;
    };

    // a frame split over reads, followed by the start of the next one
    const std::string first = frame(0x03, {5, 7, 0, 9}), second = frame(0x03, {6, 8, 0, 9});
    core->busResetResponse();
    pty.write(first.substr(0, 3));
    QThread::msleep(250);
    EXPECT_FALSE(bl.hasResponse.load());
    pty.write(first.substr(3) + second.substr(0, 5));
    EXPECT_TRUE(gotStatus(5, 7));
    core->busResetResponse();
    pty.write(second.substr(5));
    EXPECT_TRUE(gotStatus(6, 8));

    // a frame with a bad CRC is dropped, the one after it is read
    std::string bad = frame(0x03, {1, 1, 0, 9});
    bad[10] = static_cast<char>(bad[10] ^ 0x55);
    core->busResetResponse();
    pty.write(bad);
    QThread::msleep(250);
    EXPECT_FALSE(bl.hasResponse.load());
    pty.write(frame(0x03, {2, 3, 0, 9}));
    EXPECT_TRUE(gotStatus(2, 3));

    // the marker inside an identity message starts a new frame: the status
    // inside it is read and the identity message is lost
    core->busResetResponse();
    pty.write(std::string("TvMB\x16\x0c\x09") + frame(0x03, {4, 0x21, 0, 9}) + "\x01\x02");
    EXPECT_TRUE(gotStatus(4, 0x21));
    QThread::msleep(100);
    EXPECT_FALSE(core->s1.base.isAccurate);
}

TEST_P(PageModeTest, Pic24NewAndOldBootloadersPlaceAndCheckPagesTheirWay)
{
    // a page at program address 0, a hole of three pages, one at 0x1000
    const std::string image = hexData(0, 0x200) + hexData(0x2000, 0x2100) + hexEof;
    const struct {
        uint8_t id;
        bool newBL;
    } cases[] = {{11, true}, {12, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.newBL ? "new bootloader" : "old bootloader");
        SimBootloader::Module m;
        m.id = c.id;
        m.procType = SimBootloader::PIC24;
        m.sendsInit = c.newBL;
        sim->addModule(m);
        updateCore::BASE_ITEM &base = c.id == 11 ? core->s3.base : core->s4.base;
        package(base, image);

        canBootload client(core.get());
        client.setBase(&base);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        EXPECT_EQ(c.newBL, client.isPic24NewBL());
        EXPECT_EQ(updateCore::PIC24, client.getProcType());
        ASSERT_TRUE(client.run());

        auto want = c.newBL ? expected({{0, 0x7FFFFE, 1536}}, true)
                            : expected({{0, 0x400, 1536}, {0x1000, 0x7FFFFE, 1536}}, true);
        EXPECT_EQ(2u, want.size());
        EXPECT_EQ(want, sim->flashed(c.id));
        using Erases = std::vector<std::pair<uint32_t, uint8_t>>;
        EXPECT_EQ(c.newBL ? Erases({{0x400, 3}}) : Erases(), sim->erases(c.id));
    }
}

TEST_P(PageModeTest, EraseAllIgnoredPageAndImageWithoutData)
{
    // STM32F4: the whole memory is erased first, empty pages are skipped, an
    // ignored page gets neither rows nor a write
    SimBootloader::Module f4 = stm32(14);
    f4.procType = SimBootloader::STM32F4;
    sim->addModule(f4);
    package(core->mf2.base, hexExt(0x0800) + hexData(0, 0x800) + hexData(0x1800, 0x1900) + hexEof);
    sim->ignorePage(0x08001800);
    canBootload client(core.get());
    client.setBase(&core->mf2.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    ASSERT_TRUE(client.run());
    EXPECT_EQ(1, sim->eraseAllCount(14));
    EXPECT_TRUE(sim->erases(14).empty());
    auto flashed = sim->flashed(14);
    ASSERT_EQ(1u, flashed.size());
    EXPECT_EQ(0x08000000u, flashed.begin()->first);
    EXPECT_EQ(1, sim->pageWrites());

    // an image without data for the module fails: nothing is sent, nothing
    // recorded as installed, and the module goes back to its firmware
    sim->addModule(stm32(15));
    package(core->mf3.base, hexExt(0x1FC0) + hexData(0x2FF0, 0x3000) + hexEof);
    client.setBase(&core->mf3.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_FALSE(client.run());
    EXPECT_TRUE(sim->flashed(15).empty());
    EXPECT_TRUE(sim->erases(15).empty());
    EXPECT_EQ(1, sim->pageWrites());
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(15, 33)), sim->systemCommands().back());
    EXPECT_FALSE(sim->inBootloader(15));
    EXPECT_EQ("1.0.0", core->mf3.base.swVersion);
}

} // namespace

namespace {

// Frames that touch a module's memory: erases, page starts, data rows, record writes.
int memoryFrames(const std::vector<SimBootloader::Frame> &frames, size_t from)
{
    int n = 0;
    for (size_t i = from; i < frames.size(); ++i) {
        const auto &f = frames[i];
        if (f.id == 0x02 || (f.id == 0x04 && f.data.size() > 2))
            ++n;
        else if (f.id == 0x01 && f.data.size() == 1 && (f.data[0] == 5 || f.data[0] == 4))
            ++n;
        else if (f.id == 0x01 && f.data.size() >= 2 && (f.data[1] == 1 || f.data[1] == 5 || f.data[1] == 6))
            ++n;
    }
    return n;
}

TEST_F(BootloaderClientTest, BadImagesFailBeforeAnythingIsErased)
{
    std::string badSum = hexLine(0, 0x0010, {1, 2, 3, 4});
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char *name;
        std::string stm32, pic32; // the same fault in an image for each target
    } images[] = {
        {"empty file", "", ""},
        {"garbage", "this is not an image\n", "this is not an image\n"},
        {"end of file only", hexEof, hexEof},
        {"checksum wrong", hexExt(0x0800) + hexData(0, 0x10) + badSum + hexEof,
         hexExt(0x1D00) + hexData(0, 0x10) + badSum + hexEof},
        {"unknown record type", hexExt(0x0800) + hexData(0, 0x10) + hexLine(9, 0, {1}) + hexEof,
         hexExt(0x1D00) + hexData(0, 0x10) + hexLine(9, 0, {1}) + hexEof},
        {"another target's addresses", hexExt(0x2000) + hexData(0, 0x100) + hexEof,
         hexExt(0x0800) + hexData(0, 0x100) + hexEof},
        {"flash beyond what the bootloader writes",
         hexExt(0x0800) + hexData(0, 0x100) + hexExt(0x0803) + hexData(0xE000, 0xE010) + hexEof,
         hexExt(0x1D00) + hexData(0, 0x100) + hexExt(0x1D10) + hexData(0, 0x10) + hexEof},
        {"cut short: no end-of-file record", hexExt(0x0800) + hexData(0, 0x100), hexExt(0x1D00) + hexData(0, 0x100)},
    };
    SimBootloader::Module f4 = stm32(14);
    f4.procType = SimBootloader::STM32F4; // erases everything first when it gets that far
    SimBootloader::Module rec;
    rec.id = 2;
    rec.sendsInit = false;
    rec.procType = SimBootloader::PIC32_REC;
    SimBootloader::Module page;
    page.id = 2;
    page.serialBootloader = true;
    page.procType = SimBootloader::PIC32_MEM;
    for (const auto &img : images) {
        SCOPED_TRACE(img.name);
        sim->addModule(f4);
        package(core->mf2.base, img.stm32);
        core->mf2.base.swVersion = "1.0.0";
        canBootload can(core.get());
        size_t before = sim->frames().size();
        EXPECT_EQ(action::UPERROR, core->runUpdate(can, core->mf2.base, "MultiFunction #2", false, 6.0));
        EXPECT_EQ(0, memoryFrames(sim->frames(), before));
        EXPECT_EQ(0, sim->eraseAllCount(14));
        EXPECT_FALSE(sim->inBootloader(14));
        EXPECT_EQ("1.0.0", core->mf2.base.swVersion);

        for (const auto &ctrl : {rec, page}) {
            sim->addModule(ctrl);
            package(core->ctrl.base, img.pic32);
            serialBootload ser(core.get());
            ser.setBase(&core->ctrl.base);
            before = sim->frames().size();
            ASSERT_EQ(action::GOUPDATE, ser.needsUpdate(false));
            EXPECT_FALSE(ser.run());
            EXPECT_EQ(0, memoryFrames(sim->frames(), before)) << (ctrl.procType == SimBootloader::PIC32_REC ? "record mode" : "page mode");
        }
    }
}

// A PIC24 bootloader takes page starts and erases only with 16 address bits:
// an image with a page above 0xFFFF is refused before anything is erased.
TEST_F(BootloaderClientTest, Pic24ImageAboveWhatItsCommandsAddressIsRefused)
{
    const struct {
        const char *name;
        bool newBL;
        std::string image;
    } cases[] = {
        {"new bootloader, a page at 0x10000", true, hexData(0, 0x100) + hexExt(0x0002) + hexData(0, 0x200) + hexEof},
        {"old bootloader, a page at 0x10000", false, hexData(0, 0x100) + hexExt(0x0002) + hexData(0, 0x200) + hexEof},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimBootloader::Module pic = stm32(11);
        pic.procType = SimBootloader::PIC24;
        pic.sendsInit = c.newBL;
        sim->addModule(pic);
        package(core->s3.base, c.image);
        core->s3.base.swVersion = "1.0.0";
        canBootload client(core.get());
        const size_t before = sim->frames().size();
        EXPECT_EQ(action::UPERROR, core->runUpdate(client, core->s3.base, "Secondary #3", false, 6.0));
        EXPECT_EQ(0, memoryFrames(sim->frames(), before));
        EXPECT_FALSE(sim->inBootloader(11));
        EXPECT_EQ("1.0.0", core->s3.base.swVersion);
    }

    // the last page that starts below 0x10000 goes out in the short form
    SimBootloader::Module pic = stm32(12);
    pic.procType = SimBootloader::PIC24;
    sim->addModule(pic);
    package(core->s4.base, hexData(0, 0x100) + hexExt(0x0001) + hexData(0xF800, 0xF900) + hexEof);
    canBootload client(core.get());
    const size_t before = sim->frames().size();
    EXPECT_EQ(action::GOUPDATE, core->runUpdate(client, core->s4.base, "Secondary #4", false, 6.0));
    auto want = expected({{0, 0x7FFFFE, 1536}}, true);
    EXPECT_EQ(0xFC00u, want.rbegin()->first);
    EXPECT_EQ(want, sim->flashed(12));
    const auto frames = sim->frames();
    for (size_t i = before; i < frames.size(); ++i) {
        if (frames[i].id == 0x01 && frames[i].data.size() >= 2 && (frames[i].data[1] == 1 || frames[i].data[1] == 5)) {
            EXPECT_EQ(6u, frames[i].data.size());
        }
    }
}

// Filled up to program 0x3FF, a PIC24 image has no place for the word the
// +2 window move pushes past its page (for the old bootloader, into its own
// area): the image is refused before anything is erased, never flashed a word short.
TEST_F(BootloaderClientTest, Pic24ImageWithAWordPushedOutIsRefusedBeforeErasing)
{
    for (bool newBL : {true, false}) {
        SCOPED_TRACE(newBL ? "new bootloader" : "old bootloader");
        const uint8_t id = newBL ? 11 : 12;
        updateCore::BASE_ITEM &base = newBL ? core->s3.base : core->s4.base;
        SimBootloader::Module pic = stm32(id);
        pic.procType = SimBootloader::PIC24;
        pic.sendsInit = newBL;
        sim->addModule(pic);
        package(base, hexData(0, 0x800) + hexEof);
        base.swVersion = "1.0.0";
        base.isAccurate = true;
        canBootload client(core.get());
        const size_t before = sim->frames().size();
        EXPECT_EQ(action::UPERROR, core->runUpdate(client, base, newBL ? "Secondary #3" : "Secondary #4", false, 6.0));
        EXPECT_EQ(0, memoryFrames(sim->frames(), before));
        EXPECT_TRUE(sim->flashed(id).empty());
        EXPECT_EQ("1.0.0", base.swVersion);
    }
}

TEST_P(PageModeTest, PlacesEveryRecordAtItsAddress)
{
    canBootload client(core.get());
    // records out of order and a late one inside an earlier hole
    sim->addModule(stm32(12));
    package(core->s4.base, hexExt(0x0800) + hexData(0x800, 0x900) + hexData(0, 0x40) + hexData(0x80, 0x100) +
                               hexLine(0, 0x0070, {0xAA, 0xBB}) + hexData(0x40, 0x60) + hexEof);
    client.setBase(&core->s4.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    ASSERT_TRUE(client.run());
    auto pages = expected({STM32});
    EXPECT_EQ(pages, sim->flashed(12));
    for (const auto &p : sim->flashed(12))
        EXPECT_LE(p.second.size(), 2048u);
}

TEST_P(PageModeTest, EndlessRowNamingFailsTheFlash)
{
    sim->addModule(stm32(13));
    sim->nameRowsForever(true);
    package(core->mf1.base, hexExt(0x0800) + hexData(0, 0x100) + hexEof);
    core->mf1.base.swVersion = "1.0.0";
    canBootload client(core.get());
    client.setBase(&core->mf1.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_FALSE(client.run());
    EXPECT_TRUE(sim->flashed(13).empty());
    EXPECT_EQ(0, sim->pageWrites());
    EXPECT_EQ("1.0.0", core->mf1.base.swVersion);
}

// The clients do not compare the module number of a status reply: a
// bootloader that names another one is still answering.
TEST_P(PageModeTest, RepliesNamingAnotherModuleAreTaken)
{
    SimBootloader::Module eraseAll = stm32(14);
    eraseAll.procType = SimBootloader::STM32F4;
    eraseAll.statusId = 12;
    SimBootloader::Module pageCtrl;
    pageCtrl.id = 2;
    pageCtrl.serialBootloader = true;
    pageCtrl.procType = SimBootloader::PIC32_MEM;
    pageCtrl.statusId = 7;
    SimBootloader::Module recordCtrl;
    recordCtrl.id = 2;
    recordCtrl.sendsInit = false;
    recordCtrl.procType = SimBootloader::PIC32_REC;
    recordCtrl.statusId = 9;
    const struct {
        const char *name;
        SimBootloader::Module m;
    } cases[] = {{"module that erases all, statuses of module 12", eraseAll},
                 {"controller page mode, statuses of module 7", pageCtrl},
                 {"controller record mode, statuses of module 9", recordCtrl}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim->addModule(c.m);
        const bool ctrl = c.m.id == 2;
        updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf2.base;
        package(base, ctrl ? hexExt(0x1D00) + hexData(0, 0x1100) + hexEof : hexExt(0x0800) + hexData(0, 0x900) + hexEof);
        base.swVersion = "1.0.0";
        std::unique_ptr<action> client;
        if (ctrl)
            client = std::make_unique<serialBootload>(core.get());
        else
            client = std::make_unique<canBootload>(core.get());
        if (ctrl) {
            EXPECT_TRUE(static_cast<serialBootload &>(*client).sendSystemCommand(2, updateCore::SYS_CMD_UPDATE_MODE));
        }
        EXPECT_EQ(action::GOUPDATE, core->runUpdate(*client, base, ctrl ? "CTRL" : "MultiFunction #2", false, 6.0));
        EXPECT_EQ("2.0.0", base.swVersion);
        if (c.m.procType == SimBootloader::PIC32_REC) {
            EXPECT_EQ(1, sim->recordErases());
        } else {
            EXPECT_EQ(expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(c.m.id));
        }
        if (!ctrl) {
            EXPECT_EQ(1, sim->eraseAllCount(14));
        }
    }
}

// The image-wide bound on retries never ends a flash that each page's own
// limit allows: every page written on its fifth try, on a loaded machine too.
TEST_P(PageModeTest, PagesWrittenOnTheirFifthTryFinishTheFlash)
{
    loadTheMachine();
    SimBootloader::Module pageCtrl;
    pageCtrl.id = 2;
    pageCtrl.serialBootloader = true;
    pageCtrl.procType = SimBootloader::PIC32_MEM;
    const struct {
        const char *name;
        SimBootloader::Module m;
    } cases[] = {{"module over CAN", stm32(13)}, {"controller page mode", pageCtrl}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim->addModule(c.m);
        sim->refuseEachPageWrites(4);
        const bool ctrl = c.m.id == 2;
        updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
        // three pages with bytes
        package(base, ctrl ? hexExt(0x1D00) + hexData(0, 0x2100) + hexEof : hexExt(0x0800) + hexData(0, 0x1100) + hexEof);
        const int before = sim->pageWrites();
        std::unique_ptr<action> client;
        if (ctrl)
            client = std::make_unique<serialBootload>(core.get());
        else
            client = std::make_unique<canBootload>(core.get());
        client->setBase(&base);
        ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
        EXPECT_TRUE(client->run());
        EXPECT_EQ(3 * 5, sim->pageWrites() - before);
        EXPECT_EQ(expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(c.m.id));
    }
}

// An identity message between the check and the flash may name another
// hardware revision: the entry the check judged is the one flashed.
TEST_F(BootloaderClientTest, RevisionJudgedByTheCheckIsTheOneFlashed)
{
    SimBootloader::Module pic = stm32(9);
    pic.procType = SimBootloader::PIC24;
    pic.sendsInit = false; // an old bootloader: the revision comes from the identity message
    sim->addModule(pic);
    const std::string rev0 = hexData(0, 0x100) + hexEof, rev1 = hexData(0, 0x100, 0x55) + hexEof;
    root.writeFile("/trelvan/tmp/trelvan_update/fw0.hex", rev0);
    root.writeFile("/trelvan/tmp/trelvan_update/fw1.hex", rev1);
    core->s1.base.update.items = {{"fw0.hex", "2.0.0"}, {"fw1.hex", "3.0.0"}};
    core->s1.base.isAccurate = true;
    core->s1.base.swVersion = "1.0.0";
    canBootload client(core.get());
    client.setBase(&core->s1.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));

    // module 9, serial number, firmware 1.0.0, hardware revision 1
    sim->sendFrame(0x16, {9, 1, 2, 3, 4, 5, 6, 0, 0, 1, 0, 1});
    ASSERT_TRUE(waitFor([&] {
        QMutexLocker records(&core->recordLock);
        return core->s1.base.hwRev == 1;
    }));
    ASSERT_TRUE(client.run());
    EXPECT_EQ(expectedPages(rev0, {{0, 0x400, 1536}, {0x1000, 0x7FFFFE, 1536}}, true), sim->flashed(9));
    EXPECT_EQ("2.0.0", core->s1.base.swVersion);
}

// The record-mode erase may wait minutes for an answer: a cancel ends it
// without waiting that out, and the controller stays in its bootloader.
TEST_F(BootloaderClientTest, CancelEndsTheRecordModeEraseWait)
{
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    ctrl.sendsInit = false;
    ctrl.procType = SimBootloader::PIC32_REC;
    sim->addModule(ctrl);
    package(core->ctrl.base, hexExt(0x1D00) + hexData(0, 0x30) + hexEof);
    serialBootload client(core.get());
    client.setBase(&core->ctrl.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    sim->setSilent(true); // the erase is never answered
    std::atomic<bool> finished{false};
    bool ok = true;
    std::thread flash([&] {
        ok = client.run();
        finished = true;
    });
    auto eraseSent = [&] {
        for (const auto &f : sim->frames())
            if (f.id == 0x01 && f.data == std::vector<uint8_t>{5})
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor(eraseSent, 20000));
    core->cancel = true;
    // one unanswered try alone waits three passes of 15 s
    EXPECT_TRUE(waitFor([&] { return finished.load(); }, 20000));
    flash.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(sim->inBootloader(2));
    EXPECT_TRUE(sim->records().empty());
}

TEST_F(BootloaderClientTest, ModulesLeftInTheirBootloaderAreResetAndTheOldLengthsStayWithTheirSender)
{
    // a module with the older lengths: its replies cannot be read, but it went
    // into its bootloader and is let go again
    SimBootloader::Module old = stm32(9);
    old.oldLengths = true;
    sim->addModule(old);
    // an old PIC24 module without package entries
    SimBootloader::Module pic = stm32(11);
    pic.procType = SimBootloader::PIC24;
    pic.sendsInit = false;
    sim->addModule(pic);
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    sim->addModule(ctrl);

    canBootload can(core.get());
    core->s1.base.update.items = {{"fw.hex", "2.0.0"}};
    EXPECT_EQ(action::NOMODULE, core->runUpdate(can, core->s1.base, "Secondary #1", false, 6.0));
    EXPECT_EQ(action::NOMODULE, core->runUpdate(can, core->s3.base, "Secondary #3", false, 6.0));
    EXPECT_EQ(std::set<uint8_t>(), sim->modulesInBootloader());

    // the controller answered with the current lengths: its reset goes under the system command id
    serialBootload ser(core.get());
    EXPECT_TRUE(ser.sendSystemCommand(2, updateCore::SYS_CMD_RESET));
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(2, 33)), sim->systemCommands().back());

    // a controller that shows the older lengths itself takes them under the older id
    ctrl.oldLengths = true;
    sim->addModule(ctrl);
    ser.sendSystemCommand(2, updateCore::SYS_CMD_UPDATE_MODE);
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(2, 55)), sim->systemCommands().back());
    EXPECT_TRUE(core->ctrlOldProtocol);
    // its answers cannot be read, so the halt's reset reaches it once, not four times
    const size_t before = sim->systemCommands().size();
    core->sendHaltMsg();
    const auto cmds = sim->systemCommands();
    ASSERT_EQ(before + 1, cmds.size());
    EXPECT_EQ((std::pair<uint8_t, uint8_t>(2, 33)), cmds.back());
}

TEST_P(PageModeTest, CancelStopsBetweenPagesNeverInsideOne)
{
    sim->addModule(stm32(13));
    sim->setReplyDelay(1);
    package(core->mf1.base, hexExt(0x0800) + hexData(0, 8 * 2048) + hexEof);
    canBootload client(core.get());
    client.setBase(&core->mf1.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    bool ok = true;
    std::thread flash([&] { ok = client.run(); });
    EXPECT_TRUE(waitFor([&] { return sim->pageWrites() >= 1; }, 60000));
    core->cancel = true;
    flash.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(sim->pageWrites(), 8);
    EXPECT_EQ(sim->pageStarts(), sim->pageWrites()); // every page begun was finished
    EXPECT_EQ(static_cast<size_t>(sim->pageWrites()), sim->flashed(13).size());
}

} // namespace

namespace {

void calm(SimBootloader &sim)
{
    sim.failPageStarts(0);
    sim.refusePageWrites(0);
    sim.failErases(0);
    sim.failRecordWrites(0);
}

// Each failure that ends a module's flash part-way leaves the module in its
// bootloader holding neither its old image nor the new one, with the run's
// error in the log; the next run flashes the new image whole. Page starts
// that fail within a page's tries cost retries, not the flash.
TEST_P(PageModeTest, FailedModuleFlashIsLeftInItsBootloaderAndTheNextRunFlashesItWhole)
{
    // two pages, a hole of three, one more; the module held all six pages before
    std::string older = hexExt(0x0800);
    for (uint32_t page = 0; page < 0x3000; page += 0x800)
        older += hexData(page, page + 0x100, 1);
    older += hexEof;
    const std::string image =
        hexExt(0x0800) + hexData(0, 0x100, 2) + hexData(0x800, 0x900, 2) + hexData(0x2800, 0x2900, 2) + hexEof;
    using S = SimBootloader;
    const struct {
        const char *name;
        uint8_t proc;
        std::function<void(SimBootloader &)> arm;
        const char *error; // nullptr: the run still flashes the image whole
        int startsAgain;   // then: page starts sent again
    } cases[] = {
        {"second page start refused five times", S::STM32F0, [](S &s) { s.failPageStarts(5, S::BADCHECKSUM, 1); },
         "CAN: Page retry count exceeded.  Exiting.", 0},
        {"second page start unanswered on every try", S::STM32F0,
         [](S &s) { s.failPageStarts(1000, S::NO_ANSWER, 1); }, "CAN: Page retry count exceeded.  Exiting.", 0},
        {"first page write failing five times", S::STM32F0, [](S &s) { s.refusePageWrites(5, S::WRITEERR); },
         "CAN: Page retry count exceeded.  Exiting.", 0},
        {"erase of the hole fails", S::STM32F0, [](S &s) { s.failErases(1); }, "CAN: Could not erase range", 0},
        {"erase of the whole memory fails", S::STM32F4, [](S &s) { s.failErases(1); },
         "CAN: Could not erase range (all)", 0},
        {"second page start refused four times", S::STM32F0, [](S &s) { s.failPageStarts(4, S::BADCHECKSUM, 1); },
         nullptr, 4},
        {"second page start unanswered once", S::STM32F0, [](S &s) { s.failPageStarts(1, S::NO_ANSWER, 1); },
         nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimBootloader::Module m = stm32(13);
        m.procType = c.proc;
        sim->addModule(m);
        updateCore::BASE_ITEM &base = core->mf1.base;
        canBootload client(core.get());
        client.setBase(&base);
        flashWhole(client, base, older, "2.0.0");
        const auto olderPages = sim->flashed(13);
        ASSERT_EQ(expectedPages(older, {STM32}), olderPages);

        root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", image);
        base.update.items = {{"fw.hex", "3.0.0"}};
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        const int starts = sim->pageStarts();
        c.arm(*sim);
        if (!c.error) {
            ASSERT_TRUE(client.run());
            EXPECT_EQ(expectedPages(image, {STM32}), sim->flashed(13));
            EXPECT_EQ(3 + c.startsAgain, sim->pageStarts() - starts);
            calm(*sim);
            continue;
        }
        EXPECT_FALSE(client.run());
        EXPECT_NE(std::string::npos, log().find(c.error));
        EXPECT_TRUE(sim->inBootloader(13));
        EXPECT_NE(olderPages, sim->flashed(13));
        EXPECT_NE(expectedPages(image, {STM32}), sim->flashed(13));
        EXPECT_EQ("1.0.0", base.swVersion);

        calm(*sim);
        flashWhole(client, base, image, "3.0.0");
        EXPECT_EQ(expectedPages(image, {STM32}), sim->flashed(13));
        EXPECT_FALSE(sim->inBootloader(13));
    }
}

// The record bootloader answers the record header and data as well as the
// write: answers that come a little late are still not taken for the write's.
TEST_F(BootloaderClientTest, RecordModeTakesEachAnswerForItsOwnMessage)
{
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    ctrl.sendsInit = false;
    ctrl.procType = SimBootloader::PIC32_REC;
    sim->addModule(ctrl);
    const std::string image = hexExt(0x1D00) + hexData(0, 0x100) + hexEof;
    package(core->ctrl.base, image);
    serialBootload client(core.get());
    client.setBase(&core->ctrl.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    sim->setReplyDelay(2);
    ASSERT_TRUE(client.run());
    EXPECT_EQ(expectedMemory(image), sim->recordMemory());
    // no header's or data's answer was taken for a refused write
    EXPECT_EQ(std::string::npos, log().find("Serial: Could not write page to memory"));
    EXPECT_EQ(std::string::npos, log().find("Serial: No response from Write Command"));
    EXPECT_LE(16 + 2, sim->recordWrites());
}

// The same for the controller, in page mode and in record mode.
TEST_P(PageModeTest, FailedControllerFlashIsLeftInItsBootloaderAndTheNextRunFlashesItWhole)
{
    SimBootloader::Module pageMode;
    pageMode.id = 2;
    pageMode.serialBootloader = true;
    pageMode.procType = SimBootloader::PIC32_MEM;
    SimBootloader::Module recordMode;
    recordMode.id = 2;
    recordMode.sendsInit = false;
    recordMode.procType = SimBootloader::PIC32_REC;
    std::string olderPaged = hexExt(0x1D00);
    for (uint32_t page = 0; page < 0x6000; page += 0x1000)
        olderPaged += hexData(page, page + 0x100, 1);
    olderPaged += hexEof;
    const std::string paged =
        hexExt(0x1D00) + hexData(0, 0x100, 2) + hexData(0x1000, 0x1100, 2) + hexData(0x5000, 0x5100, 2) + hexEof;
    const std::string olderRecords = hexExt(0x1D00) + hexData(0, 0x400, 1) + hexEof;
    const std::string records = hexExt(0x1D00) + hexData(0, 0x400, 2) + hexEof;
    using S = SimBootloader;
    const struct {
        const char *name;
        SimBootloader::Module module;
        std::function<void(SimBootloader &)> arm;
        const char *error; // nullptr: the run still flashes the image whole
    } cases[] = {
        {"page mode: erase of the hole fails", pageMode, [](S &s) { s.failErases(1); },
         "SerialV2: Could not erase range"},
        {"page mode: second page start refused on every try", pageMode,
         [](S &s) { s.failPageStarts(1000, S::BADCHECKSUM, 1); }, "SerialV2: Could not send SOH.  Retrying."},
        {"record mode: erase fails four times", recordMode, [](S &s) { s.failErases(4); },
         "Serial: Mem Erase Tries Exceeded....Exiting..."},
        {"record mode: a record refused five times", recordMode, [](S &s) { s.failRecordWrites(5, 10); },
         "Serial: Program retry count exceeded...Exiting..."},
        {"record mode: erase fails three times", recordMode, [](S &s) { s.failErases(3); }, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool rec = c.module.procType == SimBootloader::PIC32_REC;
        sim->addModule(c.module);
        updateCore::BASE_ITEM &base = core->ctrl.base;
        base.isAccurate = false;
        serialBootload client(core.get());
        client.setBase(&base);
        // what the controller's memory holds, in the form its bootloader keeps it
        auto holds = [&](const std::string &image) {
            return rec ? sim->recordMemory() == expectedMemory(image) : sim->flashed(2) == expectedPages(image, PIC32);
        };
        flashWhole(client, base, rec ? olderRecords : olderPaged, "2.0.0");
        ASSERT_TRUE(holds(rec ? olderRecords : olderPaged));

        const std::string &image = rec ? records : paged;
        root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", image);
        base.update.items = {{"fw.hex", "3.0.0"}};
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        c.arm(*sim);
        if (!c.error) {
            ASSERT_TRUE(client.run());
            EXPECT_TRUE(holds(image));
            calm(*sim);
            continue;
        }
        EXPECT_FALSE(client.run());
        EXPECT_NE(std::string::npos, log().find(c.error));
        EXPECT_TRUE(sim->inBootloader(2));
        EXPECT_FALSE(holds(rec ? olderRecords : olderPaged));
        EXPECT_FALSE(holds(image));

        calm(*sim);
        flashWhole(client, base, image, "3.0.0");
        EXPECT_TRUE(holds(image));
    }
}

} // namespace

namespace {

SimBootloader::Module pageController()
{
    SimBootloader::Module m;
    m.id = 2;
    m.serialBootloader = true;
    m.procType = SimBootloader::PIC32_MEM;
    return m;
}

SimBootloader::Module recordController(bool answersEach)
{
    SimBootloader::Module m;
    m.id = 2;
    m.sendsInit = false;
    m.procType = SimBootloader::PIC32_REC;
    m.recordAnswersEach = answersEach;
    return m;
}

// Every data row that went out carries the bytes of its own row of the page
// it belongs to; the page is the one last announced before it.
void expectRowsCarryTheirOwnBytes(const std::vector<SimBootloader::Frame> &frames,
                                  const std::map<uint32_t, std::vector<uint8_t>> &pages, bool controller)
{
    const std::vector<uint8_t> *page = nullptr;
    int checked = 0;
    for (const auto &f : frames) {
        const auto &d = f.data;
        if (f.id == 0x01 && d.size() >= 6 && d[1] == 1) {
            uint32_t a = uint32_t(d[2]) << 8 | d[3];
            if (d.size() == 8)
                a |= uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
            auto it = pages.find(a);
            page = it == pages.end() ? nullptr : &it->second;
            continue;
        }
        const bool shortRow = f.id == 0x02 && !controller, longRow = f.id == 0x04 && d.size() >= 2;
        if (!page || (!shortRow && !longRow))
            continue;
        const uint32_t row = shortRow ? d[0] : uint32_t(d[0] | d[1] << 8);
        const size_t header = shortRow ? 1 : 2;
        const size_t at = controller ? serialBootload::rowOffset(row) : canBootload::rowOffset(row);
        ASSERT_LT(at, page->size()) << "row " << row;
        const size_t n = std::min(d.size() - header, page->size() - at);
        ASSERT_EQ(std::vector<uint8_t>(page->begin() + long(at), page->begin() + long(at + n)),
                  std::vector<uint8_t>(d.begin() + long(header), d.end()))
            << "row " << row;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Late, repeated and jittered replies move the row the client sends, never
// the bytes that go under a row: every page lands byte for byte.
TEST_P(PageModeTest, RowsCarryTheirOwnBytesWhateverTheRepliesDo)
{
    const struct {
        const char *name;
        int delay, jitter, duplicateEvery, lateEvery, lateMs;
    } faults[] = {
        {"no delay", 0, 0, 0, 0, 0},
        {"delays of 0 to 20 ms", 0, 20, 0, 0, 0},
        {"every third reply twice", 0, 3, 3, 0, 0},
        {"every seventh reply late past the wait", 0, 2, 0, 7, 70},
        {"delays, and every eleventh reply late past the wait", 1, 10, 0, 11, 70},
        {"all of it", 1, 10, 5, 11, 70},
    };
    lateBound.set(1 + 10 + 70);
    for (const bool ctrl : {false, true}) {
        for (const auto &c : faults) {
            SCOPED_TRACE(std::string(ctrl ? "controller page mode, " : "module over CAN, ") + c.name);
            sim->addModule(ctrl ? pageController() : stm32(13));
            sim->setReplyDelay(c.delay);
            sim->setReplyFaults(c.jitter, c.duplicateEvery, c.lateEvery, c.lateMs);
            updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
            // a whole page (long rows too over CAN) and part of the next
            package(base, ctrl ? hexExt(0x1D00) + hexData(0, 0x1300, 3) + hexEof
                               : hexExt(0x0800) + hexData(0, 0x900, 3) + hexEof);
            base.swVersion = "1.0.0";
            std::unique_ptr<action> client;
            if (ctrl)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            client->setBase(&base);
            ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
            EXPECT_TRUE(client->run());
            const auto pages = expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32});
            EXPECT_EQ(pages, sim->flashed(ctrl ? 2 : 13));
            expectRowsCarryTheirOwnBytes(sim->frames(), pages, ctrl);
            sim->setReplyDelay(0);
            sim->setReplyFaults(0, 0, 0, 0);
        }
    }
}

// A record bootloader whose answers come later than the wait for them, all
// of them or one "written" alone, with a write refused after it: a late
// "written" is never taken for another record's write, so no record is
// passed over, and a record is sent again only whole.
TEST_F(BootloaderClientTest, RecordModeAnswersLaterThanTheWaitPassNoRecordOver)
{
    const std::string image = hexExt(0x1D00) + hexData(0, 0x100) + hexEof; // 18 records
    const struct {
        const char *name;
        bool answersEach;
        int delay;                   // every answer
        int lateWrite, lateMs;       // that write's answer alone; -1: none
        int fail, failAfter;         // writes refused, after so many taken
    } cases[] = {
        {"answers only the write, 200 ms late", false, 200, -1, 0, 0, 6},
        {"answers only the write, 200 ms late, one write refused", false, 200, -1, 0, 1, 6},
        {"answers every message, 200 ms late, one write refused", true, 200, -1, 0, 1, 6},
        // the write two after the late one is refused, whatever record it carries
        {"answers every message, one written 250 ms late", true, 0, 6, 250, 1, 8},
        {"answers every message, one written 400 ms late", true, 0, 6, 400, 1, 8},
        {"answers only the write, one written 1.1 s late", false, 0, 6, 1100, 1, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim->addModule(recordController(c.answersEach));
        package(core->ctrl.base, image);
        core->ctrl.base.isAccurate = false;
        serialBootload client(core.get());
        client.setBase(&core->ctrl.base);
        lateBound.set(c.delay + c.lateMs);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        sim->setReplyDelay(c.delay);
        sim->lateWriteAnswer(c.lateWrite, c.lateMs);
        sim->failRecordWrites(c.fail, c.failAfter);
        const bool ok = client.run();
        sim->setReplyDelay(0);
        sim->lateWriteAnswer(-1, 0);
        calm(*sim);
        EXPECT_TRUE(ok);
        EXPECT_EQ(expectedMemory(image), sim->recordMemory());
        EXPECT_EQ(0, sim->recordResets());
        EXPECT_EQ(std::vector<std::string>(), sim->refusals());
    }
}

// The record-mode erase is answered once, when it is done. Neither a status
// answer nor an earlier erase's late answer passes for it: the one given up
// on is paid first, or the flash fails and stays marked, without a reset.
TEST_F(BootloaderClientTest, RecordModeEraseTakesOnlyItsOwnAnswer)
{
    const std::string image = hexExt(0x1D00) + hexData(0, 0x30) + hexEof;
    const struct {
        const char *name;
        int refused;        // erases answered "failed"
        int eraseMs;        // how long an erase takes to answer
        bool othersWait;    // answers after it wait behind it
        int slowErases;     // so many erases take that long; -1: all
        uint32_t waitMs;    // how long the client waits for one erase
        bool flashed;
        int erases;
    } cases[] = {
        // the next try's answer comes first and pays the debt; the refusal
        // then answers that try, so a third erase goes
        {"refused erase answered after the wait", 1, 400, false, 1, 300, true, 3},
        {"every erase slower than the wait", 0, 500, true, -1, 300, false, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim->addModule(recordController(false));
        package(core->ctrl.base, image);
        core->ctrl.base.isAccurate = false;
        serialBootload client(core.get());
        client.setBase(&core->ctrl.base);
        client.setEraseWaitMs(c.waitMs);
        lateBound.set(c.eraseMs);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        const int erasesBefore = sim->recordErases();
        sim->failErases(c.refused);
        sim->setEraseTime(c.eraseMs, c.othersWait, c.slowErases);
        const bool ok = client.run();
        sim->setEraseTime(0);
        calm(*sim);
        EXPECT_EQ(c.flashed, ok);
        EXPECT_EQ(c.erases, sim->recordErases() - erasesBefore);
        EXPECT_EQ(!c.flashed, client.unfinished());
        EXPECT_EQ(0, sim->recordResets());
        if (c.flashed) {
            EXPECT_EQ(expectedMemory(image), sim->recordMemory());
        }
    }
}

// A module or controller left half-flashed that this run does not flash is
// never called up to date: its step fails, and it stays in its bootloader.
TEST_F(BootloaderClientTest, MarkedItemThisRunDoesNotFlashFailsItsStep)
{
    SimBootloader::Module otherRev = stm32(13), other = stm32(13), serial = stm32(13), pageCtrl = pageController();
    otherRev.hwRev = 1;
    other.reportedId = 9;
    serial.serialBootloader = true;
    pageCtrl.serialBootloader = false;
    const std::vector<updateCore::UPDATE_ITEM> entry = {{"fw.hex", "2.0.0"}};
    const struct {
        const char *name;
        uint8_t id;
        bool present;
        SimBootloader::Module m;
        std::vector<updateCore::UPDATE_ITEM> items;
    } cases[] = {
        {"controller not found", 2, false, {}, entry},
        {"controller without an entry", 2, true, pageController(), {}},
        {"controller answering without a serial bootloader", 2, true, pageCtrl, entry},
        {"module not found", 14, false, {}, entry},
        {"module without an entry", 13, true, stm32(13), {}},
        {"module of a revision the package lacks", 13, true, otherRev, entry},
        {"module answering as another module", 13, true, other, entry},
        {"module answering as a serial bootloader", 13, true, serial, entry},
    };
    std::vector<std::string> statuses;
    QObject::connect(core.get(), &updateCore::sendStatusMessage,
                     [&](const QString &text) { statuses.push_back(text.toStdString()); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.present)
            sim->addModule(c.m);
        const bool ctrl = c.id == 2;
        updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : c.id == 13 ? core->mf1.base : core->mf2.base;
        root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", hexExt(0x0800) + hexData(0, 0x10) + hexEof);
        base.update.items = c.items;
        base.swVersion = "2.0.0";
        base.isAccurate = true;
        std::string why;
        ASSERT_TRUE(core->flashMarks().set(c.id, "2.0.0", why)) << why;
        const std::string name = ctrl ? "CTRL" : "MultiFunction";
        statuses.clear();
        std::unique_ptr<action> client;
        if (ctrl)
            client = std::make_unique<serialBootload>(core.get());
        else
            client = std::make_unique<canBootload>(core.get());
        EXPECT_EQ(action::UPERROR, core->runUpdate(*client, base, name, false, 0));
        EXPECT_NE(statuses.end(),
                  std::find(statuses.begin(), statuses.end(), "flash of " + name + " unfinished, not in this package"));
        EXPECT_EQ(statuses.end(), std::find(statuses.begin(), statuses.end(), name + " up-to-date"));
        EXPECT_TRUE(core->flashMarks().isSet(c.id));
        if (c.present) {
            EXPECT_TRUE(sim->inBootloader(c.id));
        }
        EXPECT_TRUE(core->flashMarks().clear(c.id, why)) << why;
    }
}

// A page start's answer held back until the page write, or a stale row past
// the page's end, is never taken for the page being written.
TEST_P(PageModeTest, StaleAnswersNeverPassForAPageWritten)
{
    const struct {
        const char *name;
        int refuse;      // the first page write's own answer; -1: none refused
        bool pastEndRow; // a stale reply naming a row past the page's end comes at row 2
    } cases[] = {
        {"late OK ahead of a write refused for its CRC", SimBootloader::BADCHECKSUM, false},
        {"late OK ahead of a write that failed", SimBootloader::WRITEERR, false},
        {"stale row past the end, late OK ahead of the write", -1, true},
    };
    lateBound.set(30);
    for (const bool ctrl : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(ctrl ? "controller page mode, " : "module over CAN, ") + c.name);
            sim->addModule(ctrl ? pageController() : stm32(13));
            updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
            // one short page: three rows on the controller, 37 over CAN
            package(base, ctrl ? hexExt(0x1D00) + hexData(0, 0x100, 5) + hexEof
                               : hexExt(0x0800) + hexData(0, 0x100, 5) + hexEof);
            base.swVersion = "1.0.0";
            std::unique_ptr<action> client;
            if (ctrl)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            client->setBase(&base);
            ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
            if (c.refuse >= 0)
                sim->refusePageWrites(1, uint8_t(c.refuse));
            if (c.pastEndRow)
                sim->staleBeforeRow(2, 300);
            sim->holdPageStartAnswers(1);
            sim->setReplyDelay(30); // the real answers trail the late ones
            EXPECT_TRUE(client->run());
            EXPECT_EQ(expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(ctrl ? 2 : 13));
            EXPECT_EQ(std::vector<std::string>(), sim->refusals());
            sim->refusePageWrites(0);
            sim->holdPageStartAnswers(0);
            sim->setReplyDelay(0);
        }
    }
}

// A page start's answer that comes a second time, as late as a slow write's
// own answer, never passes for a write that failed: the run ends with every
// page in the flash.
TEST_P(PageModeTest, EchoedPageStartAnswerNeverConfirmsAFailedWrite)
{
    // A CAN page of one row leaves the echo nowhere to land but in the write's wait.
    lateBound.set(30 + 30); // the write's time, then the latest echo
    for (const auto &[ctrl, bytes] : {std::pair<bool, uint32_t>{false, 0x100}, {false, 0x7}, {true, 0x100}}) {
        for (const int lagMs : {20, 25, 30}) {
            SCOPED_TRACE(std::string(ctrl ? "controller page mode" : "module over CAN") + ", " +
                         std::to_string(bytes) + " bytes, echo " + std::to_string(lagMs) + " ms late");
            sim->addModule(ctrl ? pageController() : stm32(13));
            updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
            package(base, hexExt(ctrl ? 0x1D00 : 0x0800) + hexData(0, bytes, 5) + hexEof);
            base.swVersion = "1.0.0";
            std::unique_ptr<action> client;
            if (ctrl)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            client->setBase(&base);
            ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
            sim->echoPageStartAnswers(lagMs);
            sim->setWriteTime(30);
            sim->refusePageWrites(1, SimBootloader::WRITEERR);
            EXPECT_TRUE(client->run());
            EXPECT_EQ(expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(ctrl ? 2 : 13));
            sim->echoPageStartAnswers(0);
            sim->setWriteTime(0);
            sim->refusePageWrites(0);
        }
    }
}

// Several flashes at once, each engine on its own line with replies of
// 0 to 20 ms: every page of every one byte for byte.
TEST_P(PageModeTest, SeveralFlashesAtOnceLandByteForByte)
{
    constexpr int N = 3;
    lateBound.set(20 + 70);
    struct Line {
        std::unique_ptr<PtyPair> pty;
        std::unique_ptr<updateCore> core;
        std::unique_ptr<SimBootloader> sim;
        std::string image;
        bool ok = false;
    };
    std::vector<Line> lines(N);
    for (int i = 0; i < N; ++i) {
        Line &l = lines[size_t(i)];
        const bool ctrl = i % 2 == 1;
        l.pty = std::make_unique<PtyPair>();
        const std::string dev = "/dev/ttyFL" + std::to_string(i);
        ASSERT_TRUE(l.pty->linkAs(root.path(dev)));
        root.setConfigKey("up_mbus", root.path(dev));
        root.setConfigKey("dir", root.path("/trelvan" + std::to_string(i)));
        l.core = std::make_unique<updateCore>();
        l.sim = std::make_unique<SimBootloader>(*l.pty);
        l.sim->statusAnswersName(GetParam());
        l.sim->addModule(ctrl ? pageController() : stm32(13));
        l.sim->setReplyFaults(20, 9, 13, 70, unsigned(i + 1));
        l.image = ctrl ? hexExt(0x1D00) + hexData(0, 0x1200, uint8_t(i)) + hexEof
                       : hexExt(0x0800) + hexData(0, 0x900, uint8_t(i)) + hexEof;
        const std::string item = "fw" + std::to_string(i) + ".hex";
        root.writeFile("/trelvan/tmp/trelvan_update/" + item, l.image);
        updateCore::BASE_ITEM &base = ctrl ? l.core->ctrl.base : l.core->mf1.base;
        base.update.items = {{item, "2.0.0"}};
    }
    std::vector<std::thread> flashes;
    for (int i = 0; i < N; ++i) {
        flashes.emplace_back([&lines, i] {
            Line &l = lines[size_t(i)];
            const bool ctrl = i % 2 == 1;
            std::unique_ptr<action> client;
            if (ctrl)
                client = std::make_unique<serialBootload>(l.core.get());
            else
                client = std::make_unique<canBootload>(l.core.get());
            client->setBase(ctrl ? &l.core->ctrl.base : &l.core->mf1.base);
            l.ok = client->needsUpdate(false) == action::GOUPDATE && client->run();
        });
    }
    for (auto &t : flashes)
        t.join();
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE("flash " + std::to_string(i));
        Line &l = lines[size_t(i)];
        const bool ctrl = i % 2 == 1;
        EXPECT_TRUE(l.ok);
        const auto pages = expectedPages(l.image, ctrl ? PIC32 : std::vector<TestRegion>{STM32});
        EXPECT_EQ(pages, l.sim->flashed(ctrl ? 2 : 13));
        expectRowsCarryTheirOwnBytes(l.sim->frames(), pages, ctrl);
        EXPECT_EQ(std::vector<std::string>(), l.sim->refusals());
        l.core->comBus->sendStop();
        l.core->comBus->checkStop();
        l.core.reset();
        l.sim.reset();
    }
}

// Against a record bootloader that answers header, data and write, and one
// that answers only the write: every record goes out as header, data and
// write back to back, with no status asked for, and lands where it belongs; a
// refused write is sent again, never passed over for an answer that came late.
// A record goes again only whole (one whose "written" came too late to be
// told from a copy goes again too).
TEST_F(BootloaderClientTest, RecordModeSendsWholeRecordsAgainstBothKindsOfBootloader)
{
    const std::string image = hexExt(0x1D00) + hexData(0, 0x200) + hexEof; // 34 records
    const int records = 34;
    const struct {
        const char *name;
        bool answersEach;
        int jitter, failAfter, fail;
    } cases[] = {
        {"answers every message", true, 0, 0, 0},
        {"answers only the write", false, 0, 0, 0},
        {"answers every message, 0 to 20 ms late", true, 20, 0, 0},
        {"answers only the write, 0 to 20 ms late", false, 20, 0, 0},
        {"answers every message, two writes refused", true, 5, 10, 2},
        {"answers only the write, two writes refused", false, 5, 10, 2},
    };
    lateBound.set(20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim->addModule(recordController(c.answersEach));
        package(core->ctrl.base, image);
        core->ctrl.base.isAccurate = false;
        serialBootload client(core.get());
        client.setBase(&core->ctrl.base);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        sim->setReplyFaults(c.jitter, 0, 0, 0);
        sim->failRecordWrites(c.fail, c.failAfter);
        const size_t before = sim->frames().size();
        const int writes = sim->recordWrites();
        ASSERT_TRUE(client.run());
        EXPECT_EQ(expectedMemory(image), sim->recordMemory());
        const int written = sim->recordWrites() - writes;
        EXPECT_GE(written, records + c.fail);
        const auto frames = sim->frames();
        int statusRequests = 0, messages = 0;
        for (size_t k = before; k < frames.size(); ++k) {
            statusRequests += frames[k].id == 0x01 && frames[k].data == std::vector<uint8_t>{0, 3};
            messages += frames[k].id == 0x02 || (frames[k].id == 0x01 && frames[k].data.size() == 6) ||
                        (frames[k].id == 0x01 && frames[k].data == std::vector<uint8_t>{4});
        }
        EXPECT_EQ(0, statusRequests);
        EXPECT_EQ(3 * written, messages);
        sim->setReplyFaults(0, 0, 0, 0);
    }
}

// A flash cut part-way leaves the module reporting what its flash holds,
// here the package's own version: the next run, a new engine, flashes it
// again and does not reset it meanwhile; only a finished flash lets it go.
TEST_P(PageModeTest, UnfinishedFlashIsFlashedAgainWhateverVersionIsReported)
{
    // the version 2.0.0 sits in the first page, at 0x10
    auto image = [](uint16_t ext) {
        return hexExt(ext) + hexData(0, 0x10) + hexLine(0, 0x10, {2, 0, 0, 0}) + hexData(0x20, 0x1100) + hexEof;
    };
    SimBootloader::Module module = stm32(13), pageCtrl = pageController(), recCtrl = recordController(false);
    module.versionAt = 0x08000010;
    pageCtrl.versionAt = 0x1D000010;
    using S = SimBootloader;
    const struct {
        const char *name;
        SimBootloader::Module m;
        std::string hex;
        std::function<void(SimBootloader &)> cut;
    } cases[] = {
        {"module over CAN", module, image(0x0800), [](S &s) { s.failPageStarts(1000, S::BADCHECKSUM, 1); }},
        {"controller page mode", pageCtrl, image(0x1D00), [](S &s) { s.failPageStarts(1000, S::BADCHECKSUM, 1); }},
        // the controller's identity message tells the version
        {"controller record mode", recCtrl, image(0x1D00), [](S &s) { s.failRecordWrites(5, 10); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool ctrl = c.m.id == 2;
        const uint8_t id = c.m.id;
        sim->addModule(c.m);
        auto base = [&]() -> updateCore::BASE_ITEM & { return ctrl ? core->ctrl.base : core->mf1.base; };
        // the engine's step, with the version the module's identity message tells
        auto step = [&](const char *identity) {
            std::unique_ptr<action> client;
            if (ctrl)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            base().swVersion = identity;
            base().isAccurate = true;
            package(base(), c.hex);
            client->setBase(&base());
            const action::STATUS st = client->needsUpdate(false);
            if (st != action::GOUPDATE)
                return st;
            return client->run() ? st : action::UPERROR;
        };
        c.cut(*sim);
        EXPECT_EQ(action::UPERROR, step("1.0.0"));
        calm(*sim);
        EXPECT_TRUE(root.exists(core->flashMarks().path(id).substr(root.root().size())));
        // the power goes; the next start meets a module that reports 2.0.0
        core->comBus->sendStop();
        core->comBus->checkStop();
        core.reset();
        core = std::make_unique<updateCore>();
        const size_t commands = sim->systemCommands().size();
        canBootload probe(core.get());
        serialBootload probeCtrl(core.get());
        action &checker = ctrl ? static_cast<action &>(probeCtrl) : probe;
        base().swVersion = "2.0.0";
        base().isAccurate = true;
        package(base(), c.hex);
        checker.setBase(&base());
        EXPECT_EQ(action::GOUPDATE, checker.needsUpdate(false));
        for (size_t k = commands; k < sim->systemCommands().size(); ++k)
            EXPECT_NE(updateCore::SYS_CMD_RESET, sim->systemCommands()[k].second);
        EXPECT_TRUE(sim->inBootloader(id));
        EXPECT_TRUE(checker.run());
        if (ctrl && c.m.procType == SimBootloader::PIC32_REC) {
            EXPECT_EQ(expectedMemory(c.hex), sim->recordMemory());
        } else {
            EXPECT_EQ(expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(id));
        }
        EXPECT_FALSE(core->flashMarks().isSet(id));
        if (!ctrl) {
            EXPECT_FALSE(sim->inBootloader(id)); // finished: reset into its firmware
            EXPECT_EQ(action::NOUPDATE, step("2.0.0"));
        }
    }
}

// A flash whose mark cannot be written (here something sits where it is
// written first) is refused before anything is erased or sent; a mark that is
// empty or garbage still means a flash never finished, and each module's mark
// is its own.
TEST_F(BootloaderClientTest, FlashMarksAreWrittenBeforeAnyEraseAndKeptPerModule)
{
    const std::string image = hexExt(0x0800) + hexData(0, 0x900) + hexEof;
    const std::string ctrlImage = hexExt(0x1D00) + hexData(0, 0x200) + hexEof;
    SimBootloader::Module f4 = stm32(13);
    f4.procType = SimBootloader::STM32F4;
    const struct {
        const char *name;
        SimBootloader::Module m;
    } kinds[] = {
        {"module over CAN, erases its gaps", stm32(13)},
        {"module over CAN, erased whole first", f4},
        {"controller page mode", pageController()},
        {"controller record mode", recordController(true)},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const bool ctrl = k.m.id == 2;
        sim->addModule(k.m);
        updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
        package(base, ctrl ? ctrlImage : image);
        base.isAccurate = false;
        std::unique_ptr<action> client;
        if (ctrl)
            client = std::make_unique<serialBootload>(core.get());
        else
            client = std::make_unique<canBootload>(core.get());
        client->setBase(&base);
        const std::string mark = core->flashMarks().path(k.m.id);
        ASSERT_EQ(0, mkdir(safeFile::tempFor(mark).c_str(), 0755));
        const int starts = sim->pageStarts(), recErases = sim->recordErases();
        ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
        EXPECT_FALSE(client->run());
        EXPECT_FALSE(core->flashMarks().isSet(k.m.id));
        EXPECT_TRUE(sim->erases(k.m.id).empty());
        EXPECT_EQ(0, sim->eraseAllCount(k.m.id));
        EXPECT_EQ(starts, sim->pageStarts());
        EXPECT_EQ(recErases, sim->recordErases());
        EXPECT_NE(std::string::npos, log().find("Could not mark the flash as begun"));
        rmdir(safeFile::tempFor(mark).c_str());
    }

    // Two modules with marks, one empty and one garbage, both reporting the
    // package's version: each is flashed again; finishing one leaves the other's.
    SimBootloader::Module a = stm32(13), b = stm32(14);
    a.version[0] = b.version[0] = 2;
    sim->addModule(a);
    sim->addModule(b);
    root.writeFile(core->flashMarks().path(13).substr(root.root().size()), "");
    root.writeFile(core->flashMarks().path(14).substr(root.root().size()), std::string("\xff\x00garbage", 9));
    package(core->mf1.base, image);
    core->mf2.base.update.items = core->mf1.base.update.items;
    canBootload client(core.get());
    client.setBase(&core->mf1.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_TRUE(client.run());
    EXPECT_EQ(expected({STM32}), sim->flashed(13));
    EXPECT_FALSE(core->flashMarks().isSet(13));
    EXPECT_TRUE(core->flashMarks().isSet(14));
    client.setBase(&core->mf2.base);
    ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
    EXPECT_TRUE(sim->inBootloader(14));
}

// A controller whose flash failed or was cancelled is not reset at the halt:
// it waits in its bootloader for the next run. A finished flash is reset.
TEST_P(PageModeTest, HaltLeavesAnUnfinishedControllerInItsBootloader)
{
    const std::string image = hexExt(0x1D00) + hexData(0, 0x120) + hexEof; // 18 records, then the end
    using S = SimBootloader;
    const struct {
        const char *name;
        SimBootloader::Module m;
        std::function<void(SimBootloader &, updateCore &)> cut;
    } cases[] = {
        {"record mode, a record refused five times", recordController(true),
         [](S &s, updateCore &) { s.failRecordWrites(5, 10); }},
        {"record mode, cancelled", recordController(false), [](S &, updateCore &c) { c.cancel = true; }},
        {"page mode, page start refused", pageController(),
         [](S &s, updateCore &) { s.failPageStarts(1000, S::BADCHECKSUM, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim->addModule(c.m);
        core->resetG1 = false; // as at the start of the program
        const int resets = sim->recordResets();
        serialBootload client(core.get());
        client.setBase(&core->ctrl.base);
        core->ctrl.base.isAccurate = false;
        package(core->ctrl.base, image);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        c.cut(*sim, *core);
        EXPECT_FALSE(client.run());
        calm(*sim);
        core->cancel = false;
        const size_t commands = sim->systemCommands().size();
        core->sendHaltMsg();
        EXPECT_EQ(commands, sim->systemCommands().size());
        EXPECT_EQ(resets, sim->recordResets());
        EXPECT_TRUE(sim->inBootloader(2));
        EXPECT_NE(std::string::npos, log().find("Controller flash did not finish: no reset"));

        flashWhole(client, core->ctrl.base, image, "3.0.0");
        core->sendHaltMsg();
        EXPECT_FALSE(sim->inBootloader(2));
    }
}

TEST_F(BootloaderClientTest, LateBootloaderCommandAnswerNeverPassesForTheErase)
{
    const std::string image = hexExt(0x1D00) + hexData(0, 0x30) + hexEof;
    for (int late : {0, 250, 400, 900}) {
        SCOPED_TRACE(late);
        lateBound.set(std::max(late, 1500)); // the bootloader command's answer, then the erase's
        sim->addModule(recordController(false));
        package(core->ctrl.base, image);
        core->ctrl.base.isAccurate = false;
        serialBootload client(core.get());
        client.setBase(&core->ctrl.base);
        sim->setReplyDelay(late);
        ASSERT_EQ(action::GOUPDATE, client.needsUpdate(false));
        sim->setReplyDelay(0);
        sim->setEraseTime(1500, true, 1);
        std::atomic<bool> stop{false};
        QElapsedTimer clock;
        clock.start();
        qint64 eraseAt = -1, headerAt = -1;
        const size_t before = sim->frames().size();
        std::thread watch([&] {
            while (!stop && headerAt < 0) {
                auto fr = sim->frames();
                for (size_t i = before; i < fr.size(); ++i) {
                    const auto &d = fr[i].data;
                    if (fr[i].id == 0x01 && d.size() == 1 && d[0] == 5 && eraseAt < 0) eraseAt = clock.elapsed();
                    if (fr[i].id == 0x01 && d.size() == 6 && eraseAt >= 0 && headerAt < 0) headerAt = clock.elapsed();
                }
                QThread::msleep(1);
            }
        });
        const bool ok = client.run();
        stop = true;
        watch.join();
        sim->setEraseTime(0);
        EXPECT_TRUE(ok);
        EXPECT_EQ(expectedMemory(image), sim->recordMemory());
        EXPECT_GE(headerAt - eraseAt, 1400) << "a record went out while the controller was still erasing";
    }
}


TEST_F(BootloaderClientTest, PresentModuleCheckedAfterAnAbsentOneCostsNoMoreThanAlone)
{
    // mf1 is absent: its exchange, given up on, must not run on into mf2's.
    sim->addModule(stm32(14));
    core->mf2.base.update.items = {{"fw.hex", "1.0.0"}};
    auto check = [&](updateCore::BASE_ITEM &base) {
        canBootload client(core.get());
        client.setBase(&base);
        QElapsedTimer t;
        t.start();
        const auto r = client.needsUpdate(false);
        return std::make_pair(int(r), t.elapsed());
    };
    const auto alone = check(core->mf2.base);
    const auto absent = check(core->mf1.base);
    const auto after = check(core->mf2.base);
    EXPECT_EQ(alone.first, after.first);
    EXPECT_LT(after.second, alone.second + 500) << "alone " << alone.second << " ms, absent " << absent.second
                                                 << " ms, after " << after.second << " ms";
}

} // namespace

namespace {

// What a flash leaves for each way it can end: the whole image, or (failed)
// the mark of an unfinished flash and the target still in its bootloader.
struct FlashRow {
    const char *name;
    SimBootloader::Module m;
    std::string image;
    std::function<void(SimBootloader &)> arm;
    uint32_t ignored;  // a page the bootloader passes over; 0: none
    const char *error; // nullptr: the flash lands whole
    int latestMs = 0;  // the latest answer the row's settings make, copies aside
};

// Every answer a bootloader, or the line, sends a second time 20 to 40 ms
// later: no copy counts for a later command. A row for every command whose
// answer lets work be skipped or counted done; each page-mode row against a
// bootloader whose status answer names row 0 and one that names the last
// row it took.
TEST_F(BootloaderClientTest, CopiedAnswerNeverCountsForALaterCommand)
{
    using S = SimBootloader;
    SimBootloader::Module f4 = stm32(13);
    f4.procType = S::STM32F4;
    auto slow = [](S &s) { s.setWriteTime(60); }; // a refusal comes after the copy of what went before
    const std::string can = hexExt(0x0800) + hexData(0, 0x1000, 1) + hexEof; // two pages
    const std::string canGap = hexExt(0x0800) + hexData(0, 0x100, 1) + hexData(0x1800, 0x1900, 1) + hexEof;
    const std::string ctrl = hexExt(0x1D00) + hexData(0, 0x1100, 1) + hexEof;
    const std::string ctrlGap = hexExt(0x1D00) + hexData(0, 0x100, 1) + hexData(0x3000, 0x3100, 1) + hexEof;
    const std::string records = hexExt(0x1D00) + hexData(0, 0x100, 1) + hexEof; // 18 records
    const FlashRow rows[] = {
        {"module over CAN: a page passed over, then one to write", stm32(13), can,
         [](S &s) { s.ignorePage(0x08000000); }, 0x08000000, nullptr},
        {"controller page mode: a page passed over, then one to write", pageController(), ctrl,
         [](S &s) { s.ignorePage(0x1D000000); }, 0x1D000000, nullptr},
        {"module over CAN: the erase of a gap refused", stm32(13), canGap,
         [&](S &s) { s.failErases(1); slow(s); }, 0, "CAN: Could not erase range"},
        {"module over CAN: a page passed over, then the erase of a gap refused", stm32(13), canGap,
         [&](S &s) { s.ignorePage(0x08000000); s.failErases(1); slow(s); }, 0x08000000, "CAN: Could not erase range"},
        {"controller page mode: the erase of a gap refused", pageController(), ctrlGap,
         [&](S &s) { s.failErases(1); slow(s); }, 0, "SerialV2: Could not erase range"},
        {"controller page mode: a page passed over, then the erase of a gap refused", pageController(), ctrlGap,
         [&](S &s) { s.ignorePage(0x1D000000); s.failErases(1); slow(s); }, 0x1D000000, "SerialV2: Could not erase range"},
        {"module that erases all first: the erase refused", f4, can, [&](S &s) { s.failErases(1); slow(s); }, 0,
         "CAN: Could not erase range (all)"},
        {"module over CAN: a page write refused", stm32(13), can,
         [&](S &s) { s.refusePageWrites(1, S::WRITEERR); slow(s); }, 0, nullptr},
        {"controller page mode: a page write refused", pageController(), ctrl,
         [&](S &s) { s.refusePageWrites(1, S::WRITEERR); slow(s); }, 0, nullptr},
        {"controller page mode: each page start's answer copied into its rows", pageController(), ctrl, [](S &) {}, 0,
         nullptr},
        // every row's answer comes 5 ms late: copies of earlier rows' answers land in the rows' waits
        {"module over CAN: rows' answers copied into later rows", stm32(13), can, [](S &s) { s.setReplyDelay(5); },
         0, nullptr},
        {"controller page mode: rows' answers copied into later rows", pageController(), ctrl,
         [](S &s) { s.setReplyDelay(5); }, 0, nullptr},
        {"record mode, every message answered: a write refused", recordController(true), records,
         [](S &s) { s.failRecordWrites(1, 6); }, 0, nullptr},
        {"record mode, only the write answered: a write refused", recordController(false), records,
         [](S &s) { s.failRecordWrites(1, 6); }, 0, nullptr},
        {"record mode: the erase takes 1.5 s", recordController(false), records,
         [](S &s) { s.setEraseTime(1500, true, 1); }, 0, nullptr, 1500},
    };
    unsigned seed = 1;
    for (const FlashRow &r : rows) {
        const bool record = r.m.procType == S::PIC32_REC;
        for (const S::StatusRow kind : {S::ROW_ZERO, S::LAST_ROW_RECEIVED}) {
            if (record && kind != S::ROW_ZERO)
                continue;
            SCOPED_TRACE(std::string(r.name) + (record                ? ""
                                                : kind == S::ROW_ZERO ? ", status answers name row 0"
                                                                      : ", status answers name the last row taken"));
            SimBootloader::Module m = r.m;
            m.statusRow = kind;
            sim->addModule(m);
            const bool ctrl = m.id == 2;
            updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
            package(base, r.image);
            base.swVersion = "1.0.0";
            base.isAccurate = false;
            std::unique_ptr<action> client;
            if (ctrl)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            client->setBase(&base);
            lateBound.set(std::max(r.latestMs, 60) + 40); // the slowest write, then its copy
            sim->answerTwice(20, 40, seed++);
            ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
            r.arm(*sim);
            const bool ok = client->run();
            sim->answerTwice(0, 0);
            sim->setWriteTime(0);
            sim->setEraseTime(0);
            sim->setReplyDelay(0);
            sim->clearIgnoredPages();
            calm(*sim);

            if (r.error) {
                EXPECT_FALSE(ok);
                EXPECT_NE(std::string::npos, log().find(r.error));
                EXPECT_TRUE(client->unfinished()) << "the mark of the unfinished flash is kept";
                EXPECT_TRUE(sim->inBootloader(m.id)) << "not reset into what it holds";
                EXPECT_EQ("1.0.0", base.swVersion);
            } else {
                EXPECT_TRUE(ok) << log();
                if (record) {
                    EXPECT_EQ(expectedMemory(r.image), sim->recordMemory());
                } else {
                    auto pages = expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32});
                    pages.erase(r.ignored);
                    EXPECT_EQ(pages, sim->flashed(m.id));
                }
                EXPECT_FALSE(client->unfinished());
                EXPECT_EQ("2.0.0", base.swVersion);
            }
            std::string why;
            core->flashMarks().clear(m.id, why);
        }
    }
}

} // namespace

namespace {

// The primary module, found up to date, is left in its bootloader without a
// reset: a copy of its start-up report never speaks for the next target
// checked, which answers with a status only, so it is not passed over.
TEST_F(BootloaderClientTest, CopiedStartUpReportNeverSpeaksForTheNextTarget)
{
    SimBootloader::Module primary = stm32(7), oldPic = stm32(9);
    primary.version[0] = 2;
    oldPic.procType = SimBootloader::PIC24;
    oldPic.sendsInit = false;
    const struct {
        const char *name;
        SimBootloader::Module next;
    } rows[] = {{"then the controller's record bootloader", recordController(false)},
                {"then a module with the old PIC24 bootloader", oldPic}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        sim->addModule(primary);
        sim->addModule(r.next);
        lateBound.set(40);
        sim->answerTwice(20, 40);
        core->master.base.update.items = {{"fw.hex", "2.0.0"}};
        canBootload can(core.get());
        EXPECT_EQ(action::NOUPDATE, core->runUpdate(can, core->master.base, "Primary", false, 6.0));
        const bool ctrl = r.next.id == 2;
        updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->s1.base;
        base.update.items = {{"fw.hex", "2.0.0"}};
        base.isAccurate = false;
        std::unique_ptr<action> next;
        if (ctrl)
            next = std::make_unique<serialBootload>(core.get());
        else
            next = std::make_unique<canBootload>(core.get());
        next->setBase(&base);
        EXPECT_EQ(action::GOUPDATE, next->needsUpdate(false));
        next->leaveBootloader();
        sim->answerTwice(0, 0);
    }
}

} // namespace

namespace {

// A status request is answered by a status message at any time; which row it
// names is the bootloader's own affair: row 0, or the last row it took.
// Against either, every page is written and a refused write never counts:
// also when status requests go out at every step (answers slower than a wait,
// rows answered without a row) and when a flash cut part-way is run again.
TEST_F(BootloaderClientTest, PageWritesCountWhateverRowAStatusAnswerNames)
{
    using S = SimBootloader;
    // pages of 16 bytes each, one after the other: no erases
    auto image = [](bool ctrl, int pages) {
        std::string text = hexExt(ctrl ? 0x1D00 : 0x0800);
        for (int p = 0; p < pages; ++p) {
            const uint32_t at = uint32_t(p) * (ctrl ? 0x1000 : 0x800);
            text += hexData(at, at + 0x10, uint8_t(p));
        }
        return text + hexEof;
    };
    const struct {
        const char *name;
        int pages;
        std::function<void(S &)> arm;
        int writes;     // page writes the run takes; 0: not counted
        bool cutFirst;  // a first run stops after two pages, the next flashes the image whole
    } cases[] = {
        {"every page written at once", 3, [](S &) {}, 3, false},
        {"each page's first write refused", 3, [](S &s) { s.refuseEachPageWrites(1); }, 6, false},
        {"answers slower than a wait, each page's first write refused", 1,
         [](S &s) {
             s.setReplyDelay(70);
             s.refuseEachPageWrites(1);
         },
         2, false},
        {"rows answered without naming a row", 3, [](S &s) { s.answerRowOnce(1, 0xFFFF); }, 3, false},
        {"cut after two of six pages, then run again", 6,
         [](S &s) { s.failPageStarts(1000, S::BADCHECKSUM, 2); }, 0, true},
    };
    lateBound.set(70); // the slowest case's answers
    for (const bool ctrl : {false, true}) {
        for (const S::StatusRow kind : {S::ROW_ZERO, S::LAST_ROW_RECEIVED}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(ctrl ? "controller page mode, " : "module over CAN, ") +
                             (kind == S::ROW_ZERO ? "status answers name row 0, " : "status answers name the last row taken, ") +
                             c.name);
                SimBootloader::Module m = ctrl ? pageController() : stm32(13);
                m.statusRow = kind;
                sim->addModule(m);
                updateCore::BASE_ITEM &base = ctrl ? core->ctrl.base : core->mf1.base;
                package(base, image(ctrl, c.pages));
                base.swVersion = "1.0.0";
                auto flash = [&] {
                    std::unique_ptr<action> client;
                    if (ctrl)
                        client = std::make_unique<serialBootload>(core.get());
                    else
                        client = std::make_unique<canBootload>(core.get());
                    client->setBase(&base);
                    return client->needsUpdate(false) == action::GOUPDATE && client->run();
                };
                const int before = sim->pageWrites();
                c.arm(*sim);
                if (c.cutFirst) {
                    EXPECT_FALSE(flash());
                    EXPECT_EQ(2u, sim->flashed(m.id).size());
                    calm(*sim);
                }
                EXPECT_TRUE(flash());
                sim->setReplyDelay(0);
                sim->refuseEachPageWrites(0);
                calm(*sim);
                EXPECT_EQ(expected(ctrl ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(m.id));
                if (c.writes) {
                    EXPECT_EQ(c.writes, sim->pageWrites() - before);
                }
                EXPECT_EQ("2.0.0", base.swVersion);
                EXPECT_FALSE(core->flashMarks().isSet(m.id));
            }
        }
    }
}

} // namespace

namespace {

// A panel's processor is slower than this machine: beside threads that keep
// every processor busy, each kind of flash still lands whole, with answers
// that come late and records refused.
TEST_F(BootloaderClientTest, FlashesLandWholeOnALoadedMachine)
{
    loadTheMachine();
    // the machine's load makes the answers late, more than their 10 ms of jitter
    lateBound.set(BootloaderLateBound::MARGIN_MS + 10);
    using S = SimBootloader;
    SimBootloader::Module f4 = stm32(13);
    f4.procType = S::STM32F4;
    // two pages with bytes and a gap of two between them
    const std::string can = hexExt(0x0800) + hexData(0, 0x900, 2) + hexData(0x2000, 0x2100, 2) + hexEof;
    const std::string ctrl = hexExt(0x1D00) + hexData(0, 0x1100, 2) + hexData(0x4000, 0x4100, 2) + hexEof;
    const std::string records = hexExt(0x1D00) + hexData(0, 0x200, 2) + hexEof;
    const FlashRow rows[] = {
        {"module over CAN", stm32(13), can, [](S &s) { s.setReplyFaults(10, 0, 0, 0); }, 0, nullptr},
        {"module that erases all first", f4, can, [](S &s) { s.setReplyFaults(10, 0, 0, 0); }, 0, nullptr},
        {"controller page mode", pageController(), ctrl, [](S &s) { s.setReplyFaults(10, 0, 0, 0); }, 0, nullptr},
        {"record mode, every message answered", recordController(true), records,
         [](S &s) { s.failRecordWrites(2, 10); }, 0, nullptr},
        {"record mode, only the write answered", recordController(false), records,
         [](S &s) { s.failRecordWrites(2, 10); }, 0, nullptr},
    };
    for (const FlashRow &r : rows) {
        const bool record = r.m.procType == S::PIC32_REC;
        for (const S::StatusRow kind : {S::ROW_ZERO, S::LAST_ROW_RECEIVED}) {
            if (record && kind != S::ROW_ZERO)
                continue;
            SCOPED_TRACE(std::string(r.name) + (kind == S::ROW_ZERO ? "" : ", status answers name the last row taken"));
            SimBootloader::Module m = r.m;
            m.statusRow = kind;
            sim->addModule(m);
            const bool ctrlTarget = m.id == 2;
            updateCore::BASE_ITEM &base = ctrlTarget ? core->ctrl.base : core->mf1.base;
            package(base, r.image);
            base.swVersion = "1.0.0";
            base.isAccurate = false;
            std::unique_ptr<action> client;
            if (ctrlTarget)
                client = std::make_unique<serialBootload>(core.get());
            else
                client = std::make_unique<canBootload>(core.get());
            client->setBase(&base);
            ASSERT_EQ(action::GOUPDATE, client->needsUpdate(false));
            r.arm(*sim);
            EXPECT_TRUE(client->run());
            sim->setReplyFaults(0, 0, 0, 0);
            calm(*sim);
            if (record) {
                EXPECT_EQ(expectedMemory(r.image), sim->recordMemory());
            } else {
                EXPECT_EQ(expected(ctrlTarget ? PIC32 : std::vector<TestRegion>{STM32}), sim->flashed(m.id));
            }
            EXPECT_FALSE(client->unfinished());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StatusAnswers, PageModeTest,
                         ::testing::Values(SimBootloader::ROW_ZERO, SimBootloader::LAST_ROW_RECEIVED),
                         [](const ::testing::TestParamInfo<SimBootloader::StatusRow> &info) {
                             return info.param == SimBootloader::ROW_ZERO ? "RowZero" : "LastRowTaken";
                         });

} // namespace
