#ifndef LONGESTVALUES_H
#define LONGESTVALUES_H

#include <cstddef>
#include <string>

class tvCore;

// Fills a core with the longest values a truck can hold: every name as long
// as its entry allows, every number with the most digits its format gives,
// manual mode enabled. The screens are rendered and checked with these.
class LongestValues
{
public:
    // Letters of upper-case width, n of them.
    static std::string name(size_t n, size_t variant = 0);
    static void fill(tvCore &c);

    // Most characters each entry of the pages accepts.
    static constexpr size_t PRODUCT_NAME = 7;
    static constexpr size_t HOT_BUTTON_NAME = 7;
    static constexpr size_t ROUTE_DRIVER_ID = 4;
    static constexpr size_t TRUCK_ID = 16;
};

#endif
