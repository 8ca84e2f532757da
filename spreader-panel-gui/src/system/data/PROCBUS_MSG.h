#ifndef PROCBUS_MSG_H
#define PROCBUS_MSG_H

#include <cstdint>

// One controller-link message: queued for sending, or the receiver's record
// under construction (checksum, stage and ptr belong to the receiver).
struct PROCBUS_MSG
{
    uint8_t id = 0;
    uint8_t data[80] = {};
    uint32_t checksum = 0;
    uint8_t length = 0;
    uint8_t stage = 0;
    uint8_t ptr = 0;
};

#endif
