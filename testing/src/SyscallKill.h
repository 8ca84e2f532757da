#ifndef SYSCALLKILL_H
#define SYSCALLKILL_H

#include <functional>

// A step ended part-way, as a kill or a power cut would end it: `act` runs in
// a child process that is killed at its k-th system call (counted from when
// act starts, 1 first).
class SyscallKill
{
public:
    enum Outcome {
        FINISHED,  // act ran to its end before that call
        KILLED,    // the child was killed there
        UNTRACED   // the machine does not let a test trace a child
    };
    static Outcome at(int k, const std::function<void()> &act);
};

#endif
