#ifndef CRASHREPORT_H
#define CRASHREPORT_H

#include <csignal>
#include <cstddef>

// How one program's report differs from the panel program's.
struct CrashOptions
{
    enum Sections {
        FULL_SECTIONS,  // meminfo and the memory map copied in
        HEADINGS_ONLY,  // an "Uptime" heading, then the headings without contents
        MAP_PATH_ONLY,  // as HEADINGS_ONLY, but "Memory Dump" holds the map's path
    };
    const char *program = "TvMain"; // named in the banner
    bool writeMarker = true;        // leave /trelvan/crash for the next start
    bool addressText = true;        // the "Address: ... from ... -- " text
    Sections sections = FULL_SECTIONS;
};

// Installs segfault_sigaction for SIGBUS, SIGSEGV, SIGILL, SIGFPE and SIGTRAP
// and prepares everything the handler needs, so that the handler itself only
// makes async-signal-safe calls.
void installCrashHandler(const CrashOptions &options = CrashOptions());

// Writes the crash report to logs/crash.dump under the configured root
// (hx3.cfg's `dir`, read when the handler is installed) and standard output, leaves the
// crash marker (when the options say so) and ends the process with status 1.
void segfault_sigaction(int signal, siginfo_t *info, void *context);

// The signal part of the report (first line, address text, code line) for a
// signal, its code, the fault address and the program counter. Returns the
// length written (always NUL-terminated within cap). Async-signal-safe.
size_t crashSignalText(int signal, int code, const void *addr, const void *pc, char *buf, size_t cap,
                       bool addressText = true);

#endif
