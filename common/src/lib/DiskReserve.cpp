#include "DiskReserve.h"

#include "ConfigFile.h"
#include "LogSizes.h"
#include "SysRoot.h"

unsigned long long DiskReserve::logLimit(const std::string &hx3cfg)
{
    try {
        return static_cast<unsigned long long>(LogSizes::limitFrom(ConfigFile(hx3cfg, "=", "#", "EndConfigFile")));
    } catch (const ConfigFile::file_not_found &) {
        return LogSizes::DEFAULT_LIMIT;
    }
}

unsigned long long DiskReserve::bytes(unsigned long long logLimit)
{
    // A log passes its limit by one flush's lines before it is rotated or
    // cut back: one more limit's worth each.
    const unsigned long long rotated = 3 * (1 + LOG_COPIES + 1) * logLimit;
    const unsigned long long datalog = 2 * (1 + 1) * logLimit;
    // system.cfg and alerts.cfg with their backups, plus the staged copy of
    // the one being saved.
    const unsigned long long settings = (2 * 2 + 1) * SETTINGS_FILE_BYTES;
    // The markers, the calibration and time files, the installed-versions
    // file, the flash marks and a crash report.
    const unsigned long long small = 1ull << 20;
    return rotated + datalog + settings + small;
}

unsigned long long DiskReserve::forThisPanel()
{
    return bytes(logLimit(SysRoot::path("/trelvan/config/hx3.cfg")));
}
