#include "HexTestFile.h"
#include "SimBootloader.h"
#include "hexpage.h"
#include "hexrecords.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class HexReaderTest : public ::testing::Test
{
protected:
    std::string file(const std::string &text)
    {
        std::string p = dir + "/f" + std::to_string(n++) + ".hex";
        writeText(p, text);
        return p;
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/hexreaderXXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    std::string dir;
    int n = 0;
};

std::vector<MEMORY_PAGE *> pages(hexpage &hex)
{
    std::vector<MEMORY_PAGE *> out;
    hex.resetIterator();
    while (MEMORY_PAGE *p = hex.getNextPage())
        out.push_back(p);
    return out;
}

TEST_F(HexReaderTest, PagesFollowExtendedAddressWithEmptyPagesBetween)
{
    hexpage hex;
    hex.addRegion(0x08000000, 0x0803E000, 2048);
    ASSERT_TRUE(hex.parse(file(hexExt(0x0800) + hexData(0, 0x800) + hexData(0x1000, 0x1800) + hexEof), false));
    auto p = pages(hex);
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ(3u, hex.getTotalPages());
    const uint32_t starts[] = {0x08000000, 0x08000800, 0x08001000};
    const size_t sizes[] = {2048, 0, 2048};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(starts[i], p[i]->startAddress);
        EXPECT_EQ(starts[i] + 2047, p[i]->endAddress);
        EXPECT_EQ(sizes[i], p[i]->data.size());
        EXPECT_EQ(0u, p[i]->ptr);
    }
    EXPECT_EQ(0x07u, p[2]->data[1]); // (0x1001 * 7) & 0xFF
    EXPECT_EQ(0xFFFFu, p[1]->checksum);
    EXPECT_EQ(nullptr, hex.getNextPage()); // stays at the end
}

TEST_F(HexReaderTest, GapsInsidePageAreFilledAndShortPageIsNotPadded)
{
    hexpage hex;
    hex.addRegion(0, 0x10000, 1024);
    // 0x00..0x0F, hole of 8, 0x18..0x27, up to 0x100, then a record below the next free address
    std::string text = hexData(0, 0x10) + hexData(0x18, 0x28) + hexData(0x40, 0x100);
    ASSERT_TRUE(hex.parse(file(text), false));
    auto p = pages(hex);
    ASSERT_EQ(1u, p.size());
    const auto &d = p[0]->data;
    ASSERT_EQ(0x100u, d.size()); // ends at 0x100: not padded to the page size
    for (int i = 0x10; i < 0x18; ++i)
        EXPECT_EQ(0xFF, d[i]) << i;
    EXPECT_EQ(static_cast<uint8_t>(0x18 * 7), d[0x18]);
    EXPECT_EQ(static_cast<uint8_t>(0x40 * 7), d[0x40]);
    EXPECT_EQ(SimBootloader::crc(d.data(), d.size()), p[0]->checksum);

    hexpage late;
    late.addRegion(0, 0x10000, 1024);
    ASSERT_TRUE(late.parse(file(text + hexLine(0, 0x12, {0xAB})), false));
    auto q = pages(late);
    ASSERT_EQ(0x100u, q[0]->data.size());
    EXPECT_EQ(0xAB, q[0]->data[0x12]); // a late record lands at its own address, in the hole
    EXPECT_EQ(0xFF, q[0]->data[0x11]);
    EXPECT_EQ(static_cast<uint8_t>(0x04 * 7), q[0]->data[0x04]);
}

TEST_F(HexReaderTest, ChecksumDirectionChangesOnlyTheCrc)
{
    std::string f = file(hexData(0, 0x30) + hexData(0x800, 0x810));
    hexpage fwd, rev;
    for (hexpage *h : {&fwd, &rev})
        h->addRegion(0, 0x1000, 0x400);
    ASSERT_TRUE(fwd.parse(f, false));
    ASSERT_TRUE(rev.parse(f, true));
    auto a = pages(fwd), b = pages(rev);
    ASSERT_EQ(3u, a.size());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->data, b[i]->data);
        EXPECT_EQ(SimBootloader::crc(a[i]->data.data(), a[i]->data.size(), false), a[i]->checksum);
        EXPECT_EQ(SimBootloader::crc(b[i]->data.data(), b[i]->data.size(), true), b[i]->checksum);
    }
    EXPECT_NE(a[0]->checksum, b[0]->checksum);
    EXPECT_EQ(0xFFFFu, a[1]->checksum);
    EXPECT_EQ(0xFFFFu, b[1]->checksum);
}

TEST_F(HexReaderTest, Pic24DropsPaddingMovesLowAddressesAndPadsThePage)
{
    hexpage hex;
    hex.setPIC24();
    hex.addRegion(0, 0x7FFFFE, 1536);
    std::vector<uint8_t> rec;
    for (int k = 0; k < 16; ++k)
        rec.push_back(static_cast<uint8_t>(k + 1));
    ASSERT_TRUE(hex.parse(file(hexLine(0, 0x0200, rec) + hexEof), false));
    auto p = pages(hex);
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(1023u, p[0]->endAddress); // 1536 bytes span 1024 addresses
    ASSERT_EQ(1536u, p[0]->data.size());
    // program address 0x102 lies at byte 0x102 * 3 / 2 of the page
    const std::vector<uint8_t> stored = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15};
    EXPECT_EQ(stored, std::vector<uint8_t>(p[0]->data.begin() + 0x183, p[0]->data.begin() + 0x183 + 12));
    EXPECT_EQ(0xFF, p[0]->data[0]);
    EXPECT_EQ(0xFF, p[0]->data[1535]);
    EXPECT_EQ(SimBootloader::crc(p[0]->data.data(), 1536), p[0]->checksum);
}

// A PIC24 page is filled by appending: the records moved up by 2 push the ones
// after them up too, so no word of the image is lost or written over, and an
// image in any order lands where the same image in address order does.
TEST_F(HexReaderTest, Pic24ImagesAroundTheMovedWindowKeepEveryWord)
{
    const std::vector<TestRegion> newBL = {{0, 0x7FFFFE, 1536}};
    const std::vector<TestRegion> oldBL = {{0, 0x400, 1536}, {0x1000, 0x7FFFFE, 1536}};
    const struct {
        const char *name;
        std::string inOrder; // file addresses: program addresses times 2
        const std::vector<TestRegion> &regions;
    } cases[] = {
        {"records on both sides of 0x100 and 0x200, into the next page", hexData(0, 0xC00) + hexEof, newBL},
        {"a hole before the window, a hole after it", hexData(0, 0x1E0) + hexData(0x200, 0x420) + hexData(0x440, 0x500) + hexEof,
         newBL},
        {"records of 8 bytes", [] {
             std::string s;
             for (uint32_t a = 0x1C0; a < 0x468; a += 8)
                 s += hexData(a, a + 8);
             return s + hexEof;
         }(), newBL},
        {"old bootloader: the page that fills up ends at its region", hexData(0, 0x900) + hexData(0x2000, 0x2100) + hexEof,
         oldBL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // every data line its own, then in a fixed shuffled order
        std::vector<std::string> lines;
        for (size_t pos = 0; pos < c.inOrder.size();) {
            size_t end = c.inOrder.find('\n', pos);
            lines.push_back(c.inOrder.substr(pos, end + 1 - pos));
            pos = end + 1;
        }
        lines.pop_back(); // end of file
        std::string shuffled;
        for (size_t i = 0; i < lines.size(); ++i)
            shuffled += lines[(i * 7 + 3) % lines.size()];
        ASSERT_NE(0u, lines.size() % 7) << "the shuffle must visit every line";
        const auto want = expectedPages(c.inOrder, c.regions, true);
        const std::string texts[] = {c.inOrder, shuffled + hexEof};
        for (const std::string &text : texts) {
            hexpage hex;
            hex.setPIC24();
            for (const TestRegion &r : c.regions)
                hex.addRegion(r.start, r.end, r.block);
            hex.allowOutside(0x400, 0x1000);
            ASSERT_TRUE(hex.parse(file(text), false));
            EXPECT_TRUE(hex.isValid()) << hex.problem();
            std::map<uint32_t, std::vector<uint8_t>> got;
            for (MEMORY_PAGE *p : pages(hex))
                if (!p->data.empty())
                    got[p->startAddress] = p->data;
            EXPECT_EQ(want, got) << (&text == &texts[0] ? "in order" : "shuffled");
        }
    }

    // The word of program address 0x206 (file 0x40C) follows the moved
    // record ending at 0x209 and is itself followed by the one from 0x208.
    hexpage hex;
    hex.setPIC24();
    hex.addRegion(0, 0x7FFFFE, 1536);
    ASSERT_TRUE(hex.parse(file(hexData(0, 0x800) + hexEof), false));
    const std::vector<uint8_t> &d = pages(hex)[0]->data;
    EXPECT_EQ(static_cast<uint8_t>(0x40C * 7), d[0x208 / 2 * 3]);
    EXPECT_EQ(static_cast<uint8_t>(0x410 * 7), d[0x20A / 2 * 3]);
    EXPECT_EQ(static_cast<uint8_t>(0x3F0 * 7), d[0x1FA / 2 * 3]);
    EXPECT_EQ(static_cast<uint8_t>(0x1F0 * 7), d[0xF8 / 2 * 3]); // below the window: its own place

    // a record that does not start on an instruction would store a padding byte
    hexpage odd;
    odd.setPIC24();
    odd.addRegion(0, 0x7FFFFE, 1536);
    ASSERT_TRUE(odd.parse(file(hexData(0, 0x40) + hexLine(0, 0x0042, {1, 2, 3, 4}) + hexEof), false));
    EXPECT_FALSE(odd.isValid());
}

TEST_F(HexReaderTest, DataOutsideRegionsAndOddLinesAreDropped)
{
    hexpage hex;
    hex.addRegion(0, 0x400, 1024);
    hex.addRegion(0x1000, 0x2000, 1024);
    std::string text = "junk line\n:0000\n" + hexData(0x400, 0x410) + hexData(0x1000, 0x1010) +
                       ":10002000AABB\n" /* cut short */ + hexEof;
    ASSERT_TRUE(hex.parse(file(text), false));
    auto p = pages(hex);
    ASSERT_EQ(1u, p.size()); // the first region has no pages; the second follows
    EXPECT_EQ(0x1000u, p[0]->startAddress);
    EXPECT_EQ(16u, p[0]->data.size());
    EXPECT_FALSE(hex.parse(dir + "/missing.hex", false));
}

TEST_F(HexReaderTest, RecordFillingItsPageContinuesInTheNext)
{
    hexpage hex;
    hex.addRegion(0, 0x100, 0x18); // a page of 24 bytes: the second record crosses it
    ASSERT_TRUE(hex.parse(file(hexData(0, 0x20) + hexData(0x20, 0x30)), false));
    auto p = pages(hex);
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(0x18u, p[0]->data.size());
    ASSERT_EQ(0x18u, p[1]->data.size());
    EXPECT_EQ(static_cast<uint8_t>(0x18 * 7), p[1]->data[0]);
    EXPECT_EQ(static_cast<uint8_t>(0x2F * 7), p[1]->data[0x17]); // no gap after the carried rest

}

// An image is checked whole: a bad line anywhere, data outside the target's
// memory or no data at all makes it unusable before a byte is sent.
TEST_F(HexReaderTest, ImageCheckFindsEveryKindOfBadImage)
{
    std::string good = hexData(0x1000, 0x1040);
    std::string badSum = hexLine(0, 0x1040, {1, 2, 3, 4});
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    std::string badCount = hexLine(0, 0x1040, {1, 2, 3, 4}).replace(1, 2, "05");
    const struct {
        const char *name;
        std::string text;
        bool valid;        // as pages of the regions
        bool recordsValid; // as records for the whole memory
    } cases[] = {
        {"good", good + hexEof, true, true},
        {"good with CR LF and outside but allowed data",
         ":020000040000FA\r\n" + good + hexData(0x2000, 0x2010) + hexEof, true, true},
        {"empty file", "", false, false},
        {"only end of file", hexEof, false, false},
        {"garbage text", "hello world\nthis is no image\n", false, false},
        {"checksum wrong", good + badSum + hexEof, false, false},
        {"count field wrong", good + badCount + hexEof, false, false},
        {"unknown record type", good + hexLine(7, 0, {1, 2}) + hexEof, false, false},
        {"not hex digits", good + ":10104000ZZ\n" + hexEof, false, false},
        {"data outside the memory", good + hexData(0x8000, 0x8010) + hexEof, false, false},
        {"no end-of-file record: maybe cut short", good, false, false},
        {"a second image after the end", good + hexEof + hexData(0x1040, 0x1050) + hexEof, false, false},
        {"only data outside the regions", hexData(0x2000, 0x2010) + hexEof, false, true},
        {"two records for one address", good + hexLine(0, 0x1008, {0xAB, 0xCD}) + hexEof, false, true},
    };
    for (const auto &c : cases) {
        hexpage hex;
        hex.addRegion(0x1000, 0x2000, 0x400);
        hex.allowOutside(0x2000, 0x3000);
        ASSERT_TRUE(hex.parse(file(c.text), false)) << c.name;
        EXPECT_EQ(c.valid, hex.isValid()) << c.name << ": " << hex.problem();

        hexrecords rec(file(c.text));
        ASSERT_TRUE(rec.getFileOK());
        EXPECT_EQ(c.recordsValid, rec.check({{0x1000, 0x3000}}).empty()) << c.name << ": " << rec.check({{0x1000, 0x3000}});
    }
}

// A region given by its last address: the record that fills that address
// stays whole in the last page; a record that starts beyond it is refused.
TEST_F(HexReaderTest, LastPageOfARegionIsNotCutAtItsEnd)
{
    hexpage hex;
    hex.addRegion(0x1D000000, 0x1D0FFFFF, 4096);
    ASSERT_TRUE(hex.parse(file(hexExt(0x1D0F) + hexData(0xFFF0, 0x10000) + hexEof), false));
    EXPECT_TRUE(hex.isValid()) << hex.problem();
    auto p = pages(hex);
    ASSERT_EQ(256u, p.size()); // 255 empty pages before it
    EXPECT_EQ(0x1D0FF000u, p.back()->startAddress);
    ASSERT_EQ(4096u, p.back()->data.size());
    EXPECT_EQ(static_cast<uint8_t>(0xFFFF * 7), p.back()->data[4095]);

    hexpage beyond;
    beyond.addRegion(0x1D000000, 0x1D0FFFFF, 4096);
    ASSERT_TRUE(beyond.parse(file(hexExt(0x1D0F) + hexData(0xF000, 0xF010) + hexLine(0, 0xFFFF, {1}) + hexEof), false));
    EXPECT_FALSE(beyond.isValid());
}

TEST(HexConvert, ReadsLikeAStreamExtraction)
{
    const struct {
        const char *text;
        unsigned value;
    } cases[] = {{"1D", 0x1D}, {"  ff", 0xFF}, {"0800xyz", 0x800}, {"zz", 0}, {"", 0}, {"123456789", 0xFFFFFFFFu}};
    for (const auto &c : cases)
        EXPECT_EQ(c.value, hexpage::convertHex(c.text)) << c.text;
}

TEST_F(HexReaderTest, RecordsKeepEveryLineUninterpreted)
{
    std::string text = ":020000041D00DD\r\n" + hexLine(0, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}).replace(1, 2, "10") +
                       "bad\n" + hexEof;
    hexrecords rec(file(text));
    ASSERT_TRUE(rec.getFileOK());
    ASSERT_EQ(3u, rec.getTotal());
    HEX_RECORD *r = rec.getNextRecord();
    EXPECT_EQ(2, r->size);
    EXPECT_EQ(4, r->type);
    EXPECT_EQ(0u, r->address);
    EXPECT_EQ(0xDD, r->checksum); // the CR is not part of the checksum
    EXPECT_EQ((std::vector<uint32_t>{0x1D, 0x00}), r->data);
    r = rec.getNextRecord();
    EXPECT_EQ(0x10, r->size); // the count field as written, the data as present
    EXPECT_EQ(0x1234u, r->address);
    EXPECT_EQ(8u, r->data.size());
    r = rec.getNextRecord();
    EXPECT_EQ(1, r->type);
    EXPECT_TRUE(r->data.empty());
    EXPECT_EQ(nullptr, rec.getNextRecord());
    EXPECT_EQ(nullptr, rec.getNextRecord());
    rec.resetIterator();
    EXPECT_NE(nullptr, rec.getNextRecord());

    hexrecords missing(dir + "/none.hex");
    EXPECT_FALSE(missing.getFileOK());
    EXPECT_EQ(0u, missing.getTotal());
}

} // namespace
