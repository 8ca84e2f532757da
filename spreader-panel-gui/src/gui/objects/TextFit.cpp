#include "TextFit.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>

namespace {
int pixelsOf(const QFont &f)
{
    return f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
}

QString lineText(QString text)
{
    return text.remove(QLatin1Char('\r'));
}
}

bool TextFit::fits(const QFont &font, const QString &text, const QSize &box, bool wrap)
{
    const QFontMetrics fm(font);
    const QString t = lineText(text);
    if (wrap) {
        const QRect r = fm.boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, t);
        return r.width() <= box.width() && r.height() <= box.height();
    }
    const QStringList lines = t.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString &l : lines)
        widest = std::max(widest, fm.horizontalAdvance(l));
    return widest <= box.width() && int(lines.size()) * fm.height() <= box.height();
}

int TextFit::pixelSize(const QFont &font, const QStringList &texts, const QSize &box, bool wrap)
{
    QFont f = font;
    int px = pixelsOf(font);
    for (; px > MIN_PX; --px) {
        f.setPixelSize(px);
        bool all = true;
        for (const QString &t : texts)
            all = all && fits(f, t, box, wrap);
        if (all)
            break;
    }
    return px;
}

QRect TextFit::buttonBox(const QAbstractButton *b, int rotation)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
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

void TextFit::apply(QWidget *w, const QStringList &texts, const QString &ownSheet, int rotation)
{
    // The size the panel's style gives, measured once without a fitted size.
    static const char *const BASE_PX = "textFitBasePx";
    int base = w->property(BASE_PX).toInt();
    if (base <= 0 || !w->styleSheet().contains(QLatin1String("font-size"))) {
        if (w->styleSheet() != ownSheet)
            w->setStyleSheet(ownSheet);
        w->ensurePolished();
        base = pixelsOf(w->font());
        w->setProperty(BASE_PX, base);
    }
    QRect box;
    bool wrap = false;
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        box = buttonBox(b, rotation);
    } else if (auto *l = qobject_cast<QLabel *>(w)) {
        box = labelBox(l);
        wrap = l->wordWrap();
    } else {
        return;
    }
    QFont f = w->font();
    f.setPixelSize(base);
    const int px = box.width() > 0 && box.height() > 0 ? pixelSize(f, texts, box.size(), wrap) : base;
    const QString sheet = px < base ? ownSheet + QString("font-size: %1px;").arg(px) : ownSheet;
    if (w->styleSheet() != sheet)
        w->setStyleSheet(sheet);
}

void TextFit::setText(QLabel *l, const QString &text)
{
    if (l->text() == text && l->property("textFitBasePx").isValid())
        return;
    l->setText(text);
    apply(l, {text});
}
