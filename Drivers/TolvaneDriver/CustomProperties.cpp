/*
 * Declares eight custom properties as property lists and applies writes to four of them. A write
 * enters through set, which checks selector and size, clears circularBuffer for 'clrb', and
 * otherwise unpacks an array whose dictionaries are applied one after another to the Tolvane
 * instance. Volumes, routing and the device name change under gPlugIn_StateMutex, the buffer under
 * gDevice_IOMutex. Reads give a null property list.
 */
#include "CustomProperties.h"
#include "DriverConfig.h"
#include "DriverState.h"
#include "Tolvane.h"
#include <cmath>

namespace tolvane_driver {

namespace {

// The count 8 is repeated in getList, so the two must change together. Writable selectors are
// listed a second time in isSettable.
constexpr AudioObjectPropertySelector kCustomSelectors[8] = {
    tolFourCC ("apsv"), tolFourCC ("clad"), tolFourCC ("clrm"), tolFourCC ("csio"),
    tolFourCC ("csti"), tolFourCC ("rout"), tolFourCC ("rnam"), tolFourCC ("clrb"),
};

// Reads a number under `key` of a dictionary as `type`; false when absent or not a number.
template <typename T>
bool readNumber (CFDictionaryRef d, const char* key, CFNumberType type, T& out)
{
    CFTypeRef v = CFDictionaryGetValue (d, TolCFConstantString (key));
    if (CFGetTypeID (v) != CFNumberGetTypeID())
        return false;
    // Also false when the number does not fit `type`, such as a cid of 3000000000 read as SInt32.
    // `out` may then hold an approximation, so use it only after true.
    return CFNumberGetValue (static_cast<CFNumberRef> (v), type, &out);
}

// The payload of 'apsv', 'rout' and 'rnam': a non-null array, else null.
CFArrayRef payloadArray (const void* data)
{
    CFTypeRef list = nullptr;
    // `data` holds a reference to the list, not its contents. No reference is taken, so the array
    // stays the caller's.
    std::memcpy (&list, data, sizeof list);
    return CFGetTypeID (list) == CFArrayGetTypeID() ? static_cast<CFArrayRef> (list) : nullptr;
}

// Skips items of other types and goes in array order, so of two entries for the same cid the later
// one is applied last.
template <typename Fn>
void forEachDictionary (CFArrayRef list, Fn&& fn)
{
    for (CFIndex i = 0; i < CFArrayGetCount (list); ++i)
    {
        CFTypeRef item = CFArrayGetValueAtIndex (list, i);
        if (CFGetTypeID (item) == CFDictionaryGetTypeID())
            fn (static_cast<CFDictionaryRef> (item));
    }
}

OSStatus setVolumes (CFArrayRef list)
{
    auto* tolvane = Tolvane::GetInstance();
    // One lock for the whole list, so other holders of the mutex never see it half applied.
    // Unusable entries are skipped and the call still succeeds.
    std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
    forEachDictionary (list, [&] (CFDictionaryRef d) {
        SInt32 cid = 0;
        Float32 volume = 0;
        if (! readNumber (d, "cid", kCFNumberSInt32Type, cid) || ! readNumber (d, "vol", kCFNumberFloat32Type, volume))
            return;
        if (cid == -1)
            return;
        tolvane->clientsMap.setApplicationVolume ((UInt32) cid, TolvaneClientsMap::safeVolume (volume));
    });
    return kAudioHardwareNoError;
}

OSStatus setRouting (CFArrayRef list)
{
    auto* tolvane = Tolvane::GetInstance();
    std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
    forEachDictionary (list, [&] (CFDictionaryRef d) {
        SInt32 cid = 0;
        if (! readNumber (d, "cid", kCFNumberSInt32Type, cid))
            return;
        // Each half falls back on its own: with rt1 = 2 and a string under rt2 the pair is 2 and
        // defaultRouting[1].
        uint32_t pair[2] = { kConfig.defaultRouting[0], kConfig.defaultRouting[1] };
        SInt32 v = 0;
        if (readNumber (d, "rt1", kCFNumberSInt32Type, v))
            pair[0] = (uint32_t) v;
        if (readNumber (d, "rt2", kCFNumberSInt32Type, v))
            pair[1] = (uint32_t) v;
        tolvane->clientsMap.setApplicationRouting ((UInt32) cid, pair);
    });
    return kAudioHardwareNoError;
}

// With several entries the last name stays. Renames are counted under the lock and announced after
// it, since a host asking for the name in response may need the same mutex.
OSStatus rename (CFArrayRef list)
{
    auto* tolvane = Tolvane::GetInstance();
    int renames = 0;
    {
        std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
        forEachDictionary (list, [&] (CFDictionaryRef d) {
            CFTypeRef name = CFDictionaryGetValue (d, TolCFConstantString ("nam"));
            if (CFGetTypeID (name) != CFStringGetTypeID())
                return;
            // For a non-ASCII name just this reference changes. The data source item name is
            // answered from it and merely tests that the text is not empty.
            tolvane->deviceNameRef.retainAndSet (static_cast<CFStringRef> (name));
            // The text keeps its old value when the name has no ASCII form of at most 254 characters.
            char ascii[255];
            if (CFStringGetCString (static_cast<CFStringRef> (name), ascii, sizeof ascii, kCFStringEncodingASCII))
                tolvane->deviceName = ascii;
            ++renames;
        });
    }
    // Reported once per rename, after the state mutex is released.
    static const AudioObjectPropertyAddress kTolvaneDriverNameUpdateAddress { kAudioObjectPropertyName,
                                                                             kAudioObjectPropertyScopeGlobal,
                                                                             kAudioObjectPropertyElementMain };
    for (int i = 0; i < renames; ++i)
        Tolvane::PropertiesChanged (kObjectID_Device, 1, &kTolvaneDriverNameUpdateAddress);
    return kAudioHardwareNoError;
}

} // namespace

bool CustomProperties::isCustom (AudioObjectPropertySelector selector)
{
    for (auto s : kCustomSelectors)
        if (s == selector)
            return true;
    return false;
}

bool CustomProperties::isSettable (AudioObjectPropertySelector selector)
{
    return selector == tolFourCC ("apsv") || selector == tolFourCC ("rout") || selector == tolFourCC ("rnam")
        || selector == tolFourCC ("clrb");
}

OSStatus CustomProperties::getList (UInt32 dataSize, UInt32* outSize, void* out)
{
    AudioServerPlugInCustomPropertyInfo list[8];
    for (int i = 0; i < 8; ++i)
        list[i] = { kCustomSelectors[i], kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
                    kAudioServerPlugInCustomPropertyDataTypeNone };
    return answerList (list, 8, dataSize, outSize, out);
}

// Takes no selector: each custom property reads as null, including the writable ones.
OSStatus CustomProperties::get (UInt32 dataSize, UInt32* outSize, void* out)
{
    CFPropertyListRef none = nullptr;
    return answerValue (none, dataSize, outSize, out);
}

OSStatus CustomProperties::set (AudioObjectPropertySelector selector, UInt32 dataSize, const void* data)
{
    if (! isSettable (selector))
        return kAudioHardwareUnknownPropertyError;
    // A larger payload is accepted, but just the leading reference is read. 'clrb' must meet this
    // size too, although its payload is ignored.
    if (dataSize < sizeof (CFPropertyListRef))
        return kAudioHardwareBadPropertySizeError;
    if (selector == tolFourCC ("clrb"))
    {
        std::lock_guard<std::mutex> g (gDevice_IOMutex);
        circularBuffer.clear();
        return kAudioHardwareNoError;
    }
    CFArrayRef list = payloadArray (data);
    if (list == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (selector == tolFourCC ("apsv"))
        return setVolumes (list);
    if (selector == tolFourCC ("rout"))
        return setRouting (list);
    // Only 'rnam' is left here. A selector newly added to isSettable needs its own branch above,
    // or its list would be taken as a rename.
    return rename (list);
}

} // namespace tolvane_driver
