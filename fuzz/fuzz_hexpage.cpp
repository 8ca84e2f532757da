// Intel HEX read into the pages of a page-mode bootloader: no page grows past
// its block and the pages hold the image appended in address order.
#include "ExpectedPages.h"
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
    // An independent reading of the same records by the placement rule: an
    // image it cannot place must be refused, one the reader takes must land
    // as it says.
    std::vector<ExpectedPages::Record> records;
    for (const HexLine &l : hexLines(text))
        if (l.type == 0)
            records.push_back({l.absolute, l.data});
    std::vector<ExpectedPages::Region> regions;
    for (const auto &r : lay.regions)
        if (r.block)
            regions.push_back({r.start, r.end, r.block});
    const ExpectedPages::Image want = ExpectedPages::image(records, regions, lay.pic24);
    if (!hex.isValid())
        return 0;
    FUZZ_CHECK(!want.refused, "an image the rule cannot place was taken");
    std::map<uint32_t, std::vector<uint8_t>> got;
    for (const MEMORY_REGION &rg : hex.getRegions())
        for (const MEMORY_PAGE &pg : rg.pages)
            if (!pg.data.empty())
                got[pg.startAddress] = pg.data;
    FUZZ_CHECK(got == want.pages, "pages differ from the image placed by the rule");
    return 0;
}
