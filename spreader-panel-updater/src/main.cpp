#include "ConfigFile.h"
#include "UpdaterWindow.h"
#include "CrashReport.h"
#include "updateCore.h"
#include "UpdaterExit.h"
#include "SwapJournal.h"

#include <QApplication>
#include <QCursor>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    CrashOptions crash;
    crash.program = "TvUpdater";
    crash.writeMarker = false;
    crash.sections = CrashOptions::HEADINGS_ONLY;
    installCrashHandler(crash);
    printf("Init Start ------\n");
    fflush(stdout);
    // An install an earlier run left pending is finished before this one
    // stages anything over its files.
    const std::string recovered = SwapJournal::recover();
    if (!recovered.empty()) {
        printf("%s\n", recovered.c_str());
        fflush(stdout);
    }

    // Qt has no window server any more; the old option is accepted and dropped.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (i == 0 || std::string(argv[i]) != "-qws")
            args.push_back(argv[i]);
    }
    int qtArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(qtArgc, args.data());

    // The core starts the link's reader thread: the application (and the
    // main thread's glib context) is made first, so the reader's own context
    // comes after it.
    updateCore *csys = nullptr;
    try {
        csys = new updateCore();
    } catch (const ConfigFile::file_not_found &e) {
        fprintf(stderr, "TvUpdater: settings file not found: %s\n", e.filename.c_str());
        return 2;
    }

    // Applied before the first show, so the first load sees the resume flag.
    QStringList rest = app.arguments();
    rest.removeFirst();
    bool autoMode = !rest.isEmpty() && rest.at(0) == "auto";
    if (autoMode) {
        csys->resumeUpdate = true;
        if (rest.size() > 1 && rest.at(1) == "force")
            csys->forceUpdate = true;
    }

    UpdaterWindow win(&app, csys);
    win.showFullScreen();
    QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    if (autoMode)
        QThread::sleep(1);

    int result = app.exec();

    printf("stopping application\n");
    fflush(stdout);
    return UpdaterExit::finish(csys, result);
}
