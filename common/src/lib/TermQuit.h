#ifndef TERMQUIT_H
#define TERMQUIT_H

class QCoreApplication;

// SIGTERM ends a Qt program the orderly way: the handler only writes to a
// pipe, and the event loop quits when it reads it. A SIGTERM that comes
// before the loop runs waits in the pipe.
class TermQuit
{
public:
    // Before the application object exists; false when no pipe could be made
    // (SIGTERM then keeps its default action).
    static bool install();
    // Once the application exists: its loop quits on a waiting or later SIGTERM.
    static void attach(QCoreApplication *app);
    // After the loop: SIGTERM takes its default action again.
    static void release();
    // Whether a SIGTERM ended the loop.
    static bool received();
    // Whether a SIGTERM came, read by the loop or still waiting for it: a
    // blocking wait outside the loop ends on it.
    static bool pending();
};

#endif
