/*
 * Prints to standard error, with comparison, storing and writing under one lock.
 */
#include "OnceReporter.h"

#include <cstdio>

void OnceReporter::report (const std::string& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (line == lastReported)
        return;
    lastReported = line;
    std::fprintf (stderr, "%s\n", line.c_str());
}
