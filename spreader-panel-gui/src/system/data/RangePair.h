#ifndef RANGEPAIR_H
#define RANGEPAIR_H

#include "Shared.h"

#include <cstdint>
#include <cstring>

// The low and high ends of a preset range, two adjacent bytes that the
// controller must never get crossed. Both ends are stored in one access and
// read in one, so a thread that reads the pair (the core building the block)
// never sees one end of a change without the other. The pair's first byte
// must be aligned to two bytes (declare it alignas(2)).
class RangePair
{
public:
    static void load(const uint8_t *first, uint8_t &low, uint8_t &high)
    {
        const uint16_t v = __atomic_load_n(word(first), __ATOMIC_RELAXED);
        uint8_t b[2];
        std::memcpy(b, &v, 2);
        low = b[0];
        high = b[1];
    }
    static void store(uint8_t *first, uint8_t low, uint8_t high)
    {
        const uint8_t b[2] = {low, high};
        uint16_t v;
        std::memcpy(&v, b, 2);
        __atomic_store_n(word(first), v, __ATOMIC_RELAXED);
    }
    static void load(const Shared<uint8_t> *pair, uint8_t &low, uint8_t &high)
    {
        load(const_cast<Shared<uint8_t> *>(pair)->address(), low, high);
    }
    static void store(Shared<uint8_t> *pair, uint8_t low, uint8_t high) { store(pair->address(), low, high); }
    // A crossed pair turned round, in one store; true when it was crossed.
    static bool order(Shared<uint8_t> *pair)
    {
        uint8_t low, high;
        load(pair, low, high);
        if (low <= high)
            return false;
        store(pair, high, low);
        return true;
    }

private:
    static uint16_t *word(const uint8_t *first)
    {
        return reinterpret_cast<uint16_t *>(const_cast<uint8_t *>(first));
    }
};

#endif
