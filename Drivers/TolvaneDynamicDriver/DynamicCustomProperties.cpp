// Custom properties of the dynamic driver's devices.
#include "DynamicProperties.h"
#include "DynamicState.h"
#include "HostCalls.h"
#include "SavedDeviceList.h"
#include <vector>

namespace tolvane_dynamic {

namespace {

// getList reports the selectors in this order and has its own array and loop bound of 16, so a new
// selector means changing the size in both places. One that must be read-only also has to be
// excluded in isSettable.
constexpr AudioObjectPropertySelector kSelectors[16] = {
    tolFourCC ("apsv"), tolFourCC ("clad"), tolFourCC ("clrm"), tolFourCC ("csio"), tolFourCC ("csti"), tolFourCC ("rout"),
    tolFourCC ("rnam"), tolFourCC ("newd"), tolFourCC ("deld"), tolFourCC ("drvl"), tolFourCC ("uncl"), tolFourCC ("doff"),
    tolFourCC ("don "), tolFourCC ("hddn"), tolFourCC ("vsbl"), tolFourCC ("svst"),
};

// Builds the value of 'drvl': one dictionary for each created device, without the control device.
// The array comes from a Create call and is not released here, so that reference passes to the
// caller.
CFArrayRef deviceList()
{
    auto& table = DeviceTable::get();
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    // Held for the whole walk, so the list is one consistent picture: no device can be renamed,
    // added or deleted halfway through.
    std::lock_guard<std::mutex> g (table.listLock);
    for (int32_t i = kControlDevice + 1; i < kSlotCount; ++i)
    {
        auto& s = table.slot (i);
        if (! s.inUse)
            continue;
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        const int32_t channels = (int32_t) s.channels;
        setOwnedValue (d, "nam", CFStringCreateWithCString (nullptr, s.name.c_str(), kCFStringEncodingUTF8));
        setOwnedValue (d, "uid", CFStringCreateWithCString (nullptr, s.uid.c_str(), kCFStringEncodingUTF8));
        setOwnedValue (d, "nch", CFNumberCreate (nullptr, kCFNumberSInt32Type, &channels));
        CFDictionarySetValue (d, CFSTR ("liv"), s.alive ? kCFBooleanTrue : kCFBooleanFalse);
        // The key carries the opposite of the stored flag: a visible device reports false.
        CFDictionarySetValue (d, CFSTR ("hid"), s.visible ? kCFBooleanFalse : kCFBooleanTrue);
        CFArrayAppendValue (list, d);
        // The array retained the dictionary when it was appended, so this only drops the creating
        // reference.
        CFRelease (d);
    }
    return list;
}

// A property change noted while the list lock is held, to be announced once it is free.
struct Notice
{
    AudioObjectID object;
    AudioObjectPropertySelector selector;
};

// 'doff', 'don ', 'hddn', 'vsbl', 'uncl', 'rnam': one pass over the array under the list lock;
// notices and configuration requests are sent after it is released.
OSStatus batch (AudioObjectPropertySelector selector, CFArrayRef list)
{
    auto& table = DeviceTable::get();
    std::vector<Notice> notices;
    std::vector<std::pair<AudioObjectID, UInt64>> requests;
    OSStatus result = kAudioHardwareNoError;
    {
        std::lock_guard<std::mutex> g (table.listLock);
        // The first failing item ends the pass, but nothing is rolled back: changes already made
        // to earlier devices stay, and their notices and requests are still sent below.
        for (CFIndex i = 0; i < CFArrayGetCount (list) && result == kAudioHardwareNoError; ++i)
        {
            auto item = CFArrayGetValueAtIndex (list, i);
            if (CFGetTypeID (item) != CFDictionaryGetTypeID())
                continue;
            auto d = static_cast<CFDictionaryRef> (item);
            std::string name, uid;
            // Both strings are required for all six selectors, although only 'rnam' uses the name.
            if (! readShortString (d, "nam", name) || ! readShortString (d, "uid", uid))
            {
                result = selector == tolFourCC ("rnam") ? kAudioHardwareIllegalOperationError : kAudioHardwareBadObjectError;
                break;
            }
            // The control device is included here, so it can be renamed, hidden or resized, though
            // createDriver will not delete it.
            const int32_t id = table.findByUid (uid, true);
            if (id < 0)
                continue;
            auto& s = table.slot (id);
            if (selector == tolFourCC ("rnam"))
            {
                // Renaming to the current name is accepted silently, so the host hears only of
                // real changes.
                if (s.name != name)
                {
                    s.name = name;
                    notices.push_back ({ (AudioObjectID) id, kAudioObjectPropertyName });
                }
                continue;
            }
            if (selector == tolFourCC ("uncl"))
            {
                int32_t channels = 0;
                if (! readInt32 (d, "nch", channels) || channels < 1 || channels > (int32_t) kMaxChannels)
                    continue;
                // Only a request is recorded; s.channels stays as it is until
                // PerformDeviceConfigurationChange has a ring for the new count. Eight channels
                // travel as the tag in the high 32 bits and 8 in the low ones.
                if ((uint32_t) channels != s.channels)
                    requests.emplace_back ((AudioObjectID) id, kChannelChangeTag | (UInt64) channels);
                continue;
            }
            // Only four selectors reach this point. For 'doff', on is false and flag is s.alive;
            // for 'vsbl', on is true and flag is s.visible.
            const bool on = selector == tolFourCC ("don ") || selector == tolFourCC ("vsbl");
            bool& flag = (selector == tolFourCC ("doff") || selector == tolFourCC ("don ")) ? s.alive : s.visible;
            // Unlike a rename, asking for the state the device is already in counts as a failure
            // and ends the pass.
            if (flag == on)
            {
                result = kAudioHardwareBadObjectError;
                break;
            }
            flag = on;
            // Comparing addresses tells which flag was switched. Hiding a device leaves the count
            // alone, since numAudioDevices follows alive only.
            if (&flag == &s.alive)
                table.numAudioDevices += on ? 1 : -1;
            notices.push_back ({ kAudioObjectPlugInObject, kAudioPlugInPropertyDeviceList });
        }
    }
    // The list lock is not recursive. If the host answered a notice by reading 'drvl' on the same
    // thread, deviceList would deadlock were the lock still held.
    for (const auto& n : notices)
    {
        const AudioObjectPropertyAddress a { n.selector, kAudioObjectPropertyScopeGlobal, 0 };
        propertiesChanged (n.object, 1, &a);
    }
    // A new channel count is applied when the host performs the change, with IO paused.
    for (const auto& [device, action] : requests)
        queueConfigurationChange (device, action);
    return result;
}

} // namespace

bool DynamicCustomProperties::isCustom (AudioObjectPropertySelector selector)
{
    for (auto s : kSelectors)
        if (s == selector)
            return true;
    return false;
}

bool DynamicCustomProperties::isSettable (AudioObjectPropertySelector s)
{
    // The five selectors excluded here are still listed and readable; set() answers them as
    // unknown properties.
    return isCustom (s) && s != tolFourCC ("clad") && s != tolFourCC ("clrm") && s != tolFourCC ("csio") && s != tolFourCC ("csti")
        && s != tolFourCC ("drvl");
}

OSStatus DynamicCustomProperties::getList (UInt32 dataSize, UInt32* outSize, void* out)
{
    AudioServerPlugInCustomPropertyInfo list[16];
    for (int i = 0; i < 16; ++i)
        list[i] = { kSelectors[i], kAudioServerPlugInCustomPropertyDataTypeCFPropertyList, kAudioServerPlugInCustomPropertyDataTypeNone };
    return tolvane_driver::answerList (list, 16, dataSize, outSize, out);
}

OSStatus DynamicCustomProperties::get (int32_t device, AudioObjectPropertySelector selector, UInt32 dataSize, UInt32* outSize, void* out)
{
    if (dataSize < sizeof (CFTypeRef))
        return kAudioHardwareBadPropertySizeError;
    // Only the control device has a list to give. Any other selector, or 'drvl' on another device,
    // is answered with a null value. The size check above comes first, so no list is built for a
    // buffer that cannot hold it.
    CFTypeRef value = selector == tolFourCC ("drvl") && device == kControlDevice ? deviceList() : nullptr;
    return tolvane_driver::answerValue (value, dataSize, outSize, out);
}

// The device argument is unused: targets are named inside the payload, by uid or by 'cid', so the
// same set has the same effect whichever device receives it.
OSStatus DynamicCustomProperties::set (int32_t, AudioObjectPropertySelector selector, UInt32 dataSize, const void* data)
{
    if (! isSettable (selector))
        return kAudioHardwareUnknownPropertyError;
    if (dataSize < sizeof (CFTypeRef))
        return kAudioHardwareBadPropertySizeError;
    // The payload of 'svst' is never looked at; it only has to pass the size check.
    if (selector == tolFourCC ("svst"))
        return SavedDeviceList::saveDetached (false) ? kAudioHardwareNoError : kAudioHardwareUnspecifiedError;
    if (selector == tolFourCC ("newd") || selector == tolFourCC ("deld"))
        return DeviceTable::get().createDriver (dataSize, data, selector == tolFourCC ("newd"));
    CFArrayRef list = payloadArray (dataSize, data);
    if (list == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (selector == tolFourCC ("apsv") || selector == tolFourCC ("rout"))
    {
        // Held across the whole array, so other holders of this lock never see the clients map
        // with half of the list applied.
        std::lock_guard<std::mutex> g (gPlugInGlobal_StateMutex);
        for (CFIndex i = 0; i < CFArrayGetCount (list); ++i)
        {
            auto item = CFArrayGetValueAtIndex (list, i);
            if (CFGetTypeID (item) != CFDictionaryGetTypeID())
                continue;
            auto d = static_cast<CFDictionaryRef> (item);
            int32_t cid = 0;
            if (! readInt32 (d, "cid", cid))
                continue;
            if (selector == tolFourCC ("apsv"))
            {
                double volume = 0;
                if (! readFloat64 (d, "vol", volume) || cid == -1)
                    continue;
                gClientsMap.setApplicationVolume ((UInt32) cid, tolvane_driver::TolvaneClientsMap::safeVolume ((float) volume));
            }
            else
            {
                // A missing key falls back to this default, not to the client's present routing:
                // an item with only 'rt2' = 5 gives the pair 0, 5.
                uint32_t pair[2] = { 0, 1 };
                int32_t v = 0;
                if (readInt32 (d, "rt1", v))
                    pair[0] = (uint32_t) v;
                if (readInt32 (d, "rt2", v))
                    pair[1] = (uint32_t) v;
                gClientsMap.setApplicationRouting ((UInt32) cid, pair);
            }
        }
        return kAudioHardwareNoError;
    }
    // What is left are the six selectors batch handles; its final branch relies on no others
    // arriving.
    return batch (selector, list);
}

} // namespace tolvane_dynamic
