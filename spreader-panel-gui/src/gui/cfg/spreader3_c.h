#ifndef SPREADER3_C_H
#define SPREADER3_C_H

#include "cfgFrame.h"

// The six fixed granular preset rates (fixed preset mode only).
class spreader3_c : public cfgFrame
{
    Q_OBJECT

public:
    spreader3_c(tvCore *&core, QWidget *parent);
    ~spreader3_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
