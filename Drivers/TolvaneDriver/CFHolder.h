#pragma once
// Owns one reference to an object of the shared object library and releases it when replaced
// or destroyed (so nothing is left behind when the driver is unloaded).
#include <corefoundation/CoreFoundation.h>
#include <utility>

namespace tolvane_driver {

template <typename Ref>
class CFHolder
{
public:
    CFHolder() = default;
    // Takes over a reference the caller owns.
    explicit CFHolder (Ref owned) : ref (owned) {}
    ~CFHolder() { reset(); }
    CFHolder (const CFHolder& o) : ref (o.ref) { if (ref != nullptr) CFRetain (ref); }
    CFHolder& operator= (const CFHolder& o)
    {
        CFHolder copy (o);
        std::swap (ref, copy.ref);
        return *this;
    }
    CFHolder (CFHolder&& o) noexcept : ref (std::exchange (o.ref, nullptr)) {}
    CFHolder& operator= (CFHolder&& o) noexcept
    {
        std::swap (ref, o.ref);
        return *this;
    }

    // Replaces the held object by one the caller owns.
    void reset (Ref owned = nullptr)
    {
        Ref old = std::exchange (ref, owned);
        if (old != nullptr)
            CFRelease (old);
    }
    // Replaces the held object by `other`, taking a reference of our own.
    void retainAndSet (Ref other)
    {
        if (other != nullptr)
            CFRetain (other);
        reset (other);
    }
    // The held object (still owned here).
    Ref get() const { return ref; }
    // A new reference for a caller that will release it.
    Ref copyForCaller() const
    {
        if (ref != nullptr)
            CFRetain (ref);
        return ref;
    }

private:
    Ref ref = nullptr;
};

} // namespace tolvane_driver
