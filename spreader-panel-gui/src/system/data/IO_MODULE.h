/*
 * Holds one output module's status and settings as separately atomic fields: a reader gets each
 * value whole, but two fields read in turn may come from different moments.
 */
#ifndef IO_MODULE_H
#define IO_MODULE_H

#include "MOD_CORE.h"

// Output module: 12 outputs, 6 analog, 4 digital and 4 pulse inputs.
struct IO_MODULE
{
    MOD_CORE c;
    Shared<uint8_t> current[12] = {};
    Shared<uint8_t> fault[12] = {};
    Shared<uint8_t> request[12] = {};
    Shared<uint8_t> oc[12] = {};
    Shared<uint8_t> outModes[12] = {};
    Shared<uint8_t> inrush = 0;
    Shared<uint8_t> analog[6] = {};
    Shared<bool> digital[4] = {};
    PWM_IN pwm[4];
    Shared<bool> digPol[2] = {};
    Shared<bool> dpwm = false;
    Shared<uint8_t> ref = 255;
};

#endif
