/*
 * Runs a text console on its own thread: run() prompts, readWord() cuts the next word out of a
 * pipe or standard input, and command() turns it into a core write, a signal or a printed report.
 * Bytes that were read but not yet used stay in pending from one call to the next. attach() starts
 * the console when the configuration names an input. To stop it, call sendStop() and then
 * checkStop(), because the loop has to notice haltThread itself before it can be joined.
 */
#include "HelperThread.h"

#include "ThreadEnd.h"
#include "ConfigFile.h"
#include "SysRoot.h"
#include "tvAlertsController.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <QCoreApplication>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
const char *const RULE = "-----------------";

// Whole non-negative decimal number only; anything else is no command.
bool parseNumber(const std::string &s, unsigned long &value)
{
    // Nine digits reach 999999999 at most, which fits a 32-bit unsigned long, so strtoul can't
    // overflow. A sign fails the digit test below, so "-1" is refused.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::strtoul(s.c_str(), nullptr, 10);
    return true;
}

// Must be asked before a number is cast to Body::BODY_TYPE: "m=5" and "m=100" pass, while "m=6"
// leaves the mode as it was and counts as an unknown command.
bool isBodyType(unsigned long v)
{
    return v <= 5 || v == 100 || v == 101;
}
}

HelperThread::HelperThread(tvCore *core, const std::string &path, std::FILE *output)
    : QThread(nullptr), haltThread(false), csys(core), inputPath(path), out(output)
{
}

HelperThread::~HelperThread()
{
    // A QThread must not be destroyed while it runs, and readWord() polls fd until the thread
    // ends, so the join comes before the close.
    if (isRunning()) {
        sendStop();
        checkStop();
    }
    ThreadEnd::joined(this); // also when a caller waited it out itself
    // Standard input leaves ownFd false and stays open for the rest of the process.
    if (ownFd && fd >= 0)
        ::close(fd);
}

void HelperThread::sendStop()
{
    haltThread = true;
}

void HelperThread::checkStop()
{
    // The reader wakes every 200 ms to see the stop request.
    wait();
    ThreadEnd::joined(this);
}

HelperThread *HelperThread::attach(tvCore *core)
{
    std::string path;
    // A missing file means no console. Other exceptions go on to the caller.
    try {
        ConfigFile cfg(SysRoot::path("/trelvan/config/hx3.cfg"), "=", "#", "EndConfigFile");
        cfg.readInto(path, "debug_console");
    } catch (const ConfigFile::file_not_found &) {
        return nullptr;
    }
    if (path.empty())
        return nullptr;
    HelperThread *h = new HelperThread(core, path);
    // The signal is emitted on the console thread; queued, quit() runs from the event loop of the
    // application's own thread.
    if (QCoreApplication::instance())
        connect(h, &HelperThread::quitApp, QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    h->start();
    core->logNotice("Debug console reading " + path);
    return h;
}

bool HelperThread::readWord(std::string &word)
{
    // The input is opened at the first read, so this happens on the console thread. A failed open
    // returns false, which ends run().
    if (fd < 0) {
        if (inputPath.empty()) {
            fd = 0;
        } else {
            // Read-write keeps a FIFO open without a writer: no blocking open, no end of input.
            fd = ::open(inputPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                csys->logWarning("Debug console: cannot open " + inputPath);
                return false;
            }
            ownFd = true;
        }
    }
    word.clear();
    for (;;) {
        // A word is complete at the first white space after it.
        size_t i = 0;
        // i is the start of the word and j one past its end. With " m=3\nn" in pending, i is 1, j
        // is 4, the word is "m=3" and "\nn" remains; the "n" has to wait for white space of its
        // own.
        while (i < pending.size() && std::isspace(static_cast<unsigned char>(pending[i])))
            ++i;
        size_t j = i;
        while (j < pending.size() && !std::isspace(static_cast<unsigned char>(pending[j])))
            ++j;
        if (j < pending.size()) {
            word = pending.substr(i, j - i);
            pending.erase(0, j);
            return true;
        }
        if (pending.size() > 4096)
            pending.clear(); // no command is that long
        // Looked at after pending has been searched, so a complete word that already arrived is
        // still returned, and carried out, after a stop request.
        if (haltThread)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r < 0 && errno != EINTR)
            return false;
        // A timeout and an interrupted poll both go round again, back to the haltThread test.
        if (r <= 0)
            continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof(buf));
        // Nothing to read right now is not an end of input, though read() reports it as an error
        // on a non-blocking descriptor.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // End of input: a last word without white space still counts.
            word = pending.substr(i);
            pending.clear();
            return !word.empty();
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

void HelperThread::run()
{
    ThreadEnd end(this);
    std::string word;
    while (!haltThread) {
        std::fprintf(out, "Enter Action \n");
        std::fflush(out);
        if (!readWord(word))
            break;
        command(word);
        word.clear();
        // Holds a pipe full of waiting words to about five commands a second.
        msleep(200);
    }
}

void HelperThread::printModule(const char *label, const MOD_CORE &m)
{
    if (!m.available)
        return;
    // Versions are stored with the lowest part first: {4, 1, 2} prints as 2.1.4. The last number
    // is 1 while the module answers and 0 once communication is lost.
    std::fprintf(out, "%s: %d.%d.%d (%s) - %d\n", label, int(m.swVersion[2]), int(m.swVersion[1]), int(m.swVersion[0]),
                 tvCore::textCopy(m.serial).c_str(), m.lostCom ? 0 : 1);
}

void HelperThread::printModules()
{
    tvCore &c = *csys;
    std::string drivers, chipset;
    {
        // Both strings are copied under the lock and printed after it is released, so slow output
        // doesn't hold up whoever writes them.
        QMutexLocker l(&tvWifi::textLock());
        drivers = c.runtime.driverVersion;
        chipset = c.wifi.chipsetVersion;
    }
    std::fprintf(out, "%s\n", RULE);
    std::fprintf(out, "Bundle: %s\n", "3.10");
    std::fprintf(out, "GUI: %s\n", "3.10.10");
    std::fprintf(out, "Drivers: %s\n", drivers.c_str());
    std::fprintf(out, "WiFi: %s\n", chipset.c_str());
    // gotInitial comes with the first main status frame; the version itself arrives in a module
    // info frame.
    if (c.data_bus.gotInitial)
        std::fprintf(out, "Control: %d.%d.%d\n", int(c.sp.c.swVersion[2]), int(c.sp.c.swVersion[1]),
                     int(c.sp.c.swVersion[0]));
    printModule("Panel #1", c.cy1.c);
    printModule("Panel #2", c.cy2.c);
    printModule("Panel #3", c.cy3.c);
    printModule("Panel #4", c.cy4.c);
    printModule("Pri", c.master.c);
    printModule("Motor", c.motor.c);
    printModule("Sec #1", c.s1.c);
    printModule("Sec #2", c.s2.c);
    printModule("Sec #3", c.s3.c);
    printModule("Sec #4", c.s4.c);
    printModule("MF #1", c.mf1.c);
    printModule("MF #2", c.mf2.c);
    printModule("MF #3", c.mf3.c);
    printModule("WXSN", c.wxsn);
    // A configuration load swaps the list in under listLock; copy it under that lock.
    std::vector<JOYSTICK> joys;
    // Gives up after half a second instead of hanging the console; joys then stays empty and the
    // rest of the report is still printed. listLock is taken before textLock.
    if (c.listLock.tryLock(500)) {
        {
            QMutexLocker names(&tvCore::textLock()); // the ids are edited on the pages
            joys = c.joysticks;
        }
        c.listLock.unlock();
    } else {
        std::fprintf(out, "Joysticks: configuration busy\n");
    }
    for (size_t i = 0; i < joys.size(); ++i)
        std::fprintf(out, "Joystick %d (%d) - %d\n", static_cast<int>(i + 1), int(joys[i].type), joys[i].available ? 1 : 0);
    std::fprintf(out, "%s\n", RULE);
}

void HelperThread::printDigital()
{
    tvCore &c = *csys;
    // Expects four inputs in d and two polarities in pol. The int() casts are needed because a
    // Shared<bool> object can't pass through printf as a number.
    auto line = [this](const char *name, const Shared<bool> *d, const Shared<bool> *pol) {
        std::fprintf(out, "%s: %d %d %d %d | POL = %d,%d\n", name, int(d[0]), int(d[1]), int(d[2]), int(d[3]), int(pol[0]),
                     int(pol[1]));
    };
    line("PRIMARY", c.master.digital, c.master.digPol);
    line("MOTOR", c.motor.digital, c.motor.digPol);
    line("MF1", c.mf1.digital, c.mf1.digPol);
    line("MF2", c.mf2.digital, c.mf2.digPol);
    line("MF3", c.mf3.digital, c.mf3.digPol);
}

// A prefix command with a bad value fails its own condition, falls through the chain and ends as
// unknown. A known command whose target object is absent does nothing and still returns true.
bool HelperThread::command(const std::string &w)
{
    tvCore &c = *csys;
    unsigned long n = 0;
    bool known = true;
    if (w == "n")
        emit nextPage();
    else if (w == "p")
        emit prevPage();
    else if (w == "cfg")
        emit configMenu();
    else if (w == "main")
        emit mainMenu();
    else if (w == "sensor")
        emit sensorStatus();
    else if (w == "wifi")
        emit wifiPage();
    else if (w == "usbon")
        c.runtime.usbConnected = true;
    else if (w == "usboff")
        c.runtime.usbConnected = false;
    else if (w == "exit")
        emit quitApp();
    else if (w.rfind("s=", 0) == 0 && parseNumber(w.substr(2), n))
        c.sensors.simSpeed = static_cast<uint32_t>(n);
    else if (w.rfind("a=", 0) == 0 && w.size() > 2) {
        if (c.o.alertsController) {
            c.o.alertsController->trigger(w.substr(2), false);
            c.o.alertsController->clearTrigger(w.substr(2));
        }
    } else if (w.rfind("m=", 0) == 0 && parseNumber(w.substr(2), n) && isBodyType(n))
        c.spreader.gen.mode = static_cast<Body::BODY_TYPE>(n);
    else if (w == "dpstatic") {
        if (c.o.wifi)
            std::fprintf(out, "%s\n", c.o.wifi->captureDataPointStatic(true).c_str());
    } else if (w == "dpfn") {
        if (c.o.wifi)
            std::fprintf(out, "%s\n", c.o.wifi->captureDataPointFunctionStruct().c_str());
    } else if (w == "dp") {
        if (c.o.wifi)
            std::fprintf(out, "%s\n", c.o.wifi->captureDataPointBuffered().c_str());
    } else if (w == "modules")
        printModules();
    else if (w == "dig")
        printDigital();
    else if (w.rfind("gs=", 0) == 0 && parseNumber(w.substr(3), n))
        c.sensors.simSpeed = static_cast<uint32_t>(n);
    else
        known = false;
    // Output that goes to a pipe or file is buffered in blocks, so without the flush the answer
    // could stay unseen.
    std::fflush(out);
    return known;
}
