// TvBoot run as a program against a simulated controller on a pseudo-terminal.
#include "ChildProcess.h"
#include "PtyPair.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final xor.
uint16_t ccittFalse(const std::string &bytes)
{
    uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= uint16_t(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

struct Frame
{
    int id = -1;
    std::string data;
};

// The controller's side of a link frame: "TvMB", id, length, data, CRC of the
// data low byte first, CR LF. Returns false on anything malformed or extra.
bool decodeFrame(const std::string &raw, Frame &out, std::string &why)
{
    if (raw.size() < 10 || raw.compare(0, 4, "TvMB") != 0) {
        why = "no frame marker or too short";
        return false;
    }
    size_t len = static_cast<unsigned char>(raw[5]);
    if (raw.size() != 4 + 1 + 1 + len + 2 + 2) {
        why = "size does not match length byte";
        return false;
    }
    std::string data = raw.substr(6, len);
    uint16_t crc = uint16_t(static_cast<unsigned char>(raw[6 + len]) |
                            static_cast<unsigned char>(raw[7 + len]) << 8);
    if (crc != ccittFalse(data)) {
        why = "bad CRC";
        return false;
    }
    if (raw[8 + len] != '\r' || raw[9 + len] != '\n') {
        why = "no CR LF";
        return false;
    }
    out.id = static_cast<unsigned char>(raw[4]);
    out.data = data;
    return true;
}

std::string runLog(const TempRoot &root) { return root.path("/tvboot.out"); }

} // namespace

TEST(TvBoot, SendsKeepAliveFrameInOneWrite)
{
    ASSERT_EQ(ccittFalse("123456789"), 0x29B1); // the decoder's own CRC against the standard check value

    TempRoot root;
    PtyPair controller;
    ASSERT_TRUE(controller.linkAs(root.path("/dev/ttyAPP0")));

    // The controller sends nothing, so with a minimum read of 20 bytes any read
    // of the port would block for ever: ending on its own shows it never reads.
    ChildProcess boot(ChildProcess::built("TvBoot"), {}, runLog(root));
    ASSERT_EQ(boot.wait(10000), 0);
    EXPECT_EQ(boot.output(), "TvBoot: Sending MBUS keepalive\n");

    // The whole frame, once; nothing follows it.
    std::string raw = controller.read(2000);
    EXPECT_EQ(raw.size(), 12u);
    EXPECT_EQ(controller.read(300), "");

    Frame frame;
    std::string why;
    ASSERT_TRUE(decodeFrame(raw, frame, why)) << why;
    EXPECT_EQ(frame.id, 0x10);                     // system command
    EXPECT_EQ(frame.data, std::string("\x02\x00", 2)); // controller, keep-alive
}

// Without a usable port the program ends with status 1, says nothing and sends nothing.
struct BadPortCase
{
    const char *name;
    bool regularFile; // a plain file opens but cannot take serial settings
};

void PrintTo(const BadPortCase &c, std::ostream *os)
{
    *os << c.name;
}

class TvBootBadPort : public ::testing::TestWithParam<BadPortCase>
{
};

TEST_P(TvBootBadPort, EndsWithStatusOne)
{
    TempRoot root;
    if (GetParam().regularFile)
        root.writeFile("/dev/ttyAPP0", "");

    ChildProcess boot(ChildProcess::built("TvBoot"), {}, runLog(root));
    EXPECT_EQ(boot.wait(10000), 1);
    EXPECT_EQ(boot.output(), "");
    if (GetParam().regularFile) {
        EXPECT_EQ(root.readFile("/dev/ttyAPP0"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, TvBootBadPort,
                         ::testing::Values(BadPortCase{"Missing", false}, BadPortCase{"NotATerminal", true}),
                         [](const ::testing::TestParamInfo<BadPortCase> &info) { return std::string(info.param.name); });
