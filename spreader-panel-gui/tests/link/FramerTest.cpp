/*
 * Checks both directions of the frame format: encode() turns a message into bytes, and push()
 * takes received bytes one at a time and reports when a message is complete or its CRC is wrong. A
 * frame is the marker "TvMB", id, length, data, two CRC bytes and CR LF, ten bytes more than its
 * data. The simulated controller's own encoder supplies the reference bytes and the input streams.
 * The framer keeps its place between calls, so tests that must not affect one another use a new
 * one.
 */
#include "ProcBusFramer.h"
#include "SimController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct Got {
    uint8_t id;
    std::vector<uint8_t> data;
};

// Feeds the reads in order; returns the good messages and counts bad CRCs.
std::vector<Got> feed(ProcBusFramer &f, const std::vector<std::string> &reads, int *bad = nullptr)
{
    std::vector<Got> out;
    for (const std::string &r : reads)
        for (unsigned char b : r) {
            auto res = f.push(b);
            // The message is copied at once, because rxMsg belongs to the framer and is filled
            // again by later frames.
            if (res == ProcBusFramer::RX_GOOD)
                out.push_back({f.rxMsg.id, std::vector<uint8_t>(f.rxMsg.data, f.rxMsg.data + f.rxMsg.length)});
            else if (res == ProcBusFramer::RX_BAD_CRC && bad)
                ++*bad;
        }
    return out;
}

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
}

TEST(Framer, EncodesTheUpdateModeCommandByteForByte)
{
    PROCBUS_MSG m;
    m.id = 0x10;
    m.length = 2;
    m.data[0] = 2;
    m.data[1] = 55;
    uint8_t buf[80];
    // The return value is the frame's size, here 10 + 2; a message that can't be encoded gives 0.
    ASSERT_EQ(ProcBusFramer::encode(m, buf, sizeof buf), 12);
    const std::vector<uint8_t> want{0x54, 0x76, 0x4D, 0x42, 0x10, 0x02, 0x02, 0x37, 0xD9, 0x3D, 0x0D, 0x0A};
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12), want);
    EXPECT_EQ(bytes(SimController::encode(0x10, {2, 55})), want);
}

TEST(Framer, EncodeAgreesWithThePeerAndRefusesOversizedMessages)
{
    uint8_t buf[80];
    // 70 data bytes is the longest message encoded and fills the 80-byte buffer exactly.
    for (int n : {0, 1, 60, 70}) {
        PROCBUS_MSG m;
        m.id = uint8_t(0x20 + n);
        m.length = uint8_t(n);
        std::vector<uint8_t> data;
        for (int i = 0; i < n; ++i)
            data.push_back(m.data[i] = uint8_t(i * 37 + 5));
        ASSERT_EQ(ProcBusFramer::encode(m, buf, sizeof buf), 10 + n);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10 + n), bytes(SimController::encode(m.id, data))) << n;
    }
    PROCBUS_MSG big;
    big.length = 71;
    EXPECT_EQ(ProcBusFramer::encode(big, buf, sizeof buf), 0);
    PROCBUS_MSG small;
    small.length = 5;
    // Five data bytes need 15 bytes of buffer, one more than offered, so the message is refused
    // rather than cut.
    EXPECT_EQ(ProcBusFramer::encode(small, buf, 14), 0);
}

// Two frames cut into two reads at every possible point, the marker and the
// id included: both are always decoded, in order.
TEST(Framer, FramesSplitAnywhereBetweenReadsAreAssembled)
{
    const std::string stream = SimController::encode(0x22, {1, 2, 3, 4}) + SimController::encode(0x14, {}) +
                               SimController::encode(0x62, {9, 8, 7});
    // The cuts at 0 and at the stream's end make one of the two reads empty, which must change
    // nothing.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ProcBusFramer f;
        int bad = 0;
        auto got = feed(f, {stream.substr(0, cut), stream.substr(cut)}, &bad);
        ASSERT_EQ(got.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(got[0].id, 0x22);
        EXPECT_EQ(got[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(got[1].id, 0x14);
        EXPECT_TRUE(got[1].data.empty());
        EXPECT_EQ(got[2].id, 0x62);
        EXPECT_EQ(bad, 0);
    }
    // One byte per read.
    ProcBusFramer f;
    std::vector<std::string> single;
    for (char c : stream)
        single.push_back(std::string(1, c));
    EXPECT_EQ(feed(f, single).size(), 3u);
}

TEST(Framer, LengthLimitsCrcAndNoise)
{
    struct Case {
        const char *name;
        std::string stream;
        size_t good;
        int bad;
    };
    std::string corrupt = SimController::encode(0x22, {1, 2, 3});
    // Byte 7 is the second data byte, after four marker bytes, id, length and the first data byte.
    // The length stays right, so the framer reaches the CRC and reports it bad.
    corrupt[7] ^= 0x40;
    const std::string noMarker = SimController::encode(0x22, {1}).substr(1);
    // Receiving stops at 60 data bytes although encode() goes up to 70. An overlong frame is
    // dropped without counting as a bad CRC, and the search for a marker goes on.
    std::string len61 = SimController::encode(0x22, std::vector<uint8_t>(61, 0x11));
    const Case cases[] = {
        {"length 60 accepted", SimController::encode(0x23, std::vector<uint8_t>(60, 0x5A)), 1, 0},
        {"length 61 ignored", len61, 0, 0},
        {"length 61 then a good frame", len61 + SimController::encode(0x14, {}), 1, 0},
        {"zero length accepted", SimController::encode(0x14, {}), 1, 0},
        {"bad crc dropped", corrupt, 0, 1},
        {"bad crc then good frame", corrupt + SimController::encode(0x15, {1}), 1, 1},
        {"marker cut short", noMarker, 0, 0},
        {"noise around frames", "\r\nxxTvM" + SimController::encode(0x15, {7}) + "TvMBB\r\n", 1, 0},
    };
    for (const Case &c : cases) {
        ProcBusFramer f;
        int bad = 0;
        EXPECT_EQ(feed(f, {c.stream}, &bad).size(), c.good) << c.name;
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

TEST(Framer, MarkerInsideDataRestartsTheParser)
{
    // The first frame's data holds "TvMB" and an id: the parser follows the
    // inner marker, and the outer frame is lost.
    std::vector<uint8_t> data{1, 'T', 'v', 'M', 'B', 0x62};
    const std::string inner = SimController::encode(0x15, {4, 5});
    std::string stream = SimController::encode(0x22, data);
    ProcBusFramer f;
    // The first read stops after the six header bytes and five data bytes, just behind the
    // embedded "TvMB". The inner frame then goes in without its own marker, so it can be decoded
    // just if the embedded one was taken as a start.
    auto got = feed(f, {stream.substr(0, 6 + 5), inner.substr(4)});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x15);
}
