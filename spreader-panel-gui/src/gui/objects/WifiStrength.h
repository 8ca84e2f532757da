#ifndef WIFISTRENGTH_H
#define WIFISTRENGTH_H

#include <QFrame>
#include <cstdint>
#include <sys/types.h>

// Signal-strength bars: horizontal (growing to the right) or vertical
// (narrowing downward), filled up to a bound count.
class WifiStrength : public QFrame
{
    Q_OBJECT

public:
    WifiStrength(bool vert, u_int8_t maxBars, u_int8_t *value, QWidget *parent);
    ~WifiStrength() override;

    // The page's poll: schedules a repaint when the bound count changed.
    void process();

    u_int8_t shownBars() const { return lastBars; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool drawVert;
    u_int8_t *container;
    u_int8_t maxBars;
    u_int8_t lastBars;
};

#endif
