/*
 * Loads a HEX file into a list of records and judges it afterwards, against ranges the caller
 * names. The constructor does all the reading: it keeps the first malformed line as the problem
 * but goes on, so a file that opens counts as OK even when its content is not. Callers therefore
 * need check() before they send what getNextRecord() hands out.
 */
#include "hexrecords.h"

#include "hexpage.h"

#include <cctype>
#include <cstdio>
#include <fstream>

hexrecords::hexrecords(const std::string &fileName)
{
    std::ifstream in(fileName);
    if (!in.is_open())
        return;
    std::string line;
    // getline drops the empty text after a final line feed; read it as a line
    // of its own so it is reported like any other discarded line.
    while (std::getline(in, line)) {
        ++lineNo_;
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // a CR would be read as part of the checksum
        // The shortest record has 11 characters: colon, two for the count, four for the address,
        // two for the type and two for the checksum.
        if (line.size() > 10 && line[0] == ':') {
            std::string why;
            if (hexpage::decodeLine(line, why).empty() && problem_.empty())
                problem_ = "line " + std::to_string(lineNo_) + ": " + why;
            readLine(line);
        } else {
            printf("discarded line\n");
            bool blank = true;
            for (char c : line)
                blank = blank && std::isspace(static_cast<unsigned char>(c));
            if (!blank && problem_.empty())
                problem_ = "line " + std::to_string(lineNo_) + ": not a record";
        }
    }
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size > 0) {
        in.seekg(size - 1);
        char last = 0;
        if (in.get(last) && last == '\n')
            printf("discarded line\n");
    }
    isInit = true;
}

std::string hexrecords::check(const std::vector<std::pair<uint32_t, uint32_t>> &memory) const
{
    if (!problem_.empty())
        return problem_;
    uint32_t upper = 0;
    uint64_t bytes = 0;
    bool ended = false;
    for (const HEX_RECORD &r : records) {
        // Records after the end would be sent unchecked, or a glued-on image
        // left out: neither is a sound image.
        if (ended)
            return "records after the end-of-file record";
        if (r.type == 1) {
            ended = true;
        } else if (r.type == 4 && r.data.size() == 2) {
            // Data bytes 08 00 give 0x08000000, added to the address of each data record that
            // follows until another extended address replaces it.
            upper = (r.data[0] << 8 | r.data[1]) << 16;
        } else if (r.type == 2 && r.data.size() == 2) {
            // Here the same two bytes count in steps of 16: 10 00 gives 0x10000.
            upper = (r.data[0] << 8 | r.data[1]) << 4;
        } else if (r.type == 0 && !r.data.empty()) {
            // Summed in 64 bits, so a record near the top of the 32-bit space cannot wrap round
            // and seem to lie low.
            const uint64_t first = uint64_t(upper) + r.address, last = first + r.data.size() - 1;
            bool inside = false;
            // One range must hold the whole record; one that straddles two adjoining ranges is
            // refused.
            for (const auto &m : memory)
                inside = inside || (first >= m.first && last < m.second);
            if (!inside) {
                char why[80];
                snprintf(why, sizeof why, "data at 0x%llx outside the target's memory",
                         static_cast<unsigned long long>(first));
                return why;
            }
            bytes += r.data.size();
        }
    }
    if (!ended)
        return "no end-of-file record";
    if (bytes == 0)
        return "no data for the target's memory";
    return std::string();
}

unsigned hexrecords::convertHex(const std::string &text)
{
    return hexpage::convertHex(text);
}

void hexrecords::readLine(const std::string &line)
{
    HEX_RECORD rec;
    rec.size = static_cast<uint8_t>(convertHex(line.substr(1, 2)));
    rec.type = static_cast<uint8_t>(convertHex(line.substr(7, 2)));
    rec.address = convertHex(line.substr(3, 4));
    rec.checksum = static_cast<uint8_t>(convertHex(line.substr(line.size() - 2)));
    if (line.size() > 12) {
        // The bound stops before the checksum: with 16 data bytes the line has 43 characters, the
        // last pair starts at 39 and the checksum at 41.
        for (size_t pos = 9; pos < line.size() - 3; pos += 2) {
            std::string pair = line.substr(pos, 2);
            if (pair.empty() || pair == " ")
                continue;
            rec.data.push_back(convertHex(pair));
        }
    }
    records.push_back(rec);
}

HEX_RECORD *hexrecords::getNextRecord()
{
    if (rPtr >= records.size())
        return nullptr;
    return &records[rPtr++];
}
