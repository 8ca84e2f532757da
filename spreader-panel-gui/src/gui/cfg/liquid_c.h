#ifndef LIQUID_C_H
#define LIQUID_C_H

#include "cfgFrame.h"

// Liquid tank size and, with a ratio pre-wet body, the pre-wet liquid ratio
// and the weight of the liquid.
class liquid_c : public cfgFrame
{
    Q_OBJECT

public:
    liquid_c(tvCore *&core, QWidget *parent);
    ~liquid_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
