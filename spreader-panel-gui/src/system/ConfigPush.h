#ifndef CONFIGPUSH_H
#define CONFIGPUSH_H

#include "Shared.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PROCBUS_MSG.h"

class tvCore;
class ProcBusThread;

// The configuration blocks (ids 0xA0..0xA9) built from tvCore, their push on
// the 500 ms tick, and the comparison with the CRCs the controller reports.
// Holds no state of its own: flags, CRCs and the weighing of the reports
// live in tvCore::data_bus.
class ConfigPush
{
public:
    typedef std::function<void(const PROCBUS_MSG &)> Sink;

    enum {
        CFG_MAIN = 0xA0, CFG_JOY = 0xA1, CFG_SPRD = 0xA2, CFG_PWAI = 0xA3, CFG_OUT = 0xA4,
        CFG_PPID = 0xA5, CFG_FINIT = 0xA6, CFG_FCFG = 0xA7, CFG_EQUIP = 0xA8, CFG_IOMAP = 0xA9
    };

    // Messages go to the link's transmit queue.
    ConfigPush(tvCore *core, ProcBusThread *link);
    // Messages go to `sink` (tests).
    ConfigPush(tvCore *core, Sink sink);

    // Second half of the link's slow tick: queue every flagged block in order.
    void process();
    // Builds and queues one block (0xA6/0xA7 run queue_tx_functions).
    void queue_tx(uint8_t id);
    void queue_tx_functions(bool structure);
    // The controller's sixteen CRCs, in report order, as taken at `nowMs`. A
    // controller applies what it receives a while later: a report that may
    // predate the last frame sent is not compared, a block is pushed again
    // only when its difference lasts, and the function table goes out whole
    // again at most once per FULL_PUSH_MIN_MS.
    void compareHashes(const uint16_t values[16], int64_t nowMs);
    void compareHashes(const uint16_t values[16]) { compareHashes(values, clockMs()); }

    static constexpr int64_t REPORT_AGE_MS = 400;
    static constexpr int64_t PERSIST_MS = 1500;
    static constexpr int64_t FULL_PUSH_MIN_MS = 6000;
    // The steady clock in ms, as the report weighing counts it.
    static int64_t clockMs();

    // A value for a field of `bits` bits: one too large for it is sent as
    // the field's largest value, never as its low bits.
    template <class T> static uint8_t cap(T v, unsigned bits)
    {
        const int64_t most = (int64_t(1) << bits) - 1, x = int64_t(v);
        return uint8_t(x < 0 ? 0 : x > most ? most : x);
    }
    // A channel pair as one byte: first in the low nibble, second in the high one.
    template <class T> static uint8_t pair(const T p[2])
    {
        return uint8_t(cap(p[0], 4) | cap(p[1], 4) << 4);
    }

private:
    void put(const PROCBUS_MSG &m) { if (sink) sink(m); }
    void updateModuleHashes();
    // True when report slot `slot` has differed for PERSIST_MS with no frame sent since.
    bool differenceLasts(int slot, bool differs, int64_t now);
    uint32_t crc(const uint8_t *p, size_t n) const;

    tvCore *sys;
    Sink sink;
};

#endif
