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
    // waitMs < 0: waits as long as another holder keeps the lock; otherwise
    // gives up after waitMs (then busy() is true and nothing is held).
    explicit LogFolderLock(const std::string &folder, int waitMs = -1);
    ~LogFolderLock();
    LogFolderLock(const LogFolderLock &) = delete;
    LogFolderLock &operator=(const LogFolderLock &) = delete;

    // False when the folder could not be opened (then there is nothing to
    // guard) or the lock stayed busy.
    bool held() const { return fd >= 0; }
    // True when another holder kept the lock past the wait.
    bool busy() const { return timedOut; }

private:
    int fd = -1;
    bool timedOut = false;
};

#endif
