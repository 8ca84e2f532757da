#include "ExpectedPages.h"

#include <algorithm>
#include <sstream>

namespace {

struct Page {
    uint64_t start = 0;
    uint64_t lastAddress = 0, lastLength = 0; // next free address = lastAddress + lastLength
    std::vector<uint8_t> data;
};

class Filler
{
public:
    Filler(const std::vector<ExpectedPages::Region> &regions, bool pic24) : m_regions(regions), m_pic24(pic24)
    {
        m_pages.resize(regions.size());
    }

    void place(const ExpectedPages::Record &rec)
    {
        uint64_t a = rec.address;
        bool moved = false;
        if (m_pic24) {
            // count / 2 addresses for count - count / 4 stored bytes: odd counts
            // store a byte their length leaves out; the bytes passed over are
            // padding only from the start of an instruction word
            if (rec.data.size() % 2 != 0 || rec.address % 4 != 0) {
                m_refused = true;
                return;
            }
            a /= 2;
            if (a >= 0x100 && a <= 0x200) {
                // The move must not take the record out of the region it starts in.
                const int before = regionOf(a);
                a += 2;
                moved = true;
                if (before >= 0 && regionOf(a) != before) {
                    m_refused = true;
                    return;
                }
            }
        }
        Page *pg = pageAt(a);
        if (!pg)
            return; // starts outside every region: dropped
        const uint64_t next = pg->lastAddress + pg->lastLength;
        if (next < a)
            fill(*pg, a - next);
        const size_t count = rec.data.size();
        if (count == 0) {
            pg->lastAddress = a;
            pg->lastLength = 0;
            return;
        }
        const uint64_t end = a + span(count); // the record's own end
        uint64_t pieceAt = a;                 // where the piece in `pg` started
        size_t k = store(*pg, rec.data, 0);
        for (;;) {
            if (m_pic24 && k < count && k % 4 == 3)
                ++k;
            if (k == count) {
                pg->lastAddress = pieceAt;
                pg->lastLength = end - pieceAt;
                return;
            }
            // The page is full: the rest goes on where the record's own address reaches.
            const uint64_t restAt = m_pic24 ? a + k - k / 2 : a + k;
            Page *nextPage = pageAt(restAt);
            if (!nextPage) {
                if (moved)
                    m_refused = true; // the move pushed it out of its region
                return;               // beyond every region: dropped
            }
            if (!nextPage->data.empty()) {
                m_refused = true; // two pieces of data for one place
                return;
            }
            pg = nextPage;
            pieceAt = restAt;
            k = store(*pg, rec.data, k);
        }
    }

    ExpectedPages::Image result() const
    {
        ExpectedPages::Image img;
        img.refused = m_refused;
        for (size_t r = 0; r < m_regions.size(); ++r)
            for (const auto &[index, pg] : m_pages[r]) {
                (void)index;
                if (pg.data.empty())
                    continue;
                std::vector<uint8_t> bytes = pg.data;
                if (bytes.size() > m_regions[r].block)
                    img.refused = true;
                if (m_pic24)
                    bytes.resize(std::max<size_t>(bytes.size(), m_regions[r].block), 0xFF);
                img.pages[static_cast<uint32_t>(pg.start)] = bytes;
            }
        if (img.refused)
            img.pages.clear();
        return img;
    }

private:
    // Address units a record of `count` file bytes covers.
    uint64_t span(uint64_t count) const { return m_pic24 ? count / 2 : count; }
    uint64_t pageSpan(uint32_t block) const { return m_pic24 ? block - block / 3 : block; }

    int regionOf(uint64_t a) const
    {
        for (size_t r = 0; r < m_regions.size(); ++r)
            if (m_regions[r].start <= a && a < m_regions[r].end && m_regions[r].block)
                return static_cast<int>(r);
        return -1;
    }

    Page *pageAt(uint64_t a)
    {
        const int r = regionOf(a);
        if (r < 0)
            return nullptr;
        const ExpectedPages::Region &rg = m_regions[r];
        const uint64_t index = (a - rg.start) / pageSpan(rg.block);
        auto it = m_pages[r].find(index);
        if (it == m_pages[r].end()) {
            Page pg;
            pg.start = rg.start + index * pageSpan(rg.block);
            pg.lastAddress = pg.start;
            it = m_pages[r].emplace(index, pg).first;
        }
        return &it->second;
    }

    size_t blockOf(const Page &pg) const
    {
        return m_regions[static_cast<size_t>(regionOf(pg.start))].block;
    }

    void fill(Page &pg, uint64_t addresses)
    {
        const uint64_t bytes = m_pic24 ? addresses * 3 / 2 : addresses;
        pg.data.insert(pg.data.end(), bytes, 0xFF);
    }

    // Appends the record's bytes from k on until the page holds its block;
    // gives the index of the first byte not taken.
    size_t store(Page &pg, const std::vector<uint8_t> &data, size_t k)
    {
        const size_t block = blockOf(pg);
        for (; k < data.size(); ++k) {
            if (pg.data.size() >= block)
                break;
            if (!(m_pic24 && k % 4 == 3))
                pg.data.push_back(data[k]);
        }
        return k;
    }

    std::vector<ExpectedPages::Region> m_regions;
    bool m_pic24;
    bool m_refused = false;
    std::vector<std::map<uint64_t, Page>> m_pages;
};

} // namespace

ExpectedPages::Image ExpectedPages::image(std::vector<Record> records, const std::vector<Region> &regions, bool pic24)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &x, const Record &y) { return x.address < y.address; });
    Filler filler(regions, pic24);
    for (const Record &r : records)
        filler.place(r);
    return filler.result();
}

std::map<uint32_t, std::vector<uint8_t>> ExpectedPages::of(std::vector<Record> records,
                                                           const std::vector<Region> &regions, bool pic24)
{
    return image(std::move(records), regions, pic24).pages;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of a record line after its ':'; empty when the line is not one.
std::vector<uint8_t> lineBytes(const std::string &line)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

} // namespace

std::vector<ExpectedPages::Record> ExpectedPages::records(const std::string &text)
{
    std::vector<Record> out;
    std::istringstream in(text);
    std::string line;
    uint64_t base = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ':')
            continue;
        const std::vector<uint8_t> b = lineBytes(line);
        if (b.size() < 5 || b.size() < 5u + b[0])
            continue;
        const uint8_t type = b[3];
        const std::vector<uint8_t> data(b.begin() + 4, b.begin() + 4 + b[0]);
        if (type == 1)
            break;
        if (type == 0)
            out.push_back({base + (uint32_t(b[1]) << 8 | b[2]), data});
        else if (type == 2 && data.size() >= 2)
            base = uint64_t(uint32_t(data[0]) << 8 | data[1]) << 4;
        else if (type == 4 && data.size() >= 2)
            base = uint64_t(uint32_t(data[0]) << 8 | data[1]) << 16;
    }
    return out;
}
