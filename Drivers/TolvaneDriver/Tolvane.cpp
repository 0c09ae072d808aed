// Factory, function table, reference counting, initialisation, device calls and the IO cycle.
#include "Tolvane.h"
#include "DriverConfig.h"
#include "DriverState.h"
#include "PlugInRefCount.h"
#include <system/Dispatch.h>
#include <system/HostTime.h>
#include <vdsp/VectorOps.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace tolvane_driver {

namespace {

// Implements the driver's entry points, its clock and the passage of audio through the ring
// buffer. Tolvane_Create allocates the ring and hands out a reference to this table; the host then
// calls Initialize, starts IO and runs cycles. WriteMix blocks go into the ring, ReadInput blocks
// are filled from it, and GetZeroTimeStamp paces both. The state mutex guards the box, rate,
// reference count and running count; the IO mutex guards the ring and the clock. Entries are
// matched by position, so their order must follow the interface declaration.
AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    Tolvane::QueryInterface,
    Tolvane::AddRef,
    Tolvane::Release,
    Tolvane::Initialize,
    Tolvane::CreateDevice,
    Tolvane::DestroyDevice,
    Tolvane::AddDeviceClient,
    Tolvane::RemoveDeviceClient,
    Tolvane::PerformDeviceConfigurationChange,
    Tolvane::AbortDeviceConfigurationChange,
    Tolvane::HasProperty,
    Tolvane::IsPropertySettable,
    Tolvane::GetPropertyDataSize,
    Tolvane::GetPropertyData,
    Tolvane::SetPropertyData,
    Tolvane::StartIO,
    Tolvane::StopIO,
    Tolvane::GetZeroTimeStamp,
    Tolvane::WillDoIOOperation,
    Tolvane::BeginIOOperation,
    Tolvane::DoIOOperation,
    Tolvane::EndIOOperation,
};
// A driver reference is a pointer to this pointer. Its address serves as the driver's identity in
// isDriver, so there must be exactly one.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;

std::once_flag instanceOnce;
std::unique_ptr<Tolvane> instance;   // freed when the bundle is unloaded

bool isDriver (const void* ref) { return ref == &gAudioServerPlugInDriverInterfacePtr; }

// Reads the input time (ReadInput) or output time (WriteMix) of the cycle; false when there is
// no cycle information or the time is not a finite number.
bool cycleSampleTime (const AudioServerPlugInIOCycleInfo* info, UInt32 operation, Float64& t)
{
    if (info == nullptr)
        return false;
    // For operations other than ReadInput the output time is taken, so callers must filter the
    // operation first, as DoIOOperation does.
    t = operation == kAudioServerPlugInIOOperationReadInput ? info->mInputTime.mSampleTime : info->mOutputTime.mSampleTime;
    // NaN would slip past the later t < 0.0 test, since comparisons with NaN are false.
    return std::isfinite (t);
}

} // namespace

// Atomic because Initialize stores it while a dispatched block or a notification may be loading it
// on another thread.
std::atomic<AudioServerPlugInHostRef> Tolvane::sHost { nullptr };

AudioServerPlugInDriverRef Tolvane::driverRef() { return &gAudioServerPlugInDriverInterfacePtr; }

void Tolvane::StaticInitializer()
{
    // An exception leaving this function would make call_once treat the attempt as not done and
    // would pass on into the C factory. Caught here, a failed construction is final and
    // GetInstance returns null from then on.
    try
    {
        instance.reset (new Tolvane());
    }
    catch (...)
    {
        instance.reset();   // stays absent
    }
}

Tolvane* Tolvane::GetInstance()
{
    std::call_once (instanceOnce, StaticInitializer);
    return instance.get();
}

void Tolvane::PropertiesChanged (AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses)
{
    // Loaded once into a local, so the null checks and the call use the same host pointer.
    if (auto host = sHost.load(); host != nullptr && host->PropertiesChanged != nullptr)
        host->PropertiesChanged (host, object, count, addresses);
}

void Tolvane::RequestSampleRateChange (Float64 rate)
{
    // Runs later on another queue, so the host is not called from inside the property set that
    // asked for the change. The rate is captured by value because the caller's variable is gone by
    // then.
    tolvane::dispatchAsync ([rate] {
        if (auto host = sHost.load(); host != nullptr && host->RequestDeviceConfigurationChange != nullptr)
            host->RequestDeviceConfigurationChange (host, kObjectID_Device, (UInt64) rate, nullptr);
    });
}

// ---- reference counting

namespace {
// Building a fresh view per call is fine, because the count and its mutex are globals and the view
// holds only references to them.
PlugInRefCount refCount() { return PlugInRefCount (gPlugIn_StateMutex, gPlugIn_RefCount); }
} // namespace


HRESULT Tolvane::QueryInterface (void* driver, REFIID uuid, LPVOID* outInterface)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    // A successful query already adds a reference, which the caller gives back through Release.
    return refCount().queryInterface (uuid, outInterface, driverRef());
}

ULONG Tolvane::AddRef (void* driver)
{
    return isDriver (driver) ? refCount().add() : 0;
}

ULONG Tolvane::Release (void* driver)
{
    // Reaching 0 frees nothing here; the instance and the ring have lifetimes of their own.
    return isDriver (driver) ? refCount().release() : 0;
}

// ---- initialisation and device calls

OSStatus Tolvane::Initialize (AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host)
{
    // The reference is checked before anything is kept: a stranger's call must not replace the host.
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    sHost.store (host);

    // The default for acquired is never used by itself: without a stored boolean or number,
    // haveAcquired stays false and gBox_Acquired keeps its current value.
    bool haveAcquired = false, acquired = true;
    CFHolder<CFStringRef> storedName;
    if (host != nullptr && host->CopyFromStorage != nullptr)
    {
        CFPropertyListRef value = nullptr;
        // Storage is read before the state mutex is taken, so the host is not called with it held.
        // The status is not looked at; a value that stays null means nothing was stored.
        host->CopyFromStorage (host, TolCFConstantString (kBoxAcquiredKey), &value);
        if (value != nullptr)
        {
            if (CFGetTypeID (value) == CFBooleanGetTypeID())
            {
                haveAcquired = true;
                acquired = CFBooleanGetValue (static_cast<CFBooleanRef> (value));
            }
            else if (CFGetTypeID (value) == CFNumberGetTypeID())
            {
                SInt32 n = 0;
                // A number is accepted in place of a boolean: 0 means released, anything else
                // acquired.
                CFNumberGetValue (static_cast<CFNumberRef> (value), kCFNumberSInt32Type, &n);
                haveAcquired = true;
                acquired = n != 0;
            }
            else if (CFGetTypeID (value) == CFStringGetTypeID())
                storedName.retainAndSet (static_cast<CFStringRef> (value));   // a name someone else stored
            // Balances the copy made by CopyFromStorage. A string kept above needs its own
            // reference by this point, hence the retain there.
            CFRelease (value);
        }
    }

    std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
    if (haveAcquired)
        gBox_Acquired = acquired;
    // One key yields either a flag or a name, never both, so a stored flag always goes with the
    // default name.
    if (storedName.get() != nullptr)
        gBox_Name = storedName;
    else
        gBox_Name.reset (CFStringCreateWithCString (nullptr, kDefaultBoxName, kCFStringEncodingUTF8));
    // GetZeroTimeStamp multiplies by this value, so it has to be set before the first IO starts.
    gDevice_HostTicksPerFrame.store (hostTicksPerFrame (gDevice_SampleRate));
    return kAudioHardwareNoError;
}

OSStatus Tolvane::CreateDevice (AudioServerPlugInDriverRef driver, CFDictionaryRef, const AudioServerPlugInClientInfo*,
                                AudioObjectID*)
{
    // The driver has one fixed device, so the host cannot create others.
    return isDriver (driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus Tolvane::DestroyDevice (AudioServerPlugInDriverRef driver, AudioObjectID)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> g (gDevice_IOMutex);
    circularBuffer.release();
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus Tolvane::AddDeviceClient (AudioServerPlugInDriverRef driver, AudioObjectID device, const AudioServerPlugInClientInfo*)
{
    // Clients are not tracked; only the device id is checked.
    return isDriver (driver) && device == kObjectID_Device ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus Tolvane::RemoveDeviceClient (AudioServerPlugInDriverRef driver, AudioObjectID device, const AudioServerPlugInClientInfo*)
{
    return isDriver (driver) && device == kObjectID_Device ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus Tolvane::PerformDeviceConfigurationChange (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action, void*)
{
    if (! isDriver (driver) || device != kObjectID_Device)
        return kAudioHardwareBadObjectError;
    // The action is the rate sent by RequestSampleRateChange. Anything that is not a supported
    // rate is refused before state is touched.
    if (action > 1000000 || ! isSupportedRate ((Float64) action))
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
    gDevice_SampleRate = (Float64) action;
    // Kept in step with the rate. It is atomic because GetZeroTimeStamp reads it under the IO
    // mutex, not under the state mutex held here.
    gDevice_HostTicksPerFrame.store (hostTicksPerFrame (gDevice_SampleRate));
    return kAudioHardwareNoError;
}

OSStatus Tolvane::AbortDeviceConfigurationChange (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64, void*)
{
    // There is nothing to undo: the rate is stored only when a change is performed, not when it is
    // requested.
    return isDriver (driver) && device == kObjectID_Device ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

// ---- IO

OSStatus Tolvane::StartIO (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32)
{
    if (! isDriver (driver) || device != kObjectID_Device)
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
    // One more start would wrap the count to 0 and make a running device look stopped.
    if (gDevice_IOIsRunning == std::numeric_limits<UInt64>::max())
        return kAudioHardwareIllegalOperationError;
    // Only the first start resets the clock. Later clients join the running timeline, which would
    // otherwise jump back to 0 for those already using it.
    if (gDevice_IOIsRunning == 0)
    {
        gDevice_IOIsRunning = 1;
        // The clock belongs to the IO mutex; this is the one place both are held (state, then IO).
        std::lock_guard<std::mutex> io (gDevice_IOMutex);
        gDevice_NumberTimeStamps = 0;
        gDevice_AnchorHostTime = mach_absolute_time();
    }
    else
        ++gDevice_IOIsRunning;
    return kAudioHardwareNoError;
}

OSStatus Tolvane::StopIO (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32)
{
    if (! isDriver (driver) || device != kObjectID_Device)
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
    // An unmatched stop is refused, since decrementing 0 would wrap to the largest count.
    if (gDevice_IOIsRunning == 0)
        return kAudioHardwareIllegalOperationError;
    // The clock is left as it is; the next start from 0 resets it.
    --gDevice_IOIsRunning;
    return kAudioHardwareNoError;
}

OSStatus Tolvane::GetZeroTimeStamp (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, Float64* outSampleTime,
                                    UInt64* outHostTime, UInt64* outSeed)
{
    if (! isDriver (driver) || device != kObjectID_Device)
        return kAudioHardwareBadObjectError;
    if (outSampleTime == nullptr || outHostTime == nullptr || outSeed == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::mutex> g (gDevice_IOMutex);
    const UInt64 now = mach_absolute_time();
    // One period is one full pass through the ring, so the sample times reported are multiples of
    // kRingFrames.
    const Float64 ticksPerPeriod = gDevice_HostTicksPerFrame.load() * kRingFrames;
    const UInt64 next = gDevice_NumberTimeStamps + 1;
    // Moves on by at most one period per call, and only once that period is due. With 1000 ticks
    // per period, an anchor of 5000 and a count of 2, the next is due at 8000: at 7999 the call
    // still reports host time 7000, at 8000 it reports 8000.
    if (gDevice_AnchorHostTime + (UInt64) (ticksPerPeriod * (Float64) next) <= now)
        gDevice_NumberTimeStamps = next;
    *outSampleTime = (Float64) gDevice_NumberTimeStamps * kRingFrames;
    *outHostTime = (UInt64) ((Float64) gDevice_NumberTimeStamps * ticksPerPeriod + (Float64) gDevice_AnchorHostTime);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus Tolvane::WillDoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32 operation,
                                     Boolean* outWillDo, Boolean* outWillDoInPlace)
{
    if (! isDriver (driver) || device != kObjectID_Device)
        return kAudioHardwareBadObjectError;
    // Both output pointers are optional. The two operations named here are the ones DoIOOperation
    // acts on.
    if (outWillDo != nullptr)
        *outWillDo = operation == kAudioServerPlugInIOOperationReadInput || operation == kAudioServerPlugInIOOperationWriteMix;
    // DoIOOperation works directly in the main buffer and ignores the secondary one.
    if (outWillDoInPlace != nullptr)
        *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

OSStatus Tolvane::BeginIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32, UInt32,
                                    const AudioServerPlugInIOCycleInfo*)
{
    // No work is tied to the start of an operation; DoIOOperation does all of it.
    return isDriver (driver) && device == kObjectID_Device ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus Tolvane::EndIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32, UInt32,
                                  const AudioServerPlugInIOCycleInfo*)
{
    return isDriver (driver) && device == kObjectID_Device ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus Tolvane::DoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, UInt32,
                                 UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer,
                                 void*)
{
    if (! isDriver (driver) || device != kObjectID_Device)
        return kAudioHardwareBadObjectError;
    // Either stream id is accepted, because the direction is taken from the operation and not from
    // the stream.
    if (stream != kObjectID_Stream_Input && stream != kObjectID_Stream_Output)
        return kAudioHardwareBadObjectError;
    // Other operations succeed with the buffer untouched, in line with the false that
    // WillDoIOOperation reports for them.
    if (operation != kAudioServerPlugInIOOperationReadInput && operation != kAudioServerPlugInIOOperationWriteMix)
        return kAudioHardwareNoError;
    // What the host hands over is checked before it indexes anything. A block that is refused
    // still leaves silence in the host's buffer; a time before the start of the timeline (a
    // server's first input times can be) is simply silence: nothing stored there, nothing to play.
    if (mainBuffer == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto* buffer = static_cast<float*> (mainBuffer);
    Float64 t = 0;
    // A block longer than the ring would overlap itself inside it. The time is read only if the
    // length passes, and t is used only after both checks.
    if (frames > kRingFrames || ! cycleSampleTime (cycle, operation, t))
    {
        // The buffer holds interleaved floats, so the count is frames times channels: 512 frames
        // of 2 channels are 1024 values.
        vdsp::clear (buffer, (size_t) frames * kConfig.channels);
        return kAudioHardwareIllegalOperationError;
    }
    if (t < 0.0)
    {
        vdsp::clear (buffer, (size_t) frames * kConfig.channels);
        return kAudioHardwareNoError;
    }

    // Relaxed loads are enough: each mute is an independent value and orders no other data.
    const bool muteIn = gMute_Input_Master_Value.load (std::memory_order_relaxed);
    const bool muteOut = gMute_Output_Master_Value.load (std::memory_order_relaxed);
    // With loopGatedByBothMutes set, either mute closes the loop; without it, the output mute has
    // no effect here.
    const bool open = kConfig.loopGatedByBothMutes ? (! muteIn && ! muteOut) : ! muteIn;

    // Held through the copy, so the ring cannot be allocated or released while a block is moving
    // through it.
    std::lock_guard<std::mutex> g (gDevice_IOMutex);
    if (operation == kAudioServerPlugInIOOperationReadInput)
        circularBuffer.readInput (t, frames, buffer, open);
    else
    {
        // Gain is passed on the write side only, so reading does not apply it a second time. With
        // both volumes in play they multiply: 0.5 and 0.5 give 0.25.
        float gain = gVolume_Input_Master_Value.load (std::memory_order_relaxed);
        if (kConfig.loopGatedByBothMutes)
            gain *= gVolume_Output_Master_Value.load (std::memory_order_relaxed);
        circularBuffer.writeMix (t, frames, buffer, open, gain);
    }
    return kAudioHardwareNoError;
}

} // namespace tolvane_driver

using tolvane_driver::Tolvane;

// The factory named by the bundle's property list; the only symbol the bundle exports.
extern "C" __attribute__ ((visibility ("default"))) void* Tolvane_Create (CFAllocatorRef, CFUUIDRef requestedTypeUUID)
{
    using namespace tolvane_driver;
    if (! CFEqual (requestedTypeUUID, tolAudioServerPlugInTypeUUID()))
        return nullptr;
    {
        // The ring must exist before the host gets a reference through which it can start IO. The
        // scope ends the lock before the instance is created.
        std::lock_guard<std::mutex> g (gDevice_IOMutex);
        if (! circularBuffer.allocate (kConfig.channels, kRingFrames))
            return nullptr;
    }
    // The table's functions do not use the instance, yet a failed construction still means that no
    // driver is handed out.
    if (Tolvane::GetInstance() == nullptr)
        return nullptr;
    return Tolvane::driverRef();
}
