#pragma once

#include <string>

// A file's bytes as a test compares them: a missing file reads as MISSING,
// which no file the tests write holds.
namespace fileBytes {

extern const char *const MISSING;

std::string of(const std::string &path);
void put(const std::string &path, const std::string &bytes);

} // namespace fileBytes
