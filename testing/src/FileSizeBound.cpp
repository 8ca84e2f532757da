/*
 * Lowers the process's soft file size limit and restores it on destruction.
 */
#include "FileSizeBound.h"

#include <csignal>

FileSizeBound::FileSizeBound(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process; ignored, the write fails with EFBIG.
    oldSignal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit bound = old_;
    if (bound.rlim_max == RLIM_INFINITY || bytes < bound.rlim_max)
        bound.rlim_cur = bytes;
    else
        bound.rlim_cur = bound.rlim_max;
    setrlimit(RLIMIT_FSIZE, &bound);
}

FileSizeBound::~FileSizeBound()
{
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldSignal_);
}
