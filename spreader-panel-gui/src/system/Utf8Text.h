#ifndef UTF8TEXT_H
#define UTF8TEXT_H

#include <string>

// Texts kept as bytes: UTF-8, or Latin-1 from an older file or another
// panel. What goes out to a peer must be UTF-8 whatever was kept.
class Utf8Text
{
public:
    // True when `bytes` is well-formed UTF-8.
    static bool valid(const std::string &bytes);
    // `bytes` with each byte that is not part of a well-formed UTF-8
    // sequence read as Latin-1, so the panel's own reading of the text is kept.
    static std::string repaired(const std::string &bytes);

private:
    // Length of the well-formed sequence at `at`, 0 when there is none.
    static size_t sequence(const std::string &bytes, size_t at);
};

#endif
