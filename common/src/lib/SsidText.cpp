/*
 * Tests a name against the limits in turn and returns the reason for the first one broken.
 */
#include "SsidText.h"

std::string SsidText::refusal(const std::string &ssid)
{
    // Bytes count, not characters: 17 letters of two bytes each make 34 and are refused.
    if (ssid.empty() || ssid.size() > MAX)
        return "a network name is 1 to " + std::to_string(MAX) + " bytes";
    if (ssid.find_first_of("\r\n\x1b") != std::string::npos)
        return "a network name can't hold a line end or ESC";
    if (ssid.find(',') != std::string::npos)
        return "a network name can't hold a comma (,)";
    if (ssid.find('"') != std::string::npos)
        return "a network name can't hold a quote (\")";
    return std::string();
}
