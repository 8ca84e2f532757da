/*
 * Groups an input module's values, each atomic by itself, not as a set.
 */
#ifndef I_MODULE_H
#define I_MODULE_H

#include "MOD_CORE.h"

// Multi-function input module.
struct I_MODULE
{
    MOD_CORE c;
    Shared<uint8_t> analog[12] = {};
    Shared<bool> digital[4] = {};
    PWM_IN pwm[4];
    Shared<bool> digPol[2] = {};
    Shared<uint8_t> ref = 255;
};

#endif
