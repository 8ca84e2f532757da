#ifndef HEXPAGE_H
#define HEXPAGE_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One page of a page-mode bootloader's program memory.
struct MEMORY_PAGE {
    uint32_t startAddress = 0;
    uint32_t endAddress = 0;  // inclusive
    uint32_t lastAddress = 0; // address of the last record stored; startAddress while empty
    uint32_t lastLength = 0;  // that record's length in address units
    std::vector<uint8_t> data;
    uint32_t checksum = 0;    // CRC-16 of data, set when parsing ends
    uint32_t ptr = 0;         // sending position, advanced by the bootloader clients
};

// An address range of the target with its page size; a record belongs to it
// when startAddress <= address < endAddress.
struct MEMORY_REGION {
    uint32_t startAddress = 0;
    uint32_t endAddress = 0;
    uint32_t blockSize = 0;
    // deque: page pointers handed out stay valid while pages are appended
    std::deque<MEMORY_PAGE> pages;
};

// Reads an Intel HEX file into the pages of the regions the caller describes.
class hexpage
{
public:
    hexpage();

    void clear();
    void setPIC24();
    void addRegion(uint32_t startAddress, uint32_t endAddress, uint32_t blockSize);
    // Data outside every region that is still the target's memory (configuration
    // words, a bootloader's own area): dropped without making the image bad.
    void allowOutside(uint32_t startAddress, uint32_t endAddress);
    // False when the file cannot be opened (then no pages).
    bool parse(const std::string &fileName, bool reverse);
    // After parse: every record well formed (checksum, count, known type), all
    // data inside the target's memory, at least one data byte in a region, and
    // the end-of-file record last.
    bool isValid() const { return problem_.empty(); }
    const std::string &problem() const { return problem_; }

    void resetIterator();
    uint32_t getTotalPages() const;
    MEMORY_PAGE *getNextPage();

    static unsigned convertHex(const std::string &text);
    // Decodes one record line (":" and hex pairs) into its bytes, from the
    // count to the checksum, and checks count, checksum and record type.
    // Empty with `why` set when the line is not a sound record.
    static std::vector<uint8_t> decodeLine(const std::string &line, std::string &why);

    // Console dumps for bench work.
    void print();
    void print(uint32_t region, uint32_t page);
    void print(const MEMORY_PAGE &page, uint32_t pageSize);

    const std::deque<MEMORY_REGION> &getRegions() const { return regions; }
    uint32_t getAppAddress() const { return address_app; }

private:
    void readLine(const std::string &line);
    void placeRecords();
    void storeData(uint32_t address, const std::vector<uint8_t> &bytes);
    // Appends bytes from k on until the page holds its block; the first byte not taken.
    uint32_t append(MEMORY_PAGE &pg, uint32_t blockSize, const std::vector<uint8_t> &bytes, uint32_t k);
    // Bytes from k on that no region takes: the image is bad unless their place may be left out.
    void dropOutside(uint32_t address, const std::vector<uint8_t> &bytes, uint32_t k);
    void badAt(uint32_t address, const char *what);
    void search(uint32_t address);
    bool outsideAllowed(uint32_t address) const;
    void bad(const std::string &why);
    uint32_t pageSpan(const MEMORY_REGION &rg) const;
    bool isPadding(uint32_t k) const { return cfg_pic24 && (k % 4) == 3; }

    std::deque<MEMORY_REGION> regions;
    MEMORY_PAGE *cur_pg = nullptr;
    MEMORY_REGION *cur_rg = nullptr;
    uint32_t address_app = 0;
    uint32_t address_extLin = 0;
    uint32_t region_ptr = 0;
    uint32_t mem_ptr = 0;
    bool cfg_pic24 = false;
    std::vector<std::pair<uint32_t, uint32_t>> allowed_;
    struct DataRecord {
        uint64_t address; // with the extended address
        unsigned line;
        std::vector<uint8_t> data;
    };
    std::vector<DataRecord> records_; // data records, placed once the file is read
    std::string problem_;
    unsigned lineNo_ = 0;
    uint64_t bytesInside_ = 0;
    bool ended_ = false;
};

#endif
