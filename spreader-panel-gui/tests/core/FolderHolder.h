/*
 * Holds a LogFolderLock on a thread of its own. The constructor returns once the lock is taken or
 * the attempt is over, so callers check held first.
 */
#ifndef FOLDERHOLDER_H
#define FOLDERHOLDER_H

#include "LogFolderLock.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Another program (a USB transfer, TvWifi's put-back) holds the log folder
// until released, or 5 s at most.
class FolderHolder
{
public:
    explicit FolderHolder(const std::string &folder)
        : thread([this, folder] {
              LogFolderLock lock(folder);
              held = lock.held();
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              while (held && !release && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              // Also set when the lock was not obtained, which ends the constructor's wait; held
              // stays true after a release.
              released = true;
          })
    {
        while (!held && !released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FolderHolder() { free(); }
    void free()
    {
        release = true;
        if (thread.joinable())
            thread.join();
    }
    std::atomic<bool> held{false}, release{false}, released{false};

private:
    // Declared after the flags, so they are initialised before the thread using them starts.
    std::thread thread;
};

#endif
