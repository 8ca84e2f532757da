/*
 * Writes fuzz bytes to disk, replacing earlier content so that a run reads just its own input;
 * fuzzFile first maps the name into the temporary root.
 */
#include "FuzzRoot.h"

#include <cstdint>
#include <fstream>

void fuzzWrite(const std::string &path, const uint8_t *data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

std::string fuzzFile(const std::string &absolute, const uint8_t *data, size_t size)
{
    const std::string path = fuzzRoot().path(absolute);
    fuzzWrite(path, data, size);
    return path;
}
