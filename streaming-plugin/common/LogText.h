#pragma once
#include <cstddef>
#include <cstdio>

// One diagnostic line per call on standard error: time of day, calling thread, category, text.
// No lock, no allocation: each call formats into buffers on its own stack.

// Size of the buffer the formatted text is cut to (including its terminating zero).
constexpr std::size_t kLogTextBufferSize = 4196;

// Local time of day of a log line.
struct LogTimeOfDay
{
    int hour = 0;        // 0 to 23
    int minute = 0;      // 0 to 59
    int second = 0;      // 0 to 60
    int millisecond = 0; // 0 to 999
};

// Writes "H:MM:SS:ms {thread} [category] " into `out` (always zero-terminated); returns its length.
std::size_t FormatLogPrefix (char* out, std::size_t capacity, const LogTimeOfDay& time,
                             long long threadId, const char* category);

// Writes one whole line (prefix, text, line feed) to `stream` and flushes it.
void WriteLogLine (std::FILE* stream, const LogTimeOfDay& time, long long threadId,
                   const char* category, const char* text);

// Formats like printf into a buffer of kLogTextBufferSize and writes one line to `stream`
// with the current local time and the calling thread's id.
void LogTextTo (std::FILE* stream, const char* category, const char* format, ...)
    __attribute__ ((format (printf, 3, 4)));

// Formats like printf and writes one line to standard error.
void LogText (const char* category, const char* format, ...) __attribute__ ((format (printf, 2, 3)));
