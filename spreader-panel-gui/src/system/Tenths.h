#ifndef TENTHS_H
#define TENTHS_H

#include <cstdint>
#include <string>

// A setting kept as a double and carried to the controller in tenths
// (liquid weight, calibrations). The screen and the frame both take the
// value through here, so what is shown is what is sent.
class Tenths
{
public:
    // The value in tenths, to the nearest (halves away from zero); 0 when
    // not finite, held within +-1e15.
    static int64_t of(double value);
    // The same tenths as text: "8.6", "-0.5".
    static std::string text(double value);
};

#endif
