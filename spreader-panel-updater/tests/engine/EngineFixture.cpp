/*
 * Gives the engine tests a panel to run on: a temporary root, a pseudo-terminal linked as the
 * controller's serial device, and a thread that plays the controller on its other end. Packages
 * are built in memory as tar archives and put on the root's USB folder with their checksum.
 * runLoader and runOrder then drive the real threads to their end, while directly connected
 * signals fill the fixture's lists, which a test reads after the join. The lists are not emptied
 * between runs. The peer refers to the terminal, so it starts last and goes first.
 */
#include "EngineFixture.h"

#include "ChildProcess.h"
#include "ThreadEnd.h"
#include "updateCore.h"
#include "updateCoreLoad.h"

#include <QApplication>
#include <QCoreApplication>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace {

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final inversion:
// "123456789" gives 0x29B1, and empty data gives 0xFFFF.
uint16_t crcCcitt(const std::vector<uint8_t> &data)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= static_cast<uint16_t>(b) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

void ensureApp()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of this call.
    static int argc = 1;
    static char name[] = "tvupdater_engine";
    static char *argv[] = {name, nullptr};
    // A widget application, so the window can be driven too; no screen needed.
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

} // namespace

// Keeps a reference, not a copy: the terminal must outlive this object, whose thread starts
// reading it at once.
CtrlPeer::CtrlPeer(const PtyPair &pty) : pty_(pty), thread_([this] { loop(); }) {}

CtrlPeer::~CtrlPeer()
{
    // The loop looks at the flag between reads, so the join waits for the read in progress.
    stop_ = true;
    thread_.join();
}

std::vector<std::string> CtrlPeer::commands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// Frame: "TvMB", id, one length byte, data, CRC with the low byte first, CR LF. The CRC covers the
// data alone, and the data may hold at most 255 bytes. Four data bytes make a frame of 14.
void CtrlPeer::reply(uint8_t id, const std::vector<uint8_t> &data)
{
    std::string f = "TvMB";
    f += static_cast<char>(id);
    f += static_cast<char>(data.size());
    f.append(data.begin(), data.end());
    uint16_t crc = crcCcitt(data);
    f += static_cast<char>(crc & 0xFF);
    f += static_cast<char>(crc >> 8);
    f += "\r\n";
    pty_.write(f);
}

void CtrlPeer::loop()
{
    std::string buf;
    while (!stop_) {
        // A frame may arrive in pieces or several at once, so bytes gather here and the inner loop
        // takes out each complete frame.
        buf += pty_.read(20);
        for (;;) {
            size_t at = buf.find("TvMB");
            if (at == std::string::npos || buf.size() < at + 6)
                break;
            uint8_t id = static_cast<uint8_t>(buf[at + 4]);
            size_t len = static_cast<uint8_t>(buf[at + 5]);
            // Behind the data come two CRC bytes and CR LF, which are skipped unchecked. A
            // two-byte command is thus complete at 12 bytes.
            if (buf.size() < at + 6 + len + 4)
                break;
            std::vector<uint8_t> data(buf.begin() + at + 6, buf.begin() + at + 6 + len);
            buf.erase(0, at + 6 + len + 4);
            if (id != 0x10 || len != 2)
                continue;
            uint8_t module = data[0], cmd = data[1];
            {
                // Recorded before the answer goes out, so a test that sees the effect of an answer
                // also finds its command in the list.
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(std::to_string(module) + "," + std::to_string(cmd));
            }
            if (cmd == 55 || cmd == 33)
                reply(0x03, {0, 0, 0, module});
            else if (cmd == 44)
                reply(0x06, {0, 0, 0, 1, static_cast<uint8_t>(module == 2 ? 0x85 : 0x03), module});
        }
    }
}

std::string sha1Hex(const std::string &data)
{
    // Lower-case digits, because the loader compares its own lower-case digest with the expected
    // text after lowering that.
    std::string out;
    CryptoPP::SHA1 sha;
    CryptoPP::StringSource(data, true,
                           new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false)));
    return out;
}

// Headers are written by hand so that absolute and "../" names reach the archive unchanged, where
// the tar program would strip or refuse them. Returns an empty string when no temporary file can
// be made.
std::string makeTgz(const std::vector<TarMember> &members)
{
    std::string tar;
    for (const TarMember &m : members) {
        char h[512];
        memset(h, 0, sizeof h);
        strncpy(h, m.name.c_str(), 99);
        snprintf(h + 100, 8, "%07o", m.type == '5' ? 0755 : 0644);
        snprintf(h + 108, 8, "%07o", 0);
        snprintf(h + 116, 8, "%07o", 0);
        snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(m.type == '0' ? m.content.size() : 0));
        snprintf(h + 136, 12, "%011o", 0);
        h[156] = m.type;
        strncpy(h + 157, m.link.c_str(), 99);
        strncpy(h + 265, m.owner.c_str(), 31);
        memcpy(h + 257, "ustar", 5);
        memcpy(h + 263, "00", 2);
        // The header sum counts its own field as eight spaces. Six octal digits and a zero then
        // overwrite seven of them, and the last space stays.
        memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        snprintf(h + 148, 8, "%06o", sum);
        tar.append(h, sizeof h);
        if (m.type == '0') {
            tar += m.content;
            // Pads the content to a full 512-byte block: 5 bytes get 507 zeros, while 512 bytes or
            // none get no padding thanks to the outer remainder.
            tar.append((512 - m.content.size() % 512) % 512, '\0');
        }
    }
    tar.append(1024, '\0');
    char tmpl[] = "/tmp/tvtarXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return {};
    ssize_t w = ::write(fd, tar.data(), tar.size());
    (void)w;
    close(fd);
    std::string gz = std::string(tmpl) + ".gz";
    std::string cmd = std::string("gzip -c '") + tmpl + "' > '" + gz + "'";
    int rc = std::system(cmd.c_str());
    (void)rc;
    std::ifstream in(gz, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(tmpl);
    unlink(gz.c_str());
    return ss.str();
}

void EngineTest::SetUp()
{
    ensureApp();
    root = std::make_unique<TempRoot>();
    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->linkAs(root->path("/dev/ttyAPP0")));
    root->setConfigKey("up_mbus", root->path("/dev/ttyAPP0"));
    root->setConfigKey("dir", root->path("/trelvan/"));
    // The loader measures the free room in this folder and refuses a package when it cannot, so
    // the folder must exist beforehand.
    root->writeFile("/trelvan/tmp/.keep", "");
    root->writeFile("/dev/mmcblk0p1", std::string(64 * 1024, 'K')); // the kernel partition
    peer = std::make_unique<CtrlPeer>(*pty);
}

void EngineTest::TearDown()
{
    peer.reset();
    pty.reset();
    root.reset();
}

void EngineTest::putPackage(const std::vector<TarMember> &members, bool goodSha)
{
    std::string tgz = makeTgz(members);
    root->writeFile("/mnt/usb/trelvan_update.tgz", tgz);
    root->writeFile("/mnt/usb/trelvan_update.tgz.sha",
                    (goodSha ? sha1Hex(tgz) : std::string(40, '0')) + "  trelvan_update.tgz\n");
}

void EngineTest::putPackage(const std::string &manifest, std::vector<TarMember> members)
{
    members.insert(members.begin(), {{"update.manifest", manifest}, {"update.manifest.sha", sha1Hex(manifest) + "\n"}});
    putPackage(members);
}

int EngineTest::runLoader(updateCore &core)
{
    // Stays -1 if the loader ends without reporting, which no expected result matches.
    int mode = -1;
    QObject ctx;
    // A direct connection runs the lambda in the loader's thread, so the result is stored before
    // wait() returns. The connections end with ctx, before the locals they refer to are gone.
    QObject::connect(core.load, &updateCoreLoad::sendUpdatePackageLoaded, &ctx,
                     [&mode](unsigned char m) { mode = m; }, Qt::DirectConnection);
    QObject::connect(core.load, &updateCoreLoad::sendStatusMessage, &ctx,
                     [this](QString s) { statuses.push_back(s.toStdString()); }, Qt::DirectConnection);
    core.loadConfiguration(core.resumeUpdate);
    core.load->wait();
    ThreadEnd::joined(core.load);
    QCoreApplication::processEvents();
    return mode;
}

// An order that ends by asking for a reboot leaves done empty, so tests can tell it from a failed
// one, which adds false.
void EngineTest::runOrder(updateCore &core)
{
    QObject ctx;
    QObject::connect(&core, &updateCore::sendStatusMessage, &ctx,
                     [this](QString s) { statuses.push_back(s.toStdString()); }, Qt::DirectConnection);
    QObject::connect(&core, &updateCore::sendUpdateDone, &ctx, [this](bool ok) { done.push_back(ok); },
                     Qt::DirectConnection);
    QObject::connect(&core, &updateCore::sendReboot, &ctx, [this] { rebootAsked = true; }, Qt::DirectConnection);
    QObject::connect(&core, &updateCore::incrimentProgressBar, &ctx, [this](double t) { progress += t; },
                     Qt::DirectConnection);
    core.startUpdate();
    core.wait();
    ThreadEnd::joined(&core);
    QCoreApplication::processEvents();
}
