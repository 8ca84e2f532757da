/*
 * Writes a short text report when a fatal signal arrives, first to standard output and then to a
 * dump file, and ends the process. The path is worked out at install time and kept in a static
 * buffer, so the handler needs only plain system calls and no heap.
 */
#include "crashReport.h"

#include "SysRoot.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

char dumpPath[4096];

void put(int fd, const char *s)
{
    if (fd >= 0) {
        ssize_t r = write(fd, s, strlen(s));
        (void)r;
    }
}

void putNumber(int fd, unsigned long v, int base)
{
    char buf[32];
    int i = sizeof buf - 1;
    buf[i] = '\0';
    // Digits are laid down from the end of the buffer, lowest first; 11 in base 10 puts '1' at 30,
    // then '1' at 29. The do-while lets zero print as "0".
    do {
        buf[--i] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v && i > 0);
    put(fd, buf + i);
}

void report(int fd, int sig, siginfo_t *info)
{
    put(fd, "TvUpdater crashed\r\n");
    put(fd, "Signal ");
    putNumber(fd, static_cast<unsigned long>(sig), 10);
    put(fd, " code ");
    putNumber(fd, static_cast<unsigned long>(info ? info->si_code : 0), 10);
    put(fd, " address 0x");
    putNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
    put(fd, "\r\nUptime\r\nMem Info\r\nMemory Dump\r\n");
}

void handler(int sig, siginfo_t *info, void *)
{
    report(STDOUT_FILENO, sig, info);
    // The folder is not created here; if open fails, fd is negative and put skips every write.
    int fd = open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    report(fd, sig, info);
    if (fd >= 0)
        close(fd);
    _exit(1);
}

} // namespace

void crashReport::install()
{
    std::string path = SysRoot::path("/trelvan/logs/crash.dump");
    // The static buffer starts zeroed and its last byte is never written, so a cut path stays
    // terminated.
    strncpy(dumpPath, path.c_str(), sizeof dumpPath - 1);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (int sig : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP})
        sigaction(sig, &sa, nullptr);
}
