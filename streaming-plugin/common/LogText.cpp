#include "LogText.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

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
    // The whole line is built first and written at once, so lines of concurrent callers
    // (and of other processes sharing the stream) never interleave.
    char line[256 + kLogTextBufferSize + 1];
    std::size_t n = FormatLogPrefix (line, 256, time, threadId, category);
    const char* t = text != nullptr ? text : "";
    const std::size_t textLength = strnlen (t, kLogTextBufferSize - 1);
    std::memcpy (line + n, t, textLength);
    n += textLength;
    line[n++] = '\n';

    const int fd = fileno (stream);
    if (fd >= 0)
    {
        // One system call per line; stdio's buffer is not involved (standard error has none).
        std::size_t done = 0;
        while (done < n)
        {
            const ssize_t w = ::write (fd, line + done, n - done);
            if (w > 0)
                done += static_cast<std::size_t> (w);
            else if (w < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        return;
    }
    // Memory streams have no descriptor; the stream's own lock keeps the line whole.
    flockfile (stream);
    std::fwrite (line, 1, n, stream);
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
