/*
 * Opens a pseudo-terminal pair in raw mode and moves bytes through its master side, while linkAs
 * publishes the slave under a path of the test's choice.
 */
#include "PtyPair.h"

#include <cerrno>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {0};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slaveName_ = name;
    // Without raw mode the terminal layer would echo input, translate line ends and hold bytes
    // back until a line is complete.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
}

PtyPair::~PtyPair()
{
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

bool PtyPair::linkAs(const std::string &linkPath) const
{
    // symlink fails if the path exists.
    unlink(linkPath.c_str());
    return symlink(slaveName_.c_str(), linkPath.c_str()) == 0;
}

bool PtyPair::write(const std::string &data) const
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(master_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string PtyPair::read(int timeoutMs) const
{
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN))
        return std::string();
    // Takes at most 4096 bytes; the rest waits for the next call.
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
