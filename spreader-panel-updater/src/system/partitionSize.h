#ifndef PARTITIONSIZE_H
#define PARTITIONSIZE_H

#include <cstdint>
#include <string>

// Room on a partition that an image is written to raw.
class partitionSize
{
public:
    // Bytes the partition at devicePath holds: a block device by its driver (or its size under
    // /sys/class/block), a regular file by its size; -1 when it cannot be told.
    static int64_t of(const std::string &devicePath);
};

#endif
