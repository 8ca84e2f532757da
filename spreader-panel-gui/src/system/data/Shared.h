#ifndef SHARED_H
#define SHARED_H

#include <cstdint>

// A field of the panel state that one thread writes while others read it
// (the link thread's decoded status, settings a load or a page changes while
// the data points or the clock read them). Each access is one relaxed atomic
// load or store: a reader may see a value a moment old, never a torn one, and
// the records that hold it stay copyable. Widgets that bind a field by address
// reach it through sharedLoad/sharedStore on the same storage.
template <class T>
inline T sharedLoad(const T *p)
{
    T v;
    __atomic_load(p, &v, __ATOMIC_RELAXED);
    return v;
}

template <class T>
inline void sharedStore(T *p, T v)
{
    __atomic_store(p, &v, __ATOMIC_RELAXED);
}

template <class T>
class Shared
{
public:
    constexpr Shared(T v = T()) : value(v) {}
    Shared(const Shared &o) : value(o.load()) {}
    Shared &operator=(const Shared &o)
    {
        store(o.load());
        return *this;
    }
    Shared &operator=(T v)
    {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return sharedLoad(&value); }
    // For a widget bound by address (it goes through sharedLoad/sharedStore).
    T *address() { return &value; }
    void store(T v) { sharedStore(&value, v); }

    // Read-modify-write by the one thread that owns the field.
    Shared &operator+=(T v) { return *this = T(load() + v); }
    Shared &operator-=(T v) { return *this = T(load() - v); }
    Shared &operator|=(T v) { return *this = T(load() | v); }
    Shared &operator&=(T v) { return *this = T(load() & v); }
    Shared &operator++() { return *this += T(1); }
    Shared &operator--() { return *this -= T(1); }
    T operator++(int)
    {
        const T old = load();
        store(T(old + 1));
        return old;
    }
    T operator--(int)
    {
        const T old = load();
        store(T(old - 1));
        return old;
    }

private:
    T value;
};

// Widgets step through a bound pair (flow limits) as a plain array.
static_assert(sizeof(Shared<uint8_t>) == 1, "a shared byte is one byte");

#endif
