#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "CrashReport.h"

#include "CommandProcessor.h"
#include "SysData.h"
#include "wifi.h"

namespace {
int g_termPipe[2] = {-1, -1};

// SIGTERM ends the daemon the orderly way: the handler only wakes the event loop.
void onTerm(int)
{
    if (g_termPipe[1] >= 0) {
        ssize_t w = write(g_termPipe[1], "q", 1);
        (void)w;
    }
}

// How long the end waits for the service thread's current module exchange.
const unsigned long SERVICE_END_WAIT_MS = 5000;
} // namespace

int main(int argc, char *argv[])
{
    CrashOptions crash;
    crash.program = "TvWifi";
    crash.writeMarker = false;
    crash.addressText = false;
    crash.sections = CrashOptions::MAP_PATH_ONLY;
    installCrashHandler(crash);
    // A SIGTERM that comes before the event loop runs waits in the pipe.
    const bool termPipe = pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (termPipe) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = onTerm;
        sigaction(SIGTERM, &sa, nullptr);
    }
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
        service->flushLog();
        std::_Exit(1);
    }
    QSocketNotifier *termNotifier = nullptr;
    if (termPipe) {
        termNotifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read);
        QObject::connect(termNotifier, &QSocketNotifier::activated, &app, [] {
            char c;
            while (read(g_termPipe[0], &c, 1) > 0) {
            }
            QCoreApplication::quit();
        });
    }
    service->start();
    app.exec();
    delete termNotifier;
    signal(SIGTERM, SIG_DFL);
    service->requestInterruption();
    if (!service->wait(SERVICE_END_WAIT_MS)) {
        // Still inside a long module exchange: keep the log, leave the rest.
        service->flushLog();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    delete proc;
    delete service;
    return 0;
}
