#pragma once
// The system log: drivers write here; the host decides where it goes (by default syslog(3)).
#include "system/HostTime.h"

extern "C" {

enum { TOLVANE_LOG_ERR = 3, TOLVANE_LOG_WARNING = 4, TOLVANE_LOG_NOTICE = 5, TOLVANE_LOG_INFO = 6 };

typedef void (*tolvane_syslog_hook) (void* context, int level, const char* message);

// Writes one message (printf-style) at `level`.
TOLSYS_API void tolvane_syslog (int level, const char* format, ...) __attribute__ ((format (printf, 2, 3)));
// Sends every later message to `hook` (null: back to syslog(3)).
TOLSYS_API void tolvane_syslog_set_hook (tolvane_syslog_hook hook, void* context);

} // extern "C"
