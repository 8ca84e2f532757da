#ifndef TEXTFIT_H
#define TEXTFIT_H

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QWidget;

// Keeps a caption whole in a fixed box: the screen's boxes are fixed in
// size, so a long name takes a smaller type rather than lose letters.
class TextFit
{
public:
    // Smallest type still read at arm's length in a cab.
    static constexpr int MIN_PX = 9;

    // The largest pixel size, at most the font's own, at which each text
    // fits `box` (lines split at line feeds; with `wrap`, at word breaks).
    static int pixelSize(const QFont &font, const QStringList &texts, const QSize &box, bool wrap = false);
    // True when `text` in `font` fits `box`.
    static bool fits(const QFont &font, const QString &text, const QSize &box, bool wrap = false);

    // The rectangle a button draws its caption in (inside border and
    // padding); a button drawn turned by a quarter has width and height swapped.
    static QRect buttonBox(const QAbstractButton *b, int rotation = 0);
    // The rectangle a label draws its text in.
    static QRect labelBox(const QLabel *l);

    // Sets `w`'s own style sheet to `ownSheet` plus, when some text of
    // `texts` would not fit at the size the panel's style gives, the
    // largest font size at which all do. Buttons and labels only.
    static void apply(QWidget *w, const QStringList &texts, const QString &ownSheet = QString(), int rotation = 0);
    // A label's new text, in a size that keeps it whole.
    static void setText(QLabel *l, const QString &text);
};

#endif
