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

// Records of `size` bytes (the last one shorter) covering file addresses [from, to).
std::string hexRecords(uint32_t from, uint32_t to, uint32_t size)
{
    std::string s;
    for (uint32_t a = from; a < to; a += size) {
        std::vector<uint8_t> d;
        for (uint32_t k = 0; k < size && a + k < to; ++k)
            d.push_back(static_cast<uint8_t>((a + k) * 7));
        s += hexLine(0, static_cast<uint16_t>(a), d);
    }
    return s;
}

// The same data lines in a fixed shuffled order, after the address records that lead.
std::string shuffled(const std::string &inOrder)
{
    std::string out;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < inOrder.size();) {
        const size_t end = inOrder.find('\n', pos);
        const std::string line = inOrder.substr(pos, end + 1 - pos);
        if (lines.empty() && line.compare(7, 2, "00") != 0)
            out += line;
        else
            lines.push_back(line);
        pos = end + 1;
    }
    lines.pop_back(); // end of file
    size_t step = 7;
    while (lines.size() % step == 0)
        ++step; // visits every line
    for (size_t i = 0; i < lines.size(); ++i)
        out += lines[(i * step + 3) % lines.size()];
    return out + hexEof;
}

// PIC24 images around the program window that moves up by 2, for both
// bootloader layouts, page by page against the tests' own reading of the
// placement rule; an image the rule cannot place is refused whole.
TEST_F(HexReaderTest, Pic24ImagesArePlacedByTheAppendingRuleOrRefused)
{
    const std::vector<TestRegion> newBL = {{0, 0x7FFFFE, 1536}};
    const std::vector<TestRegion> oldBL = {{0, 0x400, 1536}, {0x1000, 0x7FFFFE, 1536}};
    // file addresses: program addresses times 2
    const struct {
        const char *name;
        std::string image;
    } cases[] = {
        {"across 0x100 and 0x200, up to the word before the page's last", hexData(0, 0x7F8) + hexEof},
        {"filled up to program 0x3FF: the moved last word has no place", hexData(0, 0x800) + hexEof},
        {"contiguous over several pages, past the window's page", hexData(0, 0x600) + hexData(0x800, 0x2800) + hexEof},
        {"contiguous over several pages from program 0", hexData(0, 0x2800) + hexEof},
        {"contiguous over several pages above the window", hexData(0x2000, 0x5000) + hexEof},
        {"a hole after the window keeps the +2", hexData(0, 0x440) + hexData(0x500, 0x700) + hexEof},
        {"a hole right after a moved record", hexData(0, 0x3F0) + hexData(0x480, 0x600) + hexEof},
        {"holes inside the window", hexData(0, 0x100) + hexData(0x220, 0x300) + hexData(0x340, 0x500) + hexEof},
        {"records of 32 bytes across 0x100 and 0x200", hexRecords(0x1E8, 0x620, 32) + hexEof},
        {"records of 8 bytes", hexRecords(0x1C0, 0x468, 8) + hexEof},
        {"a hole after the window, then up to the page's end", hexData(0, 0x440) + hexData(0x500, 0x800) + hexEof},
        {"filled to the top region's end", hexExt(0x00FF) + hexData(0xF000, 0xFFFC) + hexEof},
    };
    for (const auto &c : cases) {
        for (const auto *layout : {&newBL, &oldBL}) {
            SCOPED_TRACE(std::string(c.name) + (layout == &newBL ? ", new bootloader" : ", old bootloader"));
            const ExpectedPages::Image want = expectedImage(c.image, *layout, true);
            for (const std::string &text : {c.image, shuffled(c.image)}) {
                hexpage hex;
                hex.setPIC24();
                for (const TestRegion &r : *layout)
                    hex.addRegion(r.start, r.end, r.block);
                hex.allowOutside(0x400, 0x1000);
                hex.allowOutside(0x7FFFFE, 0x1000000);
                ASSERT_TRUE(hex.parse(file(text), false));
                EXPECT_EQ(want.refused, !hex.isValid()) << hex.problem();
                if (want.refused)
                    continue;
                std::map<uint32_t, std::vector<uint8_t>> got;
                for (MEMORY_PAGE *p : pages(hex))
                    if (!p->data.empty())
                        got[p->startAddress] = p->data;
                EXPECT_EQ(want.pages, got) << (&text == &c.image ? "in order" : "shuffled");
            }
        }
    }
}

// The places the appending rule gives, worked out by hand.
TEST_F(HexReaderTest, Pic24MoveCarriesOnPastHolesAndEndsAtItsPage)
{
    auto parsed = [this](hexpage &hex, const std::string &text, bool newBL) {
        hex.setPIC24();
        if (newBL) {
            hex.addRegion(0, 0x7FFFFE, 1536);
        } else {
            hex.addRegion(0, 0x400, 1536);
            hex.addRegion(0x1000, 0x7FFFFE, 1536);
            hex.allowOutside(0x400, 0x1000);
        }
        return hex.parse(file(text), false);
    };
    auto word = [](const MEMORY_PAGE &p, uint32_t program) { return p.data.at((program - p.startAddress) / 2 * 3); };

    // program 0..0x21F, a hole, 0x280..0x37F: every word from 0x100 on lies 2 up, after the hole too
    hexpage hole;
    ASSERT_TRUE(parsed(hole, hexData(0, 0x440) + hexData(0x500, 0x700) + hexEof, true));
    ASSERT_TRUE(hole.isValid()) << hole.problem();
    const MEMORY_PAGE &p = hole.getRegions()[0].pages[0];
    EXPECT_EQ(0xFF, word(p, 0x100));
    for (uint32_t a = 0x100; a < 0x380; a += 2) {
        if (a >= 0x220 && a < 0x280)
            continue; // the hole
        EXPECT_EQ(static_cast<uint8_t>(a * 2 * 7), word(p, a + 2)) << std::hex << a;
    }
    EXPECT_EQ(0xFF, word(p, 0x222));
    EXPECT_EQ(0xFF, word(p, 0x280));

    // the window's page holds program 0..0x3FB; the next page starts with its own first word
    hexpage next;
    ASSERT_TRUE(parsed(next, hexData(0, 0x7F8) + hexData(0x800, 0x1000) + hexEof, true));
    ASSERT_TRUE(next.isValid()) << next.problem();
    const MEMORY_PAGE &p1 = next.getRegions()[0].pages[1];
    EXPECT_EQ(0x400u, p1.startAddress);
    EXPECT_EQ(static_cast<uint8_t>(0x800 * 7), word(p1, 0x400));
    EXPECT_EQ(static_cast<uint8_t>(0xFFC * 7), word(p1, 0x7FE));

    // up to program 0x3FF the moved last word finds no place: refused, for the
    // old bootloader as for the new, never a word less
    for (bool newBL : {true, false}) {
        hexpage full;
        ASSERT_TRUE(parsed(full, hexData(0, 0x800) + hexEof, newBL));
        EXPECT_FALSE(full.isValid()) << (newBL ? "new" : "old");
    }

    // a record that does not start on an instruction would store a padding
    // byte; one of odd length stores a byte its length does not count, so the
    // next record in its page would land a byte off its word
    const std::string odd[] = {
        hexData(0, 0x40) + hexLine(0, 0x0042, {1, 2, 3, 4}) + hexEof,
        hexData(0, 0x40) + hexLine(0, 0x0040, {1, 2, 3}) + hexLine(0, 0x0044, {4, 5, 6, 0}) + hexEof,
        hexData(0, 0x40) + hexLine(0, 0x0040, {1}) + hexLine(0, 0x0044, {4, 5, 6, 0}) + hexEof,
        hexData(0, 0x40) + hexLine(0, 0x0040, {1, 2, 3, 0, 5}) + hexLine(0, 0x0048, {4, 5, 6, 0}) + hexEof,
    };
    for (const std::string &text : odd) {
        SCOPED_TRACE(text);
        hexpage bad;
        ASSERT_TRUE(parsed(bad, text, true));
        EXPECT_FALSE(bad.isValid());
        EXPECT_TRUE(expectedImage(text, {{0, 0x7FFFFE, 1536}}, true).refused);
    }
    // half a word is counted whole: the next word keeps its place
    hexpage half;
    ASSERT_TRUE(parsed(half, hexLine(0, 0x0040, {1, 2, 3, 0, 5, 6}) + hexLine(0, 0x0048, {7, 8, 9, 0}) + hexEof, true));
    ASSERT_TRUE(half.isValid()) << half.problem();
    EXPECT_EQ(0xFF, half.getRegions()[0].pages[0].data.at(0x22 / 2 * 3 + 2));
    EXPECT_EQ(7, word(half.getRegions()[0].pages[0], 0x24));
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

    // after a carried rest, a hole is filled from where that record ends
    hexpage hole;
    hole.addRegion(0, 0x100, 0x18);
    ASSERT_TRUE(hole.parse(file(hexData(0, 0x20) + hexData(0x28, 0x30) + hexEof), false));
    auto q = pages(hole);
    ASSERT_EQ(2u, q.size());
    ASSERT_EQ(0x18u, q[1]->data.size());
    EXPECT_EQ(static_cast<uint8_t>(0x1F * 7), q[1]->data[0x07]);
    EXPECT_EQ(0xFF, q[1]->data[0x08]);
    EXPECT_EQ(static_cast<uint8_t>(0x28 * 7), q[1]->data[0x10]);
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
