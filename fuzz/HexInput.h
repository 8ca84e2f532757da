#ifndef HEXINPUT_H
#define HEXINPUT_H

#include <cstdint>
#include <string>
#include <vector>

// Intel HEX text for the HEX readers. With `repair`, every line that is ":"
// and hex pairs gets the count and checksum it needs, so that mutations reach
// the placement of the data rather than stopping at the checksum.
std::string hexText(const uint8_t *data, size_t size, bool repair);

// A record as an independent reading of a sound file sees it.
struct HexLine {
    uint8_t type = 0;
    uint32_t address = 0;
    // Address of the first data byte with the segment or linear base applied.
    uint64_t absolute = 0;
    std::vector<uint8_t> data;
};
// The records of a file up to its end record; only for files the reader
// under test found sound.
std::vector<HexLine> hexLines(const std::string &text);

#endif
