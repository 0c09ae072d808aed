#pragma once

namespace testkit {

// Counts the calling thread's calls to malloc, calloc and realloc, and its frees of a non-null
// pointer, while it is armed (operator new and delete and JUCE's buffers all end there). Linking
// this library replaces those four functions in the program, so it stays out of the sanitizer
// builds, whose runtimes own them.
class MallocCounter
{
public:
    // Starts counting this thread's allocations and frees from zero.
    static void arm();
    // Stops counting this thread's allocations and frees; the counts are kept.
    static void disarm();
    // Allocations this thread made while armed since it was last armed.
    static long count();
    // Frees of a non-null pointer this thread made while armed since it was last armed.
    static long frees();
};

} // namespace testkit
