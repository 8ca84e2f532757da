#ifndef UPDATESTAGING_H
#define UPDATESTAGING_H

#include <string>

// Where an update package waits while it is installed: the staged package
// and its checksum file, and the folder it is unpacked into, all in
// /trelvan/tmp. An update cut short (a power cut, a crash of the updater)
// leaves them there, up to a package's size twice over, and the files it had
// staged beside their targets before an install journal named them.
class UpdateStaging
{
public:
    static std::string stagedPackage(); // ".../trelvan_update.tgz"
    static std::string unpackDir();     // ends in "/"

    // Removes what an update cut short left: everything named
    // "trelvan_update*" in the staging folder, and the files staged (or
    // kept) beside the targets of the unpacked package's files. Nothing goes
    // while an install journal is pending: its files are its own to finish
    // with. Only for a start while no updater runs. Returns the line to log,
    // "" when there was nothing.
    static std::string removeCutShort();
};

#endif
