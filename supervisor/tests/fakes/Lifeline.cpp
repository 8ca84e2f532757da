// Starts a program that must not outlive the test that started it: the kernel
// kills it when that parent ends, however it ends (a crash, a time-out kill).
// Usage: <this> <parent pid> <program> [arguments...]
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 127;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return 127;
    // The parent may have ended before the line above took hold.
    if (getppid() != std::atoi(argv[1]))
        return 127;
    execv(argv[2], argv + 2);
    return 127;
}
