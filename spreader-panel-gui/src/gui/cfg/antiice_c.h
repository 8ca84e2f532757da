#ifndef ANTIICE_C_H
#define ANTIICE_C_H

#include "cfgFrame.h"

// Rate presets of the anti-ice output: a low and a high rate, or three
// fixed rates.
class antiice_c : public cfgFrame
{
    Q_OBJECT

public:
    antiice_c(tvCore *&core, QWidget *parent);
    ~antiice_c() override;

    void update() override;
    void updateStatic() override;

private slots:
    void modeChanged();
    void rangeStepped();

private:
    void layoutRows();

    bool lastState;
};

#endif
