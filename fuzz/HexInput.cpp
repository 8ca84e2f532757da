/*
 * Turns fuzz bytes into HEX text and reads such text back into records, both through pairs(),
 * which decodes one line to bytes. hexText can rewrite count and checksum, passing on lines that
 * don't decode with their text as it is. hexLines skips those lines and carries the current base
 * address from record to record.
 */
#include "HexInput.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace {

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool pairs(const std::string &line, std::vector<uint8_t> &out)
{
    out.clear();
    if (line.size() < 3 || line[0] != ':' || (line.size() - 1) % 2)
        return false;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = nibble(line[i]), lo = nibble(line[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

} // namespace

std::string hexText(const uint8_t *data, size_t size, bool repair)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (!repair)
        return text;
    std::istringstream in(text);
    std::string out, line;
    std::vector<uint8_t> b;
    while (std::getline(in, line)) {
        std::string body = line;
        while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back())))
            body.pop_back();
        if (pairs(body, b) && b.size() >= 5) {
            // Count, two address bytes, type and checksum make five, so the rest is data. For 01
            // 00 00 00 41 and any last byte, the count is 1, the sum 0x42 and the checksum 0xBE,
            // which brings the total to zero modulo 256.
            b[0] = uint8_t(b.size() - 5);
            unsigned sum = 0;
            for (size_t i = 0; i + 1 < b.size(); ++i)
                sum += b[i];
            b.back() = uint8_t(-sum);
            line = ":";
            char h[3];
            for (uint8_t v : b) {
                std::snprintf(h, sizeof h, "%02X", v);
                line += h;
            }
        }
        out += line + "\n";
    }
    return out;
}

std::vector<HexLine> hexLines(const std::string &text)
{
    std::vector<HexLine> lines;
    std::istringstream in(text);
    std::string line;
    std::vector<uint8_t> b;
    uint32_t base = 0;
    while (std::getline(in, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (!pairs(line, b) || b.size() < 5)
            continue;
        HexLine h;
        h.type = b[3];
        h.address = uint32_t(b[1]) << 8 | b[2];
        h.data.assign(b.begin() + 4, b.end() - 1);
        // A base holds until the next base record: data 10 00 gives 0x10000 for type 2 and
        // 0x10000000 for type 4.
        if (h.type == 2 && h.data.size() >= 2)
            base = (uint32_t(h.data[0]) << 8 | h.data[1]) << 4;
        else if (h.type == 4 && h.data.size() >= 2)
            base = (uint32_t(h.data[0]) << 8 | h.data[1]) << 16;
        // The 64-bit sum lets a caller count on through the data without wrapping past 0xFFFFFFFF.
        h.absolute = uint64_t(base) + h.address;
        lines.push_back(h);
        if (h.type == 1)
            break;
    }
    return lines;
}
