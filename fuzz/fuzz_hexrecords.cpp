// Intel HEX read record by record for a bootloader that places the records
// itself: a file the check passes holds only sound records inside memory.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "HexInput.h"
#include "hexrecords.h"

#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text = hexText(data + 1, size - 1, data[0] & 0x80);
    const std::string path = fuzzRoot().path("/trelvan/tmp/fuzz.hex");
    fuzzWrite(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());

    const std::vector<std::pair<uint32_t, uint32_t>> memory = {{0x1D000000, 0x1D100000},
                                                               {0x1FC00000, 0x1FC03000},
                                                               {0x0, 0x8000}};
    hexrecords hex(path);
    FUZZ_CHECK(hex.getFileOK(), "file not read");
    const std::string problem = hex.check(memory);
    hex.resetIterator();
    unsigned n = 0;
    while (HEX_RECORD *r = hex.getNextRecord()) {
        ++n;
        if (problem.empty())
            FUZZ_CHECK(r->data.size() == r->size, "record holds other than its count of bytes");
    }
    FUZZ_CHECK(n == hex.getTotal(), "iterator and count differ");
    if (!problem.empty())
        return 0;

    // Every data byte of a sound file sits inside the memory, at the address
    // its record names.
    std::vector<HexLine> lines = hexLines(text);
    for (const HexLine &l : lines) {
        if (l.type != 0)
            continue;
        for (size_t k = 0; k < l.data.size(); ++k) {
            const uint64_t addr = l.absolute + k;
            bool inside = false;
            for (const auto &m : memory)
                inside = inside || (addr >= m.first && addr < m.second);
            FUZZ_CHECK(inside, "data outside memory passed the check");
        }
    }
    return 0;
}
