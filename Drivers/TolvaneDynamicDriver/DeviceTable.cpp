/*
 * Creates, finds and deletes the driver's loopback devices. A device's id is also its slot index,
 * and the nine objects it owns are published in a map of atomics that can be read without a lock.
 * Creation runs from the CFArray payload through the dictionary readers to addDevice, which
 * obtains the ring first, fills the slot and publishes the map entries last; deletion withdraws
 * the entries first and frees the ring afterwards. addDevice, findByUid, deleteDevice and
 * replaceRing rely on the caller holding the list lock, because the slots, the id counter and the
 * ring total are shared.
 */
#include "DeviceTable.h"
#include "HostCalls.h"
#include <system/HostTime.h>
#include <cstring>

namespace tolvane_dynamic {

namespace {
std::once_flag tableOnce;
DeviceTable* table = nullptr;
std::unique_ptr<DeviceTable> tableOwner;   // freed when the bundle is unloaded
} // namespace

DeviceTable& DeviceTable::get()
{
    std::call_once (tableOnce, [] {
        tableOwner.reset (new DeviceTable());
        // A zero entry would decode as device 0 in the device role, so the whole map has to start
        // at -1. Relaxed stores are enough because call_once orders them before any caller returns
        // from get().
        for (auto& o : tableOwner->objects)
            o.store (-1, std::memory_order_relaxed);
        table = tableOwner.get();
    });
    return *table;
}

double DeviceTable::ticksPerFrame (double rate)
{
    mach_timebase_info_data_t tb {};
    mach_timebase_info (&tb);
    // numer/denom turns ticks into nanoseconds, so the inverse gives ticks per nanosecond. With a
    // timebase of 125/3 a second is 24,000,000 ticks, and a frame at 48000 lasts 500 ticks.
    return ((double) tb.denom / (double) tb.numer) * 1000000000.0 / rate;
}

ObjectEntry DeviceTable::lookup (AudioObjectID id) const
{
    if (id >= (AudioObjectID) kIdCount)
        return {};
    // The acquire load pairs with the release stores in setEntries: a thread that sees an entry
    // also sees the slot fields written before it was published.
    const int64_t v = objects[id].load (std::memory_order_acquire);
    if (v < 0)
        return {};
    // For example, 3077 is (12 << 8) | 5: device 12, role kRoleOutputStream, stored under object
    // id 17.
    return { (int32_t) (v >> 8), (Role) (v & 0xFF) };
}

void DeviceTable::setEntries (int32_t device)
{
    for (int r = 0; r < 9; ++r)
        objects[device + r].store (((int64_t) device << 8) | r, std::memory_order_release);
}

void DeviceTable::resetEntries (const DeviceDesc& d)
{
    // Every object of the device stops routing, not only the device itself.
    for (int32_t id : d.ids)
        if (id >= 0 && id < kIdCount)
            objects[id].store (-1, std::memory_order_release);
}

bool DeviceTable::buildControlDevice()
{
    std::lock_guard<std::mutex> g (listLock);
    auto& d = slots[kControlDevice];
    // A repeated factory call keeps the existing device; running on would set the id counter back
    // to 11 and hand out ids already in use.
    if (d.inUse)
        return true;
    {
        std::lock_guard<std::mutex> io (d.ioLock);
        if (! replaceRing (d.ring, 2))
            return false;
        d.ioInUse = true;
        d.hostTicksPerFrame.store (ticksPerFrame (44100.0));
    }
    for (int r = 0; r < 9; ++r)
        d.ids[r] = kControlDevice + r;
    d.inUse = true;
    d.channels = 2;
    d.uid = kControlUID;
    d.name = kControlName;
    d.icon = kDeviceIcon;
    d.alive = true;
    d.visible = true;
    // The control device owns ids 3 to 11. The counter holds the last id taken, so the first
    // created device gets id 12.
    nextAvailableId = 11;
    numAudioDevices = 1;
    setEntries (kControlDevice);
    return true;
}

int32_t DeviceTable::addDevice (const std::string& uid, const std::string& name, uint32_t channels, double rate, bool alive,
                                bool visible, OSStatus& status)
{
    // The counter runs 11, 20, 29 and so on up to 1784, which still yields device 1785; the next
    // value, 1793, is refused.
    if (nextAvailableId >= kLastUsableId)
    {
        status = kAudioHardwareBadObjectError;
        return -1;
    }
    const int32_t id = nextAvailableId + 1;
    auto& d = slots[id];   // never used before: ids only grow
    {
        std::lock_guard<std::mutex> state (d.stateLock);
        std::lock_guard<std::mutex> io (d.ioLock);
        // The ring comes before the ids, so a device refused for its memory uses up none of them.
        if (! replaceRing (d.ring, channels))
        {
            status = kAudioHardwareBadObjectError;
            return -1;
        }
        d.ioInUse = true;
        d.sampleRate = rate;
        d.hostTicksPerFrame.store (ticksPerFrame (rate));
    }
    nextAvailableId += 9;
    for (int r = 0; r < 9; ++r)
        d.ids[r] = id + r;
    d.inUse = true;
    d.channels = channels;
    d.uid = uid;
    d.name = name;
    d.icon = kDeviceIcon;
    d.alive = alive;
    d.visible = visible;
    if (alive)
        ++numAudioDevices;
    setEntries (id);
    status = kAudioHardwareNoError;
    return id;
}

int32_t DeviceTable::findByUid (const std::string& uid, bool includeControl) const
{
    if (uid.empty())
        return -1;
    // Slots are searched in id order, so the lowest id wins if two devices share a uid.
    for (int32_t i = includeControl ? kControlDevice : kControlDevice + 1; i < kSlotCount; ++i)
        if (slots[i].inUse && slots[i].uid == uid)
            return i;
    return -1;
}

bool DeviceTable::deleteDevice (const std::string& uid)
{
    const int32_t id = findByUid (uid, false);
    if (id < 0)
        return false;
    auto& d = slots[id];
    // Only live devices are in the count, so one already switched off by 'doff' must not be
    // subtracted again.
    if (d.alive)
        --numAudioDevices;
    resetEntries (d);
    {
        // An IO cycle in flight finishes before the ring goes; later cycles find the device gone.
        std::lock_guard<std::mutex> state (d.stateLock);
        std::lock_guard<std::mutex> io (d.ioLock);
        d.ioInUse = false;
        releaseRing (d.ring);
        d.ioRunning = 0;
        d.numberTimeStamps = 0;
        d.anchorHostTime = 0;
    }
    d.inUse = false;
    d.channels = 0;
    d.uid.clear();
    d.name.clear();
    d.icon.clear();
    d.alive = false;
    return true;
}

void DeviceTable::releaseAllRings()
{
    std::lock_guard<std::mutex> g (listLock);
    for (auto& d : slots)
    {
        std::lock_guard<std::mutex> io (d.ioLock);
        releaseRing (d.ring);
    }
}

bool DeviceTable::replaceRing (tolvane_driver::LoopbackRing& ring, uint32_t channels)
{
    const uint64_t old = ring.lengthInSamples();
    const uint64_t wanted = (uint64_t) channels * kRingFrames;
    // The old ring's samples leave the total before the new ones are added. Going from 2 to 8
    // channels gives up 131072 samples and asks for 524288, so only 393216 more count against the
    // limit.
    if (channels < 1 || channels > kMaxChannels || ringSamples - old + wanted > kMaxRingSamples)
        return false;
    tolvane_driver::LoopbackRing fresh (channels);
    if (! fresh.allocate (channels, kRingFrames))
        return false;
    std::swap (ring, fresh);   // the old ring goes with `fresh`
    ringSamples = ringSamples - old + wanted;
    return true;
}

void DeviceTable::releaseRing (tolvane_driver::LoopbackRing& ring)
{
    ringSamples -= ring.lengthInSamples();
    ring.release();
}

OSStatus DeviceTable::createDriver (UInt32 dataSize, const void* data, bool create)
{
    if (dataSize < sizeof (CFArrayRef))
        return kAudioHardwareBadPropertySizeError;
    CFArrayRef list = payloadArray (dataSize, data);
    if (list == nullptr)
        return kAudioHardwareIllegalOperationError;
    OSStatus result = kAudioHardwareNoError;
    {
        std::lock_guard<std::mutex> g (listLock);
        for (CFIndex i = 0; i < CFArrayGetCount (list) && result == kAudioHardwareNoError; ++i)
        {
            auto item = CFArrayGetValueAtIndex (list, i);
            if (CFGetTypeID (item) != CFDictionaryGetTypeID())
                continue;
            auto d = static_cast<CFDictionaryRef> (item);
            std::string name, uid;
            if (! readShortString (d, "nam", name) || ! readShortString (d, "uid", uid))
            {
                result = kAudioHardwareBadObjectError;
                break;
            }
            if (! create)
            {
                // The result is ignored on purpose of the loop: a uid that matches no created
                // device is no error, and the control device cannot be deleted this way.
                deleteDevice (uid);
                unplaced.drop (uid);   // nor is a saved entry of that uid written back
                continue;
            }
            int32_t channels = 0;
            double rate = 0;
            // An item with a missing or unsupported count or rate is passed over and the rest of
            // the list still runs, whereas an unreadable name or uid ends the batch.
            if (! readInt32 (d, "nch", channels) || channels < 1 || channels > (int32_t) kMaxChannels
                || ! readFloat64 (d, "smrt", rate) || ! isSupportedRate (rate))
                continue;
            if (addDevice (uid, name, (uint32_t) channels, rate, true, true, result) >= 0)
                unplaced.drop (uid);   // the device the user made supersedes a saved entry of its uid
        }
    }
    if (result == kAudioHardwareNoError)
        queueDeviceListChanged();
    return result;
}

bool readShortString (CFDictionaryRef d, const char* key, std::string& out)
{
    CFTypeRef v = CFDictionaryGetValue (d, TolCFConstantString (key));
    if (CFGetTypeID (v) != CFStringGetTypeID())
        return false;
    char buffer[255];
    if (! CFStringGetCString (static_cast<CFStringRef> (v), buffer, sizeof buffer, kCFStringEncodingUTF8))
        return false;
    out = buffer;
    return true;
}

bool readInt32 (CFDictionaryRef d, const char* key, int32_t& out)
{
    CFTypeRef v = CFDictionaryGetValue (d, TolCFConstantString (key));
    // CFNumberGetValue returns false when the conversion loses information, so a value of 2.5 is
    // refused, not truncated to 2.
    return CFGetTypeID (v) == CFNumberGetTypeID() && CFNumberGetValue (static_cast<CFNumberRef> (v), kCFNumberSInt32Type, &out);
}

bool readFloat64 (CFDictionaryRef d, const char* key, double& out)
{
    CFTypeRef v = CFDictionaryGetValue (d, TolCFConstantString (key));
    return CFGetTypeID (v) == CFNumberGetTypeID() && CFNumberGetValue (static_cast<CFNumberRef> (v), kCFNumberFloat64Type, &out);
}

CFArrayRef payloadArray (UInt32 dataSize, const void* data)
{
    if (dataSize < sizeof (CFArrayRef) || data == nullptr)
        return nullptr;
    CFTypeRef ref = nullptr;
    // The data holds the array reference itself, copied out as bytes so the buffer needs no
    // particular alignment. Nothing is retained here: the array stays the caller's and is valid
    // only as long as the caller keeps it.
    std::memcpy (&ref, data, sizeof ref);
    return CFGetTypeID (ref) == CFArrayGetTypeID() ? static_cast<CFArrayRef> (ref) : nullptr;
}

} // namespace tolvane_dynamic
