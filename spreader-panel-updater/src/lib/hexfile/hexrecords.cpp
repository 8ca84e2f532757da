#include "hexrecords.h"

#include "hexpage.h"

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
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // a CR would be read as part of the checksum
        if (line.size() > 10 && line[0] == ':')
            readLine(line);
        else
            printf("discarded line\n");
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
