#include <QCoreApplication>
#include <cstdio>

#include "CrashReport.h"

#include "CommandProcessor.h"
#include "SysData.h"
#include "wifi.h"

int main(int argc, char *argv[])
{
    CrashOptions crash;
    crash.program = "TvWifi";
    crash.writeMarker = false;
    crash.addressText = false;
    crash.sections = CrashOptions::MAP_PATH_ONLY;
    installCrashHandler(crash);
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
