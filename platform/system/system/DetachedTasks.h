#pragma once
// Threads started and forgotten by their starter, but counted, so that whoever unloads the code
// they run can wait for them.
#include "system/HostTime.h"

extern "C" {

// Runs work(context) on a new thread of its own; answers false when no thread could be started.
TOLSYS_API bool tolvane_task_detach (void (*work) (void*), void* context);
// Number of detached tasks still running.
TOLSYS_API int tolvane_tasks_running (void);
// Waits until no detached task runs or `timeoutMillis` passes; answers true when none runs.
TOLSYS_API bool tolvane_tasks_wait (int timeoutMillis);

} // extern "C"
