/*
 * Reads and writes whole files in binary, so bytes compare exactly; a file that cannot be opened
 * reads as the MISSING marker.
 */
#include "FileBytes.h"

#include <fstream>
#include <sstream>

namespace fileBytes {

const char *const MISSING = "<missing>";

std::string of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return MISSING;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace fileBytes
