#include "hexpage.h"

#include "crc16.h"

#include <cctype>
#include <cstdio>
#include <fstream>

hexpage::hexpage()
{
    clear();
}

void hexpage::clear()
{
    regions.clear();
    cur_pg = nullptr;
    cur_rg = nullptr;
    address_app = 0;
    address_extLin = 0;
    cfg_pic24 = false;
    resetIterator();
}

void hexpage::setPIC24()
{
    cfg_pic24 = true;
}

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

uint32_t hexpage::pageSpan(const MEMORY_REGION &rg) const
{
    // PIC24: three stored bytes per two program addresses
    return cfg_pic24 ? rg.blockSize - rg.blockSize / 3 : rg.blockSize;
}

bool hexpage::parse(const std::string &fileName, bool reverse)
{
    std::ifstream in(fileName);
    if (!in.is_open())
        return false;
    address_app = 0;
    address_extLin = 0;
    resetIterator();

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 11 || line[0] != ':')
            continue;
        readLine(line);
    }
    in.close();

    crc16 crc;
    for (MEMORY_REGION &rg : regions) {
        for (MEMORY_PAGE &pg : rg.pages) {
            if (cfg_pic24 && !pg.data.empty() && pg.data.size() < rg.blockSize)
                pg.data.resize(rg.blockSize, 0xFF);
            pg.checksum = crc.crc16_calculate(pg.data, reverse);
        }
    }
    return true;
}

void hexpage::readLine(const std::string &line)
{
    auto field = [&line](size_t pos, size_t len) {
        return pos < line.size() ? line.substr(pos, len) : std::string();
    };
    uint32_t count = convertHex(field(1, 2));
    uint32_t address = convertHex(field(3, 4));
    uint32_t type = convertHex(field(7, 2));

    switch (type) {
    case 4:
        address_extLin = convertHex(field(9, 2 * count)) << 16;
        break;
    case 5:
        address_app = convertHex(field(9, 2 * count));
        break;
    case 0: {
        if (line.size() < 9 + 2 * count) {
            printf("Dropping short record at Address %x\n", address);
            return;
        }
        std::vector<uint8_t> bytes;
        bytes.reserve(count);
        for (uint32_t k = 0; k < count; ++k)
            bytes.push_back(static_cast<uint8_t>(convertHex(line.substr(9 + 2 * k, 2))));
        storeData(address | address_extLin, bytes);
        break;
    }
    default:
        break;
    }
}

void hexpage::storeData(uint32_t a, const std::vector<uint8_t> &bytes)
{
    const uint32_t count = static_cast<uint32_t>(bytes.size());
    if (cfg_pic24) {
        a = a / 2;
        if (a >= 0x100 && a <= 0x200)
            a += 2;
    }
    search(a);
    if (!cur_pg)
        return;
    MEMORY_PAGE *pg = cur_pg;
    const uint32_t blockSize = cur_rg->blockSize;

    uint32_t nextFree = pg->lastAddress + pg->lastLength;
    if (nextFree < a) {
        if (cfg_pic24) {
            // fill up to the byte position of a: three bytes per two addresses
            size_t target = static_cast<size_t>(a - pg->startAddress) * 3 / 2;
            if (target > blockSize)
                target = blockSize;
            if (pg->data.size() < target)
                pg->data.resize(target, 0xFF);
        } else {
            for (; nextFree < a; ++nextFree)
                pg->data.push_back(0xFF);
        }
    }
    if (count == 0) {
        pg->lastAddress = a;
        pg->lastLength = 0;
        return;
    }

    uint32_t k = 0;
    bool full = pg->data.size() >= blockSize;
    while (!full && k < count) {
        if (!isPadding(k))
            pg->data.push_back(bytes[k]);
        ++k;
        if (k < count && pg->data.size() >= blockSize)
            full = true;
    }
    if (!full) {
        pg->lastAddress = a;
        pg->lastLength = cfg_pic24 ? count / 2 : count;
        return;
    }

    // The page filled up: the rest of the record goes on in the page that
    // covers its address.
    uint32_t rest;
    if (cfg_pic24) {
        if (isPadding(k))
            ++k;
        if (k >= count) {
            pg->lastAddress = a;
            pg->lastLength = count / 2;
            return;
        }
        rest = a + k - k / 2;
    } else {
        rest = a + k;
    }
    search(rest);
    if (!cur_pg) {
        printf("Discarding extra data at Address %x\n", rest);
        return;
    }
    if (!cur_pg->data.empty()) {
        printf("%x %x\n", cur_pg->startAddress, rest);
        printf("DATA SHOULD BE 0!!!!!!  This should never happen!\n");
    }
    const uint32_t remaining = count - k;
    for (; k < count; ++k)
        if (!isPadding(k))
            cur_pg->data.push_back(bytes[k]);
    // next free address is where the rest truly ends
    cur_pg->lastAddress = rest;
    cur_pg->lastLength = cfg_pic24 ? remaining / 2 : remaining;
}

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
            rg.pages.push_back(pg);
            MEMORY_PAGE &added = rg.pages.back();
            if (added.startAddress <= a && a <= added.endAddress) {
                cur_pg = &added;
                break;
            }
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
    auto at = [&d](size_t i) -> unsigned { return i < d.size() ? d[i] : 0xFF; };
    if (cfg_pic24) {
        for (size_t i = 0; i < d.size(); i += 12) {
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
