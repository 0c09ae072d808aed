/*
 * Defines the driver's shared state and its start values. Both mutes are off, both volumes are 1,
 * and the ring knows its channel count but has no memory. Ticks per frame start at 0, not derived
 * from the default rate.
 */
#include "DriverState.h"
#include "DriverConfig.h"
#include <system/HostTime.h>

namespace tolvane_driver {

std::mutex gPlugIn_StateMutex;
std::mutex gDevice_IOMutex;
std::mutex gBox_StorageMutex;

UInt32 gPlugIn_RefCount = 0;
bool gBox_Acquired = true;
CFHolder<CFStringRef> gBox_Name;
Float64 gDevice_SampleRate = kDefaultSampleRate;
UInt64 gDevice_IOIsRunning = 0;
bool gStream_Input_IsActive = true;
bool gStream_Output_IsActive = true;
UInt32 gDataSource_Input_Master_Value = 0;
UInt32 gDataSource_Output_Master_Value = 0;

std::atomic<Float64> gDevice_HostTicksPerFrame { 0.0 };
std::atomic<float> gVolume_Input_Master_Value { 1.0f };
std::atomic<float> gVolume_Output_Master_Value { 1.0f };
std::atomic<bool> gMute_Input_Master_Value { false };
std::atomic<bool> gMute_Output_Master_Value { false };

UInt64 gDevice_NumberTimeStamps = 0;
UInt64 gDevice_AnchorHostTime = 0;
LoopbackRing circularBuffer { kConfig.channels };

Float64 hostTicksPerFrame (Float64 sampleRate)
{
    mach_timebase_info_data_t tb {};
    mach_timebase_info (&tb);
    // The timebase is nanoseconds per tick, so it is inverted: at 1/1 and 48000 a frame lasts
    // about 20833.3 ticks.
    return ((Float64) tb.denom / (Float64) tb.numer) * 1000000000.0 / sampleRate;
}

} // namespace tolvane_driver
