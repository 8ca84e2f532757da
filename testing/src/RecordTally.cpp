/*
 * Builds numbered lines with predictable content and counts the whole ones in a text. add()
 * rebuilds the expected line from the number it finds and compares it with the whole line, so a
 * cut or merged line fails to match.
 */
#include "RecordTally.h"

#include "FileBytes.h"

#include <cstdlib>

std::string RecordTally::record(const std::string &tag, int n)
{
    return "20261217200000: " + tag + " " + std::to_string(n) + ",route 1,driver A," + std::string(120, '0');
}

std::string RecordTally::records(const std::string &tag, int from, int count)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += record(tag, i) + "\r\n";
    return out;
}

void RecordTally::add(const std::string &text)
{
    if (text == fileBytes::MISSING)
        return;
    const std::string mark = ": " + tag + " ";
    size_t at = 0;
    while (at < text.size()) {
        const size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        // A last line without a newline is still examined.
        at = eol == std::string::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t m = line.find(mark);
        if (m == std::string::npos)
            continue;
        // atoi stops at the comma; a damaged number leads to a line that does not match.
        const int n = std::atoi(line.c_str() + m + mark.size());
        if (line == record(tag, n))
            ++counts[n];
        else
            ++tornLines;
    }
}

int RecordTally::seen(int n) const
{
    const auto it = counts.find(n);
    return it == counts.end() ? 0 : it->second;
}

int RecordTally::twice(int count) const
{
    int n = 0;
    // Counts numbers, not extra copies: a record seen three times adds one.
    for (int i = 0; i < count; ++i)
        n += seen(i) > 1;
    return n;
}

int RecordTally::lost(int count) const
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += seen(i) == 0;
    return n;
}
