/*
 * Puts the folder named by the environment, read anew at each call, before absolute paths;
 * relative and empty ones come back unchanged.
 */
#include "SysRoot.h"

#include <cstdlib>

std::string SysRoot::prefix()
{
    const char *root = std::getenv("TV_SYSROOT");
    if (!root || !*root)
        return std::string();
    std::string p(root);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string SysRoot::path(const std::string &absolute)
{
    const std::string root = prefix();
    if (root.empty() || absolute.empty() || absolute[0] != '/')
        return absolute;
    return root + absolute;
}
