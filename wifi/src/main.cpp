#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "CrashReport.h"
#include "TermQuit.h"
#include "ThreadEnd.h"

#include "CommandProcessor.h"
#include "SysData.h"
#include "wifi.h"

namespace {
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
    TermQuit::install();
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
        if (TermQuit::pending()) {
            // Stopped while waiting for the panel: an orderly end, not a failure.
            delete proc;
            delete service;
            return 0;
        }
        std::printf("Could not start proc\n");
        std::fflush(stdout);
        service->flushLog();
        std::_Exit(1);
    }
    TermQuit::attach(&app);
    service->start();
    app.exec();
    TermQuit::release();
    service->requestInterruption();
    if (!service->wait(SERVICE_END_WAIT_MS)) {
        // Still inside a long module exchange: keep the log, leave the rest.
        service->flushLog();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    ThreadEnd::joined(service);
    delete proc;
    delete service;
    return 0;
}
