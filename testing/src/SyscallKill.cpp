/*
 * Forks a child that runs a function under ptrace and resumes it from one system call stop to the
 * next, counting entries until the wanted one, where it is killed.
 */
#include "SyscallKill.h"

#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

SyscallKill::Outcome SyscallKill::at(int k, const std::function<void()> &act)
{
    const pid_t pid = fork();
    if (pid < 0)
        return UNTRACED;
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        // Holds the child until the parent has set the tracing options.
        raise(SIGSTOP);
        act();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status))
        return UNTRACED;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int calls = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0)
            break;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? FINISHED : KILLED;
        // Bit 0x80 tells system call stops from a plain SIGTRAP. A call stops at entry and at
        // exit; counting entries kills the child before the k-th call is carried out.
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info;
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && ++calls >= k) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return KILLED;
            }
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return KILLED;
}
