// Factory, reference counts, Initialize, device calls, configuration changes and the IO cycle.
#include "DynamicDriver.h"
#include "DeviceTable.h"
#include "DynamicState.h"
#include "HostCalls.h"
#include "SavedDeviceList.h"
#include "PlugInRefCount.h"
#include <system/Dispatch.h>
#include <system/HostTime.h>
#include <vdsp/VectorOps.h>
#include <cmath>
#include <limits>

namespace tolvane_dynamic {

namespace {

// The host calls through this table by position, so the entries must keep the order of the
// interface struct; the leading null is its reserved field.
AudioServerPlugInDriverInterface gInterface = {
    nullptr, DynamicDriver::QueryInterface, DynamicDriver::AddRef, DynamicDriver::Release, DynamicDriver::Initialize,
    DynamicDriver::CreateDevice, DynamicDriver::DestroyDevice, DynamicDriver::AddDeviceClient, DynamicDriver::RemoveDeviceClient,
    DynamicDriver::PerformDeviceConfigurationChange, DynamicDriver::AbortDeviceConfigurationChange, DynamicDriver::HasProperty,
    DynamicDriver::IsPropertySettable, DynamicDriver::GetPropertyDataSize, DynamicDriver::GetPropertyData,
    DynamicDriver::SetPropertyData, DynamicDriver::StartIO, DynamicDriver::StopIO, DynamicDriver::GetZeroTimeStamp,
    DynamicDriver::WillDoIOOperation, DynamicDriver::BeginIOOperation, DynamicDriver::DoIOOperation, DynamicDriver::EndIOOperation,
};
// The driver reference is the address of this pointer, not of the table, which is the COM-style
// layout the host expects. isDriver compares against the same address.
AudioServerPlugInDriverInterface* gInterfacePtr = &gInterface;
// Atomic because queued blocks read it on other threads, possibly while Initialize stores it.
std::atomic<AudioServerPlugInHostRef> sHost { nullptr };

// The device slot of an id that is a device, or null.
DeviceDesc* deviceOf (AudioObjectID id)
{
    // Ids of streams and controls give null as well, although their entries name an owning device.
    // inUse is not checked here, so a caller that depends on it must look again under a lock.
    const auto e = DeviceTable::get().lookup (id);
    return e.role == kRoleDevice ? &DeviceTable::get().slot (e.device) : nullptr;
}

// The addresses announced after a channel count change, the same set for the device and both of
// its streams. PerformDeviceConfigurationChange passes the length as a literal 19, so the two must
// change together.
const AudioObjectPropertyAddress kChannelAddresses[19] = {
    { tolFourCC ("sfm#"), kAudioObjectPropertyScopeInput, 0 }, { tolFourCC ("slay"), kAudioObjectPropertyScopeInput, 0 },
    { tolFourCC ("sfma"), kAudioObjectPropertyScopeInput, 0 }, { tolFourCC ("pft "), kAudioObjectPropertyScopeInput, 0 },
    { tolFourCC ("pft "), kAudioObjectPropertyScopeInput, 0 }, { tolFourCC ("pfta"), kAudioObjectPropertyScopeInput, 0 },
    { tolFourCC ("sfmt"), kAudioObjectPropertyScopeInput, 0 }, { tolFourCC ("sfm#"), kAudioObjectPropertyScopeOutput, 0 },
    { tolFourCC ("slay"), kAudioObjectPropertyScopeOutput, 0 }, { tolFourCC ("sfma"), kAudioObjectPropertyScopeOutput, 0 },
    { tolFourCC ("pft "), kAudioObjectPropertyScopeOutput, 0 }, { tolFourCC ("pfta"), kAudioObjectPropertyScopeOutput, 0 },
    { tolFourCC ("sfmt"), kAudioObjectPropertyScopeOutput, 0 }, { tolFourCC ("srnd"), kAudioObjectPropertyScopeGlobal, 0 },
    { tolFourCC ("sfm#"), kAudioObjectPropertyScopeGlobal, 0 }, { tolFourCC ("slay"), kAudioObjectPropertyScopeGlobal, 0 },
    { tolFourCC ("diff"), kAudioObjectPropertyScopeGlobal, 0 }, { tolFourCC ("ctrl"), kAudioObjectPropertyScopeGlobal, 0 },
    { tolFourCC ("ownd"), kAudioObjectPropertyScopeGlobal, 0 },
};

} // namespace

// ---- host calls

AudioServerPlugInHostRef host() { return sHost.load(); }

void propertiesChanged (AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses)
{
    // The host is loaded once, so the null checks and the call use the same pointer. Before
    // Initialize has stored a host the notice is dropped.
    if (auto h = sHost.load(); h != nullptr && h->PropertiesChanged != nullptr)
        h->PropertiesChanged (h, object, count, addresses);
}

void deviceListChanged()
{
    const AudioObjectPropertyAddress a { kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0 };
    propertiesChanged (kAudioObjectPlugInObject, 1, &a);
}

// Sent from a queued block, so that a property set which creates or deletes devices does not call
// back into the host from inside the host's own call.
void queueDeviceListChanged() { tolvane::dispatchAsync ([] { deviceListChanged(); }); }

void queueConfigurationChange (AudioObjectID device, UInt64 action)
{
    // Device and action are captured by value because the caller's list is gone when the block
    // runs. The host is looked up at that time, not when the request is queued.
    tolvane::dispatchAsync ([device, action] {
        if (auto h = sHost.load(); h != nullptr && h->RequestDeviceConfigurationChange != nullptr)
            h->RequestDeviceConfigurationChange (h, device, action, nullptr);
    });
}

// ---- entry

AudioServerPlugInDriverRef DynamicDriver::driverRef() { return &gInterfacePtr; }
// Only the address is compared and ref is never dereferenced, so a wrong or null pointer is simply
// refused.
bool DynamicDriver::isDriver (const void* ref) { return ref == &gInterfacePtr; }

namespace {
// The helper is made afresh for each call; the lasting count is gPlugIn_RefCount, and the mutex is
// the one that also covers the box state.
tolvane_driver::PlugInRefCount refCount() { return tolvane_driver::PlugInRefCount (gPlugInGlobal_StateMutex, gPlugIn_RefCount); }
} // namespace

HRESULT DynamicDriver::QueryInterface (void* driver, REFIID uuid, LPVOID* outInterface)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    return refCount().queryInterface (uuid, outInterface, driverRef());
}

ULONG DynamicDriver::AddRef (void* driver)
{
    // Zero stands for a reference that is not this driver's; the count is left untouched in that
    // case.
    return isDriver (driver) ? refCount().add() : 0;
}

ULONG DynamicDriver::Release (void* driver)
{
    return isDriver (driver) ? refCount().release() : 0;
}

OSStatus DynamicDriver::Initialize (AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef h)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    // Stored before anything else, so that host calls made during the rest of the set-up, loading
    // included, find it.
    sHost.store (h);
    // haveAcquired keeps "nothing usable stored" apart from a stored false; without a stored value
    // gBox_Acquired keeps what it had.
    bool haveAcquired = false, acquired = true;
    tolvane_driver::CFHolder<CFStringRef> storedName;
    if (h != nullptr && h->CopyFromStorage != nullptr)
    {
        CFPropertyListRef value = nullptr;
        h->CopyFromStorage (h, CFSTR ("box acquired"), &value);
        if (CFGetTypeID (value) == CFBooleanGetTypeID())
        {
            haveAcquired = true;
            acquired = CFBooleanGetValue (static_cast<CFBooleanRef> (value));
        }
        else if (CFGetTypeID (value) == CFNumberGetTypeID())
        {
            // A number is accepted in place of a boolean: 0 means not acquired, any other value
            // acquired.
            SInt32 n = 0;
            CFNumberGetValue (static_cast<CFNumberRef> (value), kCFNumberSInt32Type, &n);
            haveAcquired = true;
            acquired = n != 0;
        }
        else if (CFGetTypeID (value) == CFStringGetTypeID())
            storedName.retainAndSet (static_cast<CFStringRef> (value));   // a name someone else stored
        // The copied value belongs to this method. A string survives the release because
        // storedName took its own reference.
        if (value != nullptr)
            CFRelease (value);
    }
    {
        // Taken only after the storage call has returned, so the host is never called with this
        // lock held.
        std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
        if (haveAcquired)
            gBox_Acquired = acquired;
        if (storedName.get() != nullptr)
            gBox_Name = storedName;
        else
            gBox_Name.reset (CFStringCreateWithCString (nullptr, kBoxName, kCFStringEncodingUTF8));
    }
    // Recomputes the clock from the slot's current rate, in the usual lock order: state, then IO.
    auto& control = DeviceTable::get().slot (kControlDevice);
    {
        std::lock_guard<std::mutex> state (control.stateLock);
        std::lock_guard<std::mutex> io (control.ioLock);
        control.hostTicksPerFrame.store (DeviceTable::ticksPerFrame (control.sampleRate));
    }
    // Called once the locks taken above are released.
    SavedDeviceList::load();
    return kAudioHardwareNoError;
}

OSStatus DynamicDriver::CreateDevice (AudioServerPlugInDriverRef driver, CFDictionaryRef, const AudioServerPlugInClientInfo*,
                                      AudioObjectID*)
{
    // Devices are made by setting 'newd' with a list of dictionaries, not through this call.
    return isDriver (driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus DynamicDriver::DestroyDevice (AudioServerPlugInDriverRef driver, AudioObjectID)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    SavedDeviceList::save (false);
    DeviceTable::get().releaseAllRings();
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus DynamicDriver::AddDeviceClient (AudioServerPlugInDriverRef driver, AudioObjectID id, const AudioServerPlugInClientInfo*)
{
    // Any object id the map knows is accepted, a stream or control included, and the client
    // information is not used.
    return isDriver (driver) && DeviceTable::get().lookup (id).device >= 0 ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus DynamicDriver::RemoveDeviceClient (AudioServerPlugInDriverRef driver, AudioObjectID id, const AudioServerPlugInClientInfo*)
{
    return isDriver (driver) && DeviceTable::get().lookup (id).device >= 0 ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus DynamicDriver::AbortDeviceConfigurationChange (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt64, void*)
{
    // There is nothing to undo: a requested rate or channel count is not stored in the device
    // until PerformDeviceConfigurationChange runs.
    return isDriver (driver) && DeviceTable::get().lookup (id).device >= 0 ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

// Applies the two kinds of change that an action can encode. 48000 has zero high bits and is taken
// as a rate; an action whose high 32 bits equal kChannelChangeTag carries a channel count in its
// low 32 bits.
OSStatus DynamicDriver::PerformDeviceConfigurationChange (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt64 action, void*)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    auto& table = DeviceTable::get();
    DeviceDesc* d = deviceOf (id);
    if (d == nullptr)
        return kAudioHardwareBadObjectError;
    if ((action & 0xFFFFFFFF00000000ull) == kChannelChangeTag)
    {
        // A channel count change: the host has paused IO on this device for it.
        const uint32_t channels = (uint32_t) action;
        // The cast above dropped the tag. The range is checked again here because the action comes
        // back from the host, not straight from batch.
        if (channels < 1 || channels > kMaxChannels)
            return kAudioHardwareBadObjectError;
        {
            // The list lock covers both the channel count and the ring total that replaceRing
            // updates, and has to come before the two device locks.
            std::lock_guard<std::mutex> list (table.listLock);
            // The device may have been deleted between the lookup above and taking the lock, or
            // while the request was waiting.
            if (! d->inUse)
                return kAudioHardwareBadObjectError;
            // If the count is already right, the ring and its contents are kept, but the notices
            // below are still sent.
            if (d->channels != channels)
            {
                std::lock_guard<std::mutex> state (d->stateLock);
                std::lock_guard<std::mutex> io (d->ioLock);
                if (! table.replaceRing (d->ring, channels))
                    return kAudioHardwareBadObjectError;   // the device keeps its old count and ring
                // Written only after the new ring is in place, so the reported count and the
                // ring's own count agree.
                d->channels = channels;
            }
        }
        // These are the device, its input stream and its output stream: for device 12, the ids 12,
        // 13 and 17. The offsets match kRoleInputStream and kRoleOutputStream, and the locks are
        // released by now.
        for (AudioObjectID object : { id, id + 1, id + 5 })
            propertiesChanged (object, 19, kChannelAddresses);
        return kAudioHardwareNoError;
    }
    // The rate has to match a supported one exactly: 44100 passes, 44101 does not.
    if (action > 1000000 || ! isSupportedRate ((double) action))
        return kAudioHardwareBadObjectError;
    // Both locks are needed because the rate belongs to the state lock while GetZeroTimeStamp
    // reads the tick length under the IO lock alone. The anchor and period count are not touched;
    // StartIO resets them when the first client starts.
    std::lock_guard<std::mutex> state (d->stateLock);
    std::lock_guard<std::mutex> io (d->ioLock);
    d->sampleRate = (double) action;
    d->hostTicksPerFrame.store (DeviceTable::ticksPerFrame (d->sampleRate));
    return kAudioHardwareNoError;
}

// ---- IO

OSStatus DynamicDriver::StartIO (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt32)
{
    DeviceDesc* d = isDriver (driver) ? deviceOf (id) : nullptr;
    if (d == nullptr)
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> state (d->stateLock);
    // Refused before the increment, which would wrap the count to 0 and make the device look
    // stopped with clients still running.
    if (d->ioRunning == std::numeric_limits<UInt64>::max())
        return kAudioHardwareIllegalOperationError;
    // Only the step from 0 to 1 starts a new timeline. A second client joins the running one,
    // since resetting the anchor would make time jump for the first.
    if (d->ioRunning++ == 0)
    {
        // Nested inside the state lock because GetZeroTimeStamp reads and advances these two
        // fields under the IO lock only.
        std::lock_guard<std::mutex> io (d->ioLock);
        d->numberTimeStamps = 0;
        d->anchorHostTime = mach_absolute_time();
    }
    return kAudioHardwareNoError;
}

OSStatus DynamicDriver::StopIO (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt32)
{
    DeviceDesc* d = isDriver (driver) ? deviceOf (id) : nullptr;
    if (d == nullptr)
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> state (d->stateLock);
    // An unmatched stop is refused; decrementing 0 would wrap to the largest count and block later
    // starts.
    if (d->ioRunning == 0)
        return kAudioHardwareIllegalOperationError;
    // The clock fields and the ring stay as they are; the next first start sets the clock anew.
    --d->ioRunning;
    return kAudioHardwareNoError;
}

OSStatus DynamicDriver::GetZeroTimeStamp (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt32, Float64* outSample,
                                          UInt64* outHost, UInt64* outSeed)
{
    DeviceDesc* d = isDriver (driver) ? deviceOf (id) : nullptr;
    if (d == nullptr)
        return kAudioHardwareBadObjectError;
    if (outSample == nullptr || outHost == nullptr || outSeed == nullptr)
        return kAudioHardwareIllegalOperationError;
    // The state lock is not needed: the period count, anchor and tick length are all guarded by
    // the IO lock, so one reading is consistent.
    std::lock_guard<std::mutex> io (d->ioLock);
    const UInt64 now = mach_absolute_time();
    // One period is one length of the ring. At 500 ticks per frame that is 500 x 65536 =
    // 32,768,000 ticks.
    const double ticksPerPeriod = d->hostTicksPerFrame.load() * kRingFrames;
    const UInt64 next = d->numberTimeStamps + 1;
    // Advances by at most one period per call, so the host has to ask at least once a period to
    // keep up. With the anchor at 1000 and a period of 32,768,000 ticks, the count becomes 1 once
    // the time reaches 32,769,000, and the pair returned is sample 65536 at that host time. Each
    // time is worked out from the anchor, so rounding does not build up from period to period.
    if (d->anchorHostTime + (UInt64) (ticksPerPeriod * (double) next) <= now)
        d->numberTimeStamps = next;
    *outSample = (double) d->numberTimeStamps * kRingFrames;
    *outHost = (UInt64) ((double) d->numberTimeStamps * ticksPerPeriod + (double) d->anchorHostTime);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus DynamicDriver::WillDoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt32, UInt32 op, Boolean* willDo,
                                           Boolean* inPlace)
{
    if (! isDriver (driver) || deviceOf (id) == nullptr)
        return kAudioHardwareBadObjectError;
    // Just these two operations move audio in DoIOOperation. Either output pointer may be null if
    // the caller does not want that answer.
    if (willDo != nullptr)
        *willDo = op == kAudioServerPlugInIOOperationReadInput || op == kAudioServerPlugInIOOperationWriteMix;
    if (inPlace != nullptr)
        *inPlace = true;
    return kAudioHardwareNoError;
}

OSStatus DynamicDriver::BeginIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt32, UInt32, UInt32,
                                          const AudioServerPlugInIOCycleInfo*)
{
    // Nothing is prepared per operation; the ids are checked and the work is left to
    // DoIOOperation.
    return isDriver (driver) && deviceOf (id) != nullptr ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus DynamicDriver::EndIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID id, UInt32, UInt32, UInt32,
                                        const AudioServerPlugInIOCycleInfo*)
{
    return isDriver (driver) && deviceOf (id) != nullptr ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus DynamicDriver::DoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID id, AudioObjectID stream, UInt32,
                                       UInt32 op, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle, void* buffer, void*)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    auto& table = DeviceTable::get();
    // Both lookups are lock-free, so the IO thread never waits for the list lock while devices are
    // being created or deleted.
    const auto dev = table.lookup (id);
    const auto str = table.lookup (stream);
    // The stream must belong to this very device: stream 13 is accepted with device 12 but not
    // with device 21.
    if (dev.role != kRoleDevice || str.device != dev.device
        || (str.role != kRoleInputStream && str.role != kRoleOutputStream))
        return kAudioHardwareBadObjectError;
    // Other operations succeed without touching the buffer, in line with WillDoIOOperation, which
    // declines them.
    if (op != kAudioServerPlugInIOOperationReadInput && op != kAudioServerPlugInIOOperationWriteMix)
        return kAudioHardwareNoError;
    if (buffer == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto& d = table.slot (dev.device);
    // Keeps the ring from being replaced or freed during the copy; a delete or channel change
    // waits here for the block to finish.
    std::lock_guard<std::mutex> io (d.ioLock);
    // Catches a device deleted after the lookup: deleteDevice clears this flag under the same lock
    // before it frees the ring.
    if (! d.ioInUse)
        return kAudioHardwareBadObjectError;
    // The ring's channel count is the one the host's buffers were sized for: it changes only
    // inside PerformDeviceConfigurationChange, while the host holds IO.
    auto* samples = static_cast<float*> (buffer);
    // A refused block still leaves silence in the host's buffer; a time before the start of the
    // timeline (a server's first input times can be) is simply silence.
    const double t = cycle == nullptr ? NAN
                     : op == kAudioServerPlugInIOOperationReadInput ? cycle->mInputTime.mSampleTime : cycle->mOutputTime.mSampleTime;
    // A missing cycle arrives here as NAN, so the finite check covers it as well. A block longer
    // than the ring's 65536 frames cannot fit in it.
    if (frames > kRingFrames || ! std::isfinite (t))
    {
        vdsp::clear (samples, (size_t) frames * d.ring.channels());
        return kAudioHardwareIllegalOperationError;
    }
    if (t < 0)
    {
        vdsp::clear (samples, (size_t) frames * d.ring.channels());
        return kAudioHardwareNoError;
    }
    // Both directions work on the same ring at the sample time chosen above, under the IO lock
    // already held; the mix is written at a gain of 1.
    if (op == kAudioServerPlugInIOOperationReadInput)
        d.ring.readInput (t, frames, samples, true);
    else
        d.ring.writeMix (t, frames, samples, true, 1.0f);
    return kAudioHardwareNoError;
}

} // namespace tolvane_dynamic

// Entry point by which the host obtains the driver. It answers only for the audio server plug-in
// type and gives null for any other.
extern "C" __attribute__ ((visibility ("default"))) void* Tolvane_Create (CFAllocatorRef, CFUUIDRef requestedTypeUUID)
{
    using namespace tolvane_dynamic;
    if (! CFEqual (requestedTypeUUID, tolAudioServerPlugInTypeUUID()))
        return nullptr;
    // The control device has to exist before the driver is handed out, because Initialize works on
    // its slot. If its ring cannot be had, the load fails here. Later calls find it already built
    // and return the same driver reference.
    if (! DeviceTable::get().buildControlDevice())
        return nullptr;
    return DynamicDriver::driverRef();
}
