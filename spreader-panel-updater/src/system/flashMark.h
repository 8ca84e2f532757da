#ifndef FLASHMARK_H
#define FLASHMARK_H

#include <cstdint>
#include <string>

// Per module, a file that says a flash of it was begun and has not finished.
// It is on disk before the first erase and goes only when a flash has
// finished, so a power cut or a failed flash leaves it: such a module holds
// part of an image, whatever version its bootloader reads from it.
class flashMark
{
public:
    explicit flashMark(const std::string &folder) : folder_(folder) {}

    // Written, synced and renamed into place; false (and why) when it could not be.
    bool set(uint8_t module, const std::string &version, std::string &error) const;
    // Removed and the removal synced; false (and why) when it is still there.
    bool clear(uint8_t module, std::string &error) const;
    bool isSet(uint8_t module) const;
    std::string path(uint8_t module) const;

private:
    std::string folder_;
};

#endif
