#ifndef SPREADER2_C_H
#define SPREADER2_C_H

#include "cfgFrame.h"

// The main granular product, the ground-speed calibration with its one-tap
// run, and the granular preset mode with the ranged presets.
class spreader2_c : public cfgFrame
{
    Q_OBJECT

public:
    spreader2_c(tvCore *&core, QWidget *parent);
    ~spreader2_c() override;

    void update() override;
    void updateStatic() override;

public slots:
    void gsCalibration();

private slots:
    void presetModeChanged();
    void rangeStepped();

private:
    bool lastMode;
};

#endif
