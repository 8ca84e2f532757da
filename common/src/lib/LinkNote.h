#ifndef LINKNOTE_H
#define LINKNOTE_H

#include <string>
#include <vector>

// A few numbers kept beside a file that a multi-step change is working on, so
// that a change cut short by a kill or a power cut can be finished or undone.
// The note is a symbolic link whose target holds the numbers: made in one
// step (it reads whole or not at all) and held in the link's own inode, so
// that it needs no room on a full disk.
class LinkNote
{
public:
    // Replaces the note at `path`; false when it could not be made.
    static bool write(const std::string &path, const std::vector<unsigned long long> &values);
    // Fills every one of `values`; false when there is no such note or it
    // holds fewer numbers.
    static bool read(const std::string &path, std::vector<unsigned long long> &values);
    // Removes the note and what a write cut short left of it.
    static void drop(const std::string &path);
};

#endif
