/*
 * Runs an action in a forked child and tells by exit status 7 whether it reached the chosen
 * rename.
 */
#include "JournalCut.h"

#include "SwapJournal.h"

#include <sys/wait.h>
#include <unistd.h>

bool JournalCut::at(int cut, const std::function<void()> &what)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int n = 0;
        SwapJournal::setBeforeRename([&n, cut] {
            // With cut 2, renames 0 and 1 go ahead.
            if (n++ == cut)
                _exit(7);
        });
        what();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}
