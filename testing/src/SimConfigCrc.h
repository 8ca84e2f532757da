#ifndef SIMCONFIGCRC_H
#define SIMCONFIGCRC_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

// The controller's side of the configuration blocks: it keeps what the panel
// sent (ids 0xA0..0xA9), works out the CRC of every block and module the way
// the controller does, and builds the 32-byte configuration hash report (0x63).
// A controller busy with its own work takes a while to apply what it received:
// with an apply lag, a frame counts only that long after it arrived, and the
// report gives the CRCs of what the controller holds by then.
class SimConfigCrc
{
public:
    enum Slot {
        MAIN = 0, JOY, SPRD, PWAI, IOMAP, EQUIP, FUNCTS,
        MASTER, MOTOR, S1, S2, S3, S4, MF1, MF2, MF3, SLOT_COUNT
    };

    SimConfigCrc();

    // One frame the panel sent; frames that are not configuration blocks are ignored.
    void feed(uint8_t id, const std::vector<uint8_t> &data);
    // Time between a frame's arrival and the moment the controller holds it (0: at once).
    void setApplyLag(std::chrono::milliseconds lag) { lag_ = lag; }

    // The value reported for one slot (0 until the slot's block was received and applied).
    uint16_t value(Slot s) { settle(); return values_[s]; }
    // Overrides a reported value, e.g. to fake a controller that lost a block.
    void setValue(Slot s, uint16_t v) { values_[s] = v; }

    // Data of the hash report: sixteen 16-bit values, little-endian.
    std::vector<uint8_t> report();

    static uint16_t crc(const uint8_t *p, size_t n, uint16_t start = 0xFFFF);
    static uint16_t crc(const std::vector<uint8_t> &v) { return crc(v.data(), v.size()); }

private:
    typedef std::chrono::steady_clock Clock;
    struct Received {
        Clock::time_point at;
        uint8_t id;
        std::vector<uint8_t> data;
    };
    // Applies, in order of arrival, every frame that has waited out the lag.
    void settle();
    void apply(uint8_t id, const std::vector<uint8_t> &data);
    void recomputeModules();

    std::chrono::milliseconds lag_{0};
    std::deque<Received> received_;

    uint16_t values_[SLOT_COUNT];
    // Latest data of each block as received.
    std::vector<uint8_t> main_, pwai_, ppid_;
    std::map<uint8_t, std::vector<uint8_t>> out_; // by d0 (1 primary/motor, 2..5 secondary)
    // Functions of the latest structure run, in order: d1..d16 of each FINIT message.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> functs_;
};

#endif
