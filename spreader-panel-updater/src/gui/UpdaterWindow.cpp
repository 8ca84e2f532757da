/*
 * Builds the updater's fixed-size window and connects its three buttons to updateCore, whose
 * signals in turn drive the progress bar, the status text and the button states. Showing the
 * window asks the core to load a package; the answer either enables the run buttons, starts the
 * run at once or offers a reload. Each run begins in beginRun and is closed by updateFinished.
 * Window and core share the core's flags, and loaded, success and running decide what a click
 * does.
 */
#include "UpdaterWindow.h"

#include "StyleSheet.h"
#include "updateCore.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include <cstdio>

namespace {
const char *const PROGRAM_VERSION = "3.10.0";
}

UpdaterWindow::UpdaterWindow(QApplication *app, updateCore *core)
    : QMainWindow(nullptr, Qt::Window | Qt::FramelessWindowHint), csys(core)
{
    printf("Init STD Win Attributes & CSS\n");
    fflush(stdout);
    setFixedSize(480, 272);

    std::string css = StyleSheet::read();
    // Two bytes or fewer count as no style sheet; the message is printed and the window carries on
    // with whatever was read.
    if (css.size() <= 2) {
        printf("Could not load CSS file\n");
        fflush(stdout);
    }
    app->setStyleSheet(QString::fromStdString(css));

    // Each widget below gets a parent, so Qt deletes them all together with the window.
    QWidget *central = new QWidget(this);
    setCentralWidget(central);

    QFrame *header = new QFrame(central);
    header->setObjectName("blkBox");
    header->setGeometry(10, 10, 460, 50);
    QLabel *title = new QLabel("Trelvan+ Updater", header);
    title->setObjectName("header2");
    title->setGeometry(0, 0, 460, 30);
    title->setAlignment(Qt::AlignCenter);
    QLabel *version = new QLabel(QString::asprintf("Version: %s", PROGRAM_VERSION), header);
    version->setGeometry(0, 30, 460, 20);
    version->setAlignment(Qt::AlignCenter);

    QFrame *body = new QFrame(central);
    body->setObjectName("blkBox");
    body->setGeometry(10, 65, 460, 197);
    progressGui = new QProgressBar(body);
    progressGui->setGeometry(10, 10, 440, 25);
    progressGui->setRange(0, 100);
    progressGui->setValue(0);
    statusGui = new QPlainTextEdit(body);
    statusGui->setGeometry(10, 40, 440, 110);
    statusGui->setReadOnly(true);
    startBtnGui = new QPushButton("Reload", body);
    startBtnGui->setGeometry(15, 155, 140, 35);
    startBtnGui->setEnabled(false);
    runAllBtnGui = new QPushButton("ALL", body);
    runAllBtnGui->setGeometry(160, 155, 140, 35);
    runAllBtnGui->setEnabled(false);
    cancelBtnGui = new QPushButton("Cancel", body);
    cancelBtnGui->setGeometry(305, 155, 140, 35);
    cancelBtnGui->setEnabled(true);

    connect(startBtnGui, &QPushButton::clicked, this, &UpdaterWindow::startButtonAction);
    connect(runAllBtnGui, &QPushButton::clicked, this, &UpdaterWindow::runAllAction);
    connect(cancelBtnGui, &QPushButton::clicked, this, &UpdaterWindow::cancelButtonAction);

    connect(this, &UpdaterWindow::sendLoadConfiguration, csys, &updateCore::loadConfiguration);
    connect(this, &UpdaterWindow::sendStartUpdate, csys, &updateCore::startUpdate);
    connect(this, &UpdaterWindow::sendCancelUpdate, csys, &updateCore::cancelUpdate);
    // Queued, so quit runs from the event loop after the emitting slot has returned. A direct quit
    // before the loop has started would have no effect.
    connect(this, &UpdaterWindow::haltApplication, app, &QApplication::quit, Qt::QueuedConnection);

    connect(csys, &updateCore::sendUpdateDone, this, &UpdaterWindow::updateFinished);
    connect(csys, &updateCore::sendStatusMessage, this, &UpdaterWindow::statusMessage);
    connect(csys, &updateCore::incrimentProgressBar, this, &UpdaterWindow::updateProgress);
    connect(csys, &updateCore::sendUpdatePackageLoaded, this, &UpdaterWindow::updatePackageLoaded);
    connect(csys, &updateCore::sendReboot, this, &UpdaterWindow::rebootSystem);
}

void UpdaterWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // main sets the resume flag from the command line before the first show.
    emit sendLoadConfiguration(csys->resumeUpdate);
}

// Takes the same path as a click on the start button, but does nothing without a package or while
// a run is going on.
void UpdaterWindow::updateStart()
{
    if (csys->loaded && !csys->running)
        startButtonAction();
}

// Common start of both kinds of run. The tick sum must go back to zero because updateProgress just
// adds to it, and the two run buttons are disabled so that a second click cannot start another
// run.
void UpdaterWindow::beginRun()
{
    curTick = 0.0;
    progressGui->setValue(0);
    startBtnGui->setEnabled(false);
    runAllBtnGui->setEnabled(false);
    emit sendStartUpdate();
}

// One button with three roles: after a successful run it removes the update files and quits, with
// a package loaded it starts a run, and otherwise it tries to load again.
void UpdaterWindow::startButtonAction()
{
    statusGui->clear();
    if (csys->loaded) {
        if (csys->success) {
            csys->removeUpdateFiles();
            emit haltApplication();
            return;
        }
        // Clears what an earlier ALL click left set, so a plain start after a failed full run is
        // not forced. A resumed update keeps the flag it has.
        if (!csys->resumeUpdate)
            csys->forceUpdate = false;
        beginRun();
    } else {
        emit sendLoadConfiguration(false);
        startBtnGui->setEnabled(false);
    }
}

void UpdaterWindow::runAllAction()
{
    if (!csys->loaded)
        return;
    csys->forceUpdate = true;
    beginRun();
}

// During a run this just asks the core to cancel and leaves the window open; otherwise it quits.
void UpdaterWindow::cancelButtonAction()
{
    if (csys->running)
        emit sendCancelUpdate();
    else
        emit haltApplication();
}

void UpdaterWindow::statusMessage(QString msg)
{
    statusGui->appendPlainText(msg);
}

void UpdaterWindow::updateProgress(double tick)
{
    // Ticks may be fractions, so they are summed as a double and cut for display alone: three
    // ticks of 0.4 show 1, where cutting each one first would show 0.
    curTick += tick;
    progressGui->setValue(static_cast<int>(curTick));
}

// Mode 1 means loading failed, mode 2 starts the run without a click, and other values wait for
// the user.
void UpdaterWindow::updatePackageLoaded(unsigned char mode)
{
    if (mode == 1) {
        statusGui->appendPlainText("Could not load update package...");
        startBtnGui->setEnabled(true);
        return;
    }
    startBtnGui->setText("Run Update");
    startBtnGui->setEnabled(true);
    runAllBtnGui->setEnabled(true);
    if (mode == 2)
        updateStart();
}

void UpdaterWindow::rebootSystem()
{
    // Set before quitting is requested, so it can be read once the event loop has ended.
    csys->reboot = true;
    emit haltApplication();
}

void UpdaterWindow::updateFinished(bool status)
{
    printf("Update Done\n");
    fflush(stdout);
    startBtnGui->setEnabled(true);
    // From here on Cancel quits the program instead of asking the core to cancel.
    csys->running = false;
    if (status) {
        // The ticks need not add up to exactly 100, so the bar is filled explicitly.
        progressGui->setValue(100);
        statusGui->appendPlainText("Update Succeeded!");
        startBtnGui->setText("Close");
        // Leaves Close as the one way on, since beginRun has already disabled ALL. Close removes
        // the update files, which Cancel would leave behind.
        cancelBtnGui->setEnabled(false);
    } else {
        startBtnGui->setText("Start");
        statusGui->appendPlainText("Update Failed!");
        cancelBtnGui->setEnabled(true);
        runAllBtnGui->setEnabled(true);
    }
}
