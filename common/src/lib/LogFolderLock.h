#ifndef LOGFOLDERLOCK_H
#define LOGFOLDERLOCK_H

#include <string>

// Holds the log folder's advisory lock (flock on the folder itself) for its
// lifetime. Every program appends to a log file only while holding it, so a
// program that rewrites a log file (the WiFi daemon putting back the unsent
// part of an upload) can do so without losing lines appended meanwhile.
class LogFolderLock
{
public:
    explicit LogFolderLock(const std::string &folder);
    ~LogFolderLock();
    LogFolderLock(const LogFolderLock &) = delete;
    LogFolderLock &operator=(const LogFolderLock &) = delete;

    // False when the folder could not be opened (then there is nothing to guard).
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

#endif
