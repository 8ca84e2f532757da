#ifndef STOREDTEXT_H
#define STOREDTEXT_H

#include <QString>
#include <string>

// A text kept as bytes in the settings: UTF-8, or Latin-1 where the bytes
// are not UTF-8 (an older file). Either way it is shown as written and an
// edit stores it back in the same encoding, so bytes not edited are kept.
class StoredText
{
public:
    static bool isUtf8(const std::string &bytes);
    static QString show(const std::string &bytes);
    static std::string store(const QString &text, bool utf8);
};

#endif
