#ifndef HEXTESTFILE_H
#define HEXTESTFILE_H

#include "ExpectedPages.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Builds Intel HEX text for the tests.
inline std::string hexLine(uint8_t type, uint16_t address, const std::vector<uint8_t> &data)
{
    char buf[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string s;
    snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    s += buf;
    for (uint8_t b : data) {
        snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
        sum += b;
    }
    snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + buf + "\n";
}

// Data records of 16 bytes covering [from, to) with a byte pattern from the address.
inline std::string hexData(uint32_t from, uint32_t to, uint8_t seed = 0)
{
    std::string s;
    for (uint32_t a = from; a < to; a += 16) {
        std::vector<uint8_t> d;
        for (uint32_t k = 0; k < 16 && a + k < to; ++k)
            d.push_back(static_cast<uint8_t>((a + k) * 7 + seed));
        s += hexLine(0, static_cast<uint16_t>(a), d);
    }
    return s;
}

inline std::string hexExt(uint16_t upper)
{
    return hexLine(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

inline const std::string hexEof = ":00000001FF\n";

struct TestRegion {
    uint32_t start, end, block; // block in stored bytes
};

// The pages a bootloader should end up holding for an image, worked out by
// the tests' own filling of pages (ExpectedPages), not by the updater's; none
// when the image is to be refused.
inline ExpectedPages::Image expectedImage(const std::string &text, const std::vector<TestRegion> &regions,
                                          bool pic24 = false)
{
    std::vector<ExpectedPages::Region> r;
    for (const TestRegion &t : regions)
        r.push_back({t.start, t.end, t.block});
    return ExpectedPages::image(ExpectedPages::records(text), r, pic24);
}

inline std::map<uint32_t, std::vector<uint8_t>> expectedPages(const std::string &text,
                                                              const std::vector<TestRegion> &regions,
                                                              bool pic24 = false)
{
    return expectedImage(text, regions, pic24).pages;
}

// What a record bootloader should hold after taking an image whole: each
// data byte at its extended linear address plus its record address.
inline std::map<uint32_t, uint8_t> expectedMemory(const std::string &text)
{
    std::map<uint32_t, uint8_t> memory;
    for (const ExpectedPages::Record &r : ExpectedPages::records(text))
        for (size_t k = 0; k < r.data.size(); ++k)
            memory[static_cast<uint32_t>(r.address + k)] = r.data[k];
    return memory;
}

inline void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

#endif
