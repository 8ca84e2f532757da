#ifndef PACKAGEPATH_H
#define PACKAGEPATH_H

#include <string>

// Checks on names that come from an update package, and on what it unpacked.
class packagePath
{
public:
    // A relative path that stays inside the folder it is taken from: not empty,
    // not absolute, no ".." part, no control characters.
    static bool isSafe(const std::string &name);
    // Judges the unpacked tree under top as it lies on disk, never following
    // a link: only folders, plain files of one name and links that lead
    // inside top. False with `why` set otherwise.
    static bool treeIsSafe(const std::string &top, std::string &why);
    // True when name, taken under top, is or passes through a link.
    static bool reachesALink(const std::string &top, const std::string &name);

private:
    static bool walk(const std::string &top, const std::string &rel, int depth, std::string &why);
    static bool leadsInside(const std::string &top, const std::string &folder, const std::string &target);
};

#endif
