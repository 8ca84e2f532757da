#ifndef DATALOGGING3_C_H
#define DATALOGGING3_C_H

#include "cfgFrame.h"

// The ten driver identifiers the operator picks from.
class datalogging3_c : public cfgFrame
{
    Q_OBJECT

public:
    datalogging3_c(tvCore *&core, QWidget *parent);
    ~datalogging3_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
