#pragma once

namespace testkit {

// Counts the calling thread's calls to malloc, calloc and realloc while it is armed (operator new
// and JUCE's buffers both end in malloc). Linking this library replaces those three functions in
// the program, so it stays out of the sanitizer builds, whose runtimes own them.
class MallocCounter
{
public:
    // Starts counting this thread's allocations from zero.
    static void arm();
    // Stops counting this thread's allocations; the count is kept.
    static void disarm();
    // Allocations this thread made while armed since it was last armed.
    static long count();
};

} // namespace testkit
