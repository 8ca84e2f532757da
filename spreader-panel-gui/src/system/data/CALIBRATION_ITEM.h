#ifndef CALIBRATION_ITEM_H
#define CALIBRATION_ITEM_H

#include <cstdint>

// One catch-test record.
struct CALIBRATION_ITEM
{
    uint32_t feedback = 0; // Hz
    uint32_t current = 0;  // percent
    uint32_t time = 0;     // seconds, whole (as the settings file keeps it)
    uint32_t weight = 0;
    uint32_t timeMs = 0;   // the run as measured; 0 for a record read from the file

    // How long the output ran.
    uint64_t runMs() const { return timeMs != 0 ? timeMs : uint64_t(time) * 1000; }
};

#endif
