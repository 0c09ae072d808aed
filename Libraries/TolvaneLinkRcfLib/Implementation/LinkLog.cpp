/*
 * Formats printf-style text into a string sized by a first measuring pass, then returns it or
 * writes it to standard output.
 */
#include "LinkLog.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string formatList (const char* format, va_list args)
{
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
    va_list copy;
    va_copy (copy, args);
    const int size = std::vsnprintf (nullptr, 0, format, copy);
    va_end (copy);
    if (size <= 0)
        return {};
    // The extra byte holds the terminator: "abc" needs 4 bytes and is cut back to 3.
    std::string text (static_cast<size_t> (size) + 1, '\0');
    std::vsnprintf (text.data(), text.size(), format, args);
    text.resize (static_cast<size_t> (size));
    return text;
}
} // namespace

std::string formatText (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    auto text = formatList (format, args);
    va_end (args);
    return text;
}

void logText (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto text = formatList (format, args);
    va_end (args);
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
}
