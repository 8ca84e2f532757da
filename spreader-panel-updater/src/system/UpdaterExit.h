#ifndef UPDATEREXIT_H
#define UPDATEREXIT_H

class updateCore;

// The program's way out once its window has closed: either it starts itself
// again (after replacing its own program file) or it resets the controller
// and halts the board.
class UpdaterExit
{
public:
    // Waits for the loader and the update thread, then restarts or halts.
    // Deletes the engine; returns the event loop's result.
    static int finish(updateCore *core, int result);
};

#endif
