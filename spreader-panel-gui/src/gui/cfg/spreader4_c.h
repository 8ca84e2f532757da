#ifndef SPREADER4_C_H
#define SPREADER4_C_H

#include "cfgFrame.h"

// Names of the five alternate products and their ratios to the main product.
class spreader4_c : public cfgFrame
{
    Q_OBJECT

public:
    spreader4_c(tvCore *&core, QWidget *parent);
    ~spreader4_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
