#pragma once
// Host clock: ticks since an arbitrary start and the ratio that turns ticks into nanoseconds.
// Tests can switch to a clock they move by hand and choose the ratio.
#include <cstdint>

#if defined(TOLVANE_SYSTEM_BUILDING)
#define TOLSYS_API __attribute__ ((visibility ("default")))
#else
#define TOLSYS_API
#endif

extern "C" {

struct mach_timebase_info_data_t
{
    uint32_t numer;   // nanoseconds = ticks * numer / denom
    uint32_t denom;
};

// The current host time in ticks.
TOLSYS_API uint64_t mach_absolute_time (void);
// The tick-to-nanosecond ratio; answers 0.
TOLSYS_API int mach_timebase_info (mach_timebase_info_data_t* info);

// Switches between the real clock (false) and the test clock (true, starting at 0 ticks).
TOLSYS_API void tolvane_hosttime_use_test_clock (bool useTestClock);
// Sets the test clock to `ticks`.
TOLSYS_API void tolvane_hosttime_set (uint64_t ticks);
// Moves the test clock forward by `ticks`.
TOLSYS_API void tolvane_hosttime_advance (uint64_t ticks);
// Sets the ratio (both above 0); the real clock counts in the new ticks from then on.
TOLSYS_API void tolvane_hosttime_set_timebase (uint32_t numer, uint32_t denom);
// The current host time in nanoseconds.
TOLSYS_API uint64_t tolvane_hosttime_nanos (void);

} // extern "C"
