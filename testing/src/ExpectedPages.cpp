#include "ExpectedPages.h"

#include <algorithm>

namespace {

struct Page {
    const ExpectedPages::Region *region = nullptr;
    uint32_t start = 0;
};

uint32_t span(const ExpectedPages::Region &r, bool pic24)
{
    return pic24 ? r.block / 3 * 2 : r.block;
}

// The page that covers a program address, if a region holds it.
bool pageFor(uint64_t a, const std::vector<ExpectedPages::Region> &regions, bool pic24, Page &page)
{
    for (const ExpectedPages::Region &r : regions) {
        if (a < r.start || a >= r.end)
            continue;
        page.region = &r;
        page.start = r.start + static_cast<uint32_t>((a - r.start) / span(r, pic24) * span(r, pic24));
        return true;
    }
    return false;
}

} // namespace

std::map<uint32_t, std::vector<uint8_t>> ExpectedPages::of(std::vector<Record> records,
                                                           const std::vector<Region> &regions, bool pic24)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &x, const Record &y) { return x.address < y.address; });
    std::map<uint32_t, std::vector<uint8_t>> pages;
    for (const Record &rec : records) {
        uint64_t a = rec.address;
        if (pic24) {
            a /= 2;
            if (a >= 0x100 && a <= 0x200)
                a += 2;
        }
        Page page;
        std::vector<uint8_t> *d = nullptr;
        for (size_t k = 0; k < rec.data.size(); ++k) {
            if (pic24 && k % 4 == 3)
                continue;
            if (!d) {
                // the first byte that lies in a region starts the record's place
                const uint64_t at = pic24 ? a + k / 4 * 2 : a + k;
                if (!pageFor(at, regions, pic24, page))
                    continue;
                d = &pages[page.start];
                // what the page holds, a partly filled word counted whole
                const uint64_t held = page.start + (pic24 ? (d->size() + 2) / 3 * 2 : d->size());
                const uint64_t from = std::max(at, held);
                const size_t offset = pic24 ? (from - page.start) / 2 * 3 + k % 4 : from - page.start;
                if (offset > d->size())
                    d->insert(d->end(), offset - d->size(), 0xFF);
            }
            if (d->size() == page.region->block) {
                // full: the rest goes on in the next page, when a region has it
                const uint64_t following = uint64_t(page.start) + span(*page.region, pic24);
                if (!pageFor(following, regions, pic24, page) || page.start != following)
                    break;
                d = &pages[page.start];
            }
            d->push_back(rec.data[k]);
        }
    }
    for (auto &p : pages) {
        if (!pic24 || p.second.empty())
            continue;
        for (const Region &r : regions)
            if (p.first >= r.start && p.first < r.end)
                p.second.resize(std::max<size_t>(p.second.size(), r.block), 0xFF);
    }
    for (auto it = pages.begin(); it != pages.end();)
        it = it->second.empty() ? pages.erase(it) : std::next(it);
    return pages;
}

std::vector<ExpectedPages::Record> ExpectedPages::records(const std::string &text)
{
    std::vector<Record> out;
    uint64_t base = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.size() < 11 || line[0] != ':')
            continue;
        auto byte = [&](size_t i) { return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        const uint8_t count = byte(0), type = byte(3);
        if (line.size() < 11 + 2u * count)
            continue;
        const uint32_t addr = static_cast<uint32_t>(byte(1)) << 8 | byte(2);
        if (type == 4)
            base = uint64_t(byte(4) << 8 | byte(5)) << 16;
        else if (type == 2)
            base = uint64_t(byte(4) << 8 | byte(5)) << 4;
        if (type != 0)
            continue;
        Record r;
        r.address = base + addr;
        for (size_t k = 0; k < count; ++k)
            r.data.push_back(byte(4 + k));
        out.push_back(r);
    }
    return out;
}
