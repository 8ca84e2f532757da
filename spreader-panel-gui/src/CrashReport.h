#ifndef CRASHREPORT_H
#define CRASHREPORT_H

#include <csignal>
#include <cstddef>

// Installs segfault_sigaction for SIGBUS, SIGSEGV, SIGILL, SIGFPE and SIGTRAP
// and prepares everything the handler needs, so that the handler itself only
// makes async-signal-safe calls.
void installCrashHandler();

// Writes the crash report to standard output and logs/crash.dump, leaves the
// crash marker and ends the process with status 1.
void segfault_sigaction(int signal, siginfo_t *info, void *context);

// The signal part of the report (first line, address text, code line) for a
// signal, its code, the fault address and the program counter. Returns the
// length written (always NUL-terminated within cap). Async-signal-safe.
size_t crashSignalText(int signal, int code, const void *addr, const void *pc, char *buf, size_t cap);

#endif
