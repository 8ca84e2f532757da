#ifndef BODY_H
#define BODY_H

#include <cstdint>
#include <string>

#include "Shared.h"

// One spreader body. A new body carries the factory flows and calibrations.
class Body
{
public:
    enum BODY_TYPE {
        B_NOSPREAD = 0,
        B_STANDARD = 1,
        B_TOW_PLOW = 2,
        B_XZALT = 3,
        B_DIST_SPIN = 4,
        B_FRS = 5,
        B_ANTIICE = 100,
        B_SPRAY = 101
    };
    enum PREWET_TYPE { PW_CONTROL = 0, PW_RATIO = 1, PW_OFF = 2 };

    Body();

    std::string name;
    BODY_TYPE type;
    PREWET_TYPE prewet;
    // Set by the pages, remote items and catch tests while the core thread
    // applies, bounds and saves it.
    struct {
        Shared<uint8_t> flows[4][2]; // 0 main, 1 spinner/mixer, 2 second auger, 3 pre-wet
        Shared<double> cal[4][2];    // open loop, closed loop
        Shared<bool> cloop[2];       // main, pre-wet
        Shared<uint8_t> maxSpinDist;
        Shared<uint8_t> spinHeight;
    } ucfg;
    struct {
        uint8_t type;          // pre-wet output type
        uint8_t imap[4][2];
        uint8_t omap[5][2];
        uint8_t maxCurrent[2]; // anti-ice, mixer
        std::string text[3];   // boom names
    } fcfg;
};

#endif
