#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "CommandProcessor.h"
#include "SysData.h"
#include "wifi.h"

namespace {

// Fatal signals: say so on standard output, then end the default way.
void fatalSignal(int sig, siginfo_t *, void *)
{
    static const char msg[] = "Detected Segmentation Fault in TvWifi.  Program will Exit.\n";
    ssize_t r = ::write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)r;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installFatalHandler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = fatalSignal;
    sa.sa_flags = SA_SIGINFO;
    for (int sig : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP})
        sigaction(sig, &sa, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    installFatalHandler();
    QCoreApplication app(argc, argv);
    SysData data;
    wifi *service = new wifi(&data);
    CommandProcessor *proc = new CommandProcessor(&data);
    if (!service->getCanRun()) {
        delete proc;
        delete service;
        return 1;
    }
    if (!proc->init()) {
        std::printf("Could not start proc\n");
        std::fflush(stdout);
        std::_Exit(1);
    }
    service->start();
    int rc = app.exec();
    delete proc;
    delete service;
    (void)rc;
    return 0;
}
