// Properties of the loopback device (id 3), its custom properties included.
#include "CustomProperties.h"
#include "DriverConfig.h"
#include "DriverState.h"
#include "ObjectProperties.h"
#include "Tolvane.h"
#include <string>
#include <vector>

namespace tolvane_driver {

namespace {

// Counts the bytes up to the first description plus one description per channel, because sizeof
// (AudioChannelLayout) already includes one description. With 12 bytes in front and 20 per
// description, 32 channels need 652 bytes and 2 channels need 52.
constexpr UInt32 kLayoutSize = (UInt32) offsetof (AudioChannelLayout, mChannelDescriptions)
                             + kConfig.channels * (UInt32) sizeof (AudioChannelDescription);

bool isInOrOut (AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// Answers every property request for the device object. getSize holds the list of known selectors,
// and has, isSettable and the end of set all rely on it. get repeats the selectors in a switch of
// its own, so a new property needs a case in both, with the same size. The class has no fields:
// changing values come from the driver's globals, read under gPlugIn_StateMutex.
class DeviceProperties final : public ObjectProperties
{
public:
    bool has (const PropertyCall& c) const override
    {
        UInt32 size = 0;
        // getSize doubles as the test for a known selector, so the switch below only has to narrow
        // the scope.
        if (c.object != kObjectID_Device || getSize (c, size) != kAudioHardwareNoError)
            return false;
        switch (c.address.mSelector)
        {
            case kAudioDevicePropertyPreferredChannelsForStereo:
            case kAudioDevicePropertyDeviceCanBeDefaultDevice:
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
            case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
            case kAudioDevicePropertyPreferredChannelLayout:
                // getSize accepts these selectors in any scope, but they exist only per direction.
                // Latency in the global scope therefore has a size of 4 there and is still
                // reported as absent here.
                return isInOrOut (c.address.mScope);
            default:
                return true;
        }
    }

    OSStatus isSettable (const PropertyCall& c, Boolean& settable) const override
    {
        UInt32 size = 0;
        const OSStatus s = getSize (c, size);
        const auto sel = c.address.mSelector;
        // Written on failure too, so the caller gets false rather than an unset value along with
        // the error. Apart from the sample rate, only the custom properties named by
        // CustomProperties::isSettable can be set.
        settable = s == kAudioHardwareNoError
                   && (sel == kAudioDevicePropertyNominalSampleRate || CustomProperties::isSettable (sel));
        return s;
    }

    // Scope matters only for the stream and owned object lists. Everything else has one size in
    // all scopes, and has does the stricter check.
    OSStatus getSize (const PropertyCall& c, UInt32& size) const override
    {
        if (c.object != kObjectID_Device)
            return kAudioHardwareBadObjectError;
        const auto scope = c.address.mScope;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass:
            case kAudioObjectPropertyClass:
            case kAudioObjectPropertyOwner:
            case kAudioDevicePropertyRelatedDevices:
            case kAudioDevicePropertyClockDomain:
            case kAudioDevicePropertyIsHidden:
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
            case kAudioDevicePropertyDeviceIsAlive:
            case kAudioDevicePropertyDeviceCanBeDefaultDevice:
            case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
            case kAudioDevicePropertyDeviceIsRunning:
            case kAudioDevicePropertyZeroTimeStampPeriod:
            case kAudioDevicePropertyTransportType:
                size = sizeof (UInt32);
                return kAudioHardwareNoError;
            // Six ids whatever the scope, the same six that get lists.
            case kAudioObjectPropertyControlList: size = 6 * sizeof (AudioObjectID); return kAudioHardwareNoError;
            case kAudioDevicePropertyStreams:
                // Two stream ids in the global scope, one per direction, and none in any other
                // scope. An unexpected scope is an empty list, not an error.
                size = scope == kAudioObjectPropertyScopeGlobal ? 8 : (isInOrOut (scope) ? 4 : 0);
                return kAudioHardwareNoError;
            case kAudioObjectPropertyOwnedObjects:
                // Eight ids of 4 bytes in the global scope, and the four of one direction
                // otherwise. These sizes must follow the array in get.
                size = scope == kAudioObjectPropertyScopeGlobal ? 32 : (isInOrOut (scope) ? 16 : 0);
                return kAudioHardwareNoError;
            // The 7 is the length of kSupportedRates and appears again in get, so adding a rate
            // means changing both places.
            case kAudioDevicePropertyAvailableNominalSampleRates: size = 7 * sizeof (AudioValueRange); return kAudioHardwareNoError;
            case kAudioDevicePropertyNominalSampleRate: size = sizeof (Float64); return kAudioHardwareNoError;
            case kAudioDevicePropertyPreferredChannelsForStereo: size = 2 * sizeof (UInt32); return kAudioHardwareNoError;
            case kAudioDevicePropertyPreferredChannelLayout: size = kLayoutSize; return kAudioHardwareNoError;
            case kAudioObjectPropertyCustomPropertyInfoList: size = CustomProperties::kListSize; return kAudioHardwareNoError;
            case kAudioDevicePropertyDeviceUID:
            case kAudioDevicePropertyModelUID:
            case kAudioObjectPropertyManufacturer:
            case kAudioObjectPropertyName:
            case kAudioObjectPropertyElementName:
            case kAudioDevicePropertyIcon:
                size = sizeof (CFTypeRef);
                return kAudioHardwareNoError;
            default:
                // Custom selectors are not named in this switch, so they are recognised here,
                // after all standard ones, and share the size of one reference.
                if (CustomProperties::isCustom (c.address.mSelector))
                {
                    size = sizeof (CFPropertyListRef);
                    return kAudioHardwareNoError;
                }
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus get (const PropertyCall& c, UInt32 dataSize, UInt32* outSize, void* out) const override
    {
        if (c.object != kObjectID_Device)
            return kAudioHardwareBadObjectError;
        const auto scope = c.address.mScope;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
            case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioDeviceClassID, dataSize, outSize, out);
            case kAudioObjectPropertyOwner: return answerValue<UInt32> (kObjectID_PlugIn, dataSize, outSize, out);
            case kAudioDevicePropertyRelatedDevices:
            {
                // The device names only itself, so the list holds one id and matches the 4 bytes
                // from getSize.
                const AudioObjectID self[] = { kObjectID_Device };
                return answerList (self, 1, dataSize, outSize, out);
            }
            case kAudioDevicePropertyClockDomain:
            case kAudioDevicePropertyIsHidden:
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
                return answerValue<UInt32> (0, dataSize, outSize, out);
            case kAudioDevicePropertyDeviceIsAlive:
            case kAudioDevicePropertyDeviceCanBeDefaultDevice:
            case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
                return answerValue<UInt32> (1, dataSize, outSize, out);
            case kAudioDevicePropertyDeviceIsRunning:
            {
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                // The value is reduced to a flag: 0 answers 0, and any other value, such as 3,
                // answers 1. The lock is needed because this is a plain field that other threads
                // may change.
                return answerValue<UInt32> (gDevice_IOIsRunning != 0 ? 1 : 0, dataSize, outSize, out);
            }
            case kAudioDevicePropertyZeroTimeStampPeriod: return answerValue<UInt32> (kRingFrames, dataSize, outSize, out);
            case kAudioDevicePropertyTransportType: return answerValue<UInt32> (kAudioDeviceTransportTypeVirtual, dataSize, outSize, out);
            case kAudioObjectPropertyControlList:
            {
                // The volume, mute and data source ids of the input (5, 6, 7), then those of the
                // output (9, 10, 11). Ids 4 and 8 are missing because they are streams, not
                // controls.
                const AudioObjectID controls[] = { 5, 6, 7, 9, 10, 11 };
                return answerList (controls, 6, dataSize, outSize, out);
            }
            case kAudioDevicePropertyStreams:
            {
                // The order matters: the input scope takes the first entry and the output scope
                // starts at all + 1.
                const AudioObjectID all[] = { kObjectID_Stream_Input, kObjectID_Stream_Output };
                if (scope == kAudioObjectPropertyScopeGlobal) return answerList (all, 2, dataSize, outSize, out);
                if (scope == kAudioObjectPropertyScopeInput) return answerList (all, 1, dataSize, outSize, out);
                if (scope == kAudioObjectPropertyScopeOutput) return answerList (all + 1, 1, dataSize, outSize, out);
                return answerList (all, 0, dataSize, outSize, out);
            }
            case kAudioObjectPropertyOwnedObjects:
            {
                // Input objects fill the first half and output objects the second, so each
                // direction is a run of four: 4 to 7, then 8 to 11. Reordering the ids would put
                // objects in the wrong scope.
                const AudioObjectID all[] = { 4, 5, 6, 7, 8, 9, 10, 11 };
                if (scope == kAudioObjectPropertyScopeGlobal) return answerList (all, 8, dataSize, outSize, out);
                if (scope == kAudioObjectPropertyScopeInput) return answerList (all, 4, dataSize, outSize, out);
                if (scope == kAudioObjectPropertyScopeOutput) return answerList (all + 4, 4, dataSize, outSize, out);
                return answerList (all, 0, dataSize, outSize, out);
            }
            case kAudioDevicePropertyAvailableNominalSampleRates:
            {
                AudioValueRange ranges[7];
                // Each rate becomes a range whose minimum equals its maximum, such as 44100 to
                // 44100, which tells the host that nothing between the listed rates is offered.
                for (int i = 0; i < 7; ++i)
                    ranges[i] = { kSupportedRates[i], kSupportedRates[i] };
                return answerList (ranges, 7, dataSize, outSize, out);
            }
            case kAudioDevicePropertyNominalSampleRate:
            {
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerValue<Float64> (gDevice_SampleRate, dataSize, outSize, out);
            }
            case kAudioDevicePropertyPreferredChannelsForStereo:
            {
                // Channels are counted from 1, so this is the first pair of the device in both
                // configurations.
                const UInt32 pair[] = { 1, 2 };
                return answerList (pair, 2, dataSize, outSize, out);
            }
            case kAudioDevicePropertyPreferredChannelLayout: return channelLayout (dataSize, outSize, out);
            case kAudioObjectPropertyCustomPropertyInfoList: return CustomProperties::getList (dataSize, outSize, out);
            case kAudioDevicePropertyDeviceUID: return answerObject (constantString (kConfig.deviceUID), dataSize, outSize, out);
            case kAudioDevicePropertyModelUID: return answerObject (constantString (kConfig.modelUID), dataSize, outSize, out);
            case kAudioObjectPropertyManufacturer: return answerObject (constantString (kManufacturer), dataSize, outSize, out);
            case kAudioObjectPropertyName: return deviceName (dataSize, outSize, out);
            case kAudioObjectPropertyElementName:
            {
                // Checked before the string is created, so a short buffer costs no allocation.
                if (dataSize < sizeof (CFStringRef))
                    return kAudioHardwareBadPropertySizeError;
                // Built from the configured default name, not from a name set later. Element 3 of
                // the 32 channel device reads "DOVRIN 32 Mon: 3".
                const std::string text = std::string (kConfig.defaultDeviceName) + ": " + std::to_string (c.address.mElement);
                return answerObject (CFStringCreateWithCString (nullptr, text.c_str(), kCFStringEncodingASCII), dataSize, outSize, out);
            }
            case kAudioDevicePropertyIcon: return icon (dataSize, outSize, out);
            default:
                if (CustomProperties::isCustom (c.address.mSelector))
                    return CustomProperties::get (dataSize, outSize, out);
                return kAudioHardwareUnknownPropertyError;
        }
    }

    // The list of changed addresses is left untouched here: a rate change is passed on as a
    // request, and custom properties are handled entirely by CustomProperties::set.
    OSStatus set (const PropertyCall& c, UInt32 dataSize, const void* data, ChangedAddresses&) override
    {
        if (c.object != kObjectID_Device)
            return kAudioHardwareBadObjectError;
        const auto sel = c.address.mSelector;
        if (sel == kAudioDevicePropertyNominalSampleRate)
        {
            Float64 rate = 0;
            if (OSStatus s = readExactly (dataSize, data, rate); s != kAudioHardwareNoError)
                return s;
            // The comparison is exact, so 22050 or 44100.5 is refused before any state is looked
            // at.
            if (! isSupportedRate (rate))
                return kAudioHardwareIllegalOperationError;
            bool differs;
            {
                // The lock covers only the comparison and is released before the request.
                // std::mutex is not recursive, so code reached from the request could not take it
                // again if this scope were widened.
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                differs = rate != gDevice_SampleRate;
            }
            // Setting the current rate again succeeds without a request. Success for a new rate
            // means it was passed on; gDevice_SampleRate is not written here.
            if (differs)
                Tolvane::RequestSampleRateChange (rate);
            return kAudioHardwareNoError;
        }
        // Read-only custom selectors come this way too, so refusing them is left to
        // CustomProperties::set.
        if (CustomProperties::isCustom (sel))
            return CustomProperties::set (sel, dataSize, data);
        UInt32 size = 0;
        const OSStatus s = getSize (c, size);
        return s == kAudioHardwareNoError ? kAudioHardwareUnknownPropertyError : s;
    }

private:
    static OSStatus channelLayout (UInt32 dataSize, UInt32* outSize, void* out)
    {
        // The layout is written whole or not at all; there is no partial answer for a short
        // buffer.
        if (dataSize < kLayoutSize)
            return kAudioHardwareBadPropertySizeError;
        auto* bytes = static_cast<char*> (out);
        // Tag, channel bitmap and description count, the three 4-byte fields in front of the
        // descriptions. The bitmap is 0 because the tag says that the descriptions define the
        // layout.
        const UInt32 head[3] = { kAudioChannelLayoutTag_UseChannelDescriptions, 0, kConfig.channels };
        std::memcpy (bytes, head, sizeof head);
        for (UInt32 i = 0; i < kConfig.channels; ++i)
        {
            // Labels run from 1, so the first two channels are left and right. The second
            // description (i = 1) lands at byte 12 + 20 = 32.
            const AudioChannelDescription d { i + 1, 0, { 0, 0, 0 } };
            std::memcpy (bytes + sizeof head + i * sizeof d, &d, sizeof d);
        }
        *outSize = kLayoutSize;
        return kAudioHardwareNoError;
    }

    static OSStatus deviceName (UInt32 dataSize, UInt32* outSize, void* out)
    {
        if (dataSize < sizeof (CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        auto* tolvane = Tolvane::GetInstance();
        // Held until the CFString has copied the characters, since a rename meanwhile could
        // invalidate the pointer from c_str().
        std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
        // Without an instance, or with an empty name, the configured default is used. UTF-8 allows
        // names beyond ASCII.
        if (tolvane != nullptr && ! tolvane->deviceName.empty())
            return answerObject (CFStringCreateWithCString (nullptr, tolvane->deviceName.c_str(), kCFStringEncodingUTF8),
                                 dataSize, outSize, out);
        return answerObject (constantString (kConfig.defaultDeviceName), dataSize, outSize, out);
    }

    static OSStatus icon (UInt32 dataSize, UInt32* outSize, void* out)
    {
        // Tested before the URL is copied, so the early return has nothing to release.
        if (dataSize < sizeof (CFURLRef))
            return kAudioHardwareBadPropertySizeError;
        // The bundle comes from a Get function and is not ours to release. The URL comes from a
        // Copy function, and its reference passes to the caller through answerObject.
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier (constantString (kConfig.bundleIdentifier));
        CFURLRef url = bundle != nullptr ? CFBundleCopyResourceURL (bundle, constantString (kConfig.iconFile), nullptr, nullptr)
                                         : nullptr;
        // Covers both a bundle that is not found and an icon file that is not in it.
        if (url == nullptr)
            return kAudioHardwareUnspecifiedError;
        return answerObject (url, dataSize, outSize, out);
    }
};

} // namespace

ObjectProperties& deviceProperties()
{
    // Built on the first call, which C++ makes thread-safe, and shared by all callers afterwards.
    static DeviceProperties p;
    return p;
}

} // namespace tolvane_driver
