#ifndef PACKAGEPATH_H
#define PACKAGEPATH_H

#include <string>

// Checks on names that come from an update package.
class packagePath
{
public:
    // A relative path that stays inside the folder it is taken from: not empty,
    // not absolute, no ".." part, no control characters.
    static bool isSafe(const std::string &name);
};

#endif
