#ifndef CRC16_H
#define CRC16_H

#include <cstdint>
#include <vector>

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final XOR),
// one-shot or fed byte by byte.
class crc16
{
public:
    unsigned int calculate(const unsigned char *source, unsigned int length) const;
    bool check(const unsigned char *source, unsigned int length, unsigned int crc) const;

    // The names the updater and the WiFi daemon use.
    unsigned int crc16_calculate(const unsigned char *source, unsigned int length) const
    {
        return calculate(source, length);
    }
    bool crc16_check(const unsigned char *source, unsigned int length, unsigned int crc) const
    {
        return check(source, length, crc);
    }
    // Over a byte list, first to last or (reverse) last to first; 0xFFFF when empty.
    unsigned int crc16_calculate(std::vector<uint8_t> bytes, bool reverse) const;

    void inc_reset();
    void inc_push(unsigned int data);
    unsigned int inc_get() const;

    static const uint32_t table[256];

private:
    uint32_t crcAccum = 0xFFFF;
};

#endif
