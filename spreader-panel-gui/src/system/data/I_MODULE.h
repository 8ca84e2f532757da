#ifndef I_MODULE_H
#define I_MODULE_H

#include "MOD_CORE.h"

// Multi-function input module.
struct I_MODULE
{
    MOD_CORE c;
    uint8_t analog[12] = {};
    bool digital[4] = {};
    PWM_IN pwm[4];
    bool digPol[2] = {};
    uint8_t ref = 255;
};

#endif
