/*
 * Starts a program, waits for its end and turns the result into one number. Both forms of run
 * share spawnAndWait; a null output leaves the child's standard output where the caller's goes,
 * otherwise it is read through a pipe.
 */
#include "sysCommand.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

int spawnAndWait(const std::vector<std::string> &args, std::string *output)
{
    if (args.empty())
        return -1;
    int pipefd[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own ends out of the child; the copy made on descriptor 1 does
    // not carry the flag and stays open.
    if (output && pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the blocked mask outlive an exec, so both are reset for the child.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    if (output)
        close(pipefd[1]);
    if (rc != 0) {
        if (output)
            close(pipefd[0]);
        return -1;
    }
    // Emptied before waiting: a child blocked on a full pipe would never exit.
    if (output) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n > 0)
                output->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(pipefd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int sysCommand::run(const std::vector<std::string> &args)
{
    return spawnAndWait(args, nullptr);
}

int sysCommand::run(const std::vector<std::string> &args, std::string &output)
{
    return spawnAndWait(args, &output);
}
