#ifndef LOGSIZES_H
#define LOGSIZES_H

#include <cstddef>

#include "UploadWindow.h"

class ConfigFile;

// The size limit of the log files, read the same way by every program from
// hx3.cfg, and what a log kept without copies is cut back to. Each log ends
// up with the WiFi daemon's upload, so both stay where the upload takes them.
class LogSizes
{
public:
    static constexpr int DEFAULT_LIMIT = 1000000;
    // The smallest limit taken: a datalog cut back at it still holds more
    // than the upload's smallest file, with a record or two to spare.
    static constexpr int MIN_LIMIT = 2 * static_cast<int>(UploadWindow::MIN_BYTES);

    // dl_max_size, then log_max_size (which wins); absent, 0 or less: the
    // default; below MIN_LIMIT: MIN_LIMIT.
    static int limitFrom(const ConfigFile &cfg);
    // What a log without copies keeps of its newest lines once it has passed
    // `limit`: three quarters of it. Anything kept is uploaded, in parts when
    // it is larger than a request.
    static size_t trimTarget(int limit);
};

#endif
