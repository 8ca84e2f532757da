#ifndef CYPANEL_H
#define CYPANEL_H

#include "MOD_CORE.h"

// Keypad control panel.
struct CYPANEL
{
    MOD_CORE c;
    Shared<bool> inputs[8] = {};
};

#endif
