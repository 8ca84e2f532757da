/*
 * Takes configuration frames, holds each back until the apply lag has passed, then turns their
 * bytes into the CRC slots of the hash report. feed() queues, settle() releases due frames into
 * apply(), and apply() stores the block, updates its own slot and calls recomputeModules() for
 * slots that mix several blocks. Reading through value() or report() settles first, so time
 * passing is enough to change the answer. Nothing here locks, so callers on several threads must
 * serialise their calls.
 */
#include "SimConfigCrc.h"

SimConfigCrc::SimConfigCrc()
{
    for (auto &v : values_)
        v = 0;
}

// CRC-16/CCITT-FALSE, bit by bit: poly 0x1021, start 0xFFFF, no reflection, no final XOR.
uint16_t SimConfigCrc::crc(const uint8_t *p, size_t n, uint16_t start)
{
    // With no final XOR, the result can be passed back as `start` to continue over more bytes, as
    // apply() does for the functions. No bytes at all give `start` back, so an empty block has CRC
    // 0xFFFF, not 0.
    uint16_t r = start;
    for (size_t i = 0; i < n; ++i) {
        r ^= uint16_t(p[i]) << 8;
        for (int b = 0; b < 8; ++b)
            r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x1021) : uint16_t(r << 1);
    }
    return r;
}

void SimConfigCrc::feed(uint8_t id, const std::vector<uint8_t> &d)
{
    received_.push_back({Clock::now(), id, d});
    settle();
}

void SimConfigCrc::settle()
{
    const Clock::time_point due = Clock::now() - lag_;
    while (!received_.empty() && (lag_.count() == 0 || received_.front().at <= due)) {
        // Copied, because pop_front() destroys the element that front() refers to.
        const Received r = received_.front();
        received_.pop_front();
        apply(r.id, r.data);
    }
}

void SimConfigCrc::apply(uint8_t id, const std::vector<uint8_t> &d)
{
    switch (id) {
    case 0xA0:
        main_ = d;
        values_[MAIN] = crc(d);
        break;
    case 0xA1: {
        std::vector<uint8_t> v = d;
        // Three joystick bytes are thus hashed as four, the last being 3; an empty block hashes a
        // single 0.
        v.push_back(uint8_t(d.size())); // the joystick count closes the CRC
        values_[JOY] = crc(v);
        break;
    }
    case 0xA2:
        values_[SPRD] = crc(d);
        break;
    case 0xA3:
        pwai_ = d;
        values_[PWAI] = crc(d);
        break;
    case 0xA4:
        // d[0] is the map key, so an empty block has nowhere to go; a repeated key replaces the
        // older block.
        if (!d.empty())
            out_[d[0]] = d;
        break;
    case 0xA5:
        ppid_ = d;
        break;
    case 0xA6:
        if (d.size() == 1 && d[0] == 0) {
            functs_.clear(); // start of a structure run
        } else if (d.size() >= 17) {
            // d0 is kept apart as the index and stays out of the CRC. The fixed 16-byte copy is
            // what lets the 0xA7 case write to entries 12 to 15 without a size check.
            functs_.emplace_back(d[0], std::vector<uint8_t>(d.begin() + 1, d.begin() + 17));
        }
        break;
    case 0xA7:
        // Two functions per message: index, flow min, flow max, then bytes 15 and 16 of FINIT.
        for (size_t half = 0; half + 5 <= d.size() && half <= 5; half += 5) {
            uint8_t idx = d[half];
            // Index 0 marks an unused half.
            if (idx == 0)
                continue;
            for (auto &f : functs_) {
                if (f.first != idx)
                    continue;
                // The stored bytes start at d1, so dN sits at N - 1.
                f.second[12] = d[half + 1]; // FINIT d13
                f.second[13] = d[half + 2]; // d14
                f.second[14] = d[half + 3]; // d15
                f.second[15] = d[half + 4]; // d16
            }
        }
        break;
    case 0xA8:
        values_[EQUIP] = crc(d);
        break;
    case 0xA9:
        values_[IOMAP] = crc(d);
        break;
    default:
        // Unknown ids leave before the recomputation, so they change no slot.
        return;
    }
    if (id == 0xA6 || id == 0xA7) {
        // One CRC runs on through all functions in order of arrival. After a run start the list is
        // empty and the slot reads 0xFFFF.
        uint16_t r = 0xFFFF;
        for (const auto &f : functs_)
            r = crc(f.second.data(), f.second.size(), r);
        values_[FUNCTS] = r;
    }
    // Done after every known block, so the blocks may arrive in any order.
    recomputeModules();
}

void SimConfigCrc::recomputeModules()
{
    // Until both blocks are long enough, the module slots keep their former values.
    if (main_.size() < 9 || ppid_.size() < 18)
        return;
    // For byte 0xB4, shift 4 gives 3 and shift 2 gives 1.
    auto two = [](uint8_t byte, int shift) { return uint8_t((byte >> shift) & 3); };
    auto bit = [](uint8_t byte, int shift) { return uint8_t((byte >> shift) & 1); };
    const uint8_t g1 = main_[0], g2 = main_[1], gm = main_[2];

    auto pm = out_.find(1);
    if (pm != out_.end() && pm->second.size() >= 8) {
        const auto &o = pm->second;
        // The CRC depends on this exact order and on one byte per field, however few bits the
        // field has: 28 bytes in all.
        std::vector<uint8_t> m = {g1, g2, uint8_t(o[1] & 0x0F),
                                  two(o[2], 0), two(o[2], 2), two(o[2], 4), two(o[2], 6),
                                  two(o[3], 0), two(o[3], 2),
                                  ppid_[0], ppid_[1], ppid_[2]};
        m.insert(m.end(), ppid_.begin() + 6, ppid_.begin() + 18);
        m.insert(m.end(), {o[7], bit(o[5], 3), bit(o[5], 4), bit(o[5], 5)});
        values_[MASTER] = crc(m);

        const uint8_t motInrush = uint8_t(o[1] >> 4);
        // Counts as 0 while no long enough 0xA3 block has been applied.
        const uint8_t preWetType2 = (pwai_.size() >= 13 && (pwai_[12] & 3) == 2) ? 1 : 0;
        std::vector<uint8_t> mo = {g1, gm, motInrush, motInrush,
                                   two(o[3], 4), two(o[3], 6),
                                   two(o[4], 0), two(o[4], 2), two(o[4], 4), two(o[4], 6),
                                   uint8_t(o[5] & 0x07)};
        mo.insert(mo.end(), ppid_.begin(), ppid_.begin() + 6);
        mo.insert(mo.end(), ppid_.begin() + 6, ppid_.begin() + 18);
        mo.insert(mo.end(), {preWetType2, bit(o[5], 6), bit(o[5], 7)});
        values_[MOTOR] = crc(mo);

        for (int k = 0; k < 3; ++k) {
            // Each k owns two neighbouring bits: k = 2 takes bits 4 and 5.
            uint8_t dp[2] = {bit(o[6], 2 * k), bit(o[6], 2 * k + 1)};
            values_[MF1 + k] = crc(dp, 2);
        }
    }
    for (uint8_t mod = 2; mod <= 5; ++mod) {
        auto it = out_.find(mod);
        if (it == out_.end() || it->second.size() < 5)
            continue;
        const auto &o = it->second;
        std::vector<uint8_t> s = {g1, g2, uint8_t(o[1] & 0x0F), two(o[1], 4), two(o[1], 6)};
        for (int b = 2; b <= 3; ++b)
            for (int sh = 0; sh < 8; sh += 2)
                s.push_back(two(o[b], sh));
        s.push_back(two(o[4], 0));
        s.push_back(two(o[4], 2));
        // Modules 2 to 5 land in S1 to S4, which relies on these slots being consecutive in the
        // enum.
        values_[S1 + (mod - 2)] = crc(s);
    }
}

std::vector<uint8_t> SimConfigCrc::report()
{
    settle();
    std::vector<uint8_t> out;
    for (uint16_t v : values_) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}
