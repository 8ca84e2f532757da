#ifndef PROFILEARCHIVE_H
#define PROFILEARCHIVE_H

#include <cstdint>
#include <string>

// Unpacks a profile package (a gzip'd tar) with the same reader that checks
// it, so what is judged is exactly what lands on the disk: only the profile's
// own members, as plain files and folders, within a byte budget counted on
// the data really written.
class ProfileArchive
{
public:
    // Bytes the unpacked members of a package may hold in all.
    static constexpr uint64_t MAX_BYTES = 64u * 1024u * 1024u;
    static constexpr unsigned MAX_MEMBERS = 4096;

    // Unpacks into dest (an empty folder). False with `reason` on the first
    // member refused; dest may then hold part of the package.
    static bool extract(const std::string &archive, const std::string &dest, std::string &reason,
                        uint64_t limit = MAX_BYTES);
    // A member name of a profile: the configuration, the alert definitions
    // and files under files/. `name` comes back without "./" and trailing "/".
    static bool memberAllowed(std::string &name, bool isDir);
};

#endif
