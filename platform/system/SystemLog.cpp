// The system log with a replaceable destination.
#include "system/SystemLog.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace {
std::mutex hookLock;
tolvane_syslog_hook currentHook = nullptr;
void* currentContext = nullptr;
} // namespace

extern "C" {

void tolvane_syslog (int level, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start (args, format);
    // Text beyond 1023 characters is cut off; the last byte holds the terminator.
    std::vsnprintf (message, sizeof message, format, args);
    va_end (args);
    // Held during the hook call, so once tolvane_syslog_set_hook() returns, the old hook is no
    // longer running and its context may be released. A hook must not log or replace the hook
    // itself, since the mutex is not recursive.
    std::lock_guard<std::mutex> g (hookLock);
    if (currentHook != nullptr)
        currentHook (currentContext, level, message);
    else
        ::syslog (level, "%s", message);
}

void tolvane_syslog_set_hook (tolvane_syslog_hook hook, void* context)
{
    std::lock_guard<std::mutex> g (hookLock);
    currentHook = hook;
    currentContext = context;
}

} // extern "C"
