// Stand-in for TvMain, TvWifi and TvUpdater in the supervisor's tests. It is a
// compiled program so that its command line starts with the name it was
// started under, as the real programs' do. It copies its own command line to
// <TV_SYSROOT>/proc/<pid>/cmdline, the private process table the test lets
// the supervisor see, and removes the entry again when it is ended.
#include "SysRoot.h"

#include <csignal>
#include <cstdio>
#include <fstream>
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
}

int main()
{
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

    while (!stopRequested)
        pause();

    if (registered) {
        const std::string dir = entryDir();
        unlink((dir + "/cmdline").c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
