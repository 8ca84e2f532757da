#ifndef HELPERTHREAD_H
#define HELPERTHREAD_H

#include <QThread>
#include <atomic>
#include <cstdio>
#include <string>

class tvCore;
struct MOD_CORE;

// Development console: reads one-word commands and acts on the core, emits
// page signals or prints diagnostics. Off unless hx3.cfg names the pipe to
// read from (key debug_console); see attach().
class HelperThread : public QThread
{
    Q_OBJECT

public:
    // inputPath empty: standard input. A FIFO is opened so that it neither
    // blocks the start nor ends when its writer goes away.
    explicit HelperThread(tvCore *core, const std::string &inputPath = std::string(), std::FILE *out = stdout);
    ~HelperThread() override;

    void sendStop();
    void checkStop();
    void printModule(const char *label, const MOD_CORE &module);

    // Acts on one word; true when it was a known command.
    bool command(const std::string &word);

    // Creates and starts the console when hx3.cfg has a non-empty
    // debug_console; its quitApp() ends the application. Null otherwise.
    static HelperThread *attach(tvCore *core);

signals:
    void nextPage();
    void prevPage();
    void configMenu();
    void mainMenu();
    void sensorStatus();
    void wifiPage();
    void quitApp();

protected:
    void run() override;

private:
    // Next whitespace-delimited word; false when stopped or the input ended.
    bool readWord(std::string &word);
    void printModules();
    void printDigital();

    std::atomic<bool> haltThread;
    tvCore *csys;
    std::string inputPath;
    std::FILE *out;
    int fd = -1;
    bool ownFd = false;
    std::string pending;
};

#endif
