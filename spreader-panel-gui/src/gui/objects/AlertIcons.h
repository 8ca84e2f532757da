#ifndef ALERTICONS_H
#define ALERTICONS_H

#include <QPixmap>
#include <string>

// The icons of the icon alerts, from /trelvan/files/, for a slot of 45 x 45
// pixels. A file is judged by the size it states before any of it is
// decoded; a larger icon is scaled down to the slot whole; and a file is
// decoded once for every panel that shows it, again only when it changes.
class AlertIcons
{
public:
    static constexpr int SLOT = 45;
    // Largest side an icon file may state: a few slots' worth.
    static constexpr int MAX_SIDE = 400;
    // Largest icon file: an uncompressed icon of that size fits.
    static constexpr qint64 MAX_FILE_BYTES = 1 << 20;

    // The icon for a slot; a null pixmap, and why, when it can't be shown.
    static QPixmap load(const std::string &image, std::string &why);
};

#endif
