#ifndef STYLESHEET_H
#define STYLESHEET_H

#include <cstddef>
#include <string>

// The style sheet of the screens, /trelvan/config/style.css, as the panel and
// the updater apply it: a plain file of a style sheet's size, else nothing.
class StyleSheet
{
public:
    // The system's own sheet is a few KB.
    static constexpr size_t MAX_BYTES = 64 * 1024;
    // Empty when it is missing, no plain file or larger than MAX_BYTES.
    static std::string read();
};

#endif
