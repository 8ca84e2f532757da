#ifndef CALIBRATION_ITEM_H
#define CALIBRATION_ITEM_H

#include <cstdint>

// One catch-test record.
struct CALIBRATION_ITEM
{
    uint32_t feedback = 0; // Hz
    uint32_t current = 0;  // percent
    uint32_t time = 0;     // seconds
    uint32_t weight = 0;
};

#endif
