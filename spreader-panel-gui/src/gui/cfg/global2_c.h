#ifndef GLOBAL2_C_H
#define GLOBAL2_C_H

#include "cfgFrame.h"

// Motor PWM frequency, the weather sensor's temperatures with the road
// temperature offset, and the temperature alert thresholds.
class global2_c : public cfgFrame
{
    Q_OBJECT

public:
    global2_c(tvCore *&core, QWidget *parent);
    ~global2_c() override;

    void update() override;
    void updateStatic() override;

public slots:
    void tempOffsetUp();
    void tempOffsetDown();
};

#endif
