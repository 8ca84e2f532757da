#ifndef FILESIZEBOUND_H
#define FILESIZEBOUND_H

#include <sys/resource.h>

// While it lives, no file this process writes grows past `bytes` (nor past
// the limit it was started under): the write that would pass it is cut short,
// then refused, like a disk that fills there, so copy code that lost its
// checks fails at the bound instead of filling the machine's disk.
class FileSizeBound
{
public:
    explicit FileSizeBound(rlim_t bytes);
    ~FileSizeBound();
    FileSizeBound(const FileSizeBound &) = delete;
    FileSizeBound &operator=(const FileSizeBound &) = delete;

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
};

#endif
