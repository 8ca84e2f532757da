#ifndef BOOTLOADERLATEBOUND_H
#define BOOTLOADERLATEBOUND_H

#include <string>

// The updater's bound on how late a bootloader's answer or its copy may come
// (TV_BL_LATE_BOUND_MS), for as long as this lives; what was set before is
// put back after. A test sets it above the latest answer, and the latest copy,
// its simulated bootloader's settings make, never below: a late answer the
// bound leaves out would count as one that never came.
class BootloaderLateBound
{
public:
    // How far above the latest answer the bound stays: the simulated
    // bootloader's own answers come late on a loaded machine.
    static constexpr int MARGIN_MS = 500;

    // latestMs: the latest an answer or a copy comes after its request.
    explicit BootloaderLateBound(int latestMs = 0);
    ~BootloaderLateBound();
    BootloaderLateBound(const BootloaderLateBound &) = delete;
    BootloaderLateBound &operator=(const BootloaderLateBound &) = delete;

    // Between flashes only: no flash may be under way.
    void set(int latestMs);

private:
    bool had_ = false;
    std::string before_;
};

#endif
