// Properties of the dynamic driver's objects and the five property entry points.
#include "DynamicProperties.h"
#include "DynamicDriver.h"
#include "DynamicState.h"
#include "HostCalls.h"
#include <system/Dispatch.h>
#include <system/SystemLog.h>
#include <string>
#include <vector>

namespace tolvane_dynamic {

using tolvane_driver::answerList;
using tolvane_driver::answerValue;
using tolvane_driver::ChangedAddresses;
using tolvane_driver::readExactly;

namespace {

// Scope shorthands. deviceSize and deviceGet both branch on them and have to agree on how many ids
// each scope yields.
constexpr UInt32 G = kAudioObjectPropertyScopeGlobal;
constexpr UInt32 I = kAudioObjectPropertyScopeInput;
constexpr UInt32 O = kAudioObjectPropertyScopeOutput;

CFStringRef constant (const char* text) { return TolCFConstantString (text); }

// Takes over the one reference in `owned`. On success it passes to the caller through `out`; on a
// short buffer it is released here. Code that calls this must therefore not release the object
// itself.
OSStatus answerObject (CFTypeRef owned, UInt32 dataSize, UInt32* outSize, void* out)
{
    if (dataSize < sizeof (CFTypeRef))
    {
        // makeString can return null, and CFRelease crashes on null.
        if (owned != nullptr)
            CFRelease (owned);
        return kAudioHardwareBadPropertySizeError;
    }
    // Copies the pointer, not the object it points to. memcpy makes no alignment demand on the
    // caller's buffer.
    std::memcpy (out, &owned, sizeof owned);
    *outSize = sizeof (CFTypeRef);
    return kAudioHardwareNoError;
}

// The caller owns the result, by the Core Foundation Create rule. It is null when the bytes are
// not valid UTF-8.
CFStringRef makeString (const std::string& s) { return CFStringCreateWithCString (nullptr, s.c_str(), kCFStringEncodingUTF8); }

// Copies the flag out under the state mutex, which is released again before the caller takes the
// table's listLock. The answer is a snapshot: another thread may change the flag right after the
// return.
bool boxAcquired()
{
    std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
    return gBox_Acquired;
}

// Ids of alive devices in slot order (the control device first), at most `limit`.
std::vector<AudioObjectID> aliveDevices (size_t limit)
{
    auto& table = DeviceTable::get();
    std::vector<AudioObjectID> ids;
    std::lock_guard<std::mutex> g (table.listLock);
    // The device count is signed, so it is clamped at 0 first; a cast of -1 to size_t would give a
    // huge count. With a limit of 2 and five devices, count becomes 2 and the loop stops after two
    // ids.
    const size_t count = std::min (limit, (size_t) std::max (0, table.numAudioDevices));
    // The slot index is also the object id. Slots that are in use but not alive are passed over,
    // so the result can be shorter than count.
    for (int32_t i = kControlDevice; i < kSlotCount && ids.size() < count; ++i)
        if (table.slot (i).inUse && table.slot (i).alive)
            ids.push_back ((AudioObjectID) i);
    return ids;
}

// Byte size of the device list, used for both the plug-in and the box: four bytes for each counted
// device, so three devices give 12. It comes from the counter, while aliveDevices checks the slots
// one by one, so a later get may return fewer bytes than this.
UInt32 deviceListSize()
{
    // A box that is not acquired has an empty device list, which is a valid answer of zero bytes
    // and not an error.
    if (! boxAcquired())
        return 0;
    auto& table = DeviceTable::get();
    std::lock_guard<std::mutex> g (table.listLock);
    return (UInt32) std::max (0, table.numAudioDevices) * 4;
}

// Builds interleaved native 32-bit float PCM with one frame per packet. Two channels give 4 * 2 =
// 8 bytes per frame and per packet. streamGet answers with this format and streamSet checks
// incoming formats against it, so a change here affects both.
AudioStreamBasicDescription formatOf (double rate, UInt32 channels)
{
    // Value initialisation also zeroes the reserved field, which is not set below.
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// ---- sizes: 0xFFFFFFFF = not listed

constexpr UInt32 kNo = 0xFFFFFFFF;

// The sizes here have to match what plugInGet writes. A selector left out is reported as unknown
// by has, isSettable and getSize, but get does not look at this table and would still answer it.
UInt32 plugInSize (AudioObjectPropertySelector s)
{
    switch (s)
    {
        case kAudioObjectPropertyBaseClass: case kAudioObjectPropertyClass: case kAudioObjectPropertyOwner:
        case kAudioPlugInPropertyBoxList: case kAudioPlugInPropertyTranslateUIDToBox: case kAudioPlugInPropertyTranslateUIDToDevice:
            return 4;
        case kAudioPlugInPropertyDeviceList: return deviceListSize();
        // Two ids when the box is acquired, otherwise the box alone, as in plugInGet.
        case kAudioObjectPropertyOwnedObjects: return boxAcquired() ? 8 : 4;
        // Properties of 8 bytes here hand out a Core Foundation object pointer.
        case kAudioObjectPropertyManufacturer: case kAudioPlugInPropertyResourceBundle: return 8;
        default: return kNo;
    }
}

// Same contract as plugInSize, with boxGet as the counterpart.
UInt32 boxSize (AudioObjectPropertySelector s)
{
    switch (s)
    {
        case kAudioObjectPropertyBaseClass: case kAudioObjectPropertyClass: case kAudioObjectPropertyOwner:
        case kAudioBoxPropertyHasAudio: case kAudioBoxPropertyHasVideo: case kAudioBoxPropertyHasMIDI:
        case kAudioBoxPropertyIsProtected: case kAudioBoxPropertyAcquisitionFailed: case kAudioBoxPropertyTransportType:
        case kAudioObjectPropertyIdentify: case kAudioBoxPropertyAcquired:
            return 4;
        case kAudioBoxPropertyDeviceList: return deviceListSize();
        // Zero means that the property exists and is empty; kNo means that it does not exist.
        case kAudioObjectPropertyOwnedObjects: return 0;
        case kAudioBoxPropertyBoxUID: case kAudioObjectPropertyName: case kAudioObjectPropertyManufacturer:
        case kAudioObjectPropertyModelName: case kAudioObjectPropertySerialNumber: case kAudioObjectPropertyFirmwareVersion:
            return 8;
        default: return kNo;
    }
}

// Counterpart of deviceGet. `scope` matters only for the stream and owned-object lists, and
// `channels` only for the channel layout.
UInt32 deviceSize (AudioObjectPropertySelector s, UInt32 scope, UInt32 channels)
{
    switch (s)
    {
        case kAudioObjectPropertyBaseClass: case kAudioObjectPropertyClass: case kAudioObjectPropertyOwner:
        case kAudioDevicePropertyRelatedDevices: case kAudioDevicePropertyClockDomain: case kAudioDevicePropertyIsHidden:
        case kAudioDevicePropertyLatency: case kAudioDevicePropertySafetyOffset: case kAudioDevicePropertyDeviceIsAlive:
        case kAudioDevicePropertyDeviceCanBeDefaultDevice: case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
        case kAudioDevicePropertyDeviceIsRunning: case kAudioDevicePropertyZeroTimeStampPeriod: case kAudioDevicePropertyTransportType:
            return 4;
        // Six control ids of 4 bytes each.
        case kAudioObjectPropertyControlList: return 24;
        // The global scope covers both streams, 2 * 4 bytes, while input or output covers one.
        // Other scopes get an empty list and not an error.
        case kAudioDevicePropertyStreams: return scope == G ? 8 : (scope == I || scope == O ? 4 : 0);
        // Eight owned ids in the global scope, 8 * 4 = 32 bytes, and four on each side.
        case kAudioObjectPropertyOwnedObjects: return scope == G ? 32 : (scope == I || scope == O ? 16 : 0);
        // Seven AudioValueRange entries of 16 bytes each. This number and the loops over
        // kSupportedRates must change together.
        case kAudioDevicePropertyAvailableNominalSampleRates: return 112;
        case kAudioDevicePropertyNominalSampleRate: case kAudioDevicePropertyPreferredChannelsForStereo: return 8;
        // A 12-byte header followed by 20 bytes per channel description: two channels give 12 + 40
        // = 52.
        case kAudioDevicePropertyPreferredChannelLayout: return 12 + 20 * channels;
        case kAudioObjectPropertyCustomPropertyInfoList: return DynamicCustomProperties::kListSize;
        case kAudioDevicePropertyDeviceUID: case kAudioDevicePropertyModelUID: case kAudioObjectPropertyManufacturer:
        case kAudioObjectPropertyName: case kAudioObjectPropertyElementName: case kAudioDevicePropertyIcon:
            return 8;
        // Custom properties get the size of one object pointer, whatever their selector.
        default: return DynamicCustomProperties::isCustom (s) ? 8 : kNo;
    }
}

// Counterpart of streamGet. The scope is not consulted, because the stream's role already fixes
// its direction.
UInt32 streamSize (AudioObjectPropertySelector s)
{
    switch (s)
    {
        case kAudioObjectPropertyBaseClass: case kAudioObjectPropertyClass: case kAudioObjectPropertyOwner:
        case kAudioStreamPropertyIsActive: case kAudioStreamPropertyDirection: case kAudioStreamPropertyTerminalType:
        case kAudioStreamPropertyStartingChannel: case kAudioStreamPropertyLatency:
            return 4;
        case kAudioObjectPropertyOwnedObjects: return 0;
        case kAudioStreamPropertyVirtualFormat: case kAudioStreamPropertyPhysicalFormat: return 40;
        // Seven ranged descriptions, each a 40-byte format plus a 16-byte rate range: 7 * 56 =
        // 392.
        case kAudioStreamPropertyAvailableVirtualFormats: case kAudioStreamPropertyAvailablePhysicalFormats: return 392;
        default: return kNo;
    }
}

// Counterpart of dataSourceGet. The list of available items takes 4 bytes because it holds a
// single item id.
UInt32 dataSourceSize (AudioObjectPropertySelector s)
{
    switch (s)
    {
        case kAudioObjectPropertyBaseClass: case kAudioObjectPropertyClass: case kAudioControlPropertyScope:
        case kAudioControlPropertyElement: case kAudioObjectPropertyOwner: case kAudioSelectorControlPropertyAvailableItems:
        case kAudioSelectorControlPropertyCurrentItem:
            return 4;
        case kAudioObjectPropertyOwnedObjects: return 0;
        case kAudioSelectorControlPropertyItemName: return 8;
        default: return kNo;
    }
}

// The kind of an object id: 1 plug-in, 2 box, else its role in the table.
struct Target
{
    // silentControl stands for the volume and mute ids. The table knows them, but the property
    // calls turn them away just as they do `none`.
    enum Kind { none, plugIn, box, deviceObject, stream, dataSource, silentControl } kind = none;
    // Slot of the owning device. It stays -1 for the plug-in, the box and unknown ids, so it may
    // be used as an index only after `kind` has been checked.
    int32_t device = -1;
    Role role = kRoleNone;
};

// Each DynamicProperties call starts here. The plug-in and the box have fixed ids and are settled
// first; other ids are looked up in the device table, which gives the owning device and the role.
Target targetOf (AudioObjectID id)
{
    if (id == kAudioObjectPlugInObject)
        return { Target::plugIn };
    if (id == 2)
        return { Target::box };
    const auto e = DeviceTable::get().lookup (id);
    switch (e.role)
    {
        case kRoleDevice: return { Target::deviceObject, e.device, e.role };
        case kRoleInputStream: case kRoleOutputStream: return { Target::stream, e.device, e.role };
        case kRoleInputDataSource: case kRoleOutputDataSource: return { Target::dataSource, e.device, e.role };
        case kRoleInputVolume: case kRoleInputMute: case kRoleOutputVolume: case kRoleOutputMute:
            return { Target::silentControl, e.device, e.role };
        // Ids with no known role become `none`, which the callers turn into false or a bad-object
        // error.
        default: return {};
    }
}

// Takes listLock itself. std::mutex is not recursive, so this must not be called with that lock
// held.
UInt32 channelsOf (int32_t device)
{
    auto& table = DeviceTable::get();
    std::lock_guard<std::mutex> g (table.listLock);
    return table.slot (device).channels;
}

// Picks the size table for the kind of object. The plug-in, box and device branches can take
// listLock on the way, so callers must not hold it.
UInt32 sizeOf (const Target& t, const AudioObjectPropertyAddress& a)
{
    switch (t.kind)
    {
        case Target::plugIn: return plugInSize (a.mSelector);
        case Target::box: return boxSize (a.mSelector);
        case Target::deviceObject: return deviceSize (a.mSelector, a.mScope, channelsOf (t.device));
        case Target::stream: return streamSize (a.mSelector);
        case Target::dataSource: return dataSourceSize (a.mSelector);
        default: return kNo;
    }
}

// set asks this before it dispatches, so a selector named here also needs a branch in boxSet,
// deviceSet or streamSet, and a new branch there stays unreachable until it is named here.
bool settable (const Target& t, AudioObjectPropertySelector s)
{
    switch (t.kind)
    {
        case Target::box: return s == kAudioObjectPropertyIdentify || s == kAudioBoxPropertyAcquired || s == kAudioObjectPropertyName;
        case Target::deviceObject: return s == kAudioDevicePropertyNominalSampleRate || DynamicCustomProperties::isSettable (s);
        case Target::stream:
            return s == kAudioStreamPropertyIsActive || s == kAudioStreamPropertyVirtualFormat || s == kAudioStreamPropertyPhysicalFormat;
        case Target::dataSource: return s == kAudioSelectorControlPropertyCurrentItem;
        default: return false;
    }
}

// Turns the UID string in the qualifier into an object id. A UID that matches nothing yields id 0
// with a success status, not an error. `box` chooses between the one box UID and a search of the
// device table.
OSStatus translateUid (UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, UInt32* outSize, void* out, bool box)
{
    // The qualifier holds a string reference, so its size must be that of a pointer. Both checks
    // have to come before the copy below reads from it.
    if (qualifierSize != sizeof (CFStringRef) || qualifier == nullptr || dataSize < 4)
        return kAudioHardwareBadPropertySizeError;
    CFStringRef asked = nullptr;
    std::memcpy (&asked, qualifier, sizeof asked);
    // The characters belong to the string object, so they are not freed here.
    const char* text = CFStringGetCStringPtr (asked, kCFStringEncodingUTF8);
    AudioObjectID id = 0;
    if (text != nullptr && box)
        id = std::string (text) == kBoxUID ? 2 : 0;
    else if (text != nullptr)
    {
        auto& table = DeviceTable::get();
        std::lock_guard<std::mutex> g (table.listLock);
        const int32_t found = table.findByUid (text, true);
        // A negative result means that there is no match. Otherwise the slot index serves directly
        // as the object id.
        id = found >= 0 ? (AudioObjectID) found : 0;
    }
    return answerValue<UInt32> (id, dataSize, outSize, out);
}

// Only the two UID translations use the qualifier (`qs`, `q`); the other selectors ignore it.
OSStatus plugInGet (const AudioObjectPropertyAddress& a, UInt32 qs, const void* q, UInt32 dataSize, UInt32* outSize, void* out)
{
    switch (a.mSelector)
    {
        case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
        case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioPlugInClassID, dataSize, outSize, out);
        case kAudioObjectPropertyOwner: return answerValue<UInt32> (0, dataSize, outSize, out);
        // The box is always object 2, the same number that targetOf tests for.
        case kAudioPlugInPropertyBoxList: { const UInt32 box[] = { 2 }; return answerList (box, 1, dataSize, outSize, out); }
        case kAudioPlugInPropertyDeviceList:
        {
            // dataSize / 4 limits the list to whole ids that fit: a 10-byte buffer asks for at
            // most 2. Without an acquired box the list is empty.
            const auto ids = boxAcquired() ? aliveDevices (dataSize / 4) : std::vector<AudioObjectID>();
            return answerList (ids.data(), (UInt32) ids.size(), dataSize, outSize, out);
        }
        case kAudioObjectPropertyOwnedObjects:
        {
            const UInt32 owned[] = { 2, 3 };
            // The box comes first in the array, so a count of 1 leaves just the box while it is
            // not acquired.
            return answerList (owned, boxAcquired() ? 2 : 1, dataSize, outSize, out);
        }
        case kAudioObjectPropertyManufacturer: return answerObject (constant (kManufacturer), dataSize, outSize, out);
        case kAudioPlugInPropertyResourceBundle: return answerObject (constant (""), dataSize, outSize, out);
        case kAudioPlugInPropertyTranslateUIDToBox: return translateUid (qs, q, dataSize, outSize, out, true);
        case kAudioPlugInPropertyTranslateUIDToDevice: return translateUid (qs, q, dataSize, outSize, out, false);
        default: return kAudioHardwareUnknownPropertyError;
    }
}

// Answers from constants, except for the acquired flag, the device list and the name. Those depend
// on state that boxSet can change.
OSStatus boxGet (const AudioObjectPropertyAddress& a, UInt32 dataSize, UInt32* outSize, void* out)
{
    switch (a.mSelector)
    {
        case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
        case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioBoxClassID, dataSize, outSize, out);
        // The owner is object 1, the plug-in itself.
        case kAudioObjectPropertyOwner: return answerValue<UInt32> (1, dataSize, outSize, out);
        case kAudioBoxPropertyHasAudio: return answerValue<UInt32> (1, dataSize, outSize, out);
        // Fixed zeros. Identify also reads as 0 straight after it has been set, because boxSet
        // stores nothing for it.
        case kAudioBoxPropertyHasVideo: case kAudioBoxPropertyHasMIDI: case kAudioBoxPropertyIsProtected:
        case kAudioBoxPropertyAcquisitionFailed: case kAudioObjectPropertyIdentify:
            return answerValue<UInt32> (0, dataSize, outSize, out);
        case kAudioBoxPropertyTransportType: return answerValue<UInt32> (kAudioDeviceTransportTypeVirtual, dataSize, outSize, out);
        case kAudioBoxPropertyAcquired: return answerValue<UInt32> (boxAcquired() ? 1 : 0, dataSize, outSize, out);
        case kAudioBoxPropertyDeviceList:
        {
            // Tested before the buffer size, so an empty list is answered even when the caller
            // offers no room.
            if (! boxAcquired())
            {
                *outSize = 0;
                return kAudioHardwareNoError;
            }
            if (dataSize < 4)
                return kAudioHardwareBadPropertySizeError;
            const auto ids = aliveDevices (dataSize / 4);
            return answerList (ids.data(), (UInt32) ids.size(), dataSize, outSize, out);
        }
        case kAudioObjectPropertyOwnedObjects: *outSize = 0; return kAudioHardwareNoError;
        case kAudioBoxPropertyBoxUID: return answerObject (constant (kBoxUID), dataSize, outSize, out);
        case kAudioObjectPropertyName:
        {
            // Tested before the lock is taken and the name copied, so a short buffer costs no
            // work.
            if (dataSize < 8)
                return kAudioHardwareBadPropertySizeError;
            // Keeps boxSet from replacing the name while it is being copied. answerObject then
            // takes charge of the copy.
            std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
            return answerObject (gBox_Name.copyForCaller(), dataSize, outSize, out);
        }
        case kAudioObjectPropertyManufacturer: return answerObject (constant (kManufacturer), dataSize, outSize, out);
        case kAudioObjectPropertyModelName: return answerObject (constant (kBoxModel), dataSize, outSize, out);
        case kAudioObjectPropertySerialNumber: return answerObject (constant (kSerialNumber), dataSize, outSize, out);
        case kAudioObjectPropertyFirmwareVersion: return answerObject (constant (kFirmwareVersion), dataSize, outSize, out);
        default: return kAudioHardwareUnknownPropertyError;
    }
}

// Applies a write to the box and notes in `changed` which properties really changed. The host is
// told later by SetPropertyData, so nothing in `changed` is sent while a lock is held here.
OSStatus boxSet (const AudioObjectPropertyAddress& a, UInt32 dataSize, const void* data, ChangedAddresses& changed)
{
    switch (a.mSelector)
    {
        case kAudioBoxPropertyAcquired:
        {
            UInt32 v = 0;
            if (OSStatus s = readExactly (dataSize, data, v); s != 0)
                return s;
            {
                std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
                // Setting the current state again ends here, with no storage write and no
                // notification. Any nonzero value counts as acquired, so writing 7 when the flag
                // is already true changes nothing.
                if (gBox_Acquired == (v != 0))
                    return kAudioHardwareNoError;
                gBox_Acquired = v != 0;
            }
            // Written without the state mutex (the host may call back); the flag is read again under
            // the storage lock so that racing sets leave the newest value stored.
            if (auto h = host(); h != nullptr && h->WriteToStorage != nullptr)
            {
                // Static, so that all calls share one lock. It is taken first and the state mutex
                // inside it; taking them in the opposite order elsewhere could deadlock.
                static std::mutex storageLock;
                std::lock_guard<std::mutex> storage (storageLock);
                bool current;
                {
                    std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
                    // If one thread sets true and another then sets false, a late write by the
                    // first thread stores false too, because it uses this value and not its own
                    // `v`.
                    current = gBox_Acquired;
                }
                h->WriteToStorage (h, CFSTR ("box acquired"), current ? kCFBooleanTrue : kCFBooleanFalse);
            }
            changed.add (kAudioBoxPropertyAcquired);
            // The box's device list is empty unless it is acquired, so flipping the flag changes
            // the list as well.
            changed.add (kAudioBoxPropertyDeviceList);
            // `changed` is reported for the box id alone; this call comes on top of it.
            queueDeviceListChanged();
            return kAudioHardwareNoError;
        }
        case kAudioObjectPropertyIdentify:
        {
            tolvane_syslog (TOLVANE_LOG_NOTICE, "%s", kIdentifyNotice);
            if (dataSize != 4)
                return kAudioHardwareBadPropertySizeError;
            // Announces the identify property again after two seconds. The lambda captures
            // nothing, so it does not depend on anything from this call still being alive.
            tolvane::dispatchAfter (2 * NSEC_PER_SEC, [] {
                const AudioObjectPropertyAddress i { kAudioObjectPropertyIdentify, G, 0 };
                propertiesChanged (2, 1, &i);
            });
            // Nothing is added to `changed`, so identify causes no notification at once, just the
            // delayed one.
            return kAudioHardwareNoError;
        }
        case kAudioObjectPropertyName:
        {
            CFStringRef name = nullptr;
            if (OSStatus s = readExactly (dataSize, data, name); s != 0)
                return s;
            // boxGet hands the name out as a string, so an object of another type is refused
            // before it can be stored.
            if (CFGetTypeID (name) != CFStringGetTypeID())
                return kAudioHardwareIllegalOperationError;
            {
                // The same mutex that boxGet holds while it copies the name.
                std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
                gBox_Name.retainAndSet (name);
            }
            changed.add (kAudioObjectPropertyName);
            return kAudioHardwareNoError;
        }
        default: return kAudioHardwareUnknownPropertyError;
    }
}

// `d` refers to the live table entry, so its changeable fields are read under a lock: listLock for
// visibility, use and the strings, and the device's own stateLock for the running count and the
// sample rate.
OSStatus deviceGet (int32_t dev, const AudioObjectPropertyAddress& a, UInt32 dataSize, UInt32* outSize, void* out)
{
    auto& table = DeviceTable::get();
    auto& d = table.slot (dev);
    // The ids of a device's own objects are fixed offsets from its slot. With base 20, the input
    // stream is 21, the output stream is 25, and the controls are 22 to 24 and 26 to 28.
    const UInt32 base = (UInt32) dev;
    switch (a.mSelector)
    {
        case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
        case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioDeviceClassID, dataSize, outSize, out);
        case kAudioObjectPropertyOwner: return answerValue<UInt32> (1, dataSize, outSize, out);
        // A device is related to itself alone.
        case kAudioDevicePropertyRelatedDevices: return answerList (&base, 1, dataSize, outSize, out);
        case kAudioDevicePropertyClockDomain: case kAudioDevicePropertyLatency: case kAudioDevicePropertySafetyOffset:
            return answerValue<UInt32> (0, dataSize, outSize, out);
        case kAudioDevicePropertyDeviceIsAlive: case kAudioDevicePropertyDeviceCanBeDefaultDevice:
        case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
            return answerValue<UInt32> (1, dataSize, outSize, out);
        case kAudioDevicePropertyIsHidden:
        {
            std::lock_guard<std::mutex> g (table.listLock);
            // The control device is hidden whatever its `visible` flag says.
            return answerValue<UInt32> (dev == kControlDevice || ! d.visible ? 1 : 0, dataSize, outSize, out);
        }
        case kAudioDevicePropertyDeviceIsRunning:
        {
            std::lock_guard<std::mutex> g (d.stateLock);
            // ioRunning need not be 1; any nonzero value is reported as running.
            return answerValue<UInt32> (d.ioRunning != 0 ? 1 : 0, dataSize, outSize, out);
        }
        // The host takes this as the number of frames between zero time stamps, so
        // GetZeroTimeStamp has to advance in steps of the same kRingFrames.
        case kAudioDevicePropertyZeroTimeStampPeriod: return answerValue<UInt32> (kRingFrames, dataSize, outSize, out);
        case kAudioDevicePropertyTransportType: return answerValue<UInt32> (kAudioDeviceTransportTypeVirtual, dataSize, outSize, out);
        case kAudioObjectPropertyControlList:
        {
            // Offsets 1 and 5 are missing because those are the streams.
            const UInt32 controls[] = { base + 2, base + 3, base + 4, base + 6, base + 7, base + 8 };
            return answerList (controls, 6, dataSize, outSize, out);
        }
        case kAudioDevicePropertyStreams:
        {
            const UInt32 streams[] = { base + 1, base + 5 };
            if (a.mScope == G) return answerList (streams, 2, dataSize, outSize, out);
            if (a.mScope == I) return answerList (streams, 1, dataSize, outSize, out);
            // Moving the pointer on by one makes the list start at the output stream, base + 5.
            if (a.mScope == O) return answerList (streams + 1, 1, dataSize, outSize, out);
            // A count of 0 gives an empty list, in line with the zero from deviceSize.
            return answerList (streams, 0, dataSize, outSize, out);
        }
        case kAudioObjectPropertyOwnedObjects:
        {
            // The order matters: the first four ids are the input side and the last four the
            // output side, and the scope cases below cut the array in half.
            const UInt32 owned[] = { base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, base + 7, base + 8 };
            if (a.mScope == G) return answerList (owned, 8, dataSize, outSize, out);
            if (a.mScope == I) return answerList (owned, 4, dataSize, outSize, out);
            if (a.mScope == O) return answerList (owned + 4, 4, dataSize, outSize, out);
            return answerList (owned, 0, dataSize, outSize, out);
        }
        case kAudioDevicePropertyAvailableNominalSampleRates:
        {
            AudioValueRange r[7];
            // Equal minimum and maximum mark a single rate and not a continuous range.
            for (int i = 0; i < 7; ++i)
                r[i] = { kSupportedRates[i], kSupportedRates[i] };
            return answerList (r, 7, dataSize, outSize, out);
        }
        case kAudioDevicePropertyNominalSampleRate:
        {
            std::lock_guard<std::mutex> g (d.stateLock);
            return answerValue<Float64> (d.sampleRate, dataSize, outSize, out);
        }
        // Channel numbers start at 1, so this is the first pair.
        case kAudioDevicePropertyPreferredChannelsForStereo: { const UInt32 p[] = { 1, 2 }; return answerList (p, 2, dataSize, outSize, out); }
        case kAudioDevicePropertyPreferredChannelLayout:
        {
            // Read once, so that the size check, the header and the loop all work with the same
            // count, even if the table changes meanwhile.
            const UInt32 channels = channelsOf (dev);
            const UInt32 full = 12 + 20 * channels;
            if (dataSize < full)
                return kAudioHardwareBadPropertySizeError;
            auto* bytes = static_cast<char*> (out);
            // Layout tag 0 tells the reader to use the channel descriptions. The bitmap is unused,
            // and the third word says how many descriptions follow.
            const UInt32 head[3] = { 0, 0, channels };
            std::memcpy (bytes, head, sizeof head);
            for (UInt32 i = 0; i < channels; ++i)
            {
                // The label is the channel number counted from 1. The first description has label
                // 1 at offset 12 and the second has label 2 at offset 32.
                const AudioChannelDescription cd { i + 1, 0, { 0, 0, 0 } };
                std::memcpy (bytes + 12 + 20 * i, &cd, sizeof cd);
            }
            *outSize = full;
            return kAudioHardwareNoError;
        }
        case kAudioObjectPropertyCustomPropertyInfoList: return DynamicCustomProperties::getList (dataSize, outSize, out);
        case kAudioDevicePropertyModelUID: return answerObject (constant (kModelUID), dataSize, outSize, out);
        case kAudioObjectPropertyManufacturer: return answerObject (constant (kManufacturer), dataSize, outSize, out);
        case kAudioDevicePropertyDeviceUID: case kAudioObjectPropertyName: case kAudioObjectPropertyElementName:
        case kAudioDevicePropertyIcon:
        {
            // Tested before any string or URL is created.
            if (dataSize < 8)
                return kAudioHardwareBadPropertySizeError;
            std::string text;
            {
                std::lock_guard<std::mutex> g (table.listLock);
                // The slot may have been given up after targetOf resolved the id, so it is tested
                // again under the lock that also covers the strings.
                if (! d.inUse)
                    return kAudioHardwareBadObjectError;
                // A copy is taken so that the Core Foundation calls below run without listLock.
                text = a.mSelector == kAudioDevicePropertyDeviceUID ? d.uid : a.mSelector == kAudioDevicePropertyIcon ? d.icon : d.name;
            }
            // The element number is appended to the device name: element 2 of a device named "A"
            // reads "A: 2".
            if (a.mSelector == kAudioObjectPropertyElementName)
                text += ": " + std::to_string (a.mElement);
            if (a.mSelector != kAudioDevicePropertyIcon)
                return answerObject (makeString (text), dataSize, outSize, out);
            // The bundle is borrowed and must not be released. `name` is owned and released below,
            // and the reference to `url` goes to answerObject.
            CFBundleRef bundle = CFBundleGetBundleWithIdentifier (constant (kBundleIdentifier));
            CFStringRef name = makeString (text);
            CFURLRef url = bundle != nullptr ? CFBundleCopyResourceURL (bundle, name, nullptr, nullptr) : nullptr;
            CFRelease (name);
            // Covers both a bundle that is not loaded and an icon that is not in it. Without this
            // test answerObject would report success with a null object.
            if (url == nullptr)
                return kAudioHardwareUnspecifiedError;
            return answerObject (url, dataSize, outSize, out);
        }
        default:
            if (DynamicCustomProperties::isCustom (a.mSelector))
                return DynamicCustomProperties::get (dev, a.mSelector, dataSize, outSize, out);
            return kAudioHardwareUnknownPropertyError;
    }
}

// Serves both streams of a device. The role picks the direction and the index of the per-side
// state; the format is built from device-wide values.
OSStatus streamGet (int32_t dev, Role role, const AudioObjectPropertyAddress& a, UInt32 dataSize, UInt32* outSize, void* out)
{
    auto& d = DeviceTable::get().slot (dev);
    // targetOf lets just the two stream roles through, so anything else here is the output stream.
    const bool input = role == kRoleInputStream;
    switch (a.mSelector)
    {
        case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
        case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioStreamClassID, dataSize, outSize, out);
        case kAudioObjectPropertyOwner: return answerValue<UInt32> ((UInt32) dev, dataSize, outSize, out);
        case kAudioObjectPropertyOwnedObjects: *outSize = 0; return kAudioHardwareNoError;
        case kAudioStreamPropertyIsActive:
        {
            std::lock_guard<std::mutex> g (d.stateLock);
            // Index 0 is input and 1 is output, as in streamSet.
            return answerValue<UInt32> (d.streamActive[input ? 0 : 1] ? 1 : 0, dataSize, outSize, out);
        }
        // Core Audio uses 1 for input and 0 for output.
        case kAudioStreamPropertyDirection: return answerValue<UInt32> (input ? 1 : 0, dataSize, outSize, out);
        case kAudioStreamPropertyTerminalType:
            return answerValue<UInt32> (input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker, dataSize, outSize, out);
        case kAudioStreamPropertyStartingChannel: return answerValue<UInt32> (1, dataSize, outSize, out);
        case kAudioStreamPropertyLatency: return answerValue<UInt32> (0, dataSize, outSize, out);
        case kAudioStreamPropertyVirtualFormat: case kAudioStreamPropertyPhysicalFormat:
        {
            // channelsOf takes listLock, so it is called before stateLock and the two are not held
            // together.
            const UInt32 channels = channelsOf (dev);
            std::lock_guard<std::mutex> g (d.stateLock);
            return answerValue (formatOf (d.sampleRate, channels), dataSize, outSize, out);
        }
        case kAudioStreamPropertyAvailableVirtualFormats: case kAudioStreamPropertyAvailablePhysicalFormats:
        {
            const UInt32 channels = channelsOf (dev);
            AudioStreamRangedDescription list[7];
            // One entry per rate. The layout stays the same throughout, and the range has equal
            // ends because each rate is a fixed value.
            for (int i = 0; i < 7; ++i)
                list[i] = { formatOf (kSupportedRates[i], channels), { kSupportedRates[i], kSupportedRates[i] } };
            return answerList (list, 7, dataSize, outSize, out);
        }
        default: return kAudioHardwareUnknownPropertyError;
    }
}

// The qualifier matters for the item name alone, where it says which item is meant.
OSStatus dataSourceGet (int32_t dev, Role role, const AudioObjectPropertyAddress& a, UInt32 qs, const void* q, UInt32 dataSize,
                        UInt32* outSize, void* out)
{
    auto& table = DeviceTable::get();
    auto& d = table.slot (dev);
    const bool input = role == kRoleInputDataSource;
    switch (a.mSelector)
    {
        case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioSelectorControlClassID, dataSize, outSize, out);
        case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioDataSourceControlClassID, dataSize, outSize, out);
        case kAudioControlPropertyScope: return answerValue<UInt32> (input ? I : O, dataSize, outSize, out);
        case kAudioControlPropertyElement: return answerValue<UInt32> (0, dataSize, outSize, out);
        case kAudioObjectPropertyOwner: return answerValue<UInt32> ((UInt32) dev, dataSize, outSize, out);
        case kAudioObjectPropertyOwnedObjects: *outSize = 0; return kAudioHardwareNoError;
        // The single item has id 0, the same value that set accepts and the name query below
        // expects.
        case kAudioSelectorControlPropertyAvailableItems: { const UInt32 items[] = { 0 }; return answerList (items, 1, dataSize, outSize, out); }
        case kAudioSelectorControlPropertyCurrentItem:
        {
            std::lock_guard<std::mutex> g (d.stateLock);
            return answerValue<UInt32> (d.dataSource[input ? 0 : 1], dataSize, outSize, out);
        }
        case kAudioSelectorControlPropertyItemName:
        {
            // The qualifier must be one 4-byte item id, and the buffer must hold a string pointer.
            if (qs != 4 || q == nullptr || dataSize < 8)
                return kAudioHardwareBadPropertySizeError;
            UInt32 item = 0;
            std::memcpy (&item, q, 4);
            if (item != 0)
                return kAudioHardwareIllegalOperationError;
            std::lock_guard<std::mutex> g (table.listLock);
            // The item carries the device's name, so renaming the device renames it too. listLock
            // protects the string while it is converted.
            return answerObject (makeString (d.name), dataSize, outSize, out);
        }
        default: return kAudioHardwareUnknownPropertyError;
    }
}

// Does not store a new rate itself; it checks the value and queues a configuration change. There
// is no `changed` parameter, so SetPropertyData sends nothing for a device.
OSStatus deviceSet (int32_t dev, const AudioObjectPropertyAddress& a, UInt32 dataSize, const void* data)
{
    if (a.mSelector == kAudioDevicePropertyNominalSampleRate)
    {
        Float64 rate = 0;
        if (OSStatus s = readExactly (dataSize, data, rate); s != 0)
            return s;
        // Refused before anything is queued, so only supported rates get as far as a configuration
        // change.
        if (! isSupportedRate (rate))
            return kAudioHardwareIllegalOperationError;
        auto& d = DeviceTable::get().slot (dev);
        bool differs;
        {
            // Held for the comparison alone. The block ends before queueConfigurationChange is
            // called, so that call runs without stateLock.
            std::lock_guard<std::mutex> g (d.stateLock);
            differs = d.sampleRate != rate;
        }
        // Asking for the current rate succeeds without starting a configuration change.
        if (differs)
            queueConfigurationChange ((AudioObjectID) dev, (UInt64) rate);
        // Success means that the request was accepted. A read straight after this can still return
        // the old rate.
        return kAudioHardwareNoError;
    }
    // settable has already filtered out the custom properties that are read-only.
    if (DynamicCustomProperties::isCustom (a.mSelector))
        return DynamicCustomProperties::set (dev, a.mSelector, dataSize, data);
    return kAudioHardwareUnknownPropertyError;
}

// Handles two cases: the active flag, which is changed on the spot, and the format, where just the
// sample rate can differ and goes through the same queue as in deviceSet.
OSStatus streamSet (int32_t dev, Role role, const AudioObjectPropertyAddress& a, UInt32 dataSize, const void* data,
                    ChangedAddresses& changed)
{
    auto& d = DeviceTable::get().slot (dev);
    if (a.mSelector == kAudioStreamPropertyIsActive)
    {
        UInt32 v = 0;
        if (OSStatus s = readExactly (dataSize, data, v); s != 0)
            return s;
        // Held over both the comparison and the write, so two racing sets cannot both report the
        // same change.
        std::lock_guard<std::mutex> g (d.stateLock);
        bool& flag = d.streamActive[role == kRoleInputStream ? 0 : 1];
        // An unchanged flag leaves `changed` empty, so the host gets no notification.
        if (flag != (v != 0))
        {
            flag = v != 0;
            changed.add (kAudioStreamPropertyIsActive);
        }
        return kAudioHardwareNoError;
    }
    if (a.mSelector == kAudioStreamPropertyVirtualFormat || a.mSelector == kAudioStreamPropertyPhysicalFormat)
    {
        AudioStreamBasicDescription f {};
        if (OSStatus s = readExactly (dataSize, data, f); s != 0)
            return s;
        // Rate 0 is a placeholder: the comparison below leaves the rate out, and it is tested
        // separately after it.
        const auto own = formatOf (0, channelsOf (dev));
        // Everything except the rate must equal the stream's own format. With two channels, 8
        // bytes per frame pass, while 16-bit stereo with 4 bytes per frame is refused.
        if (f.mFormatID != own.mFormatID || f.mFormatFlags != own.mFormatFlags || f.mBytesPerPacket != own.mBytesPerPacket
            || f.mFramesPerPacket != 1 || f.mBytesPerFrame != own.mBytesPerFrame || f.mChannelsPerFrame != own.mChannelsPerFrame
            || f.mBitsPerChannel != 32)
            return kAudioDeviceUnsupportedFormatError;
        if (! isSupportedRate (f.mSampleRate))
            return kAudioHardwareIllegalOperationError;
        bool differs;
        {
            std::lock_guard<std::mutex> g (d.stateLock);
            differs = d.sampleRate != f.mSampleRate;
        }
        // The rate belongs to the device, so the change is queued for the device id and affects
        // both of its streams.
        if (differs)
            queueConfigurationChange ((AudioObjectID) dev, (UInt64) f.mSampleRate);
        return kAudioHardwareNoError;
    }
    return kAudioHardwareUnknownPropertyError;
}

} // namespace

bool DynamicProperties::has (AudioObjectID object, const AudioObjectPropertyAddress& a)
{
    const Target t = targetOf (object);
    // The kind is tested first, so sizeOf runs only for objects that have a size table.
    if (t.kind == Target::none || t.kind == Target::silentControl || sizeOf (t, a) == kNo)
        return false;
    // These device properties are described per direction, so they are reported as present for the
    // input and output scopes but not for the global one.
    if (t.kind == Target::deviceObject)
        switch (a.mSelector)
        {
            case kAudioDevicePropertyPreferredChannelsForStereo: case kAudioDevicePropertyDeviceCanBeDefaultDevice:
            case kAudioDevicePropertyLatency: case kAudioDevicePropertySafetyOffset:
            case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice: case kAudioDevicePropertyPreferredChannelLayout:
                return a.mScope == I || a.mScope == O;
            default: break;
        }
    return true;
}

// `result` is written on success only. An unknown object is reported before an unknown property.
OSStatus DynamicProperties::isSettable (AudioObjectID object, const AudioObjectPropertyAddress& a, Boolean& result)
{
    const Target t = targetOf (object);
    if (t.kind == Target::none || t.kind == Target::silentControl)
        return kAudioHardwareBadObjectError;
    if (sizeOf (t, a) == kNo)
        return kAudioHardwareUnknownPropertyError;
    result = settable (t, a.mSelector);
    return kAudioHardwareNoError;
}

// The qualifier is ignored because no size here depends on it. After a failure `size` may hold
// kNo, so callers must look at the status before they use it.
OSStatus DynamicProperties::getSize (AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*, UInt32& size)
{
    const Target t = targetOf (object);
    if (t.kind == Target::none || t.kind == Target::silentControl)
        return kAudioHardwareBadObjectError;
    size = sizeOf (t, a);
    return size == kNo ? kAudioHardwareUnknownPropertyError : kAudioHardwareNoError;
}

// Does not consult the size tables: each getter rejects selectors it does not know in its own
// default branch.
OSStatus DynamicProperties::get (AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 qs, const void* q, UInt32 dataSize,
                                 UInt32* outSize, void* out)
{
    const Target t = targetOf (object);
    switch (t.kind)
    {
        case Target::plugIn: return plugInGet (a, qs, q, dataSize, outSize, out);
        case Target::box: return boxGet (a, dataSize, outSize, out);
        case Target::deviceObject: return deviceGet (t.device, a, dataSize, outSize, out);
        case Target::stream: return streamGet (t.device, t.role, a, dataSize, outSize, out);
        case Target::dataSource: return dataSourceGet (t.device, t.role, a, qs, q, dataSize, outSize, out);
        // Covers unknown ids and the silent controls alike.
        default: return kAudioHardwareBadObjectError;
    }
}

OSStatus DynamicProperties::set (AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 dataSize, const void* data,
                                 ChangedAddresses& changed)
{
    const Target t = targetOf (object);
    if (t.kind == Target::none || t.kind == Target::silentControl)
        return kAudioHardwareBadObjectError;
    // A property that exists but is read-only gets the same unknown-property error as one that
    // does not exist. The tests here mean that the setters below see just the selectors settable
    // allows.
    if (t.kind == Target::plugIn || sizeOf (t, a) == kNo || ! settable (t, a.mSelector))
        return kAudioHardwareUnknownPropertyError;
    switch (t.kind)
    {
        case Target::box: return boxSet (a, dataSize, data, changed);
        case Target::deviceObject: return deviceSet (t.device, a, dataSize, data);
        case Target::stream: return streamSet (t.device, t.role, a, dataSize, data, changed);
        case Target::dataSource:
        {
            UInt32 v = 0;
            if (OSStatus s = readExactly (dataSize, data, v); s != 0)
                return s;
            // 0 is the only item, so choosing it is already fulfilled: nothing is stored and
            // nothing is added to `changed`.
            return v == 0 ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
        }
        default: return kAudioHardwareUnknownPropertyError;
    }
}

// ---- entry points

Boolean DynamicDriver::HasProperty (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* a)
{
    // The order matters: the null test must come before `a` is dereferenced.
    return isDriver (driver) && a != nullptr && DynamicProperties::has (object, *a);
}

OSStatus DynamicDriver::IsPropertySettable (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                            const AudioObjectPropertyAddress* a, Boolean* out)
{
    // The reference is tested before the arguments, so a foreign driver gets a bad-object error
    // even when its pointers are null too.
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    if (a == nullptr || out == nullptr)
        return kAudioHardwareIllegalOperationError;
    return DynamicProperties::isSettable (object, *a, *out);
}

OSStatus DynamicDriver::GetPropertyDataSize (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                             const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32* out)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    if (a == nullptr || out == nullptr)
        return kAudioHardwareIllegalOperationError;
    // Collected in a local variable so that the caller's value stays untouched when the call
    // fails.
    UInt32 size = 0;
    const OSStatus s = DynamicProperties::getSize (object, *a, qs, q, size);
    if (s == kAudioHardwareNoError)
        *out = size;
    return s;
}

OSStatus DynamicDriver::GetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                         const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32 dataSize,
                                         UInt32* outSize, void* out)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    // The getters write through `outSize` and `out` without testing them, so null has to be
    // stopped here.
    if (a == nullptr || outSize == nullptr || out == nullptr)
        return kAudioHardwareIllegalOperationError;
    return DynamicProperties::get (object, *a, qs, q, dataSize, outSize, out);
}

OSStatus DynamicDriver::SetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                         const AudioObjectPropertyAddress* a, UInt32, const void*, UInt32 dataSize, const void* data)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    // The setters read from `data`, so null is refused before any of them runs. The qualifier is
    // ignored, since no settable property here uses one.
    if (a == nullptr || data == nullptr)
        return kAudioHardwareIllegalOperationError;
    // Belongs to this one call and is filled in by the setter.
    ChangedAddresses changed;
    const OSStatus s = DynamicProperties::set (object, *a, dataSize, data, changed);
    // Sent after the setter has returned and its locks are released, so a host that reads the
    // property back from within the notification does not block on them. An empty list sends
    // nothing.
    if (changed.count > 0)
        propertiesChanged (object, changed.count, changed.addresses);
    return s;
}

} // namespace tolvane_dynamic
