#ifndef THREADEND_H
#define THREADEND_H

// Qt ends a thread and returns from QThread::wait() through locks of its own
// that ThreadSanitizer cannot see (Qt is not built with it), so whatever the
// thread did would look unordered with what its waiter does next. A run()
// holds a ThreadEnd for its whole length; whoever waited the thread out calls
// joined() before touching what it used. Without ThreadSanitizer both do nothing.
class ThreadEnd
{
public:
    explicit ThreadEnd(const void *thread) : thread(thread) {}
    ~ThreadEnd();
    ThreadEnd(const ThreadEnd &) = delete;
    ThreadEnd &operator=(const ThreadEnd &) = delete;

    static void joined(const void *thread);

private:
    const void *thread;
};

#endif
