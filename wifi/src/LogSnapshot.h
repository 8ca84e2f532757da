#ifndef LOGSNAPSHOT_H
#define LOGSNAPSHOT_H

#include <string>

// The snapshot of a log file that an upload sends. The file is moved aside
// so that lines appended meanwhile go into a new file; after the upload the
// unsent part goes back in front of them. Both steps hold the log folder's
// lock, which every log writer takes for its appends, so no line is lost.
class LogSnapshot
{
public:
    // Moves `file` to `aside`; `sent` receives its bytes. False when it could
    // not be moved, or when an earlier snapshot is still aside.
    static bool setAside(const std::string &file, const std::string &aside, std::string &sent);
    // Puts the snapshot's bytes from `from` on back in front of what `file`
    // holds now, and removes `aside`. Without `aside` nothing happens (true).
    // False when it could not be written (a full disk): `aside` stays whole.
    static bool putBack(const std::string &file, const std::string &aside, size_t from = 0);
};

#endif
