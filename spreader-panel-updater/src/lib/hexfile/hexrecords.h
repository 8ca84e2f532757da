#ifndef HEXRECORDS_H
#define HEXRECORDS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One Intel HEX record line, uninterpreted.
struct HEX_RECORD {
    uint32_t address = 0; // the 16-bit address field as written
    uint8_t size = 0;     // the byte-count field
    uint8_t type = 0;
    uint8_t checksum = 0;
    std::vector<uint32_t> data; // one byte per element
};

// Reads an Intel HEX file into its records, in file order, for a bootloader
// that places the records itself.
class hexrecords
{
public:
    explicit hexrecords(const std::string &fileName);

    bool getFileOK() const { return isInit; }
    // Every record well formed, every data byte inside `memory` (absolute
    // addresses, start inclusive, end exclusive), at least one data byte and
    // the end-of-file record last.
    // Empty when sound, else what is wrong.
    std::string check(const std::vector<std::pair<uint32_t, uint32_t>> &memory) const;
    unsigned getTotal() const { return static_cast<unsigned>(records.size()); }
    void resetIterator() { rPtr = 0; }
    HEX_RECORD *getNextRecord();

    static unsigned convertHex(const std::string &text);

private:
    void readLine(const std::string &line);

    bool isInit = false;
    std::string problem_; // first malformed line, found while reading
    unsigned lineNo_ = 0;
    std::vector<HEX_RECORD> records;
    uint32_t rPtr = 0;
};

#endif
