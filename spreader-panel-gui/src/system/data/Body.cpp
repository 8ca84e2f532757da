/*
 * Zeroes both settings blocks before filling in the factory values, so whatever is not set below,
 * closed-loop flags included, starts at zero or empty.
 */
#include "Body.h"

Body::Body() : name("default"), type(B_STANDARD), prewet(PW_CONTROL), ucfg{}, fcfg{}
{
    const uint8_t flows[4][2] = {{30, 50}, {30, 50}, {0, 0}, {30, 50}};
    const double cal[4][2] = {{20.0, 20.0}, {0, 0}, {0, 0}, {20.0, 20.0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            ucfg.flows[i][j] = flows[i][j];
            ucfg.cal[i][j] = cal[i][j];
        }
    ucfg.maxSpinDist = 36;
    ucfg.spinHeight = 3;
}
