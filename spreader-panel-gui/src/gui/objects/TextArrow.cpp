/*
 * Draws a byte as a bar with an arrow head and a caption, computing the geometry afresh in
 * paintEvent(). The setters always request a repaint, except setCDValue(), while the polled
 * update() repaints only when the byte differs from the one last drawn. Bound pointers are kept
 * but not owned, so their targets must outlive the widget's use of them.
 */
#include "TextArrow.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cstdio>

TextArrow::TextArrow(QString text, bool rev, QWidget *parent)
    : QWidget(parent), textContainer(text), offset(60), maxLength(33), arrowWidth(40), reverse(rev), valOffset(0),
      lastValue(0), valCont(nullptr), c_dispValue(nullptr)
{
}

TextArrow::~TextArrow() = default;

void TextArrow::setDefaults(int off, int maxLen, int arrowW, bool rev)
{
    offset = off;
    maxLength = maxLen;
    arrowWidth = arrowW;
    reverse = rev;
    // Qualified because this class's own update() does nothing while the byte is unchanged.
    QWidget::update();
}

void TextArrow::setLength(int l)
{
    maxLength = l;
    QWidget::update();
}

void TextArrow::setAppendText(QString text)
{
    textContainer = text;
    QWidget::update();
}

void TextArrow::setContainer(u_int8_t *cont)
{
    valCont = cont;
    QWidget::update();
}

void TextArrow::setCDValue(std::string *val)
{
    c_dispValue = val;
}

void TextArrow::setValOffset(double val)
{
    valOffset = val;
    QWidget::update();
}

void TextArrow::update()
{
    if (!valCont || sharedLoad(valCont) == lastValue)
        return;
    lastValue = sharedLoad(valCont);
    repaint();
}

int TextArrow::barLength(int v) const
{
    const int W = width();
    // No length to scale by (a lane width or distance of 0): the bar is full.
    if (maxLength <= 0)
        return std::max(0, W - arrowWidth);
    // The bar is offset long at 0 and leaves room for the head at maxLength: width 300, offset 60,
    // head 40 and maxLength 20 give 160 for 10 and 260 for 20. Larger values run past that.
    return int(offset + v * (double(W - offset - arrowWidth) / double(maxLength)));
}

QString TextArrow::valueText(int v) const
{
    char buf[32];
    // An offset brings in a decimal: 1.5 with value 3 gives "4.5 ".
    if (valOffset == 0)
        std::snprintf(buf, sizeof buf, "%d ", v);
    else
        std::snprintf(buf, sizeof buf, "%.1f ", valOffset + v);
    return QString::fromLatin1(buf) + textContainer;
}

void TextArrow::paintEvent(QPaintEvent *)
{
    const int v = valCont ? sharedLoad(valCont) : 0;
    // Noted here too, so the next poll does not repaint a value already drawn.
    lastValue = uint8_t(v);
    const int W = width(), H = height();
    const int L = barLength(v);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    const int barX = reverse ? W - L : 0;
    p.drawRect(QRect(barX, H / 4, L, H / 2));
    QPolygon head;
    if (reverse) {
        const int base = W - L;
        head << QPoint(base, 0) << QPoint(base, H) << QPoint(std::max(0, base - arrowWidth), H / 2);
    } else {
        head << QPoint(L, 0) << QPoint(L, H) << QPoint(L + arrowWidth, H / 2);
    }
    p.drawPolygon(head);

    const QString t = valueText(v);
    // The caption is handed out only while painting, so the string is as recent as the last paint.
    if (c_dispValue)
        *c_dispValue = t.toLatin1().toStdString();
    p.setPen(palette().color(QPalette::Text));
    if (reverse)
        p.drawText(QRect(W - L - 10, H / 4, L, H / 2), Qt::AlignRight | Qt::AlignVCenter, t);
    else
        p.drawText(QRect(7, H / 4, L, H / 2), Qt::AlignLeft | Qt::AlignVCenter, t);
}
