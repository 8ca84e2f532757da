#ifndef LISTHOLDER_H
#define LISTHOLDER_H

#include <QMutex>

#include <atomic>
#include <chrono>
#include <thread>

// Another thread (a configuration load, a page walking the lists) holds the
// body and function lists until released, or 5 s at most.
class ListHolder
{
public:
    explicit ListHolder(QMutex &lock)
        : thread([this, &lock] {
              held = lock.tryLock(5000);
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              while (held && !release && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              if (held)
                  lock.unlock();
              released = true;
          })
    {
        while (!held && !released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListHolder() { free(); }
    void free()
    {
        release = true;
        if (thread.joinable())
            thread.join();
    }
    std::atomic<bool> held{false}, release{false}, released{false};

private:
    std::thread thread;
};

#endif
