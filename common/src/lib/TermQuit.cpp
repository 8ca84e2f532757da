/*
 * Turns SIGTERM into an orderly quit of the Qt event loop through a pipe whose two ends and flags
 * are shared by the whole process. The handler writes a byte, and the notifier made by attach()
 * drains the pipe, records the signal and quits. install() must come before attach(), which does
 * nothing without a pipe.
 */
#include "TermQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
QSocketNotifier *g_notifier = nullptr;
bool g_received = false;

void onTerm(int)
{
    // Only write() is called here, as it is async-signal-safe and most of Qt is not.
    if (g_pipe[1] >= 0) {
        ssize_t w = write(g_pipe[1], "q", 1);
        (void)w;
    }
}
} // namespace

bool TermQuit::install()
{
    // Non-blocking, so a full pipe cannot stall the handler and the draining loop ends once the
    // pipe is empty.
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onTerm;
    return sigaction(SIGTERM, &sa, nullptr) == 0;
}

void TermQuit::attach(QCoreApplication *app)
{
    if (g_pipe[0] < 0 || g_notifier || !app)
        return;
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, app, [] {
        char c;
        while (read(g_pipe[0], &c, 1) > 0) {
        }
        g_received = true;
        QCoreApplication::quit();
    });
}

void TermQuit::release()
{
    signal(SIGTERM, SIG_DFL);
    delete g_notifier;
    g_notifier = nullptr;
}

bool TermQuit::received()
{
    return g_received;
}

bool TermQuit::pending()
{
    if (g_received)
        return true;
    if (g_pipe[0] < 0)
        return false;
    struct pollfd p = {g_pipe[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}
