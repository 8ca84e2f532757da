#ifndef CRASHREPORT_H
#define CRASHREPORT_H

// Fatal-signal report of the update program: standard output and logs/crash.dump, then exit 1.
class crashReport
{
public:
    // Installs the handler for SIGBUS, SIGSEGV, SIGILL, SIGFPE and SIGTRAP.
    static void install();
};

#endif
