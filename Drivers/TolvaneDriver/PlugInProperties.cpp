// Properties of the plug-in object (id 1). Nothing is settable.
#include "DriverConfig.h"
#include "DriverState.h"
#include "ObjectProperties.h"

namespace tolvane_driver {

namespace {

// Answers property questions about the plug-in object by switching on the selector. getSize
// decides which selectors exist, and has and isSettable rely on its status, so a new selector
// needs a case in both getSize and get. Whether the device shows up in the lists depends on
// gBox_Acquired, which is read under the state mutex at the time of the query. UID lookups go
// through translate, which answers with an object id or kAudioObjectUnknown. The class holds no
// data, so one shared instance serves all callers.
class PlugInProperties final : public ObjectProperties
{
public:
    bool has (const PropertyCall& c) const override
    {
        UInt32 size = 0;
        return c.object == kObjectID_PlugIn && getSize (c, size) == kAudioHardwareNoError;
    }

    OSStatus isSettable (const PropertyCall& c, Boolean& settable) const override
    {
        UInt32 size = 0;
        const OSStatus s = getSize (c, size);
        // Written even when getSize failed; the router copies it out only on success, so the
        // status decides whether it counts.
        settable = false;
        return s;
    }

    OSStatus getSize (const PropertyCall& c, UInt32& size) const override
    {
        if (c.object != kObjectID_PlugIn)
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass:
            case kAudioObjectPropertyClass:
            case kAudioObjectPropertyOwner:
            case kAudioPlugInPropertyBoxList:
            case kAudioPlugInPropertyTranslateUIDToBox:
            case kAudioPlugInPropertyTranslateUIDToDevice:
                size = sizeof (UInt32);
                return kAudioHardwareNoError;
            case kAudioPlugInPropertyDeviceList:
                // With the box released the size is 0 and still a success: the list exists but is
                // empty.
                size = acquired() ? sizeof (AudioObjectID) : 0;
                return kAudioHardwareNoError;
            case kAudioObjectPropertyOwnedObjects:
                // The box is always owned, the device only while the box is acquired: 2 * 4 = 8
                // bytes, or 4.
                size = (acquired() ? 2 : 1) * (UInt32) sizeof (AudioObjectID);
                return kAudioHardwareNoError;
            case kAudioObjectPropertyManufacturer:
            case kAudioPlugInPropertyResourceBundle:
                size = sizeof (CFStringRef);
                return kAudioHardwareNoError;
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus get (const PropertyCall& c, UInt32 dataSize, UInt32* outSize, void* out) const override
    {
        if (c.object != kObjectID_PlugIn)
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
            case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioPlugInClassID, dataSize, outSize, out);
            case kAudioObjectPropertyOwner: return answerValue<UInt32> (kAudioObjectUnknown, dataSize, outSize, out);
            case kAudioPlugInPropertyBoxList:
            {
                const AudioObjectID box[] = { kObjectID_Box };
                return answerList (box, 1, dataSize, outSize, out);
            }
            case kAudioPlugInPropertyDeviceList:
            {
                const AudioObjectID devices[] = { kObjectID_Device };
                // The state is read again here, so it may differ from what getSize saw. answerList
                // also limits the count to the buffer, so a device that appears in between cannot
                // overrun a buffer sized for none.
                return answerList (devices, acquired() ? 1 : 0, dataSize, outSize, out);
            }
            case kAudioObjectPropertyOwnedObjects:
            {
                // The order matters: a count of 1 cuts the list after the box, so the device must
                // stay last.
                const AudioObjectID owned[] = { kObjectID_Box, kObjectID_Device };
                return answerList (owned, acquired() ? 2 : 1, dataSize, outSize, out);
            }
            case kAudioObjectPropertyManufacturer:
                return answerObject (constantString (kManufacturer), dataSize, outSize, out);
            case kAudioPlugInPropertyResourceBundle:
                return answerObject (constantString (""), dataSize, outSize, out);
            case kAudioPlugInPropertyTranslateUIDToBox:
                return translate (c, kConfig.boxUID, kObjectID_Box, dataSize, outSize, out);
            case kAudioPlugInPropertyTranslateUIDToDevice:
                return translate (c, kConfig.deviceUID, kObjectID_Device, dataSize, outSize, out);
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus set (const PropertyCall& c, UInt32, const void*, ChangedAddresses&) override
    {
        return c.object == kObjectID_PlugIn ? kAudioHardwareUnknownPropertyError : kAudioHardwareBadObjectError;
    }

private:
    // Takes the state mutex, which is not recursive, so a caller must not already hold it.
    static bool acquired()
    {
        std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
        return gBox_Acquired;
    }

    // 'uidb' / 'uidd': the qualifier is one string reference compared exactly with the UID.
    static OSStatus translate (const PropertyCall& c, const char* uid, AudioObjectID id, UInt32 dataSize, UInt32* outSize,
                               void* out)
    {
        // Checked before the qualifier is read, since the memcpy below takes exactly one reference
        // from it.
        if (c.qualifierSize != sizeof (CFStringRef) || c.qualifier == nullptr || dataSize < sizeof (AudioObjectID))
            return kAudioHardwareBadPropertySizeError;
        CFStringRef asked = nullptr;
        std::memcpy (&asked, c.qualifier, sizeof asked);
        // The type is compared first, so a qualifier of another CF type counts as no match.
        const bool match = CFGetTypeID (asked) == CFStringGetTypeID() && CFEqual (asked, constantString (uid));
        // A UID that matches nothing is not an error: the call succeeds and the answer is
        // kAudioObjectUnknown.
        return answerValue<AudioObjectID> (match ? id : kAudioObjectUnknown, dataSize, outSize, out);
    }
};

} // namespace

ObjectProperties& plugInProperties()
{
    static PlugInProperties p;
    return p;
}

} // namespace tolvane_driver
