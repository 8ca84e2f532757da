#ifndef TEXTFIT_H
#define TEXTFIT_H

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QWidget;

// Keeps a text whole in a fixed box: the screen's boxes are fixed in size,
// so a long text takes a smaller or narrower type, or a second line, rather
// than lose letters. What still does not fit ends in "…" and reads from its
// first letter, never cut at both ends; a name told apart from others by its
// end (a folder on a stick) may be cut in its middle instead.
class TextFit
{
public:
    // Smallest type an operator reads at arm's length in a cab.
    static constexpr int MIN_PX = 12;
    // The narrower face tried before a text takes a second line.
    static const char *const NARROW_FAMILY;
    // The property holding a widget's whole text while it shows less.
    static const char *const FULL_TEXT;

    // How a set of texts is drawn in a box.
    struct Fit {
        int px = 0;
        bool narrow = false; // in NARROW_FAMILY
        bool light = false;  // narrow and not bold
        bool wrap = false;   // broken into lines at word breaks
        bool whole = true;   // false: each text is cut to the box, ending in "…"
    };
    // The largest type, at most `font`'s own and no smaller than MIN_PX, in
    // which every text of `texts` fits `box`: first in one line (lines split at
    // line feeds) in the regular face, then the narrow one (bold, then not), then, where `mayWrap`,
    // broken at word breaks; else the smallest narrow type, cut. With
    // `wrapFirst`, broken at word breaks before any smaller or narrower type.
    static Fit choose(const QFont &font, const QStringList &texts, const QSize &box, bool mayWrap,
                      bool wrapFirst = false);
    // `font` in the fit's size and face.
    static QFont fontOf(const QFont &font, const Fit &fit);
    // `text` as drawn with `fit` in `box`: line breaks placed, or cut with "…"
    // (at its end, or with Qt::ElideMiddle before the last line, which ends as the text does).
    static QString shown(const QFont &font, const QString &text, const QSize &box, const Fit &fit,
                         Qt::TextElideMode cut = Qt::ElideRight);

    // The largest pixel size, at most the font's own and no smaller than `minPx`,
    // at which each text fits `box` (lines split at line feeds; with `wrap`, at word breaks).
    static int pixelSize(const QFont &font, const QStringList &texts, const QSize &box, bool wrap = false,
                         int minPx = MIN_PX);
    // True when `text` in `font` fits `box`.
    static bool fits(const QFont &font, const QString &text, const QSize &box, bool wrap = false);

    // The rectangle a button draws its caption in (inside border and
    // padding); a button drawn turned by a quarter has width and height swapped.
    static QRect buttonBox(const QAbstractButton *b, int rotation = 0);
    // The rectangle a label draws its text in.
    static QRect labelBox(const QLabel *l);
    // The rectangle a line edit draws its one line in (inside frame, text
    // margins and the line edit's own side margins).
    static QRect entryBox(const QLineEdit *e);

    // Sets `w`'s own style sheet to `ownSheet` plus, when some text of
    // `texts` would not fit in the type the panel's style gives, the size
    // and face chosen for all of them. Buttons, labels and line edits (one line).
    static void apply(QWidget *w, const QStringList &texts, const QString &ownSheet = QString(), int rotation = 0);
    // A label's new text, in a type that keeps it whole (or cut from its end).
    static void setText(QLabel *l, const QString &text, const QString &ownSheet = QString());
    // A button's caption from data: an "&" shows as itself, not as a
    // shortcut mark; drawn as apply() chose for the texts it was given, cut as `cut` says.
    static void setText(QAbstractButton *b, const QString &text, int rotation = 0,
                        Qt::TextElideMode cut = Qt::ElideRight);
    // A read-only line edit's text, in a type that keeps it whole (or cut
    // from its end); its whole text stays in fullText().
    static void setText(QLineEdit *e, const QString &text);
    // The whole text of a label, button or line edit (its text, or what it stands for when cut).
    static QString fullText(const QWidget *w);
    // A button's caption as drawn: shortcut marks taken out.
    static QString drawnCaption(const QString &text);
};

#endif
