#ifndef ALERTICONPANEL_H
#define ALERTICONPANEL_H

#include <QFrame>
#include <QList>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;

// A grid of 45 x 45 slots showing the icons of the active icon alerts, in
// the order they came, without gaps.
class AlertIconPanel : public QFrame
{
    Q_OBJECT

public:
    AlertIconPanel(int w, int h, QWidget *parent);
    ~AlertIconPanel() override;

    bool hasAlert() const { return !alertQueue.empty(); }
    // Slot of the id, or -1.
    int searchQueue(const std::string &id) const;

    uint8_t slotCount() const { return maxSize; }
    QLabel *slotLabel(int i) const { return alertDisplay.value(i); }

public slots:
    void triggerAlertIcon(std::string id, std::string image);
    void alertOff(std::string id);

private:
    std::vector<std::string> alertQueue;
    QList<QLabel *> alertDisplay;
    uint8_t maxSize = 0;
};

#endif
