/*
 * Takes an exclusive flock on the opened folder in the constructor and releases it in the
 * destructor. After construction fd is valid only if the lock was obtained, which is what held()
 * relies on.
 */
#include "LogFolderLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

LogFolderLock::LogFolderLock(const std::string &folder, int waitMs)
{
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with it the
    // lock.
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int r;
    if (waitMs < 0) {
        while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    } else {
        // flock has no timeout of its own: try until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
            // Checked after a failed try, so waitMs 0 still makes one attempt.
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Errors other than a busy lock also end here, with timedOut still false.
    if (r != 0) {
        ::close(fd);
        fd = -1;
    }
}

LogFolderLock::~LogFolderLock()
{
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}
