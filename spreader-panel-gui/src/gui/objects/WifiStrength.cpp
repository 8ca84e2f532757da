/*
 * Draws signal bars from a count that lives outside the widget: process() compares it with the
 * last one seen and schedules a repaint, and paintEvent() reads the count again and draws it.
 */
#include "WifiStrength.h"
#include "Shared.h"

#include <QPainter>

WifiStrength::WifiStrength(bool vert, u_int8_t bars, u_int8_t *value, QWidget *parent)
    : QFrame(parent), drawVert(vert), container(value), maxBars(bars), lastBars(0)
{
}

WifiStrength::~WifiStrength() = default;

void WifiStrength::process()
{
    if (!container || sharedLoad(container) == lastBars)
        return;
    lastBars = sharedLoad(container);
    update();
}

void WifiStrength::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    const int n = maxBars;
    if (n == 0)
        return;
    const int c = container ? sharedLoad(container) : 0;
    const int W = width(), H = height();
    QPainter p(this);
    const QColor full = palette().color(QPalette::Text);
    const QColor empty = palette().color(QPalette::Window);
    if (!drawVert) {
        // Bars and gaps share one width, with a gap at both ends: W = 90 and n = 4 give s = 10 and
        // bars at x = 10, 30, 50 and 70.
        const int s = W / (2 * n + 1);
        const int h = (H - H / 4 - 2) / n;
        for (int i = 0; i < n; ++i) {
            p.setBrush(i < c ? full : empty);
            const int top = h * (n - 1 - i);
            p.drawRect(QRect(QPoint(s * (2 * i + 1), top), QPoint(s * (2 * i + 1) + s - 1, H - 3)));
        }
    } else {
        const int s = H / (2 * n + 1);
        const int d = (W - W / 4) / (2 * n);
        for (int i = 0; i < n; ++i) {
            // Filling starts at the bottom, narrowest bar: n = 4, c = 1 fills only i = 3.
            p.setBrush(n - i <= c ? full : empty);
            const int top = s * (2 * i + 1);
            p.drawRect(QRect(QPoint(d * (i + 1), top), QPoint(W - 1 - d * (i + 1), top + s - 1)));
        }
    }
}
