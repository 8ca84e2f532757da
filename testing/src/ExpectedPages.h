#ifndef EXPECTEDPAGES_H
#define EXPECTEDPAGES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The pages a page-mode bootloader should be sent for an image, worked out
// by the tests on their own from the placement rule, record by record:
// - records are taken in address order (file order does not move data);
// - PIC24: program address = file address / 2, a record starting at program
//   0x100..0x200 moves up one word (+2), every fourth file byte is padding;
// - a record lands at its page's next free address, which comes from the
//   last record's own address and length: a record below it is appended
//   right after, one above it leaves a hole of 0xFF (PIC24: three bytes per
//   two addresses), so the +2 carries on through later records and holes;
// - a record that fills its page goes on in the page its own address
//   reaches; a rest outside every region is dropped, like a record that
//   starts outside;
// - PIC24: a record of odd length, or not starting on an instruction word,
//   refuses the image (its length in addresses leaves out a byte it stores);
// - an image is refused where a rest would land in a page that already holds
//   bytes (the placement cannot be told), where the +2 pushes data out of
//   its region, or where a page would hold more than its block;
// - PIC24 pages with bytes are padded with 0xFF to the block.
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
    struct Image {
        bool refused = false;
        std::map<uint32_t, std::vector<uint8_t>> pages; // start -> bytes; pages with bytes only
    };

    static Image image(std::vector<Record> records, const std::vector<Region> &regions, bool pic24);
    // The pages of `image`; none when the image is refused, as nothing of it may be written.
    static std::map<uint32_t, std::vector<uint8_t>> of(std::vector<Record> records, const std::vector<Region> &regions,
                                                       bool pic24);
    // The data records of HEX text up to its end record, with their extended
    // (linear or segment) addresses.
    static std::vector<Record> records(const std::string &text);
};

#endif
