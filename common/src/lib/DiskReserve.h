#ifndef DISKRESERVE_H
#define DISKRESERVE_H

#include <string>

// The room an update package and its unpacked copy must leave free on the
// disk of /trelvan: what the programs write there may grow to its limits
// meanwhile (and until the next start removes a package an update left).
class DiskReserve
{
public:
    // The largest settings document a reader takes (system.cfg, alerts.cfg).
    static constexpr unsigned long long SETTINGS_FILE_BYTES = 1ull << 20;
    // Copies a rotated log keeps besides itself (".0" to ".4").
    static constexpr unsigned long long LOG_COPIES = 5;
    // The size limit of the log files in the settings file `hx3cfg`, read as
    // every program reads it (LogSizes); the default without the file.
    static unsigned long long logLimit(const std::string &hx3cfg);
    // The settings with their backups, GUI.log, update.log and wifi.log
    // with their copies, and the two datalog files, each at its limit.
    static unsigned long long bytes(unsigned long long logLimit);
    // bytes() for the limit in the system's own hx3.cfg.
    static unsigned long long forThisPanel();
};

#endif
