// Properties of the box object (id 2): identity, acquisition (kept in host storage), name, identify.
#include "DriverConfig.h"
#include "DriverState.h"
#include "ObjectProperties.h"
#include "Tolvane.h"
#include <system/Dispatch.h>
#include <system/SystemLog.h>

namespace tolvane_driver {

namespace {

// Holds no data of its own: the acquired flag and the name are the globals gBox_Acquired and
// gBox_Name, both guarded by gPlugIn_StateMutex. getSize is the table of known selectors that has,
// isSettable and the fallback in set consult, so a property added to get must be added there too
// or it counts as absent.
class BoxProperties final : public ObjectProperties
{
public:
    bool has (const PropertyCall& c) const override
    {
        UInt32 size = 0;
        return c.object == kObjectID_Box && getSize (c, size) == kAudioHardwareNoError;
    }

    // The status comes from getSize, so an unknown selector gives an error and settable false,
    // while a read-only one such as kAudioBoxPropertyHasAudio gives no error and settable false.
    OSStatus isSettable (const PropertyCall& c, Boolean& settable) const override
    {
        UInt32 size = 0;
        const OSStatus s = getSize (c, size);
        const auto sel = c.address.mSelector;
        settable = s == kAudioHardwareNoError
                   && (sel == kAudioObjectPropertyIdentify || sel == kAudioBoxPropertyAcquired || sel == kAudioObjectPropertyName);
        return s;
    }

    OSStatus getSize (const PropertyCall& c, UInt32& size) const override
    {
        if (c.object != kObjectID_Box)
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass:
            case kAudioObjectPropertyClass:
            case kAudioObjectPropertyOwner:
            case kAudioBoxPropertyHasAudio:
            case kAudioBoxPropertyHasVideo:
            case kAudioBoxPropertyHasMIDI:
            case kAudioBoxPropertyIsProtected:
            case kAudioBoxPropertyAcquisitionFailed:
            case kAudioBoxPropertyTransportType:
            case kAudioObjectPropertyIdentify:
            case kAudioBoxPropertyAcquired:
                size = sizeof (UInt32);
                return kAudioHardwareNoError;
            case kAudioBoxPropertyDeviceList:
                // The size follows the flag: 4 bytes for the one device while acquired, 0
                // otherwise. The flag may flip before the caller comes back with get, which
                // therefore looks at it again and reports its own size through outSize.
                size = acquired() ? sizeof (AudioObjectID) : 0;
                return kAudioHardwareNoError;
            case kAudioObjectPropertyOwnedObjects:
                size = 0;
                return kAudioHardwareNoError;
            case kAudioBoxPropertyBoxUID:
            case kAudioObjectPropertyName:
            case kAudioObjectPropertyManufacturer:
            case kAudioObjectPropertyModelName:
            case kAudioObjectPropertySerialNumber:
            case kAudioObjectPropertyFirmwareVersion:
                size = sizeof (CFStringRef);
                return kAudioHardwareNoError;
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus get (const PropertyCall& c, UInt32 dataSize, UInt32* outSize, void* out) const override
    {
        if (c.object != kObjectID_Box)
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
            case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioBoxClassID, dataSize, outSize, out);
            case kAudioObjectPropertyOwner: return answerValue<UInt32> (kObjectID_PlugIn, dataSize, outSize, out);
            case kAudioBoxPropertyHasAudio: return answerValue<UInt32> (1, dataSize, outSize, out);
            // These answer a constant 0. Identify is among them because a set of it leaves nothing
            // stored, so a read gives 0 even right after the box was asked to identify itself.
            case kAudioBoxPropertyHasVideo:
            case kAudioBoxPropertyHasMIDI:
            case kAudioBoxPropertyIsProtected:
            case kAudioBoxPropertyAcquisitionFailed:
            case kAudioObjectPropertyIdentify:
                return answerValue<UInt32> (0, dataSize, outSize, out);
            case kAudioBoxPropertyTransportType: return answerValue<UInt32> (kAudioDeviceTransportTypeVirtual, dataSize, outSize, out);
            case kAudioBoxPropertyAcquired: return answerValue<UInt32> (acquired() ? 1 : 0, dataSize, outSize, out);
            case kAudioBoxPropertyDeviceList:
                // A box that is not acquired gives an empty list and success, not an error; `out`
                // stays untouched.
                if (! acquired())
                {
                    *outSize = 0;
                    return kAudioHardwareNoError;
                }
                return answerValue<AudioObjectID> (kObjectID_Device, dataSize, outSize, out);
            case kAudioObjectPropertyOwnedObjects:
                *outSize = 0;
                return kAudioHardwareNoError;
            case kAudioBoxPropertyBoxUID: return answerObject (constantString (kConfig.boxUID), dataSize, outSize, out);
            case kAudioObjectPropertyName:
            {
                // Tested before copyForCaller, which adds a reference for the caller: a buffer too
                // small to receive the string must not cost a reference that nobody would release.
                if (dataSize < sizeof (CFStringRef))
                    return kAudioHardwareBadPropertySizeError;
                // The lock must cover copyForCaller. setName releases the old string under the
                // same mutex, so without it the string could be destroyed between reading the
                // pointer and retaining it.
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerObject (gBox_Name.copyForCaller(), dataSize, outSize, out);
            }
            case kAudioObjectPropertyManufacturer: return answerObject (constantString (kManufacturer), dataSize, outSize, out);
            case kAudioObjectPropertyModelName: return answerObject (constantString (kModelName), dataSize, outSize, out);
            case kAudioObjectPropertySerialNumber: return answerObject (constantString (kSerialNumber), dataSize, outSize, out);
            case kAudioObjectPropertyFirmwareVersion: return answerObject (constantString (kFirmwareVersion), dataSize, outSize, out);
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus set (const PropertyCall& c, UInt32 dataSize, const void* data, ChangedAddresses& changed) override
    {
        if (c.object != kObjectID_Box)
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioBoxPropertyAcquired: return setAcquired (dataSize, data, changed);
            case kAudioObjectPropertyIdentify: return identify (dataSize);
            case kAudioObjectPropertyName: return setName (dataSize, data, changed);
            default:
            {
                // Either way the caller gets kAudioHardwareUnknownPropertyError: for a known but
                // read-only selector through the first branch, for an unlisted one as the status
                // of getSize.
                UInt32 size = 0;
                const OSStatus s = getSize (c, size);
                return s == kAudioHardwareNoError ? kAudioHardwareUnknownPropertyError : s;
            }
        }
    }

private:
    // Takes gPlugIn_StateMutex itself, and std::mutex is not recursive, so it must not be called
    // with that mutex held. Code already inside the lock reads gBox_Acquired directly.
    static bool acquired()
    {
        std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
        return gBox_Acquired;
    }

    // Changes the flag, stores it with the host, then reports what depends on it. Any nonzero
    // value means acquired: a 2 sent to an acquired box compares equal and returns success with no
    // write and no notification.
    static OSStatus setAcquired (UInt32 dataSize, const void* data, ChangedAddresses& changed)
    {
        UInt32 value = 0;
        if (OSStatus s = readExactly (dataSize, data, value); s != kAudioHardwareNoError)
            return s;
        {
            // Comparing and storing under one lock means that of two racing sets to the same value
            // just one goes on to report a change. The block has to end before
            // writeAcquiredToStorage, which locks the same mutex again.
            std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
            if ((value != 0) == gBox_Acquired)
                return kAudioHardwareNoError;
            gBox_Acquired = value != 0;
        }
        writeAcquiredToStorage();
        changed.add (kAudioBoxPropertyAcquired);
        changed.add (kAudioBoxPropertyDeviceList);
        // The device list announced here belongs to the plug-in object, not to the box this set
        // was addressed to, so it is sent separately from `changed`. The address is built inside
        // the lambda because the locals of setAcquired may be gone when it runs.
        tolvane::dispatchAsync ([] {
            const AudioObjectPropertyAddress devices { kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal,
                                                       kAudioObjectPropertyElementMain };
            Tolvane::PropertiesChanged (kObjectID_PlugIn, 1, &devices);
        });
        return kAudioHardwareNoError;
    }

    // Writes the flag without the state mutex held (the host may call back); the flag is read again
    // under the storage lock so that racing sets leave the newest value stored.
    static void writeAcquiredToStorage()
    {
        // Loaded once into a local so that the null checks and the call below use the same
        // pointer. With no host or no storage function the flag simply lives in memory.
        auto host = Tolvane::sHost.load();
        if (host == nullptr || host->WriteToStorage == nullptr)
            return;
        // Lock order is storage mutex first, state mutex second. Taking them the other way round
        // anywhere would risk a deadlock.
        std::lock_guard<std::mutex> storage (gBox_StorageMutex);
        bool current;
        {
            // Example: one thread sets true, another then sets false and writes false first. When
            // the first thread gets the storage lock it reads false here and writes false again,
            // instead of its outdated true.
            std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
            current = gBox_Acquired;
        }
        host->WriteToStorage (host, constantString (kBoxAcquiredKey), current ? kCFBooleanTrue : kCFBooleanFalse);
    }

    // Just the size of the payload is checked; its value is not passed in, so a 0 triggers the
    // same notice and delayed notification as a 1.
    static OSStatus identify (UInt32 dataSize)
    {
        tolvane_syslog (TOLVANE_LOG_NOTICE, "%s", kIdentifyNotice);
        if (dataSize != sizeof (UInt32))
            return kAudioHardwareBadPropertySizeError;
        // Two seconds later the host is told that Identify changed, and reading it then gives the
        // constant 0 from get. The call itself returns at once.
        tolvane::dispatchAfter (2 * NSEC_PER_SEC, [] {
            const AudioObjectPropertyAddress identify { kAudioObjectPropertyIdentify, kAudioObjectPropertyScopeGlobal,
                                                        kAudioObjectPropertyElementMain };
            Tolvane::PropertiesChanged (kObjectID_Box, 1, &identify);
        });
        return kAudioHardwareNoError;
    }

    // The payload is a string reference, not text. Objects of another type are refused before they
    // can reach gBox_Name, and a name equal to the current one is still reported as changed.
    static OSStatus setName (UInt32 dataSize, const void* data, ChangedAddresses& changed)
    {
        CFStringRef name = nullptr;
        if (OSStatus s = readExactly (dataSize, data, name); s != kAudioHardwareNoError)
            return s;
        if (CFGetTypeID (name) != CFStringGetTypeID())
            return kAudioHardwareIllegalOperationError;
        {
            // retainAndSet retains the new string before it releases the old one, so setting the
            // very same object again is fine, and the caller keeps its own reference.
            std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
            gBox_Name.retainAndSet (name);
        }
        changed.add (kAudioObjectPropertyName);
        return kAudioHardwareNoError;
    }
};

} // namespace

// The static is built on the first call, once even if several threads arrive together, and each
// caller gets the same object.
ObjectProperties& boxProperties()
{
    static BoxProperties p;
    return p;
}

} // namespace tolvane_driver
