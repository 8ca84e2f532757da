#include "LogSizes.h"

#include "ConfigFile.h"

#include <climits>

int LogSizes::limitFrom(const ConfigFile &cfg)
{
    long long size = DEFAULT_LIMIT;
    cfg.readInto(size, "dl_max_size");
    cfg.readInto(size, "log_max_size");
    // 0 would rotate a log at every flush, so that it never grew into the upload.
    if (size <= 0)
        return DEFAULT_LIMIT;
    if (size < MIN_LIMIT)
        return MIN_LIMIT;
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

size_t LogSizes::trimTarget(int limit)
{
    return limit > 0 ? static_cast<size_t>(limit) / 4 * 3 : 0;
}
