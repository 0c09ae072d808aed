/*
 * Replaces the global operator new and delete with malloc and free, and counts the calls to new on
 * threads where counting is switched on.
 */
#include "testkit/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}

namespace testkit {
// Instances on one thread share the count, so a nested one restarts it.
AllocationCounter::AllocationCounter() { allocations = 0; counting = true; }
AllocationCounter::~AllocationCounter() { counting = false; }
int AllocationCounter::count() const { return allocations; }
} // namespace testkit

void* operator new (std::size_t n)
{
    if (counting)
        ++allocations;
    // malloc (0) may return null, which would look like a failure.
    if (void* p = std::malloc (n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n) { return operator new (n); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
