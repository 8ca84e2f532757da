#ifndef CALIBRATION_ITEM_H
#define CALIBRATION_ITEM_H

#include <cstdint>

#include "Shared.h"

// One catch-test record; the dialog writes it while the core thread saves it.
struct CALIBRATION_ITEM
{
    Shared<uint32_t> feedback = 0; // Hz
    Shared<uint32_t> current = 0;  // percent
    Shared<uint32_t> time = 0;     // seconds
    Shared<uint32_t> weight = 0;
};

#endif
