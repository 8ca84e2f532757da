#ifndef SSIDTEXT_H
#define SSIDTEXT_H

#include <cstddef>
#include <string>

// A network name the WiFi module is given (the tablets' access point, a saved
// network to join). It goes into the module's command lines, whose fields are
// separated by ",", and comes back in the module's status report between
// double quotes with nothing escaped: a name holding a quote is read back cut
// at it, and a name is only ever recognised when it holds none.
class SsidText
{
public:
    static constexpr size_t MAX = 32;

    // Empty when the module takes `ssid` and reports it back whole;
    // otherwise why not.
    static std::string refusal(const std::string &ssid);
    static bool usable(const std::string &ssid) { return refusal(ssid).empty(); }
};

#endif
