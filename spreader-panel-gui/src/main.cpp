#include "ConfigFile.h"
#include "CrashReport.h"
#include "HelperThread.h"
#include "ShutdownCommands.h"
#include "SysRoot.h"
#include "TermQuit.h"
#include "tvCore.h"
#include "WindowManager.h"

#include <QApplication>
#include <QCursor>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(std::string)

int main(int argc, char *argv[])
{
    installCrashHandler();
    TermQuit::install();
    qRegisterMetaType<std::string>("std::string");

    printf("Init Start ------\n");
    fflush(stdout);

    std::unique_ptr<tvCore> core;
    try {
        core.reset(new tvCore());
    } catch (const ConfigFile::file_not_found &e) {
        fprintf(stderr, "Cannot open settings file %s\n", e.filename.c_str());
        return 1;
    }

    // The window server is gone; its argument is accepted and dropped.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || std::strcmp(argv[i], "-qws") != 0)
            args.push_back(argv[i]);
    int qtArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    std::unique_ptr<QApplication> app(new QApplication(qtArgc, args.data()));

    std::unique_ptr<WindowManager> wm(new WindowManager(app.get(), core.get()));
    if (!wm->getInitStatus())
        _exit(1);
    wm->showFullScreen();
    QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));

    TermQuit::attach(app.get());

    // The window manager turns pages and quits on the controller's key codes.
    core->init();
    // The debug console, when hx3.cfg names one, is attached by init.
    wm->connectConsole(core->o.helper.data());
    wm->updateAll();

    int ret = app->exec();

    printf("stopping application\n");
    fflush(stdout);
    TermQuit::release();
    core->sendStop();
    core->checkStop();
    std::remove(SysRoot::path("/trelvan/running").c_str());

    ShutdownCommands::run(ShutdownCommands::plan(core->runtime.reboot, core->runtime.swupdate, core->runtime.cal,
                                                 TermQuit::received()));

    if (core->isStuck()) {
        // A thread that could not be stopped still uses the core: leave without destructors.
        fflush(nullptr);
        _exit(ret);
    }
    wm.reset();
    app.reset();
    core.reset();
    return ret;
}
