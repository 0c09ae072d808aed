#pragma once
#include <string>

// printf-style text of any length.
std::string formatText (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
// Writes printf-style text to standard output in one piece.
void logText (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
