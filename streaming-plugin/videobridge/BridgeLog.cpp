/*
 * Formats into a fixed buffer first, so text beyond 1023 bytes is cut off.
 */
#include "BridgeLog.h"

#include <cstdarg>
#include <cstdio>

void videoBridgeLog (const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start (args, format);
    std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);
    std::fprintf (stderr, "[Video] %s\n", text);
}
