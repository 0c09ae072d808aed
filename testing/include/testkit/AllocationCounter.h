#pragma once

namespace testkit {

// Counts the allocations that the current thread makes with operator new while an instance
// lives. Linking this library replaces the program's global operator new and delete.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    // Allocations so far.
    int count() const;
};

} // namespace testkit
