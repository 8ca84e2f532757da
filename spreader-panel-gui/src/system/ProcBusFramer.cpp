/*
 * Turns messages into serial frames and finds frames in a stream of received bytes. encode()
 * writes a whole frame at once, while push() takes one byte at a time and keeps its place in
 * rxMsg.stage, so a frame may be spread over many reads. Both check the length before they copy
 * data.
 */
#include "ProcBusFramer.h"

#include <cstring>

namespace {
const uint8_t MARKER[4] = {0x54, 0x76, 0x4D, 0x42}; // "TvMB"
const uint32_t MARKER_WORD = 0x54764D42u;
}

int ProcBusFramer::encode(const PROCBUS_MSG &msg, uint8_t *buf, int bufSize)
{
    const int n = msg.length;
    if (n > MAX_TX_LENGTH || bufSize < n + FRAME_OVERHEAD)
        return 0;
    crc16 c;
    const unsigned int crc = c.calculate(msg.data, unsigned(n));
    std::memcpy(buf, MARKER, 4);
    buf[4] = msg.id;
    buf[5] = msg.length;
    std::memcpy(buf + 6, msg.data, size_t(n));
    buf[6 + n] = uint8_t(crc & 0xFF);
    buf[7 + n] = uint8_t((crc >> 8) & 0xFF);
    buf[8 + n] = 0x0D;
    buf[9 + n] = 0x0A;
    return n + FRAME_OVERHEAD;
}

ProcBusFramer::Result ProcBusFramer::push(uint8_t b)
{
    PROCBUS_MSG &m = rxMsg;
    // Tested before b is shifted in, so b is the id that follows the marker.
    const bool afterMarker = window == MARKER_WORD;
    window = (window << 8) | b;

    // A marker restarts the parser whatever it was doing.
    if (afterMarker) {
        m.stage = 1;
        m.id = b;
        return RX_NONE;
    }
    switch (m.stage) {
    case 1:
        m.ptr = 0;
        if (b <= MAX_RX_LENGTH) {
            m.length = b;
            // An empty message goes straight to its CRC.
            m.stage = b == 0 ? 3 : 2;
        } else {
            m.stage = 0;
        }
        break;
    case 2:
        m.data[m.ptr++] = b;
        if (m.ptr >= m.length)
            m.stage = 3;
        break;
    case 3:
        m.checksum = b;
        m.stage = 4;
        break;
    case 4:
        m.stage = 0;
        m.checksum |= uint32_t(b) << 8;
        return checker.check(m.data, m.length, m.checksum) ? RX_GOOD : RX_BAD_CRC;
    // Stage 0 waits for a marker; the CR and LF behind a CRC pass through here unchecked.
    default:
        break;
    }
    return RX_NONE;
}

void ProcBusFramer::reset()
{
    rxMsg = PROCBUS_MSG();
    window = 0;
}
