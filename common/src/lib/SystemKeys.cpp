#include "SystemKeys.h"

#include "ConfigFile.h"
#include "uart.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The key's text, spaces on either side dropped; false when absent.
bool textOf(const ConfigFile &cfg, const std::string &key, std::string &text)
{
    if (!cfg.readInto(text, key))
        return false;
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    return true;
}

} // namespace

std::string SystemKeys::path(const ConfigFile &cfg, const std::string &key, const std::string &fallback,
                             std::vector<std::string> &notes)
{
    std::string text;
    if (!textOf(cfg, key, text))
        return fallback;
    // Spaces alone name no path; any other text stands as it is written.
    if (text.empty()) {
        notes.push_back("hx3.cfg key " + key + " is empty: " + (fallback.empty() ? "none to use" : fallback + " kept"));
        return fallback;
    }
    std::string asWritten;
    cfg.readInto(asWritten, key);
    return asWritten;
}

int SystemKeys::lineSpeed(const ConfigFile &cfg, const std::string &key, int fallback, std::vector<std::string> &notes)
{
    std::string text;
    if (!textOf(cfg, key, text))
        return fallback;
    // The whole text is the number: "460800x" is no speed either.
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    const bool number = !text.empty() && end && *end == '\0' && errno == 0;
    if (number && v <= INT_MAX && uart::runsAt(int(v)))
        return int(v);
    notes.push_back("hx3.cfg key " + key + " \"" + text + "\" is no line speed: " + std::to_string(fallback) + " kept");
    return fallback;
}
