#ifndef AUXSPREAD_C_H
#define AUXSPREAD_C_H

#include "cfgFrame.h"

// The active spreader body, the ground-speed warning and, with a directional
// spinner body, the spin mode and lane width.
class auxspread_c : public cfgFrame
{
    Q_OBJECT

public:
    auxspread_c(tvCore *&core, QWidget *parent);
    ~auxspread_c() override;

    void update() override;
    void updateStatic() override;

private:
    bool bodiesPending = false; // the body labels wait for the list's lock
};

#endif
