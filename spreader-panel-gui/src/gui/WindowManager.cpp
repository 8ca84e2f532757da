/*
 * Builds the panel's page stack and decides which page is shown. Stack indexes 0 to 3 form the
 * main rotation, and the configuration, sensor and wifi pages sit behind them at remembered
 * indexes. Entering one of those three sets a mode flag in csys->runtime, which the next and
 * previous slots read to choose between turning the rotation, handing the key to the page's own
 * paging, or ignoring it. Two timers drive the pages' updates whether or not they are visible. The
 * return to the main rotation and a quit both save through settingsSave first.
 */
#include "WindowManager.h"

#include "AlertDialog.h"
#include "HelperThread.h"
#include "ProcBusThread.h"
#include "SettingsSave.h"
#include "StyleSheet.h"
#include "Window.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"
#include "tvCore.h"

#include "oper.h"
#include "sys.h"
#include "wifi.h"
#include "datalog.h"
#include "ConfigManager.h"
#include "sensor.h"
#include "wifi_c_wrap.h"

#include <QApplication>
#include <QMetaType>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <cstdio>

// Qt must know these types by name to copy them into a queued signal, such as an alert's text and
// ack pointer raised in another thread. It runs before the constructor makes its connections.
void WindowManager::registerTypes()
{
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<bool *>("bool*");
}

WindowManager::WindowManager(QApplication *app, tvCore *core)
    : QMainWindow(nullptr), csys(core), settingsSave(new SettingsSave(core, this))
{
    registerTypes();
    setFixedSize(480, 272);
    setWindowFlags(Qt::FramelessWindowHint);

    const std::string css = StyleSheet::read();
    // Two characters or fewer count as no style sheet. That is only logged: the panel still
    // starts, with whatever text was read.
    if (css.size() <= 2)
        csys->logError("Could not load CSS file");
    if (app)
        app->setStyleSheet(QString::fromLatin1(css.data(), static_cast<int>(css.size())));

    guiFastTick = new QTimer(this);
    guiFastTick->setInterval(50);
    guiSlowTick = new QTimer(this);
    guiSlowTick->setInterval(1000);
    QWidget *central = new QWidget(this);
    central->setObjectName("pageStack");
    setCentralWidget(central);
    stack = new QStackedLayout(central);
    stack->setContentsMargins(0, 0, 0, 0);

    // The main rotation.
    addPage(new oper(csys, this), true, true);
    {
        sys *s = new sys(csys, this);
        connect(s, &sys::enterConfig, this, &WindowManager::toConfigRotation);
        connect(s, &sys::enterSensorStatus, this, &WindowManager::toSensorStatus);
        connect(s, &sys::enterWifiPage, this, &WindowManager::toWifiPage);
        addPage(s, true, true);
    }
    addPage(new wifi(csys, this), true, true);
    addPage(new datalog(csys, this), true, true);
    // Taken before the other pages are added, so it is 4 here and the modulo in the paging slots
    // stays within indexes 0 to 3. A new rotation page has to be added above this line.
    windowCount = static_cast<uint8_t>(stack->count());

    // Pages outside the rotation keep their fixed places in the stack.
    cfgMgr = new ConfigManager(app, csys, this);
    connect(cfgMgr, &ConfigManager::saveAndExit, this, &WindowManager::toMainRotation);
    // Its stop (a firmware update) saves first, like every stop.
    disconnect(cfgMgr, &ConfigManager::quitApp, nullptr, nullptr);
    // ConfigManager's constructor ties this signal straight to the application's quit. Without the
    // disconnect above, the application would be told to quit without waiting for the save.
    connect(cfgMgr, &ConfigManager::quitApp, this, &WindowManager::quitPanel);
    addPage(cfgMgr, true, true);
    configIndex = static_cast<uint8_t>(stack->count() - 1);
    senMgr = new sensor(csys, this);
    addPage(senMgr, true, true);
    sensorIndex = static_cast<uint8_t>(stack->count() - 1);
    addPage(new wifi_c_wrap(csys, this), false, true);
    wifiIndex = static_cast<uint8_t>(stack->count() - 1);

    // A failing save of the core thread's is told on the screen.
    connect(guiSlowTick, &QTimer::timeout, this, [this] {
        if (!quitting)
            settingsSave->checkBackground();
    });
    guiFastTick->start();
    guiSlowTick->start();

    csys->runtime.cfgMode = false;
    initStatus = true;

    // The key link, the application and the alert source may each be null; the matching signals
    // are then left unconnected.
    if (ProcBusThread *link = csys->o.procBus.data()) {
        connect(link, &ProcBusThread::nextPage, this, &WindowManager::toNextPage);
        connect(link, &ProcBusThread::prevPage, this, &WindowManager::toPrevPage);
        connect(link, &ProcBusThread::quitApp, this, &WindowManager::quitPanel);
    }
    if (app)
        connect(this, &WindowManager::quitApp, app, &QCoreApplication::quit);
    if (tvAlertsController *alerts = csys->o.alertsController.data())
        connect(alerts, &tvAlertsController::triggerPopup, this, &WindowManager::popupAlert);
}

WindowManager::~WindowManager()
{
    guiFastTick->stop();
    guiSlowTick->stop();
    // Deleting a child takes it out of its parent's list, so the base destructor does not delete
    // the timers again.
    delete guiFastTick;
    delete guiSlowTick;
    guiFastTick = guiSlowTick = nullptr;
}

void WindowManager::addPage(QWidget *page, bool fast, bool slow)
{
    // A page that is not a Window still joins the stack but gets no ticks. Ticks reach hidden
    // pages too, so a page that should rest while hidden has to check that itself, as
    // ConfigManager::slowUpdate does.
    if (Window *w = qobject_cast<Window *>(page)) {
        if (fast)
            connect(guiFastTick, &QTimer::timeout, w, &Window::fastUpdate);
        if (slow)
            connect(guiSlowTick, &QTimer::timeout, w, &Window::slowUpdate);
    }
    stack->addWidget(page);
}

void WindowManager::connectConsole(HelperThread *console)
{
    if (!console)
        return;
    connect(console, &HelperThread::nextPage, this, &WindowManager::toNextPage);
    connect(console, &HelperThread::prevPage, this, &WindowManager::toPrevPage);
    connect(console, &HelperThread::configMenu, this, &WindowManager::toConfigRotation);
    connect(console, &HelperThread::mainMenu, this, &WindowManager::toMainRotation);
    connect(console, &HelperThread::sensorStatus, this, &WindowManager::toSensorStatus);
    connect(console, &HelperThread::wifiPage, this, &WindowManager::toWifiPage);
}

int WindowManager::currentIndex() const { return stack->currentIndex(); }

// Only switches the stack. The mode flags are the caller's job, and so is the refresh.
void WindowManager::showPage(int index)
{
    stack->setCurrentIndex(index);
    // Development trace: which page the panel shows.
    if (csys->runtime.debug) {
        const QWidget *page = stack->widget(index);
        std::printf("Page %d shown (%s)\n", index, page ? page->metaObject()->className() : "none");
        std::fflush(stdout);
    }
}

void WindowManager::updateAll()
{
    if (Window *w = qobject_cast<Window *>(stack->currentWidget())) {
        w->updateStatic();
        w->fastUpdate();
        w->slowUpdate();
    }
}

// popupAlert raises noPageChange for as long as its dialog is open, so keys and console commands
// cannot change the page underneath it.
bool WindowManager::pageChangeLocked() const
{
    return csys->runtime.noPageChange || csys->runtime.lockDayNightChange;
}

void WindowManager::toNextPage()
{
    if (pageChangeLocked() || csys->runtime.wifiMode)
        return;
    if (csys->runtime.cfgMode) {
        if (cfgMgr)
            cfgMgr->nextPage();
    } else if (csys->runtime.sensorMode) {
        if (senMgr)
            senMgr->nextPage();
    } else if (windowCount > 0 && stack->currentIndex() < windowCount) {
        // Wraps at the end: from index 3, (3 + 1) % 4 gives 0. The test above keeps out the pages
        // behind the rotation and a modulo by zero.
        showPage((stack->currentIndex() + 1) % windowCount);
        updateAll();
    }
}

void WindowManager::toPrevPage()
{
    if (pageChangeLocked() || csys->runtime.wifiMode)
        return;
    if (csys->runtime.cfgMode) {
        if (cfgMgr)
            cfgMgr->prevPage();
    } else if (csys->runtime.sensorMode) {
        if (senMgr)
            senMgr->prevPage();
    } else if (windowCount > 0 && stack->currentIndex() < windowCount) {
        // Adding windowCount first keeps the value from going negative: from index 0, (0 + 4 - 1)
        // % 4 gives 3.
        showPage((stack->currentIndex() + windowCount - 1) % windowCount);
        updateAll();
    }
}

void WindowManager::toConfigRotation()
{
    if (pageChangeLocked())
        return;
    // The first entry builds the configuration pages; later calls return at once, so the page last
    // shown there comes up again.
    if (cfgMgr)
        cfgMgr->load();
    // ConfigManager::slowUpdate counts this down by one a tick while it is visible, so it reaches
    // 0 after two ticks.
    csys->runtime.loading = 2;
    csys->runtime.cfgMode = true;
    showPage(configIndex);
}

void WindowManager::toSensorStatus()
{
    if (pageChangeLocked())
        return;
    csys->runtime.sensorMode = true;
    showPage(sensorIndex);
    updateAll();
}

void WindowManager::toWifiPage()
{
    if (pageChangeLocked())
        return;
    csys->runtime.wifiMode = true;
    showPage(wifiIndex);
    updateAll();
}

void WindowManager::toMainRotation()
{
    // The save happens even when the page may not change: the edits are kept.
    // A failed one asks again or lets the operator leave without it.
    const bool saved = settingsSave->save(SettingsSave::LEAVING);
    if (pageChangeLocked())
        return;
    // All three modes are cleared because this one slot is the way back from each of them. When
    // the page lock stopped the change above, the flags keep matching the page still shown.
    csys->runtime.sensorMode = false;
    csys->runtime.cfgMode = false;
    csys->runtime.wifiMode = false;
    if (saved)
        csys->logNotice("System Config Saved");
    // The system screen.
    showPage(1);
    updateAll();
}

void WindowManager::quitPanel()
{
    // A second key while the operator is asked stops nothing twice.
    if (quitting)
        return;
    // Set before the save, because a save that questions the operator lets other events in
    // meanwhile. From here on further stop requests, alert popups and the background save check
    // are all turned away.
    quitting = true;
    settingsSave->save(SettingsSave::STOPPING);
    // Sent whatever the save answered: the operator may have chosen to go on without it.
    emit quitApp();
}

void WindowManager::popupAlert(std::string text, bool *ack)
{
    // Nobody answers a popup over a stop: it would hold the stop up.
    if (quitting)
        return;
    // A non-latching alert raised again while its popup is up must not pile up dialogs.
    if (openPopups.count(text))
        return;
    openPopups.insert(text);
    // Dialogs nest: each restores what was there before it.
    const bool wasLocked = csys->runtime.noPageChange;
    // With two nested popups the inner one finds the lock already true and puts true back; the
    // outer one then restores false. Clearing it outright would unlock the pages under the outer
    // dialog.
    csys->runtime.noPageChange = true;
    // exec runs a nested event loop in which the dialog may be destroyed with its parent. The
    // QPointer then turns null, and deleting null does nothing.
    QPointer<AlertDialog> dlg = new AlertDialog(text, ack, this);
    dlg->exec();
    delete dlg.data();
    csys->runtime.noPageChange = wasLocked;
    openPopups.erase(text);
}
