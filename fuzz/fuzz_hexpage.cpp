// Intel HEX read into the pages of a page-mode bootloader: no page grows past
// its block and every data byte lands at its own address.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "HexInput.h"
#include "hexpage.h"

#include <map>
#include <string>

namespace {

struct Layout {
    bool pic24;
    struct { uint32_t start, end, block; } regions[2];
    struct { uint32_t start, end; } outside[2];
};

// The memory maps the bootloader clients give, and one with small odd blocks.
const Layout LAYOUTS[] = {
    {false, {{0x1D000000, 0x1D0FFFFF, 4096}, {0x1FC00000, 0x1FC02000, 4096}},
     {{0x1D0FFFFF, 0x1D100000}, {0x1FC02000, 0x1FC03000}}},
    {true, {{0, 0x7FFFFE, 1536}, {0, 0, 0}}, {{0x7FFFFE, 0x1000000}, {0, 0}}},
    {true, {{0, 0x400, 1536}, {0x1000, 0x7FFFFE, 1536}}, {{0x400, 0x1000}, {0x7FFFFE, 0x1000000}}},
    {false, {{0x08000000, 0x0803E000, 2048}, {0, 0, 0}}, {{0x0803E000, 0x08100000}, {0x1FFF0000, 0x20000000}}},
    {false, {{0, 0x300, 0x60}, {0x300, 0x10000, 0x100}}, {{0x10000, 0x20000}, {0, 0}}},
};

// Where a byte must be stored: page start and offset in its data.
struct Spot {
    uint32_t page, offset;
    bool operator<(const Spot &o) const { return page != o.page ? page < o.page : offset < o.offset; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Layout &lay = LAYOUTS[(data[0] & 0x7F) % (sizeof LAYOUTS / sizeof LAYOUTS[0])];
    const std::string text = hexText(data + 1, size - 1, data[0] & 0x80);
    const std::string path = fuzzRoot().path("/trelvan/tmp/fuzz.hex");
    fuzzWrite(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());

    hexpage hex;
    if (lay.pic24)
        hex.setPIC24();
    for (const auto &r : lay.regions)
        if (r.block)
            hex.addRegion(r.start, r.end, r.block);
    for (const auto &o : lay.outside)
        if (o.end)
            hex.allowOutside(o.start, o.end);
    FUZZ_CHECK(hex.parse(path, data[0] & 1), "file not read");

    for (const MEMORY_REGION &rg : hex.getRegions()) {
        uint32_t next = rg.startAddress;
        for (const MEMORY_PAGE &pg : rg.pages) {
            FUZZ_CHECK(pg.data.size() <= rg.blockSize, "page grew past its block");
            FUZZ_CHECK(pg.startAddress == next, "pages not back to back from the region's start");
            next = pg.endAddress + 1;
        }
    }
    if (!hex.isValid())
        return 0;

    // An independent reading of the same records: the last byte written to an
    // address is the one its page must hold there.
    std::map<Spot, uint8_t> want;
    for (const HexLine &l : hexLines(text)) {
        if (l.type != 0)
            continue;
        const uint64_t at = l.absolute;
        for (size_t k = 0; k < l.data.size(); ++k) {
            uint64_t addr = at + k;
            uint32_t sub = 0;
            if (lay.pic24) {
                // Four file bytes per instruction (the fourth is padding), two addresses each.
                if (k % 4 == 3)
                    continue;
                uint64_t word = at / 2;
                if (word >= 0x100 && word <= 0x200)
                    word += 2; // the device's reset area moves up one instruction
                addr = word + (k / 4) * 2;
                sub = uint32_t(k % 4);
            }
            for (const auto &r : lay.regions) {
                if (!r.block || addr < r.start || addr >= r.end)
                    continue;
                const uint32_t span = lay.pic24 ? r.block - r.block / 3 : r.block;
                const uint32_t page = r.start + uint32_t((addr - r.start) / span * span);
                const uint32_t off = lay.pic24 ? uint32_t(addr - page) / 2 * 3 + sub : uint32_t(addr - page);
                want[Spot{page, off}] = l.data[k];
            }
        }
    }
    std::map<uint32_t, const MEMORY_PAGE *> pages;
    for (const MEMORY_REGION &rg : hex.getRegions())
        for (const MEMORY_PAGE &pg : rg.pages)
            pages[pg.startAddress] = &pg;
    for (const auto &w : want) {
        auto p = pages.find(w.first.page);
        FUZZ_CHECK(p != pages.end(), "no page for a data byte");
        const std::vector<uint8_t> &d = p->second->data;
        FUZZ_CHECK(w.first.offset < d.size() && d[w.first.offset] == w.second, "data byte not at its address");
    }
    return 0;
}
