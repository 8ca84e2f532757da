#ifndef MOD_CORE_H
#define MOD_CORE_H

#include <cstdint>
#include <string>

// Part common to every bus module record.
struct MOD_CORE
{
    uint8_t swVersion[3] = {0, 0, 0}; // shown [2].[1].[0]
    uint8_t mode = 0;
    bool available = false;
    bool lostCom = false;
    uint8_t error = 0;
    std::string serial;               // 12 hex digits; survives the module reset
    bool required = false;
    uint32_t cfghash = 0;
    uint8_t hwRev = 0;
};

// One pulse input of a module.
struct PWM_IN
{
    uint8_t dc = 0;
    uint8_t dc2 = 0;
    uint32_t freq = 0;
};

#endif
