// The five property entry points: reference and pointer checks, then routing by object id.
#include "DriverConfig.h"
#include "ObjectProperties.h"
#include "Tolvane.h"

namespace tolvane_driver {

// Takes the host's property calls, picks the handler for the object id and passes the arguments on
// as one PropertyCall. Objects of the same kind share a handler, which tells them apart by the id
// in the call. Results of the settable and size queries go through a local first, so the host's
// variable changes only on success. A set collects its changed addresses in a local list, and the
// host is notified only after the handler has returned. An id without a handler is a bad object,
// or simply false for HasProperty.
ObjectProperties* propertiesFor (AudioObjectID object)
{
    switch (object)
    {
        case kObjectID_PlugIn: return &plugInProperties();
        case kObjectID_Box: return &boxProperties();
        case kObjectID_Device: return &deviceProperties();
        case kObjectID_Stream_Input:
        case kObjectID_Stream_Output: return &streamProperties();
        case kObjectID_Volume_Input_Master:
        case kObjectID_Mute_Input_Master:
        case kObjectID_DataSource_Input_Master:
        case kObjectID_Volume_Output_Master:
        case kObjectID_Mute_Output_Master:
        case kObjectID_DataSource_Output_Master: return &controlProperties();
        default: return nullptr;
    }
}

namespace {
// The reference is compared by address and never dereferenced, so any pointer value can be tested.
bool isDriver (AudioServerPlugInDriverRef driver) { return driver == Tolvane::driverRef(); }
} // namespace

Boolean Tolvane::HasProperty (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address)
{
    if (! isDriver (driver) || address == nullptr)
        return false;
    auto* kind = propertiesFor (object);
    // This call has no error channel, so a bad object and an unknown selector both come out as
    // false. No qualifier is available here, hence the 0 and nullptr.
    return kind != nullptr && kind->has ({ object, *address, 0, nullptr });
}

OSStatus Tolvane::IsPropertySettable (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                      const AudioObjectPropertyAddress* address, Boolean* outIsSettable)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    if (address == nullptr || outIsSettable == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto* kind = propertiesFor (object);
    if (kind == nullptr)
        return kAudioHardwareBadObjectError;
    Boolean settable = false;
    const OSStatus s = kind->isSettable ({ object, *address, 0, nullptr }, settable);
    // On failure the caller's variable keeps its old value.
    if (s == kAudioHardwareNoError)
        *outIsSettable = settable;
    return s;
}

OSStatus Tolvane::GetPropertyDataSize (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                       const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                                       UInt32* outDataSize)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    if (address == nullptr || outDataSize == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto* kind = propertiesFor (object);
    if (kind == nullptr)
        return kAudioHardwareBadObjectError;
    // The handler may leave this untouched when it fails, so it is copied out only after the
    // status is checked.
    UInt32 size = 0;
    const OSStatus s = kind->getSize ({ object, *address, qualifierSize, qualifier }, size);
    if (s == kAudioHardwareNoError)
        *outDataSize = size;
    return s;
}

OSStatus Tolvane::GetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                   const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                                   UInt32 dataSize, UInt32* outDataSize, void* outData)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    if (address == nullptr || outDataSize == nullptr || outData == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto* kind = propertiesFor (object);
    if (kind == nullptr)
        return kAudioHardwareBadObjectError;
    // The handler writes straight into the host's buffer and must respect dataSize itself; the
    // answer helpers do that check. All three pointers are known to be non-null by now.
    return kind->get ({ object, *address, qualifierSize, qualifier }, dataSize, outDataSize, outData);
}

OSStatus Tolvane::SetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                   const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                                   UInt32 dataSize, const void* data)
{
    if (! isDriver (driver))
        return kAudioHardwareBadObjectError;
    if (address == nullptr || data == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto* kind = propertiesFor (object);
    if (kind == nullptr)
        return kAudioHardwareBadObjectError;
    // Lives on this stack frame and is filled by the handler while it may hold a lock, so nothing
    // is sent from inside the handler.
    ChangedAddresses changed;
    const OSStatus s = kind->set ({ object, *address, qualifierSize, qualifier }, dataSize, data, changed);
    // The handler has released its locks: the host may call back into the driver from here.
    if (changed.count > 0)
        PropertiesChanged (object, changed.count, changed.addresses);
    return s;
}

} // namespace tolvane_driver
