#ifndef FUNCTION_H
#define FUNCTION_H

#include <cstdint>
#include <string>

#include "Shared.h"

// One hydraulic function of a function group. What the pages and remote
// items set after a load is shared with the core thread's push and save.
class Function
{
public:
    enum FUNCT_TYPES { F_PROPORTIONAL = 0, F_ONOFF = 1, F_BODY = 2 };

    uint8_t index = 0;
    std::string name;
    std::string groupName;
    std::string groupId;
    uint8_t oppositeId = 0;
    std::string opposite_idS;
    std::string opposite_name;
    FUNCT_TYPES type = F_PROPORTIONAL;
    bool latch = false;
    bool canSetDoubleAct = false;
    uint8_t canSetFloat = 0;
    bool canSetFlow = false;
    bool groupWithOpposite = false;
    bool drawn = false;
    uint8_t reliefProfile = 0;
    uint8_t mValveReq = 0;
    uint8_t maxCurrent = 200;
    uint8_t joystick[4] = {};
    uint8_t button[2] = {};
    uint8_t output[5][2] = {};
    Shared<bool> doubleActEn = false;
    Shared<uint8_t> floatType = 0;
    Shared<uint8_t> flow[2] = {0, 50};
    Shared<uint8_t> rpress = 0;
    Shared<uint8_t> pfpress = 0;
    bool eretract = false;
    uint8_t bodyType = 0;
    bool engageMode = false;
};

#endif
