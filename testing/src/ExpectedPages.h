#ifndef EXPECTEDPAGES_H
#define EXPECTEDPAGES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What a page-mode bootloader must end up holding for an Intel HEX image,
// worked out the way its pages are filled, for tests and fuzz checks that
// compare with the updater's own page builder.
//
// The image is taken in address order. Each record's bytes are appended to
// the page that covers its address (PIC24: half the file address, program
// addresses 0x100-0x200 moved up by 2, three stored bytes of every four).
// A record whose address lies below what its page already holds goes on
// right after it, so no byte is ever written over; a hole before a record
// is 0xFF (PIC24: three bytes per two addresses). A full page goes on in the
// page after it. PIC24 pages with bytes are padded to their block.
class ExpectedPages
{
public:
    struct Region {
        uint32_t start, end, block; // block in stored bytes
    };
    struct Record {
        uint64_t address; // with the extended address applied
        std::vector<uint8_t> data;
    };

    static std::map<uint32_t, std::vector<uint8_t>> of(std::vector<Record> records, const std::vector<Region> &regions,
                                                       bool pic24);
    // The data records of HEX text, with their extended (linear or segment) addresses.
    static std::vector<Record> records(const std::string &text);
};

#endif
