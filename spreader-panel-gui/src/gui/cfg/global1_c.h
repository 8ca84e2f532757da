#ifndef GLOBAL1_C_H
#define GLOBAL1_C_H

#include "cfgFrame.h"

// Hydraulic system: pump type, valve group PWM frequencies, main relief
// pressure and ramp, and the live pump and load pressures.
class global1_c : public cfgFrame
{
    Q_OBJECT

public:
    global1_c(tvCore *&core, QWidget *parent);
    ~global1_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
