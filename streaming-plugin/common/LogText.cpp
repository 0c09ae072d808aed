#include "LogText.h"

#include <cstdarg>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>

namespace
{
LogTimeOfDay currentTimeOfDay()
{
    timeval now {};
    gettimeofday (&now, nullptr);
    tm local {};
    const time_t seconds = now.tv_sec;
    localtime_r (&seconds, &local);
    return { local.tm_hour, local.tm_min, local.tm_sec, static_cast<int> (now.tv_usec / 1000) };
}

long long currentThreadNumber()
{
    // pthread_t is an integer on Linux; it is shown as a signed number.
    return static_cast<long long> (pthread_self());
}

void logVa (std::FILE* stream, const char* category, const char* format, va_list args)
{
    char text[kLogTextBufferSize];
    std::vsnprintf (text, sizeof (text), format, args);
    WriteLogLine (stream, currentTimeOfDay(), currentThreadNumber(), category, text);
}
} // namespace

std::size_t FormatLogPrefix (char* out, std::size_t capacity, const LogTimeOfDay& time,
                             long long threadId, const char* category)
{
    if (capacity == 0)
        return 0;
    const int n = std::snprintf (out, capacity, "%d%s%d%s%d:%d {%lld} [%s] ",
                                 time.hour,
                                 time.minute < 10 ? ":0" : ":", time.minute,
                                 time.second < 10 ? ":0" : ":", time.second,
                                 time.millisecond, threadId, category != nullptr ? category : "");
    if (n < 0)
    {
        out[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t> (n) < capacity ? static_cast<std::size_t> (n) : capacity - 1;
}

void WriteLogLine (std::FILE* stream, const LogTimeOfDay& time, long long threadId,
                   const char* category, const char* text)
{
    char prefix[256];
    FormatLogPrefix (prefix, sizeof (prefix), time, threadId, category);
    // The stream's own lock keeps lines of concurrent callers whole.
    flockfile (stream);
    std::fputs (prefix, stream);
    std::fputs (text != nullptr ? text : "", stream);
    std::fputs ("\n", stream);
    std::fflush (stream);
    funlockfile (stream);
}

void LogTextTo (std::FILE* stream, const char* category, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    logVa (stream, category, format, args);
    va_end (args);
}

void LogText (const char* category, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    logVa (stderr, category, format, args);
    va_end (args);
}
