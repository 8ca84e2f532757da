#ifndef WINDOWMANAGER_H
#define WINDOWMANAGER_H

#include <QMainWindow>
#include <cstdint>
#include <set>
#include <string>

#include "functs.h"

#include <memory>

class QApplication;
class QStackedLayout;
class QTimer;
class ConfigManager;
class HelperThread;
class SettingsSave;
class sensor;
class tvCore;

// The panel's only top-level window: the page stack, the two ticks that
// drive every page, the page changes asked for by the controller's keys and
// the screens, the style sheet and the alert popups.
class WindowManager : public QMainWindow
{
    Q_OBJECT

public:
    WindowManager(QApplication *app, tvCore *core);
    ~WindowManager() override;

    bool getInitStatus() const { return initStatus; }
    // On the page now shown: updateStatic, fastUpdate, slowUpdate.
    void updateAll();
    // The debug console's page commands, when the console runs.
    void connectConsole(HelperThread *console);

    int currentIndex() const;
    // The screens' save of the configuration and its questions.
    SettingsSave &saves() { return *settingsSave; }
    // Registers every type that crosses threads in a queued signal.
    static void registerTypes();

signals:
    void trigger(std::string text);
    // The configuration was saved, or the operator went on without: the panel may stop.
    void quitApp();

public slots:
    void toNextPage();
    void toPrevPage();
    void toConfigRotation();
    void toMainRotation();
    void toSensorStatus();
    void toWifiPage();
    void popupAlert(std::string text, bool *ack);
    // A stop asked for by the controller's keys or by the configuration:
    // saves first, and asks the operator when that fails.
    void quitPanel();

private:
    void addPage(QWidget *page, bool fast, bool slow);
    void showPage(int index);
    bool pageChangeLocked() const;

    QStackedLayout *stack = nullptr;
    ConfigManager *cfgMgr = nullptr;
    sensor *senMgr = nullptr;
    QTimer *guiFastTick = nullptr;
    QTimer *guiSlowTick = nullptr;
    uint8_t windowCount = 0;
    uint8_t configIndex = 4, sensorIndex = 5, wifiIndex = 6;
    bool initStatus = false;
    functs fnts;
    tvCore *csys;
    // Texts of the popups now open: the same alert never stacks a second one.
    std::set<std::string> openPopups;
    std::unique_ptr<SettingsSave> settingsSave;
    bool quitting = false;
};

#endif
