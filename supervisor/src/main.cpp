#include "Supervisor.h"
#include "SwapJournal.h"

#include <cstdio>
#include <cstring>

namespace {
const char *const version = "3.8.0";
}

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s\n", version);
        return 0;
    }
    std::printf("TvSupervisor v%s\n", version);
    std::fflush(stdout);

    // An install the last power cut stopped part-way is finished before TvMain,
    // which only this program starts, can run from a half-swapped tree.
    const std::string recovered = SwapJournal::recover();
    if (!recovered.empty()) {
        std::printf("%s\n", recovered.c_str());
        std::fflush(stdout);
    }

    Supervisor supervisor;
    supervisor.run();
}
