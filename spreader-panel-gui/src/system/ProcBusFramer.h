#ifndef PROCBUSFRAMER_H
#define PROCBUSFRAMER_H

#include "PROCBUS_MSG.h"
#include "crc16.h"

#include <cstdint>

// Frame codec of the controller link: "TvMB", id, length n, n data bytes,
// CRC-16 of the data (low byte first), CR, LF.
class ProcBusFramer
{
public:
    enum {
        MAX_RX_LENGTH = 60,  // longest data part accepted
        MAX_TX_LENGTH = 70,  // longest data part sent (frame buffer of 80)
        FRAME_OVERHEAD = 10,
        TX_BUFFER_SIZE = 80,
    };
    enum Result { RX_NONE, RX_GOOD, RX_BAD_CRC };

    // Fills buf with the frame of msg; returns its size, or 0 when the data
    // part is longer than MAX_TX_LENGTH or buf is too small.
    static int encode(const PROCBUS_MSG &msg, uint8_t *buf, int bufSize);

    // Feeds one received byte. RX_GOOD: rxMsg holds a whole message with a
    // good CRC; RX_BAD_CRC: a whole frame whose CRC did not match.
    Result push(uint8_t b);

    // Forgets any frame under way.
    void reset();

    // The message under construction and the parser state.
    PROCBUS_MSG rxMsg;

private:
    // The last four bytes seen, across reads, so a marker split between two
    // reads is still found.
    uint32_t window = 0;
    crc16 checker;
};

#endif
