#ifndef DATALOGGING2_C_H
#define DATALOGGING2_C_H

#include "cfgFrame.h"

// Datalog settings: interval, log clear mode, e-mail address and the five
// route identifiers.
class datalogging2_c : public cfgFrame
{
    Q_OBJECT

public:
    datalogging2_c(tvCore *&core, QWidget *parent);
    ~datalogging2_c() override;

    void update() override;
    void updateStatic() override;
};

#endif
