/*
 * Picks a font size, face and line layout that keep a text whole in a widget's fixed box, and cuts
 * the text when none does. apply() measures the box, lets choose() search for a fit, and writes
 * the result into the widget's style sheet and dynamic properties. setText() then uses shown() to
 * place line breaks or "…" from that stored fit. Labels and line edits run apply() on a new text;
 * buttons reuse the last fit, so apply() has to come first for them. fullText() gives back the
 * uncut text from the same properties.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QVariant>

const char *const TextFit::NARROW_FAMILY = "DejaVu Sans Condensed";
const char *const TextFit::FULL_TEXT = "textFitFull";

namespace {
// State kept on the widget between calls: the unfitted font and the sheet it was measured under,
// the parts of the last Fit, and the text last put on the widget.
const char *const BASE_FONT = "textFitBaseFont";
const char *const OWN_SHEET = "textFitOwnSheet";
const char *const FIT_PX = "textFitPx";
const char *const FIT_NARROW = "textFitNarrow";
const char *const FIT_WRAP = "textFitWrap";
const char *const FIT_LIGHT = "textFitLight";
const char *const FIT_WHOLE = "textFitWhole";
const char *const SHOWN_TEXT = "textFitShown";

// A font set in points reports a pixelSize() of -1, so its real size is taken from QFontInfo.
int pixelsOf(const QFont &f)
{
    return f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
}

// Drops carriage returns so that a CR LF pair counts as one line break and adds no width.
QString lineText(QString text)
{
    return text.remove(QLatin1Char('\r'));
}

// Greedy breaks at blanks; empty when a word alone is wider than `width`.
QStringList breakLines(const QFontMetrics &fm, const QString &text, int width)
{
    QStringList out;
    // An empty paragraph still adds an empty line, so a successful result has at least one entry
    // and an empty list can stand for failure.
    for (const QString &para : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString &word : para.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (fm.horizontalAdvance(word) > width)
                return {};
            const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (fm.horizontalAdvance(joined) <= width) {
                line = joined;
            } else {
                // The line is not empty here: a word alone has already passed the width test, so
                // only a joined pair can be too wide.
                out << line;
                line = word;
            }
        }
        out << line;
    }
    return out;
}

// The text's start in all lines but the last, which holds its end after "…":
// names that differ only at their end still read apart.
QString cutMiddle(const QFontMetrics &fm, QString t, int width, int rows)
{
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (rows <= 1)
        return fm.elidedText(t, Qt::ElideMiddle, width);
    QStringList lines;
    int pos = 0;
    for (int r = 0; r < rows - 1 && pos < t.size(); ++r) {
        int n = 0;
        // Takes one more character while the row still fits, measuring the whole piece again so
        // that kerning is counted.
        while (pos + n < t.size() && fm.horizontalAdvance(t.mid(pos, n + 1)) <= width)
            ++n;
        // A character outside the basic plane takes two QChars; the pair is not split across two
        // rows.
        if (n > 0 && t[pos + n - 1].isHighSurrogate())
            --n;
        // A full line breaks at its last blank when it has one.
        if (pos + n < t.size()) {
            // The search starts at the character after the row, so a row that ends exactly with a
            // word keeps it: in "ab cd" with n = 2 the blank at 2 is found and n stays 2. With no
            // blank after pos the word is broken where the row is full.
            const int blank = int(t.lastIndexOf(QLatin1Char(' '), pos + n));
            if (blank > pos)
                n = blank - pos;
        }
        // Not even one character fits; without this the loop would add empty rows.
        if (n == 0)
            break;
        lines << t.mid(pos, n);
        pos += n;
        while (pos < t.size() && t[pos] == QLatin1Char(' '))
            ++pos;
    }
    const QString rest = t.mid(pos);
    lines << (fm.horizontalAdvance(rest) <= width ? rest : fm.elidedText(rest, Qt::ElideLeft, width));
    return lines.join(QLatin1Char('\n'));
}

bool allFit(const QFont &f, const QStringList &texts, const QSize &box, bool wrap)
{
    for (const QString &t : texts)
        if (!TextFit::fits(f, t, box, wrap))
            return false;
    return true;
}

// Qt::ElideLeft and the other cuts do not matter here; a widget of another kind gives a null
// rectangle, which apply() takes as nothing to fit.
QRect boxOf(QWidget *w, int rotation)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return TextFit::buttonBox(b, rotation);
    if (auto *l = qobject_cast<QLabel *>(w))
        return TextFit::labelBox(l);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return TextFit::entryBox(e);
    return QRect();
}

// Reads back what apply() stored. On a widget never fitted, px is 0, which fontOf() takes as "keep
// the font's size", and whole counts as true.
TextFit::Fit storedFit(const QWidget *w)
{
    TextFit::Fit f;
    f.px = w->property(FIT_PX).toInt();
    f.narrow = w->property(FIT_NARROW).toBool();
    f.light = w->property(FIT_LIGHT).toBool();
    f.wrap = w->property(FIT_WRAP).toBool();
    f.whole = !w->property(FIT_WHOLE).isValid() || w->property(FIT_WHOLE).toBool();
    return f;
}
} // namespace

// Compares the widest line's advance and the line count times the font height with the box. For
// example, three lines of 15 px need a height of 45.
bool TextFit::fits(const QFont &font, const QString &text, const QSize &box, bool wrap)
{
    const QFontMetrics fm(font);
    const QString t = lineText(text);
    QStringList lines;
    if (wrap) {
        lines = breakLines(fm, t, box.width());
        // An empty list means one word is wider than the box, which no line break can cure.
        if (lines.isEmpty())
            return false;
    } else {
        lines = t.split(QLatin1Char('\n'));
    }
    int widest = 0;
    for (const QString &l : lines)
        widest = std::max(widest, fm.horizontalAdvance(l));
    return widest <= box.width() && int(lines.size()) * fm.height() <= box.height();
}

// Steps down one pixel at a time and stops at the first size that fits. minPx itself is returned
// untested, so the caller has to check it, as choose() does: from 20 px with a minimum of 12,
// sizes 20 to 13 are tried and 12 is what remains.
int TextFit::pixelSize(const QFont &font, const QStringList &texts, const QSize &box, bool wrap, int minPx)
{
    QFont f = font;
    int px = pixelsOf(font);
    for (; px > minPx; --px) {
        f.setPixelSize(px);
        if (allFit(f, texts, box, wrap))
            break;
    }
    return px;
}

TextFit::Fit TextFit::choose(const QFont &font, const QStringList &texts, const QSize &box, bool mayWrap,
                             bool wrapFirst)
{
    const int base = std::max(pixelsOf(font), int(MIN_PX));
    // A text of several lines keeps its lines: only a single one takes more.
    for (const QString &t : texts)
        mayWrap = mayWrap && !t.contains(QLatin1Char('\n'));
    // A box that wraps its text takes a second line before a smaller type.
    const bool order[2] = {wrapFirst && mayWrap, !(wrapFirst && mayWrap)};
    // Both layouts are visited, in the chosen order; within one, each face goes down to MIN_PX
    // before the next is tried. A regular face at 12 px therefore wins over a narrow one at 16 px.
    for (bool wrap : order) {
        if (wrap && !mayWrap)
            continue;
        for (int face = 0; face < 3; ++face) {
            // The third face only takes the bold away, so for a font that is not bold it would
            // repeat the second.
            if (face == 2 && !font.bold())
                break;
            Fit fit;
            fit.narrow = face > 0;
            fit.light = face == 2;
            fit.wrap = wrap;
            fit.px = base;
            QFont f = fontOf(font, fit);
            fit.px = pixelSize(f, texts, box, wrap);
            f.setPixelSize(fit.px);
            // pixelSize() may have come back with its untested minimum, so the size is checked
            // before the fit is accepted.
            if (allFit(f, texts, box, wrap))
                return fit;
        }
    }
    // Nothing kept every text whole: take the type that loses the fewest letters and let shown()
    // do the cutting.
    Fit cut;
    cut.px = MIN_PX;
    cut.narrow = true;
    cut.light = font.bold();
    cut.wrap = mayWrap;
    cut.whole = false;
    return cut;
}

QFont TextFit::fontOf(const QFont &font, const Fit &fit)
{
    QFont f = font;
    if (fit.narrow)
        f.setFamily(QString::fromLatin1(NARROW_FAMILY));
    if (fit.light)
        f.setBold(false);
    if (fit.px > 0)
        f.setPixelSize(fit.px);
    return f;
}

QString TextFit::shown(const QFont &font, const QString &text, const QSize &box, const Fit &fit,
                       Qt::TextElideMode cut)
{
    const QFont f = fontOf(font, fit);
    const QFontMetrics fm(f);
    const QString t = lineText(text);
    // Tried without wrapping even when the fit wraps: the fit was chosen for a set of texts, and a
    // short one among them can stay on one line.
    if (fits(f, t, box))
        return t;
    const QStringList broken =
        fit.wrap && !t.contains(QLatin1Char('\n')) ? breakLines(fm, t, box.width()) : QStringList();
    // Breaking at blanks can still give more lines than the box is high; those go on to the cut
    // below.
    if (!broken.isEmpty() && int(broken.size()) * fm.height() <= box.height())
        return broken.join(QLatin1Char('\n'));
    // Cut: as many lines as the box holds, the last one ending in "…".
    const int rows = std::max(1, box.height() / std::max(1, fm.height()));
    if (cut == Qt::ElideMiddle)
        return cutMiddle(fm, t, box.width(), rows);
    // With no usable breaks, the text keeps the lines its own line feeds give it.
    QStringList lines = broken.isEmpty() ? t.split(QLatin1Char('\n')) : broken;
    // Surplus lines are joined into the last row, so the cut falls at the end of the text. With 2
    // rows and 4 lines, the first line stays and the other three become the second row.
    if (lines.size() > rows) {
        const QString rest = QStringList(lines.mid(rows - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, rows - 1);
        lines << rest;
    }
    for (QString &l : lines)
        if (fm.horizontalAdvance(l) > box.width())
            l = fm.elidedText(l, Qt::ElideRight, box.width());
    return lines.join(QLatin1Char('\n'));
}

QRect TextFit::buttonBox(const QAbstractButton *b, int rotation)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    // At 90 or 270 degrees the caption runs along the button's height, so a button 60 wide and 200
    // high is measured as 200 by 60; at 180 nothing is swapped.
    if (rotation % 180 != 0)
        opt.rect = QRect(0, 0, b->height(), b->width());
    opt.text = b->text();
    return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
}

QRect TextFit::labelBox(const QLabel *l)
{
    QRect r = l->contentsRect();
    const int m = l->margin();
    r.adjust(m, m, -m, -m);
    return r;
}

QRect TextFit::entryBox(const QLineEdit *e)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    // QLineEdit keeps two pixels clear at each side of its text.
    r.adjust(2, 0, -2, 0);
    return r;
}

void TextFit::apply(QWidget *w, const QStringList &texts, const QString &ownSheet, int rotation)
{
    // The type the panel's style gives, measured without a fitted size.
    if (!w->property(BASE_FONT).isValid() || w->property(OWN_SHEET).toString() != ownSheet ||
        !w->styleSheet().startsWith(ownSheet)) {
        // The fitted size has to leave the sheet before the font is read, or the last fit would
        // become the new base and the type could shrink but never grow back.
        if (w->styleSheet() != ownSheet)
            w->setStyleSheet(ownSheet);
        // Style sheet fonts reach the widget when it is polished, so w->font() is read after this.
        w->ensurePolished();
        w->setProperty(BASE_FONT, w->font());
        w->setProperty(OWN_SHEET, ownSheet);
    }
    const QFont base = w->property(BASE_FONT).value<QFont>();
    const QRect box = boxOf(w, rotation);
    if (box.isNull())
        return;
    QStringList plain;
    const bool button = qobject_cast<QAbstractButton *>(w) != nullptr;
    const QLabel *label = qobject_cast<QLabel *>(w);
    // Shortcut marks are not drawn, so they must not count towards a caption's width.
    for (const QString &t : texts)
        plain << (button ? drawnCaption(t) : t);
    // A message box of several lines breaks a text before it shrinks it; a
    // caption of one or two lines stays on one line as long as it can.
    const bool message = label && label->wordWrap() && box.height() >= 3 * QFontMetrics(base).height();
    Fit fit;
    fit.px = pixelsOf(base);
    // A box without area keeps the base type uncut; a line edit draws a single line and so may not
    // wrap.
    if (box.width() > 0 && box.height() > 0)
        fit = choose(base, plain, box.size(), qobject_cast<QLineEdit *>(w) == nullptr, message);
    w->setProperty(FIT_PX, fit.px);
    w->setProperty(FIT_NARROW, fit.narrow);
    w->setProperty(FIT_LIGHT, fit.light);
    w->setProperty(FIT_WRAP, fit.wrap);
    w->setProperty(FIT_WHOLE, fit.whole);
    QString sheet = ownSheet;
    if (fit.narrow)
        sheet += QString("font-family: \"%1\";").arg(QString::fromLatin1(NARROW_FAMILY));
    if (fit.light)
        sheet += QStringLiteral("font-weight: normal;");
    // When the base type fits, no size is written and the panel's style stays in charge.
    if (fit.narrow || fit.px < pixelsOf(base))
        sheet += QString("font-size: %1px;").arg(fit.px);
    // Setting a style sheet polishes the widget again, so an unchanged one is left alone.
    if (w->styleSheet() != sheet)
        w->setStyleSheet(sheet);
}

void TextFit::setText(QLabel *l, const QString &text, const QString &ownSheet)
{
    if (fullText(l) == text && l->property(BASE_FONT).isValid() && l->property(OWN_SHEET).toString() == ownSheet)
        return;
    // A name from data is never read as markup.
    l->setTextFormat(Qt::PlainText);
    // Has to come before shown(), which works from the base font and the fit stored here.
    apply(l, {text}, ownSheet);
    const QString s = shown(l->property(BASE_FONT).value<QFont>(), text, labelBox(l).size(), storedFit(l));
    // An invalid QVariant removes the property, so a text shown unchanged leaves no old full text
    // behind.
    l->setProperty(FULL_TEXT, s == text ? QVariant() : QVariant(text));
    l->setProperty(SHOWN_TEXT, s);
    l->setText(s);
}

// Does not choose a new fit: the type stays as apply() set it, and a longer caption is cut.
void TextFit::setText(QAbstractButton *b, const QString &text, int rotation, Qt::TextElideMode cut)
{
    QString s = text;
    // Cut only to a box the button has been given (a resize fits it again).
    if (b->property(BASE_FONT).isValid() && b->testAttribute(Qt::WA_Resized))
        s = shown(b->property(BASE_FONT).value<QFont>(), text, buttonBox(b, rotation).size(), storedFit(b),
                  cut);
    b->setProperty(FULL_TEXT, s == text ? QVariant() : QVariant(text));
    // Doubled after the full text is stored and before SHOWN_TEXT, which must equal what b->text()
    // returns. "R&D" is set as "R&&D", and fullText() turns it back into "R&D".
    s.replace(QLatin1Char('&'), QLatin1String("&&"));
    b->setProperty(SHOWN_TEXT, s);
    if (b->text() != s)
        b->setText(s);
}

void TextFit::setText(QLineEdit *e, const QString &text)
{
    apply(e, {text});
    const QString s = shown(e->property(BASE_FONT).value<QFont>(), text, entryBox(e).size(), storedFit(e));
    e->setProperty(FULL_TEXT, s == text ? QVariant() : QVariant(text));
    e->setProperty(SHOWN_TEXT, s);
    if (e->text() != s)
        e->setText(s);
    // Read from its first letter, not scrolled to its end.
    e->setCursorPosition(0);
}

QString TextFit::fullText(const QWidget *w)
{
    QString now;
    if (auto *l = qobject_cast<const QLabel *>(w))
        now = l->text();
    else if (auto *e = qobject_cast<const QLineEdit *>(w))
        now = e->text();
    else if (auto *b = qobject_cast<const QAbstractButton *>(w))
        now = b->text();
    // The whole text counts only while the widget still shows what was made of it.
    const QVariant full = w->property(FULL_TEXT);
    // If other code has changed the widget's text since, the stored full text is stale and the
    // current text is returned.
    if (full.isValid() && w->property(SHOWN_TEXT).toString() == now)
        return full.toString();
    return qobject_cast<const QAbstractButton *>(w) ? drawnCaption(now) : now;
}

QString TextFit::drawnCaption(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // The mark is skipped and the next character taken as it is: "&Edit" gives "Edit", "&&"
        // gives "&", and a lone "&" at the end stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}
