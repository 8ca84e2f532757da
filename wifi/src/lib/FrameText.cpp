/*
 * Rewrites or tests text byte by byte, without state, so that a reply's payload cannot be taken
 * for its end.
 */
#include "FrameText.h"

bool FrameText::carries(const std::string &payload)
{
    return payload.find(";;") == std::string::npos && payload.find('\x1b') == std::string::npos &&
           (payload.empty() || payload.back() != ';');
}

std::string FrameText::json(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ';')
            out += "\\u003B";
        else if (c == '\x1b')
            out += "\\u001B";
        else
            out += c;
    }
    return out;
}

std::string FrameText::statusPiece(const std::string &text)
{
    std::string out = text;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn to blanks.
    for (char &c : out)
        if (c == ';' || c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}
