#pragma once
// The process-wide state of the fixed driver. Everything lives as long as the loaded bundle.
//
// Locks: gPlugIn_StateMutex guards the plain fields below it; gDevice_IOMutex guards the ring,
// its bookkeeping and the time stamp count. The only nesting is state mutex, then IO mutex
// (the first StartIO resets the clock under both); the IO thread never takes the state mutex.
// Values the IO thread reads without the state mutex are atomics written under it.
#include "CFHolder.h"
#include "LoopbackRing.h"
#include <audioserver/AudioServerPlugIn.h>
#include <atomic>
#include <mutex>

namespace tolvane_driver {

extern std::mutex gPlugIn_StateMutex;
extern std::mutex gDevice_IOMutex;
// Serialises writes of the box-acquired flag to host storage (made without the state mutex).
extern std::mutex gBox_StorageMutex;

// ---- guarded by the state mutex
extern UInt32 gPlugIn_RefCount;
extern bool gBox_Acquired;
extern CFHolder<CFStringRef> gBox_Name;
extern Float64 gDevice_SampleRate;
extern UInt64 gDevice_IOIsRunning;
extern bool gStream_Input_IsActive;
extern bool gStream_Output_IsActive;
extern UInt32 gDataSource_Input_Master_Value;
extern UInt32 gDataSource_Output_Master_Value;

// ---- written under the state mutex, read by the IO thread
extern std::atomic<Float64> gDevice_HostTicksPerFrame;
extern std::atomic<float> gVolume_Input_Master_Value;
extern std::atomic<float> gVolume_Output_Master_Value;
extern std::atomic<bool> gMute_Input_Master_Value;
extern std::atomic<bool> gMute_Output_Master_Value;

// ---- guarded by the IO mutex (reset under both by the first StartIO)
extern UInt64 gDevice_NumberTimeStamps;
extern UInt64 gDevice_AnchorHostTime;
extern LoopbackRing circularBuffer;

// Host clock ticks per frame at `sampleRate`, from the host clock's timebase.
Float64 hostTicksPerFrame (Float64 sampleRate);

} // namespace tolvane_driver
