#ifndef JOURNALCUT_H
#define JOURNALCUT_H

#include <functional>

// An install swap (or its recovery) ended part-way, as a kill or a power cut
// would end it: `what` runs in a child process that ends before the rename
// numbered `cut` (0 first).
class JournalCut
{
public:
    // True when the child got to that rename and ended there.
    static bool at(int cut, const std::function<void()> &what);
};

#endif
