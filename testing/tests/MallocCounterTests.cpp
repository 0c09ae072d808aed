// The malloc counter sees what the armed thread allocates and frees, and nothing else.
#include "testkit/MallocCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

namespace
{
using Counts = std::pair<long, long>; // allocations, frees

// Runs `fn` armed; returns what this thread allocated and freed meanwhile.
template <typename Fn>
Counts Counted (Fn&& fn)
{
    testkit::MallocCounter::arm();
    fn();
    testkit::MallocCounter::disarm();
    return { testkit::MallocCounter::count(), testkit::MallocCounter::frees() };
}

// Called through volatile pointers, so the compiler can neither pair nor drop the calls.
void* (*volatile s_malloc) (std::size_t) = std::malloc;
void* (*volatile s_calloc) (std::size_t, std::size_t) = std::calloc;
void* (*volatile s_realloc) (void*, std::size_t) = std::realloc;
void (*volatile s_free) (void*) = std::free;
} // namespace

TEST (MallocCounter, CountsThisThreadsAllocationsAndFreesWhileArmed)
{
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    EXPECT_EQ (Counted ([&] { a = s_malloc (16); b = s_calloc (4, 4); c = s_realloc (nullptr, 16); }), Counts (3, 0));
    EXPECT_EQ (Counted ([&] { s_free (a); s_free (b); s_free (nullptr); }), Counts (0, 2)); // null frees nothing
    // Direct calls: a new-expression whose result is unused may be left out by the compiler.
    void* p = nullptr;
    EXPECT_EQ (Counted ([&] { p = ::operator new (32); }), Counts (1, 0));
    EXPECT_EQ (Counted ([&] { ::operator delete (p); }), Counts (0, 1));
    // Arming again starts from zero; calls while disarmed are not counted.
    testkit::MallocCounter::arm();
    testkit::MallocCounter::disarm();
    s_free (c);
    EXPECT_EQ (Counts (testkit::MallocCounter::count(), testkit::MallocCounter::frees()), Counts (0, 0));
}

TEST (MallocCounter, AnotherThreadIsNotCounted)
{
    std::atomic<int> step { 0 };
    std::thread other ([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        s_free (s_malloc (64));
        step = 2;
    });
    EXPECT_EQ (Counted ([&] {
                   step = 1;
                   while (step.load() != 2)
                       std::this_thread::yield();
               }),
               Counts (0, 0));
    other.join();
}
