/*
 * Marks, for ThreadSanitizer, all a thread did before its guard's destructor as ordered before
 * what follows joined() with the same address.
 */
#include "ThreadEnd.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#define TV_TSAN_SYNC 1
#endif

ThreadEnd::~ThreadEnd()
{
#ifdef TV_TSAN_SYNC
    __tsan_release(const_cast<void *>(thread));
#endif
}

void ThreadEnd::joined(const void *thread)
{
#ifdef TV_TSAN_SYNC
    __tsan_acquire(const_cast<void *>(thread));
#else
    (void)thread;
#endif
}
