#ifndef STAGEDLEFTOVERS_H
#define STAGEDLEFTOVERS_H

#include <string>
#include <vector>

// Copies an install staged beside its targets (or kept under their second
// name) that no pending journal names: a power cut or a kill before the
// journal was written leaves them, and no recovery follows them. They hold
// pass codes and WiFi keys, and up to a profile's size of disk.
class StagedLeftovers
{
public:
    // Removes those in `folders` unless an install journal is still pending
    // (its own copies are then the journal's to finish or undo). Returns the
    // log line to give, "" when there was nothing to do.
    static std::string remove(const std::vector<std::string> &folders);
    // Removes what a profile import or export left in `tmp` (a folder ending
    // in '/'): the import's private folders, its unpacked alert definitions,
    // files and document, the export's staging folder and packages. Called at
    // start, when no profile work is running. Returns the log line to give.
    static std::string removeProfileWork(const std::string &tmp);
};

#endif
