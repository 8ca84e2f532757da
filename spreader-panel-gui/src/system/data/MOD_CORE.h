#ifndef MOD_CORE_H
#define MOD_CORE_H

#include <cstdint>
#include <string>

#include "Shared.h"

// Part common to every bus module record.
struct MOD_CORE
{
    Shared<uint8_t> swVersion[3] = {0, 0, 0}; // shown [2].[1].[0]
    Shared<uint8_t> mode = 0;
    Shared<bool> available = false;
    Shared<bool> lostCom = false;
    Shared<uint8_t> error = 0;
    std::string serial;               // 12 hex digits; survives the module reset
    Shared<bool> required = false;
    Shared<uint32_t> cfghash = 0;
    Shared<uint8_t> hwRev = 0;
};

// One pulse input of a module.
struct PWM_IN
{
    Shared<uint8_t> dc = 0;
    Shared<uint8_t> dc2 = 0;
    Shared<uint32_t> freq = 0;
};

#endif
