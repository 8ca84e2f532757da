/*
 * Packs the panel's settings into controller frames and pushes them again when the controller's
 * reported CRCs keep differing from the panel's. process() turns the push flags into queue_tx()
 * calls, which build the frames, store the CRC expected for the content and hand the frames to the
 * sink. compareHashes() closes the loop: it only sets flags, so a repeated push leaves through
 * process() like any other. The function table is read under the list lock, and a push that can't
 * get the lock raises its flag again for a later tick.
 */
#include "ConfigPush.h"

#include "RangePair.h"

#include <chrono>
#include <iostream>
#include <limits>

#include "ProcBusThread.h"
#include "Tenths.h"

#include <algorithm>
#include "crc16.h"
#include "tvCore.h"

namespace {
// The push runs on the clock.
const int LIST_LOCK_MS = tvCore::CLOCK_LIST_WAIT_MS;
// Largest data part of a frame the panel sends.
const size_t MAX_TX_DATA = 70;

inline uint8_t f01(bool b) { return b ? 1 : 0; }

void line(const char *text) { std::cout << text << std::endl; }
} // namespace

// With a null link the sink is still set but drops each message, so blocks can be built and their
// CRCs stored without a transmitter.
ConfigPush::ConfigPush(tvCore *core, ProcBusThread *link)
    : sys(core), sink([link](const PROCBUS_MSG &m) { if (link) link->queueConfig(m); })
{
}

ConfigPush::ConfigPush(tvCore *core, Sink s) : sys(core), sink(std::move(s)) {}

// Steady rather than wall time, so setting the system clock can't stretch or cut short the
// intervals measured in compareHashes().
int64_t ConfigPush::clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t ConfigPush::crc(const uint8_t *p, size_t n) const
{
    crc16 c;
    return c.calculate(p, unsigned(n));
}

// Each flag is cleared by exchange() before its block is built. A change flagged during the build
// therefore stays set and goes out on the next tick; clearing afterwards would lose it.
void ConfigPush::process()
{
    auto &bus = sys->data_bus;
    if (bus.csend_all.exchange(false)) {
        bus.csend_fsetup = true;
        bus.csend_out = true;
        bus.csend_pwai = true;
        bus.csend_sprd = true;
        bus.csend_joy = true;
        bus.csend_equip = true;
        bus.csend_iomap = true;
        // MAIN is queued right here, ahead of the blocks flagged above, so its own flag is dropped
        // to keep it from going out a second time on the next tick.
        bus.csend_main = false;
        queue_tx(CFG_MAIN);
    } else if (bus.csend_main.exchange(false)) {
        queue_tx(CFG_MAIN);
    }
    if (bus.csend_joy.exchange(false))
        queue_tx(CFG_JOY);
    if (bus.csend_sprd.exchange(false))
        queue_tx(CFG_SPRD);
    if (bus.csend_pwai.exchange(false))
        queue_tx(CFG_PWAI);
    if (bus.csend_iomap.exchange(false))
        queue_tx(CFG_IOMAP);
    if (bus.csend_equip.exchange(false))
        queue_tx(CFG_EQUIP);
    // Outputs and PID values go out together because the module CRCs cover both, and a module
    // mismatch raises only this one flag.
    if (bus.csend_out.exchange(false)) {
        queue_tx(CFG_OUT);
        queue_tx(CFG_PPID);
    }
    // The whole table already carries the flow and pressure bytes that FCFG would send, so a
    // pending FCFG is dropped.
    if (bus.csend_fsetup.exchange(false)) {
        bus.csend_fconfig = false;
        queue_tx(CFG_FINIT);
    }
    if (bus.csend_fconfig.exchange(false))
        queue_tx(CFG_FCFG);
}

// Builds the block in a fresh message, one case per id. Blocks with a CRC of their own store it
// before put(), so the panel already expects the new value when the frame leaves. Fields are
// narrowed with cap(), so an oversized value can't spill into the bits of its neighbours.
void ConfigPush::queue_tx(uint8_t id)
{
    tvCore &c = *sys;
    const auto &sp = c.spreader;
    const auto &co = c.coreoper;
    PROCBUS_MSG m;
    m.id = id;
    uint8_t *d = m.data;

    switch (id) {
    case CFG_MAIN: {
        line("Sending CFG MAIN");
        d[0] = co.pwmFreqG1;
        d[1] = co.pwmFreqG2;
        d[2] = co.pwmFreqMotor;
        d[3] = co.unldmain.cfg_press;
        d[4] = co.unldmain.cfg_rampDuration;
        // Limited to 16 bits, then sent low byte first: 1000 (0x03E8) goes out as E8 03, and 70000
        // as FF FF.
        const uint32_t gsc = std::min<uint32_t>(c.sensors.groundSpeedCal, 0xFFFF);
        d[5] = uint8_t(gsc & 0xFF);
        d[6] = uint8_t(gsc >> 8);
        d[7] = pair(co.unldsec.ioMap);
        // Bit 0 is set in every frame, the switches take bits 1 and 2, and the pump type the high
        // nibble. With retainSettings on, manModeInc5 off and pump type 2 the byte is 0x23.
        d[8] = uint8_t(1 | f01(sp.gen.retainSettings) << 1 | f01(sp.gen.manModeInc5) << 2 |
                       cap(co.unldmain.pumpType, 4) << 4);
        m.length = 9;
        c.data_bus.hashes.main = crc(d, m.length);
        // The module CRCs include the PWM frequencies, so they have to follow a change made in
        // this block.
        updateModuleHashes();
        put(m);
        break;
    }

    case CFG_JOY: {
        // Nothing has been sent or hashed at this point, so giving up leaves the stored CRC
        // matching the last joystick block that was queued.
        if (!c.listLock.tryLock(LIST_LOCK_MS)) {
            c.data_bus.csend_joy = true; // try again on the next tick
            return;
        }
        size_t n = std::min(c.joysticks.size(), MAX_TX_DATA);
        // One byte per joystick, with the type in the low seven bits and the trigger flag in bit
        // 7: type 3 with a required trigger gives 0x83.
        for (size_t i = 0; i < n; ++i)
            d[i] = uint8_t(cap(c.joysticks[i].type, 7) | f01(c.joysticks[i].reqTrigger) << 7);
        c.listLock.unlock();
        m.length = uint8_t(n);
        d[n] = uint8_t(n); // the CRC covers the count as well; not sent
        c.data_bus.hashes.joystick = crc(d, n + 1);
        d[n] = 0;
        put(m);
        break;
    }

    case CFG_SPRD: {
        line("Sending CFG SPRD");
        d[0] = sp.auger.flow[0];
        d[1] = sp.auger.flow[1];
        d[2] = sp.auger2.flow[0];
        d[3] = sp.auger2.flow[1];
        d[4] = sp.spinner.flow[0];
        d[5] = sp.spinner.flow[1];
        d[6] = sp.gen.blastLvl;
        d[7] = sp.gen.blastTime;
        d[8] = sp.gen.takeOffTimer;
        // The mode once, the range in one read: a page stores either whole.
        d[9] = sp.auger.preset.fixedMode;
        // The choice uses the mode byte already placed in the frame, so mode and values agree even
        // if a page changes the mode meanwhile. A range fills only d[10] and d[11]; the bytes up
        // to d[16] stay as the new message had them, yet are sent and counted in the CRC.
        if (d[9] == 0) {
            RangePair::load(sp.auger.preset.range, d[10], d[11]);
        } else {
            for (int i = 0; i < 7; ++i)
                d[10 + i] = sp.auger.preset.fixed[i];
        }
        d[17] = sp.spinner.distanceCal;
        // Sent in steps of 2 counted from 6: a distance of 20 becomes 7. Anything below 6 comes
        // out as 0, since cap() turns negative results into 0.
        d[18] = cap((int(sp.spinner.directional.maxDist) - 6) / 2, 8);
        d[19] = sp.spinner.directional.laneWidth;
        d[20] = sp.spinner.directional.height;
        d[21] = uint8_t(1 | f01(sp.gen.cLoop) << 1 | f01(sp.gen.spin0MPHDis) << 2 |
                        f01(sp.spinner.directional.laneMode) << 3);
        m.length = 22;
        c.data_bus.hashes.sprd = crc(d, m.length);
        put(m);
        break;
    }

    case CFG_PWAI: {
        line("Sending CFG PWAI");
        d[0] = sp.preWet.flow[0];
        d[1] = sp.preWet.flow[1];
        d[2] = sp.antiIce.flow[0];
        d[3] = sp.antiIce.flow[1];
        d[4] = sp.mixer.flow[0];
        d[5] = sp.mixer.flow[1];
        d[6] = f01(sp.antiIce.fixedMode);
        RangePair::load(sp.antiIce.presets, d[7], d[8]);
        d[9] = sp.antiIce.presets[2];
        d[10] = sp.preWet.ratio;
        // Out-of-range factors would make the conversion undefined; clamp them.
        // In tenths as the screen shows it.
        double x = double(Tenths::of(sp.preWet.lbsToGals));
        // Stays 0 for a zero or negative factor. The limit of one byte comes last: a factor of 30
        // is 300 tenths and is sent as 255.
        uint32_t ux = 0;
        if (x >= double(std::numeric_limits<uint32_t>::max()))
            ux = std::numeric_limits<uint32_t>::max();
        else if (x > 0)
            ux = uint32_t(x);
        d[11] = uint8_t(std::min(ux, 255u));
        d[12] = uint8_t(cap(sp.preWet.oType, 2) | f01(sp.preWet.cLoop) << 2 |
                        f01(sp.antiIce.disableBooms) << 3 | f01(sp.antiIce.cLoop) << 4);
        m.length = 13;
        c.data_bus.hashes.pwai = crc(d, m.length);
        put(m);
        break;
    }

    case CFG_OUT: {
        line("Sending CFG OUT");
        // The first data byte tells the OUT frames apart: 2 to 5 for s1 to s4, and 1 for the
        // shared frame of master and motor below. Sections that aren't available are skipped,
        // while the shared frame goes out every time.
        const IO_MODULE *sec[4] = {&c.s1, &c.s2, &c.s3, &c.s4};
        for (int i = 0; i < 4; ++i) {
            const IO_MODULE &s = *sec[i];
            if (!s.c.available)
                continue;
            PROCBUS_MSG o;
            o.id = CFG_OUT;
            o.length = 5;
            o.data[0] = uint8_t(2 + i);
            // Inrush takes the low nibble, and the twelve oc values follow at two bits each across
            // the remaining bytes. Inrush 5 with oc[0] = 1 and oc[1] = 2 gives 0x95.
            o.data[1] = uint8_t(cap(s.inrush, 4) | cap(s.oc[0], 2) << 4 | cap(s.oc[1], 2) << 6);
            o.data[2] = uint8_t(cap(s.oc[2], 2) | cap(s.oc[3], 2) << 2 | cap(s.oc[4], 2) << 4 | cap(s.oc[5], 2) << 6);
            o.data[3] = uint8_t(cap(s.oc[6], 2) | cap(s.oc[7], 2) << 2 | cap(s.oc[8], 2) << 4 | cap(s.oc[9], 2) << 6);
            o.data[4] = uint8_t(cap(s.oc[10], 2) | cap(s.oc[11], 2) << 2);
            put(o);
        }
        const IO_MODULE &ma = c.master, &mo = c.motor;
        d[0] = 1;
        d[1] = uint8_t(cap(ma.inrush, 4) | cap(mo.inrush, 4) << 4);
        d[2] = uint8_t(cap(ma.oc[0], 2) | cap(ma.oc[1], 2) << 2 | cap(ma.oc[2], 2) << 4 | cap(ma.oc[3], 2) << 6);
        d[3] = uint8_t(cap(ma.oc[4], 2) | cap(ma.oc[5], 2) << 2 | cap(mo.oc[0], 2) << 4 | cap(mo.oc[1], 2) << 6);
        d[4] = uint8_t(cap(mo.oc[2], 2) | cap(mo.oc[3], 2) << 2 | cap(mo.oc[4], 2) << 4 | cap(mo.oc[5], 2) << 6);
        // The motor's oc[6] has three bits where the other oc values have two, which moves the
        // flags after it up to bits 3 to 7.
        d[5] = uint8_t(cap(mo.oc[6], 3) | f01(ma.digPol[0]) << 3 | f01(ma.digPol[1]) << 4 | f01(ma.dpwm) << 5 |
                       f01(mo.digPol[0]) << 6 | f01(mo.digPol[1]) << 7);
        d[6] = uint8_t(f01(c.mf1.digPol[0]) | f01(c.mf1.digPol[1]) << 1 | f01(c.mf2.digPol[0]) << 2 |
                       f01(c.mf2.digPol[1]) << 3 | f01(c.mf3.digPol[0]) << 4 | f01(c.mf3.digPol[1]) << 5);
        d[7] = ma.ref;
        m.length = 8;
        // This block has no CRC of its own; whether it arrived is judged by the CRCs of the
        // modules it configures.
        updateModuleHashes();
        put(m);
        break;
    }

    case CFG_PPID: {
        line("Sending CFG PPID");
        const tvCore::PID *p[6] = {&c.pid.valve, &c.pid.motor, &c.pid.speed[0],
                                  &c.pid.speed[1], &c.pid.speed[2], &c.pid.speed[3]};
        // Three bytes per controller, in the order of the array above: the valve fills d[0] to
        // d[2], the last speed entry d[15] to d[17].
        for (int i = 0; i < 6; ++i) {
            d[3 * i] = p[i]->kp;
            d[3 * i + 1] = p[i]->ki;
            d[3 * i + 2] = p[i]->kd;
        }
        m.length = 18;
        updateModuleHashes();
        put(m);
        break;
    }

    case CFG_FINIT:
        queue_tx_functions(true);
        break;
    case CFG_FCFG:
        queue_tx_functions(false);
        break;

    case CFG_EQUIP: {
        line("Sending CFG EQUIP");
        const auto &lk = co.lockout;
        d[0] = uint8_t(cap(c.sensors.ratSensorType, 4) | cap(c.sensors.ratSensorPort, 4) << 4);
        d[1] = pair(co.eretract.engMap);
        d[2] = pair(co.estop.engMap);
        d[3] = pair(co.rmt.pauseMap);
        d[4] = pair(co.rmt.blastMap);
        // The offset of 40 lets negative limits travel in an unsigned byte: -10 is sent as 30.
        // Limits below -40 become 0 and those above 215 become 255.
        d[5] = cap(int(co.sysSense.tempLimits[0]) + 40, 8);
        d[6] = cap(int(co.sysSense.tempLimits[1]) + 40, 8);
        d[7] = co.sysSense.oilLvlCal[0];
        d[8] = co.sysSense.oilLvlCal[1];
        const Shared<uint8_t> *maps[8] = {lk.engMap, lk.reengMap, lk.dig1Map, lk.dig2Map,
                                  lk.dig3Map, lk.dig4Map, lk.outputMap, lk.liqMap};
        for (int i = 0; i < 8; ++i)
            d[9 + i] = pair(maps[i]);
        d[17] = co.liqTank.sensorCal[0];
        d[18] = co.liqTank.sensorCal[1];
        d[19] = co.liqTank.lowThreshold;
        d[20] = uint8_t(f01(co.sysSense.analogTempSensor) | f01(lk.en) << 1 | f01(lk.highTempEn) << 2 |
                        f01(lk.lowOilEn) << 3 | f01(lk.pol) << 4 | f01(co.liqTank.hasAnaSensor) << 5 |
                        f01(co.liqTank.invert) << 6 | f01(co.sysSense.analogOilSensor) << 7);
        m.length = 21;
        c.data_bus.hashes.equip = crc(d, m.length);
        put(m);
        break;
    }

    case CFG_IOMAP: {
        line("Sending CFG IOMAP");
        const auto &io = sp.ioMap;
        d[0] = sp.auger.maxCurrent;
        d[1] = sp.auger2.maxCurrent;
        d[2] = sp.spinner.maxCurrent;
        // Sent in tens, unlike the other currents, and the remainder is lost: 125 goes out as 12.
        d[3] = cap(sp.preWet.maxCurrent / 10, 8);
        d[4] = sp.antiIce.maxCurrent;
        d[5] = sp.mixer.maxCurrent;
        const Shared<uint8_t> *maps[13] = {io.oAuger, io.oAuger2, io.oSpinner, io.oPreWet, io.iAntiIcePWM,
                                   io.iLeftBoom, io.iCenterBoom, io.iRightBoom, io.oAntiIce,
                                   io.oLeftBoom, io.oCenterBoom, io.oRightBoom, io.oMixer};
        // The position in the array fixes the byte in the frame, d[6] to d[18], so reordering the
        // list would assign channels to the wrong function.
        for (int i = 0; i < 13; ++i)
            d[6 + i] = pair(maps[i]);
        m.length = 19;
        c.data_bus.hashes.iomap = crc(d, m.length);
        put(m);
        break;
    }
    default:
        break;
    }
}

// Walks the cylinder lists once, under the list lock, and sends either the whole table (structure
// true, one function per frame) or just the flow and pressure bytes, two functions per frame. Both
// ways compute the CRC over the full records, so the stored value describes the whole table after
// either push.
void ConfigPush::queue_tx_functions(bool structure)
{
    tvCore &c = *sys;
    if (!c.listLock.tryLock(LIST_LOCK_MS)) {
        // A load is swapping the lists; the next tick sends them.
        (structure ? c.data_bus.csend_fsetup : c.data_bus.csend_fconfig) = true;
        return;
    }
    crc16 check;
    check.inc_reset();
    if (structure) {
        line("Sending CFG FINIT....");
        // Starts the FULL_PUSH_MIN_MS interval that compareHashes() observes before it asks for
        // the whole table again.
        c.data_bus.settle.lastFullPushMs = clockMs();
        // A one-byte frame opens the table. It differs from the entries by its length and by its
        // index 0, which no entry carries because such functions are skipped below.
        PROCBUS_MSG start;
        start.id = CFG_FINIT;
        start.length = 1;
        start.data[0] = 0;
        put(start);
    } else {
        line("Sending CFG FCFG....");
    }

    PROCBUS_MSG half;
    half.id = CFG_FCFG;
    half.length = 10;
    bool halfFull = false;
    // Counted while the lock is held: a load may swap the lists once it is released.
    size_t pushed = 0;
    for (const auto &g : c.cylinders) {
        for (const auto &fp : g.second) {
            const Function &f = fp.second;
            if (f.index == 0)
                continue;
            ++pushed;
            uint8_t d[17];
            d[0] = f.index;
            d[1] = f.oppositeId;
            // Byte 2 has two meanings, chosen by the type in d[11]: the body type for F_BODY, the
            // button pair for other functions.
            d[2] = f.type == Function::F_BODY ? f.bodyType : uint8_t(cap(f.button[0], 4) | cap(f.button[1], 4) << 4);
            d[3] = uint8_t(cap(f.joystick[0], 4) | cap(f.joystick[1], 4) << 4);
            d[4] = uint8_t(cap(f.joystick[2], 4) | cap(f.joystick[3], 4) << 4);
            for (int i = 0; i < 5; ++i)
                d[5 + i] = pair(f.output[i]);
            d[10] = uint8_t(cap(f.mValveReq, 4) | cap(f.reliefProfile, 4) << 4);
            d[11] = uint8_t(cap(f.type, 4) | f01(f.latch) << 4 | f01(f.eretract) << 5 | f01(f.engageMode) << 6);
            d[12] = f.maxCurrent;
            d[13] = f.flow[0];
            d[14] = f.flow[1];
            // The six bits of pfpress straddle two bytes. For 45 (binary 101101) the low bits 01
            // go to the top of d[15] and the remaining 1011, or 11, to the bottom of d[16].
            const uint8_t pfp = cap(f.pfpress, 6);
            d[15] = uint8_t(cap(f.rpress, 6) | (pfp & 0x03) << 6);
            d[16] = uint8_t(pfp >> 2 | cap(f.floatType, 2) << 4 | f01(f.doubleActEn) << 6);
            // Starts at 1, so the index itself is not part of the CRC. Bytes 1 to 12 are counted
            // even when only bytes 13 to 16 are sent, so a change among them needs the whole table
            // to go out.
            for (int i = 1; i <= 16; ++i)
                check.inc_push(d[i]);

            if (structure) {
                PROCBUS_MSG m;
                m.id = CFG_FINIT;
                m.length = 17;
                for (int i = 0; i < 17; ++i)
                    m.data[i] = d[i];
                put(m);
            } else {
                // Two functions share a frame, five bytes each: the first at offset 0, the second
                // at 5. The frame is queued once the second half is filled.
                uint8_t *slot = half.data + (halfFull ? 5 : 0);
                slot[0] = d[0];
                slot[1] = d[13];
                slot[2] = d[14];
                slot[3] = d[15];
                slot[4] = d[16];
                if (halfFull) {
                    put(half);
                    // Starting from a new message keeps the previous pair's second function out of
                    // the last frame when the count is odd.
                    half = PROCBUS_MSG();
                    half.id = CFG_FCFG;
                    half.length = 10;
                }
                halfFull = !halfFull;
            }
        }
    }
    c.listLock.unlock();
    c.data_bus.hashes.functs = check.inc_get();
    if (structure)
        c.data_bus.settle.tablePushed.seen(
            std::to_string(c.data_bus.hashes.functs) + "/" + std::to_string(pushed),
            "Function table pushed whole: " + std::to_string(pushed) + " functions", "Function table pushed whole",
            [&c](const std::string &line) { c.logNotice(line); });
    // An odd count leaves one function in the first half; the second stays empty (index 0).
    if (!structure && halfFull)
        put(half);
}

// Computes the CRC each module is expected to report. The bytes follow a fixed order, as they are
// compared with values computed elsewhere: moving, adding or dropping one changes the result and
// would make compareHashes() push the outputs again and again.
void ConfigPush::updateModuleHashes()
{
    tvCore &c = *sys;
    const auto &co = c.coreoper;
    std::vector<uint8_t> b;
    auto pid = [&](const tvCore::PID &p) { b.insert(b.end(), {p.kp, p.ki, p.kd}); };
    auto speed = [&]() { for (const auto &p : c.pid.speed) pid(p); };

    b = {co.pwmFreqG1, co.pwmFreqG2, c.master.inrush};
    b.insert(b.end(), c.master.oc, c.master.oc + 6);
    pid(c.pid.valve);
    speed();
    b.insert(b.end(), {c.master.ref, f01(c.master.digPol[0]), f01(c.master.digPol[1]), f01(c.master.dpwm)});
    c.master.c.cfghash = crc(b.data(), b.size());

    // The motor's inrush is counted twice; both copies belong to the expected CRC.
    b = {co.pwmFreqG1, co.pwmFreqMotor, c.motor.inrush, c.motor.inrush};
    b.insert(b.end(), c.motor.oc, c.motor.oc + 7);
    pid(c.pid.valve);
    pid(c.pid.motor);
    speed();
    b.insert(b.end(), {f01(c.spreader.preWet.oType == 2), f01(c.motor.digPol[0]), f01(c.motor.digPol[1])});
    c.motor.c.cfghash = crc(b.data(), b.size());

    // A section that isn't available keeps its old CRC, which does no harm because compareHashes()
    // checks availability as well.
    for (IO_MODULE *s : {&c.s1, &c.s2, &c.s3, &c.s4}) {
        if (!s->c.available)
            continue;
        b = {co.pwmFreqG1, co.pwmFreqG2, s->inrush};
        b.insert(b.end(), s->oc, s->oc + 12);
        s->c.cfghash = crc(b.data(), b.size());
    }
    for (I_MODULE *mf : {&c.mf1, &c.mf2, &c.mf3}) {
        if (!mf->c.available)
            continue;
        uint8_t dp[2] = {f01(mf->digPol[0]), f01(mf->digPol[1])};
        mf->c.cfghash = crc(dp, 2);
    }
}

// Keeps one start time per report slot, with 0 meaning no difference is being timed. A difference
// first seen at 10000 counts as lasting from 11500 on; a frame sent at 10700 makes the next
// differing report start the wait anew.
bool ConfigPush::differenceLasts(int slot, bool differs, int64_t now)
{
    auto &st = sys->data_bus.settle;
    Shared<int64_t> &since = st.differsSinceMs[slot];
    if (!differs) {
        since = 0;
        return false;
    }
    // A frame sent after the difference was first seen may mend it.
    if (since == 0 || since < st.lastFrameMs) {
        since = now;
        return false;
    }
    return now - since >= PERSIST_MS;
}

// Report slots 0 to 5 are the blocks listed below, 6 is the function table and 7 to 15 are the
// modules. The same numbers index differsSinceMs, so the order of both tables here must match the
// report.
void ConfigPush::compareHashes(const uint16_t v[16], int64_t now)
{
    tvCore &c = *sys;
    auto &bus = c.data_bus;
    auto &h = bus.hashes;
    auto &st = bus.settle;
    // Taken before the last frame was applied, it describes a half-sent push.
    if (now - st.lastFrameMs < REPORT_AGE_MS)
        return;
    struct { const char *name; uint32_t stored; std::atomic<bool> *flag; } blocks[] = {
        {"MAIN Hash Mismatch ", h.main, &bus.csend_main},
        {"JOY Hash Mismatch ", h.joystick, &bus.csend_joy},
        {"SPRD Hash Mismatch ", h.sprd, &bus.csend_sprd},
        {"PWAI Hash Mismatch ", h.pwai, &bus.csend_pwai},
        {"IOMAP Hash Mismatch ", h.iomap, &bus.csend_iomap},
        {"Equip Hash Mismatch ", h.equip, &bus.csend_equip},
    };
    for (int i = 0; i < 6; ++i) {
        // A block whose flag is already set counts as equal: its push is still to come, and timing
        // the difference now would only ask for it twice.
        if (differenceLasts(i, blocks[i].stored != v[i] && !*blocks[i].flag, now)) {
            std::cout << blocks[i].name << blocks[i].stored << " " << v[i] << std::endl;
            *blocks[i].flag = true;
            // Makes the next push wait the full PERSIST_MS again, giving the controller time to
            // apply this one.
            st.differsSinceMs[i] = 0;
        }
    }
    const auto warn = [&c](const std::string &line) { c.logWarning(line); };
    if (h.functs == v[6]) {
        // The pushes that went on while it differed are told by their count.
        st.tableDiffers.ended(warn);
        st.tablePushed.ended([&c](const std::string &line) { c.logNotice(line); });
    }
    // The whole table clears the controller's: it waits for the bound.
    if (differenceLasts(6, h.functs != v[6] && !bus.csend_fsetup && !bus.csend_fconfig, now) &&
        now - st.lastFullPushMs >= FULL_PUSH_MIN_MS) {
        std::cout << "FNTS Hash Mismatch " << h.functs << " " << v[6] << std::endl;
        st.tableDiffers.seen(std::to_string(h.functs),
                             "Controller's function table differs (" + std::to_string(v[6]) + ", panel " +
                                 std::to_string(h.functs) + "): pushing it again",
                             "Controller's function table differs", warn);
        // With both flags set the table still goes out once, since process() clears csend_fconfig
        // when it takes csend_fsetup.
        bus.csend_fsetup = true;
        bus.csend_fconfig = true;
        st.differsSinceMs[6] = 0;
    }
    struct { const char *name; const MOD_CORE *m; } mods[] = {
        {"Primary Hash Mismatch", &c.master.c}, {"Motor Hash Mismatch", &c.motor.c},
        {"S1 Hash Mismatch", &c.s1.c}, {"S2 Hash Mismatch", &c.s2.c},
        {"S3 Hash Mismatch", &c.s3.c}, {"S4 Hash Mismatch", &c.s4.c},
        {"MF1 Hash Mismatch", &c.mf1.c}, {"MF2 Hash Mismatch", &c.mf2.c},
        {"MF3 Hash Mismatch", &c.mf3.c},
    };
    for (int i = 0; i < 9; ++i) {
        const MOD_CORE &m = *mods[i].m;
        // The first module found differing raises csend_out, which makes the remaining ones count
        // as equal and resets their timers. One push of all outputs and PID values thus answers
        // several mismatches.
        if (differenceLasts(7 + i, m.available && m.cfghash != v[7 + i] && !bus.csend_out, now)) {
            std::cout << mods[i].name << m.cfghash << " " << v[7 + i] << std::endl;
            bus.csend_out = true;
            st.differsSinceMs[7 + i] = 0;
        }
    }
}
