#ifndef FUZZROOT_H
#define FUZZROOT_H

#include "TempRoot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

class tvCore;

// One throw-away root for the whole run, removed when the process ends.
inline TempRoot &fuzzRoot()
{
    static TempRoot root;
    return root;
}

// Writes the bytes to a file of the root ("/trelvan/x") and gives its full path.
std::string fuzzFile(const std::string &absolute, const uint8_t *data, size_t size);
// Writes the bytes to a full path.
void fuzzWrite(const std::string &path, const uint8_t *data, size_t size);

// A panel core built in the root, with every file it keeps inside it. Never
// destroyed: its destructor would save and log on the way out.
tvCore &fuzzCore();

#endif
