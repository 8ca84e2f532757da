/*
 * Feeds a SimController from a background thread that resends controller info, module, output and
 * main status about every 150 ms until destruction; the SimController must outlive it.
 */
#ifndef LINK_TALKER_H
#define LINK_TALKER_H

#include "SimController.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// The controller keeps talking as it does on the truck, so the link stays up.
class Talker
{
public:
    explicit Talker(SimController &sim) : sim_(sim)
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> g(m_);
                    sim_.sendControllerInfo({1, 2, 3}, 0);
                    sim_.sendModuleStatus(status);
                    sim_.sendOutStatus(SimController::ID_OUT_MASTER, master);
                    sim_.sendMainStatus(main);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
    }
    ~Talker()
    {
        stop_ = true;
        thread_.join();
    }
    // Edit status, master or main through here once the thread runs: f holds the same lock as a
    // whole round of sends, so no round mixes old and new values.
    template <typename F> void change(F f)
    {
        std::lock_guard<std::mutex> g(m_);
        f(*this);
    }

    SimController::ModuleStatus status;
    SimController::OutStatus master;
    SimController::MainStatus main;

private:
    SimController &sim_;
    std::mutex m_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif
