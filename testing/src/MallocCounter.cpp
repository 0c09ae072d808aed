/*
 * Replaces the C allocation functions and counts the calls a thread makes between arm() and
 * disarm(). Each replacement forwards to glibc's own __libc_ function, armed or not. The flag and
 * counters are per thread, so they need no lock and other threads do not disturb them.
 */
#include "testkit/MallocCounter.h"

#include <cstddef>

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);

namespace {
thread_local bool armed = false;
thread_local long allocations = 0;
thread_local long releases = 0;
}

namespace testkit {
void MallocCounter::arm() { allocations = 0; releases = 0; armed = true; }
// Leaves the counters alone, so they can be read until the next arm() clears them.
void MallocCounter::disarm() { armed = false; }
long MallocCounter::count() { return allocations; }
long MallocCounter::frees() { return releases; }
} // namespace testkit

extern "C" void* malloc (std::size_t n)
{
    if (armed)
        ++allocations;
    return __libc_malloc (n);
}
extern "C" void* calloc (std::size_t a, std::size_t b)
{
    if (armed)
        ++allocations;
    return __libc_calloc (a, b);
}
extern "C" void* realloc (void* p, std::size_t n)
{
    // Counts as one allocation whether the block is new, resized or moved; the release count does
    // not change.
    if (armed)
        ++allocations;
    return __libc_realloc (p, n);
}
extern "C" void free (void* p)
{
    // free (nullptr) releases nothing, and the standard library calls it freely.
    if (armed && p != nullptr)
        ++releases;
    __libc_free (p);
}
