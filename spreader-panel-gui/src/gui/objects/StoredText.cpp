/*
 * Picks the encoding by UTF-8 validity alone; store() cannot tell which one the bytes had, so its
 * caller must pass that in.
 */
#include "StoredText.h"

#include <QByteArrayView>

bool StoredText::isUtf8(const std::string &bytes)
{
    return QByteArrayView(bytes.data(), qsizetype(bytes.size())).isValidUtf8();
}

QString StoredText::show(const std::string &bytes)
{
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

std::string StoredText::store(const QString &text, bool utf8)
{
    return (utf8 ? text.toUtf8() : text.toLatin1()).toStdString();
}
