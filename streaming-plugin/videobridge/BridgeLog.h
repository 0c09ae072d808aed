#pragma once

// The bridge's diagnostics: one line per call on standard error under the category "Video".
// Kept behind this one function so it can be pointed at the plug-in's log lines.
void videoBridgeLog (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
