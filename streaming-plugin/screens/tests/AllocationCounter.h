#pragma once

// Counts the allocations that the current thread makes while an instance lives (this test program
// replaces the global operator new to do so).
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    // Allocations so far.
    int count() const;
};
