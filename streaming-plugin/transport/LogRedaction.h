#pragma once
#include <string>

// The text as it may be logged: when it is JSON, every "password" value at any depth is
// replaced by the empty text; any other text is returned unchanged.
std::string RedactForLog (const std::string& text);
