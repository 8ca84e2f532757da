#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <string>
#include <vector>

// Starts a built program for an end-to-end test; its output is captured to a
// file. The destructor ends it by pid if it still runs.
class ChildProcess
{
public:
    ChildProcess(const std::string &program, const std::vector<std::string> &args,
                 const std::string &outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    int pid() const { return pid_; }
    bool running();
    // Waits for the end; returns the exit status, 128+signal, or -1 on time-out.
    int wait(int timeoutMs);
    void signal(int sig);
    // SIGTERM, then SIGKILL after a grace period.
    void stop(int graceMs = 3000);
    std::string output() const;

    // Path of a built program by target name (e.g. "TvMain").
    static std::string built(const std::string &name);

private:
    int pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string outputFile_;
};

// Polls `cond` every 20 ms until it holds or `timeoutMs` passes.
template <typename F> bool waitFor(F cond, int timeoutMs = 10000);

#include <chrono>
#include <thread>
template <typename F> bool waitFor(F cond, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

#endif
