/*
 * Creates its slot labels up front, hidden, and fills them from the first on as alerts arrive.
 * Slot i belongs to alertQueue[i]: triggerAlertIcon appends to both, and alertOff closes the gap
 * in both, so the two must be changed together.
 */
#include "AlertIconPanel.h"

#include "AlertIcons.h"

#include <QLabel>
#include <QPixmap>
#include <cstdio>

AlertIconPanel::AlertIconPanel(int w, int h, QWidget *parent) : QFrame(parent)
{
    setFixedSize(w > 0 ? w : 0, h > 0 ? h : 0);
    const int columns = w > 0 ? w / 55 : 0;
    const int rows = h > 0 ? h / 45 : 0;
    // Too small for one slot: maxSize stays 0 and triggerAlertIcon ignores its calls.
    if (columns <= 0 || rows <= 0)
        return;
    const int hGap = (w - 50 * columns) / (columns + 1);
    // The height left over is shared between the gaps: 100 pixels hold 2 rows and leave 10, so
    // each gap is 10 / 3 = 3 and the rows start at 3 and 51.
    const int vGap = (h % 45) / (rows + 1);
    for (int r = 0; r < rows; ++r) {
        const int y = vGap + r * (vGap + 45);
        // The cap keeps the count within the uint8_t of maxSize; 256 would wrap to 0.
        for (int c = 0; c < columns && alertDisplay.size() < 255; ++c) {
            const int x = hGap + c * (hGap + 45);
            QLabel *l = new QLabel(QString(), this);
            l->setGeometry(x, y, 45, 45);
            l->setAlignment(Qt::AlignCenter);
            l->hide();
            alertDisplay.append(l);
        }
    }
    maxSize = static_cast<uint8_t>(alertDisplay.size());
}

AlertIconPanel::~AlertIconPanel() = default;

int AlertIconPanel::searchQueue(const std::string &id) const
{
    for (size_t i = 0; i < alertQueue.size(); ++i)
        if (alertQueue[i] == id)
            return static_cast<int>(i);
    return -1;
}

void AlertIconPanel::triggerAlertIcon(std::string id, std::string image)
{
    // An alert that finds the panel full is dropped, not kept for a slot that comes free later.
    if (searchQueue(id) >= 0 || alertQueue.size() >= maxSize)
        return;
    QLabel *l = alertDisplay[static_cast<int>(alertQueue.size())];
    // Queued before the icon is loaded: an icon that fails leaves an empty slot, but the alert
    // still counts in hasAlert.
    alertQueue.push_back(id);
    // The other panel of the screen shows the same icon: decoded once for both.
    std::string why;
    const QPixmap icon = AlertIcons::load(image, why);
    if (icon.isNull())
        std::fprintf(stderr, "Alert icon %s not shown: %s\n", image.c_str(), why.c_str());
    l->setPixmap(icon);
    l->show();
}

void AlertIconPanel::alertOff(std::string id)
{
    const int at = searchQueue(id);
    if (at < 0)
        return;
    const int used = static_cast<int>(alertQueue.size());
    // With A, B, C shown, removing A copies B and C one slot down, and only the third label is
    // hidden.
    for (int i = at; i + 1 < used; ++i) {
        alertQueue[i] = alertQueue[i + 1];
        alertDisplay[i]->setPixmap(alertDisplay[i + 1]->pixmap());
    }
    alertDisplay[used - 1]->hide();
    alertDisplay[used - 1]->setPixmap(QPixmap());
    alertQueue.pop_back();
}
