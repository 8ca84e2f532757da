// Stand-in for TvMain, TvWifi and TvUpdater in the supervisor's tests. It is a
// compiled program so that its command line starts with the name it was
// started under, as the real programs' do. It copies its own command line to
// <TV_SYSROOT>/proc/<pid>/cmdline, the private process table the test lets
// the supervisor see, and removes the entry again when it is ended.
//
// TV_TEST_LIFELINE_FD names the read end of a pipe whose write end only the
// test holds: when the test ends, however it ends, the stand-in ends too.
#include "SysRoot.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t stopRequested = 0;

void onStop(int)
{
    stopRequested = 1;
}

std::string entryDir()
{
    return SysRoot::path("/proc/") + std::to_string(getpid());
}

int lifelineFd()
{
    const char *v = std::getenv("TV_TEST_LIFELINE_FD");
    if (!v || !*v)
        return -1;
    const int fd = std::atoi(v);
    struct stat st {};
    if (fd < 3 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return -1;
    return fd;
}
}

int main()
{
    // Stop signals are let in only inside ppoll, so one can't slip in between
    // the check of the flag and the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const bool registered = !SysRoot::prefix().empty();
    if (registered) {
        std::ifstream self("/proc/self/cmdline", std::ios::binary);
        std::stringstream cmdline;
        cmdline << self.rdbuf();
        const std::string dir = entryDir();
        mkdir(dir.c_str(), 0755);
        // Written aside and renamed so the supervisor never reads half an entry.
        std::ofstream(dir + "/cmdline.new", std::ios::binary) << cmdline.str();
        std::rename((dir + "/cmdline.new").c_str(), (dir + "/cmdline").c_str());
    }

    const int lifeline = lifelineFd();
    pollfd p{lifeline, POLLIN, 0};
    while (!stopRequested) {
        // Readable or hung up: the test that holds the write end is gone.
        if (ppoll(lifeline >= 0 ? &p : nullptr, lifeline >= 0 ? 1 : 0, nullptr, &waitMask) > 0)
            break;
    }

    if (registered) {
        const std::string dir = entryDir();
        unlink((dir + "/cmdline").c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
