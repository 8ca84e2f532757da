#ifndef CALIBRATION_ITEM_H
#define CALIBRATION_ITEM_H

#include <cstdint>

#include "Shared.h"

// One catch-test record; the dialog writes it while the core thread saves it.
struct CALIBRATION_ITEM
{
    Shared<uint32_t> feedback = 0; // Hz
    Shared<uint32_t> current = 0;  // percent
    Shared<uint32_t> time = 0;     // seconds, whole (as the settings file keeps it)
    Shared<uint32_t> weight = 0;
    Shared<uint32_t> timeMs = 0;   // the run as measured; 0 for a record read from the file

    // How long the output ran.
    uint64_t runMs() const
    {
        const uint32_t ms = timeMs;
        return ms != 0 ? ms : uint64_t(time) * 1000;
    }
};

#endif
