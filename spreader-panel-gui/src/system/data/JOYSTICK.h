/*
 * Keeps one joystick's axes, buttons and flags as separate atomic values; the abbr strings are
 * plain text.
 */
#ifndef JOYSTICK_H
#define JOYSTICK_H

#include <cstdint>
#include <string>

#include "Shared.h"

struct JOYSTICK
{
    Shared<int8_t> axis[10] = {};
    Shared<bool> buttons[6] = {};
    Shared<bool> available = false;
    Shared<bool> reqTrigger = false;
    Shared<bool> required = false;
    Shared<uint8_t> type = 0;
    std::string abbr[3];
};

#endif
