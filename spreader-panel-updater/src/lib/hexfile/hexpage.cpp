/*
 * Reads an Intel HEX image into pages of the target's memory regions. The target is described
 * first with addRegion, setPIC24 and allowOutside; parse then decodes the lines, sorts the data
 * records by address, appends their bytes to pages made on demand and gives each page a CRC.
 * getNextPage hands the pages out afterwards. Faults in the image do not end the parse: the first
 * is kept in problem_ and parse still returns true, so a caller has to check both. search leaves
 * its result in cur_rg and cur_pg, which the storing code relies on.
 */
#include "hexpage.h"

#include "crc16.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

hexpage::hexpage()
{
    clear();
}

// Forgets the regions, the PIC24 mode and the allowed ranges as well, so the target has to be
// described again before the next parse.
void hexpage::clear()
{
    regions.clear();
    cur_pg = nullptr;
    cur_rg = nullptr;
    address_app = 0;
    address_extLin = 0;
    cfg_pic24 = false;
    allowed_.clear();
    problem_.clear();
    resetIterator();
}

// The end is exclusive: a range from 0x100 to 0x200 covers 0x1FF but not 0x200.
void hexpage::allowOutside(uint32_t startAddress, uint32_t endAddress)
{
    allowed_.emplace_back(startAddress, endAddress);
}

bool hexpage::outsideAllowed(uint32_t a) const
{
    for (const auto &r : allowed_)
        if (a >= r.first && a < r.second)
            return true;
    return false;
}

// Keeps the first problem and drops later ones, which are often its consequences. A lineNo_ of 0
// means the fault concerns the whole file and gets no line prefix.
void hexpage::bad(const std::string &why)
{
    if (problem_.empty())
        problem_ = lineNo_ ? "line " + std::to_string(lineNo_) + ": " + why : why;
}

// Returns the record as bytes: count, two address bytes, type, data, checksum. A good record has
// at least five, so an empty result can stand for failure, with the reason in why.
std::vector<uint8_t> hexpage::decodeLine(const std::string &line, std::string &why)
{
    std::vector<uint8_t> b;
    if (line.empty() || line[0] != ':') {
        why = "not a record";
        return b;
    }
    // The shortest record is the colon and five bytes of two digits each, 11 characters, and the
    // digits after the colon must pair up.
    if (line.size() < 11 || (line.size() - 1) % 2 != 0) {
        why = "record of odd or short length";
        return b;
    }
    unsigned sum = 0;
    for (size_t i = 1; i < line.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i])) ||
            !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
            b.clear();
            why = "not a hexadecimal digit";
            return b;
        }
        uint8_t v = static_cast<uint8_t>(convertHex(line.substr(i, 2)));
        b.push_back(v);
        sum += v;
    }
    // The count covers the data alone; the other five bytes frame it. A count of 0x10 therefore
    // needs 21 bytes in all.
    const uint8_t count = b[0], type = b[3];
    if (b.size() != 5u + count) {
        why = "count field does not match the record";
    } else if ((sum & 0xFF) != 0) {
        // The sum includes the checksum byte, so a good record adds up to 0 modulo 256: for
        // :00000001FF it is 0x01 + 0xFF = 0x100.
        why = "checksum wrong";
    } else if (type > 5) {
        why = "unknown record type " + std::to_string(type);
    } else if ((type == 1 && count != 0) || ((type == 2 || type == 4) && count != 2) ||
               ((type == 3 || type == 5) && count != 4)) {
        why = "wrong length for record type " + std::to_string(type);
    } else {
        return b;
    }
    b.clear();
    return b;
}

void hexpage::setPIC24()
{
    cfg_pic24 = true;
}

// The end address is exclusive. blockSize counts stored bytes, which on a PIC24 differs from the
// number of addresses a page spans. Regions are searched and handed out in the order they are
// added.
void hexpage::addRegion(uint32_t startAddress, uint32_t endAddress, uint32_t blockSize)
{
    if (blockSize == 0) {
        // No page could ever cover an address of it.
        printf("Ignoring region at %x without a page size\n", startAddress);
        return;
    }
    MEMORY_REGION rg;
    rg.startAddress = startAddress;
    rg.endAddress = endAddress;
    rg.blockSize = blockSize;
    regions.push_back(rg);
}

// Skips leading blanks and stops at the first character that is not a digit, so "1G" gives 1 and
// an empty text gives 0.
unsigned hexpage::convertHex(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    uint64_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu; // saturates like a stream extraction
    }
    return static_cast<unsigned>(value);
}

// Number of addresses one page covers. With a blockSize of 0x600 a PIC24 page spans 0x600 - 0x200
// = 0x400 addresses.
uint32_t hexpage::pageSpan(const MEMORY_REGION &rg) const
{
    // PIC24: three stored bytes per two program addresses
    return cfg_pic24 ? rg.blockSize - rg.blockSize / 3 : rg.blockSize;
}

// The regions must be there already, because pages are made inside them alone; without any, no
// byte is stored and the image is reported as having no data.
bool hexpage::parse(const std::string &fileName, bool reverse)
{
    std::ifstream in(fileName);
    if (!in.is_open())
        return false;
    address_app = 0;
    address_extLin = 0;
    problem_.clear();
    lineNo_ = 0;
    bytesInside_ = 0;
    ended_ = false;
    records_.clear();
    resetIterator();

    // The whole image is read and checked before a caller sends any of it.
    std::string line;
    while (std::getline(in, line)) {
        ++lineNo_;
        // Also removes the carriage return of files with Windows line ends, which decodeLine would
        // refuse as an odd length.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            continue;
        // A second image glued on after the end would otherwise be left out unseen.
        if (ended_) {
            bad("records after the end-of-file record");
            continue;
        }
        readLine(line);
    }
    in.close();
    placeRecords();
    lineNo_ = 0; // what follows is about the whole file
    // Without its end record the image may have been cut short.
    if (!ended_)
        bad("no end-of-file record");
    if (bytesInside_ == 0)
        bad("no data for the target's memory");

    crc16 crc;
    for (MEMORY_REGION &rg : regions) {
        for (MEMORY_PAGE &pg : rg.pages) {
            // A PIC24 page holding data is filled up to its full block before the CRC, which then
            // covers the filler too. Other pages keep the length they reached, and untouched ones
            // stay empty.
            if (cfg_pic24 && !pg.data.empty() && pg.data.size() < rg.blockSize)
                pg.data.resize(rg.blockSize, 0xFF);
            pg.checksum = crc.crc16_calculate(pg.data, reverse);
        }
    }
    return true;
}

void hexpage::readLine(const std::string &line)
{
    std::string why;
    const std::vector<uint8_t> b = decodeLine(line, why);
    if (b.empty()) {
        bad(why);
        return;
    }
    const uint8_t count = b[0], type = b[3];
    const uint32_t address = static_cast<uint32_t>(b[1]) << 8 | b[2];
    const uint8_t *d = b.data() + 4;
    switch (type) {
    case 0:
        records_.push_back({uint64_t(address) + address_extLin, lineNo_, std::vector<uint8_t>(d, d + count)});
        break;
    case 1:
        ended_ = true;
        break;
    case 2: // extended segment address: bits 4-19
        // Types 2 and 4 set the same base, so the later record replaces the earlier. Bytes 10 00
        // give 0x10000 here and 0x10000000 for type 4.
        address_extLin = (static_cast<uint32_t>(d[0]) << 8 | d[1]) << 4;
        break;
    case 4:
        address_extLin = (static_cast<uint32_t>(d[0]) << 8 | d[1]) << 16;
        break;
    case 5:
        address_app = static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                      static_cast<uint32_t>(d[2]) << 8 | d[3];
        break;
    // Type 3 ends up here: decodeLine accepts it, but it changes nothing.
    default:
        break;
    }
}

// Records go in address order, whatever order the file has them in: a page
// is filled by appending, so an image lands the same however it is sorted.
void hexpage::placeRecords()
{
    // Stable, so of two records with the same address the one later in the file comes second and
    // is the one reported.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const DataRecord &x, const DataRecord &y) { return x.address < y.address; });
    for (size_t i = 0; i < records_.size(); ++i) {
        const DataRecord &r = records_[i];
        // bad() puts this number in its text, so faults found after sorting still name the right
        // line of the file.
        lineNo_ = r.line;
        // Two records for one address: one of them would be lost.
        if (i > 0 && records_[i - 1].address + records_[i - 1].data.size() > r.address) {
            // Sixteen bytes at 0x100 end before 0x110: a next record at 0x10F is refused, one at
            // 0x110 is accepted.
            char what[80];
            snprintf(what, sizeof what, "data at 0x%llx given twice", static_cast<unsigned long long>(r.address));
            bad(what);
            continue;
        }
        if (r.address > 0xFFFFFFFFu) {
            bad("data beyond the address space");
            continue;
        }
        // Every fourth byte is padding only when a record starts on an instruction.
        if (cfg_pic24 && r.address % 4 != 0) {
            bad("record not on an instruction word");
            continue;
        }
        // Its length in addresses (count / 2) would leave out a byte it stores,
        // and the next record in its page would land a byte off its word.
        if (cfg_pic24 && r.data.size() % 2 != 0) {
            bad("record of an odd length");
            continue;
        }
        storeData(static_cast<uint32_t>(r.address), r.data);
    }
    records_.clear();
}

// A page is filled by appending: a record goes on at its page's next free
// address, which comes from the last record's own address and length, so
// the +2 of the program window carries on through the records and holes
// after it. A record that fills its page goes on in the page its own
// address reaches.
void hexpage::storeData(uint32_t a, const std::vector<uint8_t> &bytes)
{
    const uint32_t count = static_cast<uint32_t>(bytes.size());
    bool moved = false;
    if (cfg_pic24) {
        // PIC24 files count bytes, two for each program address, so file address 0x200 is program
        // address 0x100. Program addresses 0x100 to 0x200, both ends included, are then moved up
        // by 2.
        a = a / 2;
        if (a >= 0x100 && a <= 0x200) {
            search(a);
            // Searching before and after the move shows whether the 2 addresses carry the record
            // out of the region it was meant for.
            const MEMORY_REGION *from = cur_rg;
            a += 2;
            moved = true;
            search(a);
            if (from && cur_rg != from) {
                badAt(a, "moved out of its region");
                return;
            }
        }
    }
    search(a);
    MEMORY_PAGE *pg = cur_pg;
    if (!pg) {
        dropOutside(a, bytes, 0);
        return;
    }
    // First free address after the page's last record. When a 16-byte PIC24 record has moved from
    // 0x200 to 0x202, this is 0x20A; the following record at 0x208 then finds no gap and is
    // appended directly, so it keeps the shift.
    const uint64_t next = uint64_t(pg->lastAddress) + pg->lastLength;
    if (next < a) {
        const uint64_t gap = a - next;
        // A PIC24 gap of 4 addresses is two instructions, hence 6 filler bytes.
        const uint64_t fill = cfg_pic24 ? gap * 3 / 2 : gap;
        // A hole filled up behind moved data can reach past the page.
        if (pg->data.size() + fill > cur_rg->blockSize) {
            badAt(a, "does not fit its page");
            return;
        }
        pg->data.insert(pg->data.end(), fill, 0xFF);
    }
    // An empty record stores nothing, but the gap before it has been filled and its address
    // becomes the page's next free one.
    if (count == 0) {
        pg->lastAddress = a;
        pg->lastLength = 0;
        return;
    }
    const uint64_t end = uint64_t(a) + (cfg_pic24 ? count / 2 : count); // the record's own end
    uint32_t pieceAt = a;
    uint32_t k = append(*pg, cur_rg->blockSize, bytes, 0);
    for (;;) {
        // A page can fill up just before a padding byte. Skipping it here keeps that byte alone
        // from opening another page.
        if (k < count && isPadding(k))
            ++k;
        if (k == count) {
            // Describes just the piece that lies in this page. Sixteen bytes from 0xFF8 that cross
            // into a page at 0x1000 leave address 0x1000 and length 8 there.
            pg->lastAddress = pieceAt;
            pg->lastLength = static_cast<uint32_t>(end - pieceAt);
            return;
        }
        // Address of the first byte not yet stored. On a PIC24, k = 8 means two instructions done,
        // so the rest begins at a + 4.
        const uint64_t rest = cfg_pic24 ? uint64_t(a) + k - k / 2 : uint64_t(a) + k;
        if (rest > 0xFFFFFFFFu) {
            bad("data beyond the address space");
            return;
        }
        search(static_cast<uint32_t>(rest));
        if (!cur_pg) {
            printf("Discarding extra data at Address %x\n", static_cast<unsigned>(rest));
            // Moved data that leaves its region is refused even where allowOutside covers the
            // address.
            if (moved)
                badAt(static_cast<uint32_t>(rest), "moved out of its region");
            else
                dropOutside(a, bytes, k);
            return;
        }
        // The rest would land on data already placed: where it belongs cannot be told.
        if (!cur_pg->data.empty()) {
            badAt(static_cast<uint32_t>(rest), "does not fit its page");
            return;
        }
        pg = cur_pg;
        pieceAt = static_cast<uint32_t>(rest);
        k = append(*pg, cur_rg->blockSize, bytes, k);
    }
}

// Stores bytes from index k until the page is full or the record ends, and returns the index of
// the first byte not handled. Padding bytes are passed over and not counted in bytesInside_.
uint32_t hexpage::append(MEMORY_PAGE &pg, uint32_t blockSize, const std::vector<uint8_t> &bytes, uint32_t k)
{
    for (; k < bytes.size() && pg.data.size() < blockSize; ++k) {
        if (isPadding(k))
            continue;
        pg.data.push_back(bytes[k]);
        ++bytesInside_;
    }
    return k;
}

// Stores nothing; it checks that each remaining byte lies in an allowed range and reports the
// first that does not. The four file bytes of a PIC24 instruction share one address, so k = 4 to 7
// all belong to a + 2.
void hexpage::dropOutside(uint32_t a, const std::vector<uint8_t> &bytes, uint32_t k)
{
    for (; k < bytes.size(); ++k) {
        if (isPadding(k))
            continue;
        const uint64_t at = cfg_pic24 ? uint64_t(a) + (k / 4) * 2 : uint64_t(a) + k;
        if (at > 0xFFFFFFFFu) {
            bad("data beyond the address space");
            return;
        }
        if (!outsideAllowed(static_cast<uint32_t>(at))) {
            badAt(static_cast<uint32_t>(at), "outside the target's memory");
            return;
        }
    }
}

void hexpage::badAt(uint32_t address, const char *what)
{
    char at[24];
    snprintf(at, sizeof at, "data at 0x%x ", static_cast<unsigned>(address));
    bad(at + std::string(what));
}

// Finds the page for an address and makes it if needed, together with those before it. In a region
// from 0x1000 with a span of 0x400, address 0x1900 creates pages at 0x1000, 0x1400 and 0x1800.
// Outside the regions both pointers stay null.
void hexpage::search(uint32_t a)
{
    cur_rg = nullptr;
    cur_pg = nullptr;
    for (MEMORY_REGION &rg : regions) {
        if (a < rg.startAddress || a >= rg.endAddress)
            continue;
        cur_rg = &rg;
        for (MEMORY_PAGE &pg : rg.pages) {
            if (pg.startAddress <= a && a <= pg.endAddress) {
                if (!cur_pg)
                    cur_pg = &pg;
                break;
            }
        }
        if (cur_pg)
            continue;
        const uint32_t span = pageSpan(rg);
        while (true) {
            MEMORY_PAGE pg;
            pg.startAddress = rg.pages.empty() ? rg.startAddress : rg.pages.back().endAddress + 1;
            pg.endAddress = pg.startAddress + span - 1;
            pg.lastAddress = pg.startAddress;
            // Growing the vector may move its pages, so a page pointer from an earlier search must
            // not be used after this one.
            rg.pages.push_back(pg);
            MEMORY_PAGE &added = rg.pages.back();
            if (added.startAddress <= a && a <= added.endAddress) {
                cur_pg = &added;
                break;
            }
            // A page at 0xFFFFFF00 with a span of 0x200 would end at 0xFF. Without this stop the
            // loop would go on making pages from the bottom of memory.
            if (added.endAddress < added.startAddress) // wrapped past the top of memory
                break;
        }
    }
}

void hexpage::resetIterator()
{
    region_ptr = 0;
    mem_ptr = 0;
}

uint32_t hexpage::getTotalPages() const
{
    uint32_t total = 0;
    for (const MEMORY_REGION &rg : regions)
        total += static_cast<uint32_t>(rg.pages.size());
    return total;
}

// Walks region by region and includes pages without data. At the end it keeps returning null until
// resetIterator or parse starts it over. The pointer refers into the region's own vector.
MEMORY_PAGE *hexpage::getNextPage()
{
    while (region_ptr < regions.size()) {
        MEMORY_REGION &rg = regions[region_ptr];
        if (mem_ptr < rg.pages.size())
            return &rg.pages[mem_ptr++];
        ++region_ptr;
        mem_ptr = 0;
    }
    return nullptr;
}

void hexpage::print()
{
    for (const MEMORY_REGION &rg : regions) {
        printf("--------------\nREGION START %x END %x BLOCKSIZE %x\n", rg.startAddress, rg.endAddress,
               rg.blockSize);
        unsigned idx = 0;
        for (const MEMORY_PAGE &pg : rg.pages)
            printf("%u PAGE START %x END %x DATA %u\n", idx++, pg.startAddress, pg.endAddress,
                   static_cast<unsigned>(pg.data.size()));
    }
}

// A region number out of range falls back on the current region, if there is one.
void hexpage::print(uint32_t region, uint32_t page)
{
    if (region < regions.size())
        cur_rg = &regions[region];
    if (!cur_rg || page >= cur_rg->pages.size())
        return;
    print(cur_rg->pages[page], cur_rg->blockSize);
}

void hexpage::print(const MEMORY_PAGE &page, uint32_t /*pageSize*/)
{
    const std::vector<uint8_t> &d = page.data;
    // Positions past the stored data print as FF, so the last row is complete.
    auto at = [&d](size_t i) -> unsigned { return i < d.size() ? d[i] : 0xFF; };
    if (cfg_pic24) {
        for (size_t i = 0; i < d.size(); i += 12) {
            // A row holds 12 stored bytes, four instructions or eight addresses, so the row at i =
            // 12 is labelled start + 8.
            printf("%08x", static_cast<unsigned>(page.startAddress + i / 3 * 2));
            for (size_t w = 0; w < 4; ++w)
                printf("        %02x%02x%02x", at(i + w * 3 + 2), at(i + w * 3 + 1), at(i + w * 3));
            printf("\n");
        }
    } else {
        for (size_t i = 0; i < d.size(); i += 16) {
            printf("%08x", static_cast<unsigned>(page.startAddress + i));
            for (size_t w = 0; w < 4; ++w)
                printf("        %02x%02x%02x%02x", at(i + w * 4 + 3), at(i + w * 4 + 2), at(i + w * 4 + 1),
                       at(i + w * 4));
            printf("\n");
        }
    }
}
