#pragma once
// A process-wide work queue: work posted now or after a delay runs on the queue's own thread in
// posting order (by due time, then posting order). In manual mode nothing runs on its own:
// tests run due work with tolvane_dispatch_drain() and move the host test clock to make
// delayed work due. Delays are measured on the host clock (HostTime.h).
#include "system/HostTime.h"
#include <cstdint>
#include <functional>

extern "C" {

typedef struct TolDispatchQueue* dispatch_queue_t;
typedef uint64_t dispatch_time_t;
typedef void (*dispatch_function_t) (void* context);

enum : dispatch_time_t { DISPATCH_TIME_NOW = 0, DISPATCH_TIME_FOREVER = ~0ull };
enum : long { DISPATCH_QUEUE_PRIORITY_DEFAULT = 0 };
enum : int64_t { NSEC_PER_SEC = 1000000000ll, NSEC_PER_MSEC = 1000000ll };

// The shared queue (every priority is the same queue).
TOLSYS_API dispatch_queue_t dispatch_get_global_queue (long priority, unsigned long flags);
// A time `deltaNanos` after `when` (DISPATCH_TIME_NOW: the host clock now), in host nanoseconds.
TOLSYS_API dispatch_time_t dispatch_time (dispatch_time_t when, int64_t deltaNanos);
// Posts work to run as soon as possible.
TOLSYS_API void dispatch_async_f (dispatch_queue_t queue, void* context, dispatch_function_t work);
// Posts work to run at `when`.
TOLSYS_API void dispatch_after_f (dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work);

// Manual mode on or off (off: the queue thread runs work when due).
TOLSYS_API void tolvane_dispatch_set_manual (bool manual);
// Runs, on the calling thread, every item that is due now (also those they post and that are
// due); answers how many ran.
TOLSYS_API int tolvane_dispatch_drain (void);
// Runs every queued item now, due or not, until the queue is empty and the queue thread is idle;
// used before unloading code that posted work. Answers how many ran here.
TOLSYS_API int tolvane_dispatch_flush_all (void);
// Number of items queued and not yet started.
TOLSYS_API int tolvane_dispatch_pending (void);

} // extern "C"

namespace tolvane {

// Posts a callable to the shared queue. The callable's code must stay loaded until it has run.
inline void dispatchAsync (std::function<void()> fn)
{
    auto* heap = new std::function<void()> (std::move (fn));
    dispatch_async_f (dispatch_get_global_queue (DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), heap, [] (void* c) {
        auto* f = static_cast<std::function<void()>*> (c);
        (*f)();
        delete f;
    });
}

// Posts a callable to run `delayNanos` from now.
inline void dispatchAfter (int64_t delayNanos, std::function<void()> fn)
{
    auto* heap = new std::function<void()> (std::move (fn));
    dispatch_after_f (dispatch_time (DISPATCH_TIME_NOW, delayNanos), dispatch_get_global_queue (DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                      heap, [] (void* c) {
                          auto* f = static_cast<std::function<void()>*> (c);
                          (*f)();
                          delete f;
                      });
}

} // namespace tolvane
