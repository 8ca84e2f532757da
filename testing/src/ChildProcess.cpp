/*
 * Forks and executes a program with its output sent to a file, then tracks its end by polling.
 * running() is where the child is reaped and its status stored; wait() polls it, and stop() and
 * the destructor build on both. Once reaped_ is set, no more signals go to the pid, since the
 * system may reuse it.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const std::string &outputFile)
    : outputFile_(outputFile)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Standard output and error share one descriptor, so their writes land in the file in
            // order.
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // The child leads its own process group, which lets stop() reach its descendants through
        // the negative pid.
        setpgid(0, 0);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (!reaped_)
        stop(2000);
}

bool ChildProcess::running()
{
    if (reaped_)
        return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        // A child ended by SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int ChildProcess::wait(int timeoutMs)
{
    waitFor([this] { return !running(); }, timeoutMs);
    return reaped_ ? status_ : -1;
}

void ChildProcess::signal(int sig)
{
    if (!reaped_)
        kill(pid_, sig);
}

void ChildProcess::stop(int graceMs)
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    if (wait(graceMs) < 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        wait(5000);
    }
}

std::string ChildProcess::output() const
{
    std::ifstream in(outputFile_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ChildProcess::built(const std::string &name)
{
    static const char *dirs[] = {"/spreader-panel-gui/", "/onboot/", "/supervisor/", "/wifi/",
                                 "/spreader-panel-updater/", "/testing/", "/"};
    for (const char *d : dirs) {
        std::string p = std::string(TV_BINARY_DIR) + d + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    // With no executable found, the path is returned anyway, so the failure shows up as exit
    // status 127.
    return std::string(TV_BINARY_DIR) + "/" + name;
}
