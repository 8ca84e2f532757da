#ifndef BOUNDFLAG_H
#define BOUNDFLAG_H

#include <atomic>
#include <cstddef>

#include "MomentaryFlag.h"
#include "Shared.h"

// A lock, trigger or boom flag that a widget raises and clears without owning
// it. The core keeps its cross-thread flags atomic while dialogs and records
// use plain bools, so a widget takes either (or nothing) through this handle.
class BoundFlag
{
public:
    BoundFlag() = default;
    BoundFlag(std::nullptr_t) {}
    BoundFlag(bool *flag) : plain(flag) {}
    BoundFlag(std::atomic<bool> *flag) : shared(flag) {}
    BoundFlag(Shared<bool> *flag) : plain(flag->address()) {}
    BoundFlag(MomentaryFlag *flag) : momentary(flag) {}

    bool isBound() const { return plain || shared || momentary; }
    // False when unbound.
    bool get() const;
    // Does nothing when unbound.
    void set(bool value) const;

private:
    bool *plain = nullptr; // reached through sharedLoad/sharedStore
    std::atomic<bool> *shared = nullptr;
    MomentaryFlag *momentary = nullptr;
};

#endif
