#pragma once
#include <mutex>
#include <string>

// A line for standard error that its caller may produce on every call (a refused folder or log
// path asked for again and again): said once, and again only after another line took its place.
class OnceReporter
{
public:
    // Writes `line` to standard error unless it is the line this reporter said last.
    void report (const std::string& line);

private:
    std::mutex lock;
    std::string lastReported;
};
