#ifndef LONGESTVALUES_H
#define LONGESTVALUES_H

#include <cstddef>
#include <string>
#include <vector>

class tvCore;

// Fills a core with the longest values a truck can hold by any road (page,
// file, remote): every name as long as the longest road takes it, every
// number with the most digits it reaches, manual mode enabled. The screens
// are rendered and checked with these.
class LongestValues
{
public:
    // Letters of upper-case width, n of them.
    static std::string name(size_t n, size_t variant = 0);
    // Words with blanks, as a route or product is named, n characters.
    static std::string phrase(size_t n, size_t variant = 0);
    static void fill(tvCore &c);
    // The same with every name at the most its page's own entry takes.
    static void fillPageLimits(tvCore &c);
    // The filled texts longer than the page's own entry takes (only a file or
    // the remote road brings them): a box may show these cut, from their start.
    static const std::vector<std::string> &overlong();

    // Most characters each entry of the pages accepts.
    static constexpr size_t PRODUCT_NAME = 7;
    static constexpr size_t HOT_BUTTON_NAME = 7;
    static constexpr size_t ROUTE_DRIVER_ID = 4;
    static constexpr size_t TRUCK_ID = 16;
    // A text no road bounds; a network name; the longest truck id the WiFi daemon takes.
    static constexpr size_t ANY_TEXT = 32;
    static constexpr size_t NETWORK_NAME = 32;
    static constexpr size_t DAEMON_TRUCK_ID = 26;
    // A folder name on a stick (a profile's folder is cut to it).
    static constexpr size_t FOLDER_NAME = 255;
    // The daemon's longest status line.
    static const char *const STATUS_LINE;

private:
    static void fillAll(tvCore &c);
};

#endif
