#ifndef JOYSTICK_H
#define JOYSTICK_H

#include <cstdint>
#include <string>

struct JOYSTICK
{
    int8_t axis[10] = {};
    bool buttons[6] = {};
    bool available = false;
    bool reqTrigger = false;
    bool required = false;
    uint8_t type = 0;
    std::string abbr[3];
};

#endif
