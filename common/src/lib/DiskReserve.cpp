#include "DiskReserve.h"

#include "ConfigFile.h"
#include "SysRoot.h"

#include <climits>

namespace {

const long long DEFAULT_LOG_LIMIT = 1000000;

} // namespace

unsigned long long DiskReserve::logLimit(const std::string &hx3cfg)
{
    long long limit = 0;
    try {
        const ConfigFile cfg(hx3cfg, "=", "#", "EndConfigFile");
        long long value = 0;
        if (cfg.readInto(value, "dl_max_size") && value > 0)
            limit = value;
        if (cfg.readInto(value, "log_max_size") && value > 0)
            limit = value;
    } catch (const ConfigFile::file_not_found &) {
    }
    if (limit <= 0)
        limit = DEFAULT_LOG_LIMIT;
    // The log writers keep their limit in an int.
    return static_cast<unsigned long long>(limit > INT_MAX ? INT_MAX : limit);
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
