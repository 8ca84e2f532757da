/*
 * Keeps numbers as the target text of a symbolic link. Writing puts the text in a link named
 * ".new" and renames it over the note, reading parses the target back, and dropping removes both
 * names.
 */
#include "LinkNote.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

#include "safeFile.h"

bool LinkNote::write(const std::string &path, const std::vector<unsigned long long> &values)
{
    std::string text;
    for (unsigned long long v : values)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    // symlink fails on a name already taken, so a leftover is removed first; the rename then
    // replaces the old note in one step.
    const std::string made = path + ".new";
    (void)::unlink(made.c_str());
    if (::symlink(text.c_str(), made.c_str()) != 0)
        return false;
    if (std::rename(made.c_str(), path.c_str()) != 0) {
        (void)::unlink(made.c_str());
        return false;
    }
    safeFile::syncFolder(path);
    return true;
}

bool LinkNote::read(const std::string &path, std::vector<unsigned long long> &values)
{
    char buf[128];
    // readlink adds no terminator: n alone marks the end.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    std::istringstream in(std::string(buf, static_cast<size_t>(n)));
    // The caller's vector size sets how many numbers are wanted; on failure the earlier ones are
    // already overwritten.
    for (unsigned long long &v : values)
        if (!(in >> v))
            return false;
    return true;
}

void LinkNote::drop(const std::string &path)
{
    (void)::unlink(path.c_str());
    (void)::unlink((path + ".new").c_str());
}
