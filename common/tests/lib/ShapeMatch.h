#ifndef SHAPEMATCH_H
#define SHAPEMATCH_H

#include <cctype>
#include <string>

// Matches text against a shape where '9' stands for any digit and '~' for
// "+" or "-"; every other character must match itself.
inline bool matchesShape(const std::string &text, const std::string &shape)
{
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char s = shape[i], t = text[i];
        if (s == '9' ? !std::isdigit(static_cast<unsigned char>(t)) : s == '~' ? (t != '+' && t != '-') : s != t)
            return false;
    }
    return true;
}

#endif
