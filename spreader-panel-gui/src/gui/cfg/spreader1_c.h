#ifndef SPREADER1_C_H
#define SPREADER1_C_H

#include "cfgFrame.h"

// How the spreader behaves around the operator's controls: retain settings,
// manual mode at speed, spinner at 0 MPH, blast and take-off timer.
class spreader1_c : public cfgFrame
{
    Q_OBJECT

public:
    spreader1_c(tvCore *&core, QWidget *parent);
    ~spreader1_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
