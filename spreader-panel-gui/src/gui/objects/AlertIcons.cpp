/*
 * Turns an icon file name into a pixmap that fits a slot. The checks run from cheap to costly: the
 * name, the file's kind and length, the cache, the size in the image header, and only then the
 * decoding. A refusal returns a null pixmap with the reason in `why`; it is not cached, so the
 * next call tries again.
 */
#include "AlertIcons.h"

#include "SysRoot.h"

#include <QImage>
#include <QImageReader>
#include <QPixmapCache>
#include <sys/stat.h>

QPixmap AlertIcons::load(const std::string &image, std::string &why)
{
    // Icons live in one folder: a name that climbs out of it is not opened.
    if (image.empty() || image.find('/') != std::string::npos || image.find("..") != std::string::npos) {
        why = "name refused";
        return QPixmap();
    }
    const std::string path = SysRoot::path("/trelvan/files/" + image);
    struct stat st;
    // Only a regular file goes on to be read; a folder or a pipe of that name is refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "no such file";
        return QPixmap();
    }
    if (st.st_size > MAX_FILE_BYTES) {
        why = "a file of " + std::to_string(st.st_size) + " bytes";
        return QPixmap();
    }
    // A file put in place of another (a profile load) is a new key.
    const QString key = QString("alerticon:%1:%2:%3:%4.%5")
                            .arg(QString::fromStdString(path))
                            .arg(qulonglong(st.st_ino))
                            .arg(qlonglong(st.st_size))
                            .arg(qlonglong(st.st_mtim.tv_sec))
                            .arg(qlonglong(st.st_mtim.tv_nsec));
    QPixmap icon;
    if (QPixmapCache::find(key, &icon))
        return icon;

    QImageReader reader(QString::fromStdString(path));
    // Read from the header without decoding; invalid when the format does not give it.
    const QSize stated = reader.size();
    if (!stated.isValid() || stated.width() > MAX_SIDE || stated.height() > MAX_SIDE) {
        why = stated.isValid() ? "stated size " + std::to_string(stated.width()) + " x " +
                                     std::to_string(stated.height())
                               : "no stated size";
        return QPixmap();
    }
    // A 90 x 30 icon becomes 45 x 15, while smaller ones keep their size. At 400 x 2 the height
    // would come out as 0, which expandedTo raises to 1.
    if (stated.width() > SLOT || stated.height() > SLOT)
        reader.setScaledSize(stated.scaled(SLOT, SLOT, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage decoded = reader.read();
    if (decoded.isNull()) {
        why = reader.errorString().toStdString();
        return QPixmap();
    }
    icon = QPixmap::fromImage(decoded);
    QPixmapCache::insert(key, icon);
    return icon;
}
