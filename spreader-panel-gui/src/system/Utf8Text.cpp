/*
 * Checks and repairs UTF-8 by stepping through the bytes with sequence(), which gives the length
 * of the character at a position or 0. Callers must pass a position inside the text.
 */
#include "Utf8Text.h"

size_t Utf8Text::sequence(const std::string &s, size_t at)
{
    const unsigned char b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80)
        return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
    if (b0 >= 0xc2 && b0 <= 0xdf)
        n = 2;
    else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3;
        if (b0 == 0xe0)
            lo = 0xa0; // no overlong form
        else if (b0 == 0xed)
            hi = 0x9f; // no surrogate
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4;
        if (b0 == 0xf0)
            lo = 0x90;
        else if (b0 == 0xf4)
            hi = 0x8f; // nothing past U+10FFFF
    } else
        return 0;
    // A character cut off by the end of the text counts as malformed.
    if (at + n > s.size())
        return 0;
    // Only the second byte has a narrowed range; later ones take 0x80 to 0xbf.
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[at + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf))
            return 0;
    }
    return n;
}

bool Utf8Text::valid(const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = sequence(bytes, at);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

std::string Utf8Text::repaired(const std::string &bytes)
{
    if (valid(bytes))
        return bytes;
    std::string out;
    // A repaired byte grows to two, so twice the size is always enough.
    out.reserve(bytes.size() * 2);
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = sequence(bytes, at);
        if (n != 0) {
            out.append(bytes, at, n);
            at += n;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(bytes[at++]);
        // Latin-1 0xe9 becomes 0xc3 0xa9. Only one byte is consumed, so the next may start a valid
        // sequence.
        out += char(0xc0 | (b >> 6));
        out += char(0x80 | (b & 0x3f));
    }
    return out;
}
